#!/usr/bin/python3
"""The request path of the bridge beside a minimal server of our own (build/reference-server, the same
fixed replies) and nginx when installed, in one run: CPU per request and requests/s of preflights and
404s over 64 keep-alive connections, voluntary context switches per request over 1 connection, then
the bridge's threads, idle RSS, memory per idle WebSocket, the token store at 0 and 40,000 tokens, and
RSS after ten 10 MB adb outputs.

The servers share 3 cores and the load (wrk) runs on 3 others; the servers take turns round by round
(the order alternating), and every figure is the median of its rounds, so that a machine shared with
other work still gives fair ratios. Run through bench/run (no argument), which puts it in a network
namespace of its own. Needs wrk. Prints figures only.

    BENCH_ROUNDS (5), BENCH_SECONDS (3), BENCH_SERVER_CPUS ("0-2"), BENCH_LOAD_CPUS ("3-5")
"""

import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))

from bridge import ALLOWED_ORIGIN, Bridge, WebSocketClient  # noqa: E402
from proc_figures import rss_kib  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
SECONDS = int(os.environ.get("BENCH_SECONDS", "3"))
SERVER_CPUS = os.environ.get("BENCH_SERVER_CPUS", "0-2")
LOAD_CPUS = os.environ.get("BENCH_LOAD_CPUS", "3-5")
BRIDGE_PORT, REFERENCE_PORT, NGINX_PORT = 38950, 38951, 38952
BRIDGE_HOST = f"127.0.0.1:{BRIDGE_PORT}"
REFERENCE_BIN = os.environ.get("TOLVEN_REFERENCE_BIN", os.path.join(ROOT, "build", "reference-server"))

PREFLIGHT_LUA = f"""
wrk.method = "OPTIONS"
wrk.path = "/devices"
wrk.headers["Host"] = "{BRIDGE_HOST}"
wrk.headers["Origin"] = "{ALLOWED_ORIGIN}"
wrk.headers["Access-Control-Request-Method"] = "GET"
wrk.headers["Access-Control-Request-Headers"] = "authorization"
"""
NOT_FOUND_LUA = f"""
wrk.method = "GET"
wrk.path = "/nothing"
wrk.headers["Host"] = "{BRIDGE_HOST}"
"""

NGINX_CONF = """
worker_processes 3;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  server_tokens off;
  server {{
    listen 127.0.0.1:{port};
    location / {{
      if ($request_method = OPTIONS) {{ return 204; }}
      return 404;
    }}
  }}
}}
"""


# -- process figures -------------------------------------------------------------------------------

def tasks(pid):
    return os.listdir(f"/proc/{pid}/task")


def cpu_ns(pids):
    """CPU time of every thread of the processes, in nanoseconds."""
    total = 0
    for pid in pids:
        for tid in tasks(pid):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except FileNotFoundError:
                pass
    return total


def voluntary_switches(pids):
    total = 0
    for pid in pids:
        for tid in tasks(pid):
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            total += int(line.split()[1])
            except FileNotFoundError:
                pass
    return total


