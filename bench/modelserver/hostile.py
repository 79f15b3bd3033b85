#!/usr/bin/env python3
"""Hostile load against a real zanjeta-server on loopback, at full scale.

Each scenario starts its own server (SQLite, or PostgreSQL with --pg-port and
--pg-host, plain HTTP or HTTPS with --tls), runs for a bounded time and prints
its figures: what the attackers got, how long ordinary requests waited and the
server's peak resident memory. The small-scale versions of these cases are in
tests/modelserver/http_test.cpp; these are the figures for docs/capacidad.md.

  hostile.py SERVER_EXE slowbodies [--seconds 85]   40 x 31 MB bodies: 2 MB, then a byte every 5 s
  hostile.py SERVER_EXE budget [--parallel 8]       N x 31 MB bodies at once, sent fast
  hostile.py SERVER_EXE slowloris [--connections 2100]  requests at a byte a second, then 100 fresh ones
  hostile.py SERVER_EXE logins [--clients 40]       clients looping on correct logins; catalogue p50
  hostile.py SERVER_EXE bigfetch [--irrigations 100000] [--parallel 40] [--repeat 5]
      memory kept after big fetches, and the time of one
"""
import argparse
import asyncio
import json
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

CATALOGUE = "/datasnap/db/0/providers/dspCiclos/fetch"
APPLY = "/datasnap/db/0/providers/dspUsuario/apply"
LOGIN_BODY = json.dumps({"params": [
    {"name": "LOGIN", "kind": "text", "value": "CARGA"},
    {"name": "PASSWORD", "kind": "text", "value": "clave"}]})


def head(path, length, token=None, extra=""):
    auth = f"Authorization: Bearer {token}\r\n" if token else ""
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Accept-Encoding: gzip\r\n{auth}{extra}Content-Length: {length}\r\n\r\n").encode()


class Server:
    def __init__(self, exe, args, ini_extra=""):
        self.dir = tempfile.mkdtemp(prefix="zanjeta-hostile.")
        os.mkdir(os.path.join(self.dir, "none"))
        tls = ""
        self.tls = args.tls
        if args.tls:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", f"{self.dir}/key.pem", "-out", f"{self.dir}/cert.pem"],
                           check=True, capture_output=True)
            tls = f"tls_cert = {self.dir}/cert.pem\ntls_key = {self.dir}/key.pem\n"
        if args.pg_port:
            name = "hostile_" + uuid.uuid4().hex[:8]
            subprocess.run(["psql", "-h", args.pg_host, "-p", str(args.pg_port), "-U", "postgres",
                            "-c", f"CREATE DATABASE {name}"], check=True, capture_output=True)
            db = (f"driver = postgres\nhost = {args.pg_host}\nport = {args.pg_port}\n"
                  f"dbname = {name}\nuser = postgres\n")
        else:
            db = "driver = sqlite\npath = carga.db\n"
        with open(f"{self.dir}/server.ini", "w") as f:
            f.write(f"[server]\nport = 0\nlog = off\nweather_dir = none\n{tls}{ini_extra}"
                    f"[demo]\nlogin = CARGA\npassword = clave\nname = Carga\n"
                    f"[database.0]\nname = Carga\n{db}")
        self.out = open(f"{self.dir}/out", "w+")
        self.proc = subprocess.Popen([exe, "--config", f"{self.dir}/server.ini"], stdout=self.out,
                                     stderr=subprocess.DEVNULL)
        for _ in range(600):
            self.out.seek(0)
            text = self.out.read()
            if "listening" in text:
                self.port = json.loads(text.splitlines()[0])["port"]
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the server did not start")

    def status_kb(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return -1

    def reset_peak(self):
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


async def open_conn(server, source="127.0.0.1"):
    ctx = None
    if server.tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    return await asyncio.open_connection("127.0.0.1", server.port, ssl=ctx,
                                         local_addr=(source, 0))


async def read_answer(reader):
    """Status and body of one answer; (0, b"") when the connection ended first."""
    try:
        line = await reader.readline()
        if not line:
            return 0, b""
        status = int(line.split()[1])
        length = 0
        chunked = False
        while True:
            h = await reader.readline()
            if h in (b"\r\n", b""):
                break
            if h.lower().startswith(b"content-length:"):
                length = int(h.split(b":")[1])
            if h.lower().replace(b" ", b"") == b"transfer-encoding:chunked\r\n":
                chunked = True
        if not chunked:
            return status, await reader.readexactly(length)
        # A large tree comes in chunks; one cut before its last chunk is no answer.
        body = bytearray()
        while True:
            size = int((await reader.readline()).split(b";")[0], 16)
            if size == 0:
                await reader.readline()
                return status, bytes(body)
            body += await reader.readexactly(size)
            await reader.readexactly(2)
    except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError, ValueError, IndexError):
        return 0, b""


