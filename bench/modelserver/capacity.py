#!/usr/bin/env python3
"""Throughput of 1 to N zanjeta-server processes on one PostgreSQL, with wrk.

Starts a throwaway PostgreSQL cluster (tests/modelserver/pg-start.sh), one
database seeded with the demo grower (a typical tree: three plots, their
sowings and irrigations, a rain gauge), and for each process count P starts P
servers on it. A grower's requests are mixed in a fixed proportion: 6 catalogue
fetches, 3 fetches of the grower's whole tree and 1 apply (a change set that
touches the grower's record only, so it takes the user's lock and a
transaction) in every 10. Each process gets a wrk of its own, as a front that
spreads connections evenly would give it; for each load (connections per
process) the sum of requests per second and the worst p99 are printed.

Usage: capacity.py BUILD_DIR [--processes 4] [--seconds 15] [--connections 4,16,64]
Everything stays on loopback and every run is bounded in time.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PG_SCRIPTS = os.path.join(HERE, "..", "..", "tests", "modelserver")

LUA = r"""
local token = "%(token)s"
local user = "%(user)s"
local bodies = {
  {"/datasnap/db/0/providers/dspCiclos/fetch", "{}"},
  {"/datasnap/db/0/providers/dspUsuario/fetch",
   '{"params":[{"name":"ID_USUARIO","kind":"text","value":"' .. user .. '"}]}'},
  {"/datasnap/db/0/providers/dspCultivo/fetch", "{}"},
  {"/datasnap/db/0/providers/dspCiclos/fetch", "{}"},
  {"/datasnap/db/0/providers/dspUsuario/fetch",
   '{"params":[{"name":"ID_USUARIO","kind":"text","value":"' .. user .. '"}]}'},
  {"/datasnap/db/0/providers/dspCultivo/fetch", "{}"},
  {"/datasnap/db/0/providers/dspUsuario/apply",
   '{"maxErrors":0,"delta":{"rows":[{"id":0,"op":"none","original":{"ID_USUARIO":"' .. user .. '"}}]}}'},
  {"/datasnap/db/0/providers/dspCiclos/fetch", "{}"},
  {"/datasnap/db/0/providers/dspUsuario/fetch",
   '{"params":[{"name":"ID_USUARIO","kind":"text","value":"' .. user .. '"}]}'},
  {"/datasnap/db/0/providers/dspCultivo/fetch", "{}"},
}
local i = 0
request = function()
  i = i %% #bodies + 1
  return wrk.format("POST", bodies[i][1], {
    ["Content-Type"] = "application/json",
    ["Accept-Encoding"] = "gzip",
    ["Authorization"] = "Bearer " .. token}, bodies[i][2])
end
local bad = 0
response = function(status, headers, body)
  if status ~= 200 then bad = bad + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("RESULT %%d %%.0f %%.0f %%d\n", summary.requests,
    latency:percentile(50), latency:percentile(99), summary.errors.status))
