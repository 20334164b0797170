#!/usr/bin/python3
"""Requests per second and latency percentiles of the bridge on loopback, over keep-alive connections.

Run through bench/run (which starts the bridge in a network namespace of its own). Prints figures only.
"""

import multiprocessing
import os
import socket
import sys
import time

from proc_figures import rss_kib

HOST, PORT = "127.0.0.1", 38950
ORIGIN = "http://127.0.0.1:8081"

REQUESTS = {
    "preflight": (
        "OPTIONS /devices HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " + ORIGIN + "\r\n"
        "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: authorization\r\n\r\n"
    ).encode(),
    "not-found": b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n\r\n",
    "handshake": (
        "POST /session/handshake HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " + ORIGIN + "\r\n"
        "Content-Length: 0\r\n\r\n"
    ).encode(),
}


def read_reply(sock, buf):
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(rest) < length:
        rest += sock.recv(65536)
    return rest[length:]


def worker(args):
    kind, seconds = args
    request = REQUESTS[kind]
    sock = socket.create_connection((HOST, PORT))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    latencies = []
    buf = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.perf_counter()
        sock.sendall(request)
        buf = read_reply(sock, buf)
        latencies.append(time.perf_counter() - t0)
    sock.close()
    return latencies


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, int(round(p / 100.0 * (len(sorted_values) - 1))))
    return sorted_values[k]


def measure(kind, connections, seconds):
    with multiprocessing.Pool(connections) as pool:
        t0 = time.monotonic()
        results = pool.map(worker, [(kind, seconds)] * connections)
        elapsed = time.monotonic() - t0
    lat = sorted(x for r in results for x in r)
    print(f"{kind:10s} conns={connections:3d} requests={len(lat):7d} rps={len(lat)/elapsed:9.0f} "
          f"p50={percentile(lat,50)*1e3:.3f}ms p99={percentile(lat,99)*1e3:.3f}ms max={lat[-1]*1e3:.3f}ms")


if __name__ == "__main__":
    pid = int(sys.argv[1])
    seconds = float(os.environ.get("BENCH_SECONDS", "5"))
    print(f"idle RSS: {rss_kib(pid)} KiB")
    for kind in ("preflight", "not-found", "handshake"):
        for conns in (1, 8):
            measure(kind, conns, seconds)
    print(f"RSS after load: {rss_kib(pid)} KiB")