async def request(server, path, body=b"{}", token=None, source="127.0.0.1", timeout=10.0):
    """One request on a fresh connection: (status, seconds, body); status 0 unanswered."""
    start = time.monotonic()
    try:
        r, w = await asyncio.wait_for(open_conn(server, source), timeout)
        w.write(head(path, len(body), token) + body)
        status, data = await asyncio.wait_for(read_answer(r), timeout - (time.monotonic() - start))
        w.close()
    except (asyncio.TimeoutError, OSError, ssl.SSLError):
        status, data = 0, b""
    return status, time.monotonic() - start, data


def summary(latencies):
    if not latencies:
        return "none answered"
    s = sorted(latencies)
    return (f"p50 {1000 * s[len(s) // 2]:.1f} ms, p99 {1000 * s[min(len(s) - 1, int(len(s) * 0.99))]:.1f} ms, "
            f"max {1000 * s[-1]:.1f} ms")


async def prober(server, stop, every, results, source="127.0.0.2"):
    while not stop.is_set():
        status, seconds, _ = await request(server, CATALOGUE, source=source)
        results.append((status, seconds))
        await asyncio.sleep(every)


def delta_body(size):
    """A realistic change set of about `size` bytes: irrigations under a new plot."""
    rows = []
    text = 0
    i = 0
    while text < size - 4096:
        row = {"id": 100 + i, "op": "insert", "values": {
            "ID_RIEGO": "{" + str(uuid.uuid4()).upper() + "}", "INI": "2024-03-01T06:30:00",
            "HORAS": 10.0, "AVANCE": 4.0, "GASTO": 110.0, "LAMINA": 5.0, "NOTAS": "línea"}}
        piece = json.dumps(row)
        rows.append(piece)
        text += len(piece) + 1
        i += 1
    body = ('{"maxErrors":0,"delta":{"rows":[' + ",".join(rows) + "]}}").encode()
    return body[:size] if len(body) > size else body + b" " * (size - len(body))


# ---- scenarios -------------------------------------------------------------------------------

async def slowbodies(server, args):
    size = 31 << 20
    outcomes = []

    async def attacker(i):
        start = time.monotonic()
        try:
            r, w = await open_conn(server)
            w.write(head(APPLY, size))
            w.write(b"{" + b" " * ((2 << 20) - 1))
            await w.drain()
            answer = asyncio.ensure_future(read_answer(r))
            while time.monotonic() - start < args.seconds and not answer.done():
                await asyncio.wait([answer], timeout=5)
                if not answer.done():
                    w.write(b" ")
                    await w.drain()
            status = answer.result()[0] if answer.done() else None
            if not answer.done():
                answer.cancel()
            w.close()
        except (OSError, ssl.SSLError):
            status = 0
        outcomes.append((status, time.monotonic() - start))

    stop = asyncio.Event()
    probes = []
    server.reset_peak()
    probe = asyncio.ensure_future(prober(server, stop, 0.5, probes))
    await asyncio.gather(*(attacker(i) for i in range(args.connections or 40)))
    stop.set()
    await probe
    answered = [s for st, s in probes if st == 200]
    by_status = {}
    for st, seconds in outcomes:
        by_status.setdefault(st, []).append(seconds)
    print(f"attackers: " + ", ".join(
        f"{'still open' if st is None else st}: {len(v)} (closed after {max(v):.1f} s at most)"
        for st, v in sorted(by_status.items(), key=lambda x: str(x[0]))))
    print(f"ordinary requests (another address, every 0.5 s): {len(answered)} of {len(probes)} "
          f"answered; {summary(answered)}")
    print(f"peak resident: {server.status_kb('VmHWM') // 1024} MB")


