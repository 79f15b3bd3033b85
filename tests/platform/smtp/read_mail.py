#!/usr/bin/python3
"""Reads one delivered message with Python's own e-mail parser, as a mail
program would, and prints what it found as JSON: the headers decoded, the
body decoded to text, and the defects the parser noticed."""
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)

print(json.dumps({
    "from": str(msg["From"] or ""),
    "to": str(msg["To"] or ""),
    "subject": str(msg["Subject"] or ""),
    "date": str(msg["Date"] or ""),
    "date_parses": msg["Date"] is not None and msg["Date"].datetime is not None,
    "message_id": str(msg["Message-ID"] or ""),
    "content_type": msg.get_content_type(),
    "charset": msg.get_content_charset() or "",
    "body": msg.get_content() if not msg.is_multipart() else "",
    "defects": [type(d).__name__ for d in msg.defects],
}, ensure_ascii=False))