def wait_for_port(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


# -- load ------------------------------------------------------------------------------------------

def wrk(port, script, connections, threads):
    out = subprocess.run(
        ["taskset", "-c", LOAD_CPUS, "wrk", "-t", str(threads), "-c", str(connections), "-d", f"{SECONDS}s",
         "-s", script, f"http://127.0.0.1:{port}/"],
        capture_output=True, text=True, check=True).stdout
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return requests, out if requests == 0 else None, int(bad.group(1)) if bad else 0


def measure(server, script, connections):
    """Requests per second, CPU µs per request and voluntary switches per request of one wrk run."""
    cpu0, sw0, t0 = cpu_ns(server["pids"]), voluntary_switches(server["pids"]), time.monotonic()
    requests, failed, _ = wrk(server["port"], script, connections, min(3, connections))
    elapsed = time.monotonic() - t0
    if failed:
        raise RuntimeError(f"{server['name']}: no request answered:\n{failed}")
    cpu = cpu_ns(server["pids"]) - cpu0
    switches = voluntary_switches(server["pids"]) - sw0
    return {"rps": requests / elapsed, "cpu_us": cpu / 1e3 / requests, "switches": switches / requests}


# -- servers ---------------------------------------------------------------------------------------

def start_servers(tmp):
    servers = []
    bridge = Bridge()
    os.environ["TOLVEN_BRIDGE_LAUNCHER"] = f"taskset -c {SERVER_CPUS}"
    bridge.start()
    servers.append({"name": "bridge", "port": BRIDGE_PORT, "pids": [bridge.proc.pid], "bridge": bridge})

    reference = subprocess.Popen(["taskset", "-c", SERVER_CPUS, REFERENCE_BIN, str(REFERENCE_PORT)])
    wait_for_port(REFERENCE_PORT)
    servers.append({"name": "reference", "port": REFERENCE_PORT, "pids": [reference.pid], "proc": reference})

    if shutil.which("nginx"):
        conf = os.path.join(tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=tmp, port=NGINX_PORT))
        nginx = subprocess.Popen(["taskset", "-c", SERVER_CPUS, "nginx", "-c", conf, "-p", tmp],
                                 stderr=subprocess.DEVNULL)
        wait_for_port(NGINX_PORT)
        time.sleep(0.3)
        children = subprocess.run(["pgrep", "-P", str(nginx.pid)], capture_output=True, text=True).stdout.split()
        servers.append({"name": "nginx", "port": NGINX_PORT, "pids": [nginx.pid] + [int(p) for p in children],
                        "proc": nginx})
    return servers


def stop_servers(servers):
    for s in servers:
        if "bridge" in s:
            s["bridge"].stop()
        else:
            s["proc"].terminate()
            s["proc"].wait(10)


# -- the bridge alone --------------------------------------------------------------------------------

def keep_alive_requests(request, count, batch=100):
    """Sends count requests over one connection, batch at a time (pipelined); answers seconds per request."""
    sock = socket.create_connection(("127.0.0.1", BRIDGE_PORT))
    t0 = time.perf_counter()
    done = 0
    buf = b""
    while done < count:
        n = min(batch, count - done)
        sock.sendall(request * n)
        replies = 0
        while replies < n:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            buf += chunk
            while True:
                end = buf.find(b"\r\n\r\n")
                if end < 0:
                    break
                head = buf[:end]
                m = re.search(rb"content-length: (\d+)", head)
                length = int(m.group(1)) if m else 0
                if len(buf) < end + 4 + length:
                    break
                buf = buf[end + 4 + length:]
                replies += 1
        done += n
    sock.close()
    return (time.perf_counter() - t0) / count


HANDSHAKE = (f"POST /session/handshake HTTP/1.1\r\nHost: {BRIDGE_HOST}\r\nOrigin: {ALLOWED_ORIGIN}\r\n"
             "Content-Length: 0\r\n\r\n").encode()
BAD_TOKEN = (f"GET /devices HTTP/1.1\r\nHost: {BRIDGE_HOST}\r\nOrigin: {ALLOWED_ORIGIN}\r\n"
             f"Authorization: Bearer {'0' * 64}\r\n\r\n").encode()


def one_at_a_time(request, count):
    """Seconds per request, one request in flight at a time over one connection."""
    return keep_alive_requests(request, count, batch=1)


def token_figures():
    figures = {}
    figures["bad token check at 0 (µs)"] = statistics.median(one_at_a_time(BAD_TOKEN, 500) for _ in range(5)) * 1e6
    figures["handshakes/s at 0"] = statistics.median(1 / one_at_a_time(HANDSHAKE, 200) for _ in range(5))
    keep_alive_requests(HANDSHAKE, 40000 - 1000)
    figures["bad token check at 40k (µs)"] = statistics.median(one_at_a_time(BAD_TOKEN, 500) for _ in range(5)) * 1e6
    figures["handshakes/s at 40k"] = statistics.median(1 / one_at_a_time(HANDSHAKE, 200) for _ in range(5))
    return figures


def websocket_kib(bridge, streams=200):
    token = bridge.handshake()
    time.sleep(0.5)
    before = rss_kib(bridge.proc.pid)
    clients = [WebSocketClient(token=token) for _ in range(streams)]
    assert all(c.reply.status == 101 for c in clients)
    time.sleep(0.5)
    per = (rss_kib(bridge.proc.pid) - before) / streams
    for c in clients:
        c.close()
    return per