async def budget(server, args):
    body = delta_body(31 << 20)
    await asyncio.sleep(1)
    server.reset_peak()
    before = server.status_kb("VmRSS")
    sources = [f"127.0.3.{i + 1}" for i in range(args.parallel)]
    results = await asyncio.gather(*(request(server, APPLY, body, source=s, timeout=120)
                                     for s in sources))
    counts = {}
    for st, _, _ in results:
        counts[st] = counts.get(st, 0) + 1
    print(f"{args.parallel} parallel 31 MB bodies from {args.parallel} addresses: statuses {counts}")
    print(f"resident before {before // 1024} MB, peak {server.status_kb('VmHWM') // 1024} MB, "
          f"after {server.status_kb('VmRSS') // 1024} MB")


async def slowloris(server, args):
    writers = []
    n = args.connections or 2100
    request_text = head(CATALOGUE, 2) + b"{}"
    for i in range(n):
        try:
            _, w = await asyncio.wait_for(open_conn(server), 5)
            w.write(request_text[:1])
            writers.append(w)
        except (OSError, asyncio.TimeoutError, ssl.SSLError):
            pass
    print(f"{len(writers)} slow connections opened")
    for second in range(1, 5):
        await asyncio.sleep(1)
        for w in writers:
            if not w.is_closing():
                w.write(request_text[second:second + 1])
    fresh = []
    for i in range(100):
        fresh.append(await request(server, CATALOGUE, source="127.0.0.2", timeout=10))
    answered = [s for st, s, _ in fresh if st == 200]
    print(f"fresh requests from another address: {len(answered)} of 100 answered; {summary(answered)}")
    fresh = []
    for i in range(100):
        fresh.append(await request(server, CATALOGUE, source="127.0.0.1", timeout=10))
    answered = [s for st, s, _ in fresh if st == 200]
    print(f"fresh requests from the slow clients' address: {len(answered)} of 100 answered; "
          f"{summary(answered)}")
    for w in writers:
        w.close()


async def logins(server, args):
    async def quiet(seconds):
        stop = asyncio.Event()
        probes = []
        task = asyncio.ensure_future(prober(server, stop, 0.05, probes, source="127.0.0.1"))
        await asyncio.sleep(seconds)
        stop.set()
        await task
        return [s for st, s in probes if st == 200], len(probes)

    answered, total = await quiet(5)
    print(f"quiet catalogue: {len(answered)} of {total}; {summary(answered)}")
    stop = asyncio.Event()
    statuses = {}

    async def looper(i):
        while not stop.is_set():
            st, _, _ = await request(server, "/datasnap/db/0/providers/dspUser/fetch",
                                     LOGIN_BODY.encode(), source=f"127.0.4.{i % 250 + 1}", timeout=30)
            statuses[st] = statuses.get(st, 0) + 1

    loops = [asyncio.ensure_future(looper(i)) for i in range(args.clients)]
    await asyncio.sleep(2)
    answered, total = await quiet(args.seconds)
    stop.set()
    await asyncio.gather(*loops)
    print(f"with {args.clients} clients looping on logins: catalogue {len(answered)} of {total}; "
          f"{summary(answered)}; login answers {statuses}")


