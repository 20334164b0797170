#!/usr/bin/env python3
"""Load and faults at full size, with timings: 1,000 concurrent keep-alive connections doing preflights
and handshakes while 200 WebSockets stay open and receive device events (the fake adb toggles a remote),
slow clients sending a header byte per second, clients vanishing mid-request, mid-body and mid-frame, a
fake adb that hangs and is then killed. Prints preflight latencies, descriptors and RSS before and after
two rounds (growth from the first round to the second means memory grows with load).

Runs only inside a network namespace of its own, loopback only:
    TOLVEN_BRIDGE_BIN=build/tolven-bridge tests/blackbox/run_in_netns.sh /usr/bin/python3 bench/load_faults.py
"""

import asyncio
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))

import test_load_faults as scenario  # noqa: E402


def summary(latencies):
    ordered = sorted(latencies)
    if not ordered:
        return "none"
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return f"n={len(ordered)} median={statistics.median(ordered) * 1000:.1f} ms p99={p99 * 1000:.1f} ms max={ordered[-1] * 1000:.1f} ms"


async def main():
    bridge = scenario.start_bridge()
    try:
        pid = bridge.proc.pid
        await scenario.warm_up(bridge)
        quiet = [await scenario.timed_preflight() for _ in range(50)]
        baseline = await scenario.settle(bridge, scenario.fd_count(pid), 5)
        rss = [scenario.rss_kib(pid)]
        print(f"idle preflight: {summary(quiet)}")
        print(f"descriptors {baseline}, RSS {rss[0]} KiB")
        failed = False
        for round_no in (1, 2):
            observed = await scenario.run_load(bridge, connections=1000, websockets=200, rounds=10, slow=20,
                                               slow_seconds=20, vanishing=200)
            hang = await scenario.adb_hangs_then_dies(bridge)
            after = await scenario.settle(bridge, baseline, 60)
            rss.append(scenario.rss_kib(pid))
            stats = observed["stats"]
            print(f"round {round_no}: {stats['done']} keep-alive clients, {stats['wrong']} wrong replies, "
                  f"requests {summary(stats['latencies'])}")
            print(f"  preflight beside the load: {summary(observed['probe_latencies'])}")
            print(f"  preflight while adb hangs and dies: {summary(hang)}")
            print(f"  WebSockets with events: {sum(1 for n in observed['events'] if n)}/{len(observed['events'])}")
            print(f"  descriptors {after} (baseline {baseline}), RSS {rss[-1]} KiB")
            failed |= stats["wrong"] != 0 or after > baseline or bridge.proc.poll() is not None
        growth = rss[2] - rss[1]
        print(f"RSS growth from round 1 to round 2: {growth} KiB")
        return 1 if failed else 0
    finally:
        bridge.stop()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