end
"""


def start_server(exe, folder, index, pg_dir, pg_port, dbname, seed):
    ini = os.path.join(folder, f"server{index}.ini")
    with open(ini, "w") as f:
        f.write(f"[server]\nport = 0\nlog = off\nweather_dir = {folder}/none\n"
                f"[demo]\nseed = {'on' if seed else 'off'}\nlogin = DEMO\npassword = clave\n"
                f"name = Demo\n[database.0]\nname = Carga\ndriver = postgres\nhost = {pg_dir}\n"
                f"port = {pg_port}\ndbname = {dbname}\nuser = postgres\n")
    out = open(os.path.join(folder, f"out{index}"), "w+")
    proc = subprocess.Popen([exe, "--config", ini], stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(600):
        out.seek(0)
        text = out.read()
        if "listening" in text:
            return proc, json.loads(text.splitlines()[0])["port"]
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    raise RuntimeError("server did not start")


def cpu_seconds(pids):
    """User and system CPU seconds spent so far by these processes."""
    total = 0
    for pid in pids:
        try:
            fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def cluster_pids(pg_dir):
    """The postmaster of the cluster and its children (one backend per server connection)."""
    master = open(os.path.join(pg_dir, "data", "postmaster.pid")).readline().strip()
    pids = [master]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()[1] == master:
                    pids.append(entry)
            except OSError:
                pass
    return pids


def login(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    body = json.dumps({"params": [{"name": "LOGIN", "kind": "text", "value": "DEMO"},
                                  {"name": "PASSWORD", "kind": "text", "value": "clave"}]})
    c.request("POST", "/datasnap/db/0/providers/dspUser/fetch", body,
              {"Content-Type": "application/json"})
    r = c.getresponse()
    packet = json.loads(r.read())
    return r.getheader("X-Session-Token"), packet["rows"][0][0]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--processes", type=int, default=4)
    p.add_argument("--seconds", type=int, default=15)
    p.add_argument("--connections", default="4,16,64")
    args = p.parse_args()
    exe = os.path.join(os.path.abspath(args.build), "zanjeta-server")
    folder = tempfile.mkdtemp(prefix="zanjeta-capacity.")
    os.mkdir(os.path.join(folder, "none"))
    pg_dir = os.path.join(folder, "pg")
    subprocess.run(["bash", os.path.join(PG_SCRIPTS, "pg-start.sh"), pg_dir], check=True,
                   stdout=subprocess.DEVNULL)
    procs = []
    try:
        pg_port = open(os.path.join(pg_dir, "port")).read().strip()
        subprocess.run(["psql", "-h", pg_dir, "-p", pg_port, "-U", "postgres", "-q", "-c",
                        "CREATE DATABASE carga"], check=True)
        print(f"cores: {os.cpu_count()}, load average at start: "
              f"{open('/proc/loadavg').read().split()[0]}")
        first, port = start_server(exe, folder, 0, pg_dir, pg_port, "carga", True)
        procs.append((first, port))
        token, user = login(port)
        with open(os.path.join(folder, "mix.lua"), "w") as f:
            f.write(LUA % {"token": token, "user": user})
        print("processes  connections/process  requests/s  p50 ms  p99 ms  non-200  "
              "server CPU s  PostgreSQL CPU s")
        for count in range(1, args.processes + 1):
            while len(procs) < count:
                procs.append(start_server(exe, folder, len(procs), pg_dir, pg_port, "carga", False))
            for per in [int(x) for x in args.connections.split(",")]:
                servers_before = cpu_seconds([proc.pid for proc, _ in procs[:count]])
                pg_before = cpu_seconds(cluster_pids(pg_dir))
                runs = [subprocess.Popen(["wrk", "-t1", f"-c{per}", f"-d{args.seconds}s", "-s",
                                          os.path.join(folder, "mix.lua"),
                                          f"http://127.0.0.1:{pp}"],
                                         stdout=subprocess.PIPE, text=True)
                        for _, pp in procs[:count]]
                total, p50, p99, bad = 0, 0.0, 0.0, 0
                for r in runs:
                    out, _ = r.communicate()
                    m = re.search(r"RESULT (\d+) (\d+) (\d+) (\d+)", out)
                    if not m:
                        print(out, file=sys.stderr)
                        continue
                    total += int(m.group(1))
                    p50 = max(p50, int(m.group(2)) / 1000)
                    p99 = max(p99, int(m.group(3)) / 1000)
                    bad += int(m.group(4))
                servers = cpu_seconds([proc.pid for proc, _ in procs[:count]]) - servers_before
                pg = cpu_seconds(cluster_pids(pg_dir)) - pg_before
                print(f"{count:9d}  {per:19d}  {total / args.seconds:10.0f}  {p50:6.1f}  "
                      f"{p99:6.1f}  {bad:7d}  {servers:12.1f}  {pg:16.1f}", flush=True)
    finally:
        for proc, _ in procs:
            proc.terminate()
            proc.wait(30)
        subprocess.run(["bash", os.path.join(PG_SCRIPTS, "pg-stop.sh"), pg_dir],
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