async def bigfetch(server, args):
    """A tree of N irrigations written through the server, then fetched by many at once."""
    status, _, data = await request(server, "/datasnap/db/0/providers/dspUser/fetch",
                                    LOGIN_BODY.encode())
    if status != 200:
        raise SystemExit(f"login: {status}")
    # The token comes in a header the small reader above skips: log in again by hand.
    r, w = await open_conn(server)
    w.write(head("/datasnap/db/0/providers/dspUser/fetch", len(LOGIN_BODY.encode())) +
            LOGIN_BODY.encode())
    token = None
    while True:
        line = await r.readline()
        if line in (b"\r\n", b""):
            break
        if line.lower().startswith(b"x-session-token:"):
            token = line.split(b":")[1].strip().decode()
    w.close()
    user = json.loads(data)["rows"][0][0]
    guid = lambda: "{" + str(uuid.uuid4()).upper() + "}"
    per_sowing = 20000
    for start in range(0, args.irrigations, per_sowing):
        riegos = [{"id": 100 + i, "op": "insert", "values": {
            "ID_RIEGO": guid(), "INI": "2024-03-01T06:30:00", "HORAS": 10.0, "GASTO": 110.0,
            "LAMINA": 5.0, "NOTAS": "Riego de auxilio"}}
            for i in range(min(per_sowing, args.irrigations - start))]
        plot = {"id": 1, "op": "insert", "values": {"ID_PARCELA": guid(), "NOMBRE": f"P{start}"},
                "nested": {"dtsSiembras": [{"id": 2, "op": "insert",
                                            "values": {"ID_SIEMBRA": guid(), "FECHA": "2024-02-15"},
                                            "nested": {"dtsRiegos": riegos}}]}}
        body = json.dumps({"maxErrors": 0, "delta": {"rows": [
            {"id": 0, "op": "none", "original": {"ID_USUARIO": user},
             "nested": {"dtsParcelas": [plot]}}]}}).encode()
        st, _, answer = await request(server, APPLY, body, token=token, timeout=300)
        if st != 200:
            raise SystemExit(f"apply: {st} {answer[:200]}")
    fetch = json.dumps({"params": [{"name": "ID_USUARIO", "kind": "text", "value": user}]}).encode()
    st, seconds, answer = await request(server, "/datasnap/db/0/providers/dspUsuario/fetch", fetch,
                                        token=token, timeout=300)
    print(f"tree of {args.irrigations} irrigations: {st}, {len(answer) / 1e6:.1f} MB gzip "
          f"in {seconds:.1f} s")
    times = []
    for _ in range(args.repeat):
        st, seconds, _ = await request(server, "/datasnap/db/0/providers/dspUsuario/fetch", fetch,
                                       token=token, timeout=300)
        times.append(seconds)
    if times:
        print(f"{args.repeat} fetches one after another: median {statistics.median(times):.2f} s, "
              f"best {min(times):.2f} s")
    await asyncio.sleep(1)
    server.reset_peak()
    before = server.status_kb("VmRSS")
    results = await asyncio.gather(*(request(server, "/datasnap/db/0/providers/dspUsuario/fetch",
                                             fetch, token=token, timeout=600)
                                     for _ in range(args.parallel)))
    peak = server.status_kb("VmHWM")
    await asyncio.sleep(2)
    print(f"{args.parallel} parallel fetches: {sum(1 for r in results if r[0] == 200)} answered; "
          f"resident before {before // 1024} MB, peak {peak // 1024} MB, "
          f"2 s after {server.status_kb('VmRSS') // 1024} MB")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("exe")
    p.add_argument("scenario", choices=["slowbodies", "budget", "slowloris", "logins", "bigfetch"])
    p.add_argument("--irrigations", type=int, default=100000)
    p.add_argument("--seconds", type=float, default=85)
    p.add_argument("--connections", type=int, default=0)
    p.add_argument("--parallel", type=int, default=8)
    p.add_argument("--clients", type=int, default=40)
    p.add_argument("--repeat", type=int, default=0, help="bigfetch: fetches timed one by one")
    p.add_argument("--tls", action="store_true")
    p.add_argument("--pg-host")
    p.add_argument("--pg-port", type=int)
    p.add_argument("--ini", default="", help="more [server] lines, e.g. 'threads = 8\\n'")
    args = p.parse_args()
    server = Server(args.exe, args, args.ini.replace("\\n", "\n"))
    try:
        asyncio.run(globals()[args.scenario](server, args))
    finally:
        server.close()


if __name__ == "__main__":
    main()
