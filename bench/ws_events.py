#!/usr/bin/python3
"""Event stream figures: resident memory with 100 WebSockets open, and the time from a fake remote's
appearance to its "device.attached" frame on each of them. Run through bench/run_isolated, which puts it
in a network namespace of its own. Prints figures only."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))

from bridge import Bridge, WebSocketClient  # noqa: E402
from fakeadb import install_fake_adb, remote  # noqa: E402
from proc_figures import rss_kib  # noqa: E402

STREAMS = int(os.environ.get("BENCH_STREAMS", "100"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))


def main():
    bridge = Bridge()
    fake = install_fake_adb(bridge.install_dir, {"devices": []})
    bridge.start()
    try:
        print(f"idle RSS: {rss_kib(bridge.proc.pid)} KiB")
        token = bridge.handshake()
        streams = [WebSocketClient(token=token) for _ in range(STREAMS)]
        assert all(s.reply.status == 101 for s in streams)
        print(f"RSS with {STREAMS} WebSockets open: {rss_kib(bridge.proc.pid)} KiB")
        for round_no in range(ROUNDS):
            serial = f"BENCH{round_no}"
            t0 = time.monotonic()
            fake.update(devices=[remote(serial)])
            arrivals = []
            for s in streams:
                while True:
                    event = s.read_event(timeout=10)
                    if event["type"] == "device.attached":
                        arrivals.append(time.monotonic() - t0)
                        break
            fake.update(devices=[])
            for s in streams:
                while s.read_event(timeout=10)["type"] != "device.detached":
                    pass
            arrivals.sort()
            # The monitor polls every 2 s, so the figure includes up to one polling period.
            print(f"round {round_no}: first frame {arrivals[0]*1e3:.1f} ms, last frame {arrivals[-1]*1e3:.1f} ms, "
                  f"spread {(arrivals[-1]-arrivals[0])*1e3:.1f} ms")
        print(f"RSS after the rounds: {rss_kib(bridge.proc.pid)} KiB")
        for s in streams:
            s.close()
    finally:
        bridge.stop()


if __name__ == "__main__":
    main()
