#!/usr/bin/python3
"""A real SMTP server for the tests, on aiosmtpd, on a free loopback port.

Prints the port on its first line once it listens. Every accepted message is
written to --out as N.eml (the bytes received) and N.rcpt (the envelope: the
sender on the first line, then one accepted recipient a line).

  --cert/--key   offer STARTTLS with this certificate and require it
                 (without them the server offers no STARTTLS at all)
  --user/--password   the one account AUTH LOGIN accepts
  --refuse ADDR  answer RCPT for ADDR with 550 (repeatable)
  --refuse-quit  answer QUIT with 554 instead of 221
  --hold FILE    hold the answer to DATA until FILE exists
"""
import argparse
import asyncio
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--refuse-quit", action="store_true")
    p.add_argument("--hold")
    a = p.parse_args()
    # The failures the tests provoke are expected: no tracebacks in their output.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")

    class Handler:
        count = 0

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address in a.refuse:
                return "550 5.1.1 <%s>: mailbox unavailable" % address
            envelope.rcpt_tos.append(address)
            return "250 2.1.5 OK"

        async def handle_DATA(self, server, session, envelope):
            while a.hold and not os.path.exists(a.hold):
                await asyncio.sleep(0.02)
            Handler.count += 1
            base = os.path.join(a.out, str(Handler.count))
            with open(base + ".eml.part", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".rcpt", "w", encoding="utf-8") as f:
                f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
            os.rename(base + ".eml.part", base + ".eml")
            return "250 2.0.0 queued"

        async def handle_QUIT(self, server, session, envelope):
            return "554 5.0.0 not now" if a.refuse_quit else "221 2.0.0 Bye"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == a.user
              and auth_data.password.decode() == a.password)
        return AuthResult(success=ok, handled=False)

    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    def factory():
        return SMTP(Handler(), hostname="mail.zanjeta.test", tls_context=context,
                    require_starttls=context is not None, auth_required=True,
                    auth_require_tls=context is not None, authenticator=authenticator,
                    auth_exclude_mechanism=["PLAIN"])

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    print(server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