def large_outputs(bridge, outputs=10, size=10 << 20):
    """RSS before and after the device listing answers outputs times with size bytes (the monitor's polls)."""
    fake = bridge.fake
    time.sleep(2.5)
    before = rss_kib(bridge.proc.pid)
    listings = lambda: sum(1 for a in fake.argvs() if a[-2:] == ["devices", "-l"])  # noqa: E731
    start = listings()
    fake.add_rule({"argv": ["devices", "-l"], "times": outputs, "stdout": "List of devices attached\n",
                   "stdout_bytes": size})
    deadline = time.monotonic() + 120
    while listings() < start + outputs + 1 and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(2.5)
    return before, rss_kib(bridge.proc.pid)


def main():
    if not shutil.which("wrk"):
        sys.exit("bench/request_path.py needs wrk (apt-get install wrk)")
    tmp = tempfile.mkdtemp(prefix="tolven-bench-")
    scripts = {}
    for kind, text in (("preflight", PREFLIGHT_LUA), ("404", NOT_FOUND_LUA)):
        scripts[kind] = os.path.join(tmp, kind + ".lua")
        with open(scripts[kind], "w") as f:
            f.write(text)
    servers = start_servers(tmp)
    bridge = servers[0]["bridge"]
    try:
        time.sleep(2.5)
        idle_rss = rss_kib(bridge.proc.pid)
        threads = len(tasks(bridge.proc.pid))

        # (server, figure) -> the values of every round
        results = {}
        for round_no in range(ROUNDS):
            order = servers if round_no % 2 == 0 else list(reversed(servers))
            for server in order:
                for kind in ("preflight", "404"):
                    m = measure(server, scripts[kind], 64)
                    results.setdefault((server["name"], f"{kind} requests/s, 64 connections"), []).append(m["rps"])
                    results.setdefault((server["name"], f"{kind} CPU µs per request, 64 connections"),
                                       []).append(m["cpu_us"])
                one = measure(server, scripts["404"], 1)
                results.setdefault((server["name"], "404 voluntary switches per request, 1 connection"),
                                   []).append(one["switches"])
                one = measure(server, scripts["preflight"], 1)
                results.setdefault((server["name"], "preflight voluntary switches per request, 1 connection"),
                                   []).append(one["switches"])
            print(f"round {round_no + 1} of {ROUNDS} done", file=sys.stderr)

        names = [s["name"] for s in servers]
        figures = list(dict.fromkeys(f for (_, f) in results))
        width = max(len(f) for f in figures)
        print(f"{'':{width}}  " + "  ".join(f"{n:>10}" for n in names) + "  bridge/reference"
              + ("  bridge/nginx" if "nginx" in names else ""))
        for f in figures:
            values = {n: statistics.median(results[(n, f)]) for n in names}
            row = f"{f:{width}}  " + "  ".join(f"{values[n]:10.2f}" for n in names)
            row += f"  {values['bridge'] / values['reference']:16.2f}" if values["reference"] else ""
            if "nginx" in names and values["nginx"]:
                row += f"  {values['bridge'] / values['nginx']:12.2f}"
            print(row)

        print(f"bridge threads: {threads}")
        print(f"bridge idle RSS: {idle_rss / 1024:.2f} MiB ({idle_rss} KiB)")
        print(f"memory per idle WebSocket: {websocket_kib(bridge):.2f} KiB")
        tokens = token_figures()
        for name, value in tokens.items():
            print(f"{name}: {value:.1f}")
        print(f"handshake rate at 40k / at 0: {tokens['handshakes/s at 40k'] / tokens['handshakes/s at 0']:.2f}")
        print(f"bad token check at 40k / at 0: "
              f"{tokens['bad token check at 40k (µs)'] / tokens['bad token check at 0 (µs)']:.2f}")
        before, after = large_outputs(bridge)
        print(f"RSS before ten 10 MB device listings: {before / 1024:.1f} MiB, after: {after / 1024:.1f} MiB "
              f"(grew {(after - before) / 1024:.1f} MiB)")
    finally:
        stop_servers(servers)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
