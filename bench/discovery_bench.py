#!/usr/bin/python3
"""Discovery of a whole /24 in a test network: a peer namespace in which a few hosts answer (one fake
device of each probed kind) and every other address is absent (its packets are dropped, as on a LAN
where nobody holds it). Prints the wall time of POST /discover with source ALL over hosts 1..254 beside
the bound that the probe limits imply, the bridge's CPU time for the run and its peak memory.

Run through bench/run_isolated, which puts it in a network namespace of its own:
    bench/run_isolated bench/discovery_bench.py
Figures only; nothing is asserted.
"""

import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from bridge import Bridge  # noqa: E402
from netns import PeerNetwork  # noqa: E402
from proc_figures import peak_rss_kib  # noqa: E402
import test_discover_probes as fakes  # noqa: E402

HOSTS = 254
BATCH = 12
CONNECT_LIMIT = 0.85
TOTAL_LIMIT = 1.5
ADB_LIMIT = 1.5
MDNS_WINDOW = 4.0
SSDP_WINDOW = 3.0
# Targets per kind: Yamaha and Denon try two ports, the other HTTP kinds one.
MOST_TARGETS = 2

PRESENT = {
    (fakes.ip(5), 8060), (fakes.ip(6), 50000), (fakes.ip(6), 80), (fakes.ip(7), 80), (fakes.ip(8), 8080),
    (fakes.ip(9), 9529), (fakes.ip(10), 11000), (fakes.ip(11), 80),
}
PRESENT_ADB = {fakes.ip(12), fakes.ip(13)}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def main():
    # Only the present devices' peers are served; the rest of the /24 is absent.
    fakes.HTTP_PEERS = {k: v for k, v in fakes.HTTP_PEERS.items() if k in PRESENT}
    fakes.ADB_PEERS = {k: v for k, v in fakes.ADB_PEERS.items() if k in PRESENT_ADB}
    present = sorted({a for a, _ in PRESENT} | PRESENT_ADB, key=lambda a: int(a.rsplit(".", 1)[1]))
    with PeerNetwork(addresses=present) as net:
        net.serve(fakes.serve_peers)
        bridge = Bridge().start()
        try:
            token = bridge.handshake()
            pid = bridge.proc.pid
            cpu_before = cpu_seconds(pid)
            started = time.monotonic()
            reply = bridge.post_json("/discover", {"source": "ALL", "subnetPrefix": fakes.SUBNET, "from": 1,
                                                   "to": HOSTS}, headers=bridge.auth_headers(token), timeout=600)
            wall = time.monotonic() - started
            cpu = cpu_seconds(pid) - cpu_before
            peak = peak_rss_kib(pid)
        except ConnectionError:
            code = bridge.proc.poll()
            err = bridge.proc.stderr.read1(65536).decode("utf-8", "replace") if code is not None else ""
            print(f"the bridge closed the connection (exit code {code}) {err}")
            raise
        finally:
            bridge.stop()

    batches = math.ceil(HOSTS / BATCH)
    absent_bound = batches * max(MOST_TARGETS * CONNECT_LIMIT, ADB_LIMIT)
    worst_bound = batches * max(MOST_TARGETS * TOTAL_LIMIT, ADB_LIMIT)
    found = len(reply.json()) if reply.status == 200 else None
    print(f"status                     {reply.status}, {found} devices found of {len(present)} present hosts")
    print(f"wall time                  {wall:.2f} s")
    print(f"bound, absent hosts        {absent_bound:.2f} s  ({batches} batches x max(2 x {CONNECT_LIMIT} s connect, "
          f"{ADB_LIMIT} s ADB); mDNS {MDNS_WINDOW} s and SSDP {SSDP_WINDOW} s alongside)")
    print(f"bound, every host slow     {worst_bound:.2f} s  ({batches} batches x 2 x {TOTAL_LIMIT} s total)")
    print(f"wall / absent-host bound   {100 * wall / absent_bound:.1f} %")
    print(f"bridge CPU time            {cpu:.3f} s  ({100 * cpu / wall:.2f} % of the wall time)")
    print(f"bridge peak RSS            {peak / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
