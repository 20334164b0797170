"""Load and faults, bounded: many keep-alive connections doing preflights and handshakes while
WebSockets stay open and receive device events (the fake adb toggles a remote); clients that send a
header byte per second; clients that vanish mid-request, mid-body and mid-frame; a fake adb that hangs
and is then killed. The bridge must keep answering, and once every client is gone it must hold no
more descriptors than before. bench/load_faults.py runs the same scenario at full size with timings.
"""

import asyncio
import base64
import os
import resource
import signal
import socket
import struct
import time
import unittest

from bridge import ADDRESS, ALLOWED_ORIGIN, HOST, PORT, Bridge
from fakeadb import remote

SERIAL = "VX24LOAD1"
PREFLIGHT = (f"OPTIONS /devices HTTP/1.1\r\nHost: {ADDRESS}\r\nOrigin: {ALLOWED_ORIGIN}\r\n"
             "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: authorization\r\n\r\n").encode()
HANDSHAKE = (f"POST /session/handshake HTTP/1.1\r\nHost: {ADDRESS}\r\nOrigin: {ALLOWED_ORIGIN}\r\n"
             "Content-Length: 0\r\n\r\n").encode()


def raise_open_file_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = max(soft, min(hard, needed)) if hard != resource.RLIM_INFINITY else max(soft, needed)
    resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return target


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def read_reply(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    body = await reader.readexactly(length) if length and status not in (101, 204, 304) else b""
    return status, body


async def timed_preflight(timeout=10.0):
    """One preflight on a fresh connection; answers its latency in seconds."""
    start = time.monotonic()
    reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), timeout)
    try:
        writer.write(PREFLIGHT)
        await writer.drain()
        status, _ = await asyncio.wait_for(read_reply(reader), timeout)
        if status != 204:
            raise AssertionError(f"preflight answered {status}")
        return time.monotonic() - start
    finally:
        writer.close()


async def keep_alive_client(rounds, stats):
    reader, writer = await asyncio.open_connection(HOST, PORT)
    try:
        for _ in range(rounds):
            for request, expected in ((PREFLIGHT, 204), (HANDSHAKE, 200)):
                start = time.monotonic()
                writer.write(request)
                await writer.drain()
                status, _ = await asyncio.wait_for(read_reply(reader), 60)
                stats["latencies"].append(time.monotonic() - start)
                if status != expected:
                    stats["wrong"] += 1
        stats["done"] += 1
    finally:
        writer.close()


async def handshake_token():
    reader, writer = await asyncio.open_connection(HOST, PORT)
    try:
        writer.write(HANDSHAKE)
        await writer.drain()
        status, body = await read_reply(reader)
        assert status == 200, status
        import json
        return json.loads(body)["token"]
    finally:
        writer.close()


async def open_websocket(token):
    reader, writer = await asyncio.open_connection(HOST, PORT)
    key = base64.b64encode(os.urandom(16)).decode()
    writer.write((f"GET /ws?token={token} HTTP/1.1\r\nHost: {ADDRESS}\r\nOrigin: {ALLOWED_ORIGIN}\r\n"
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  f"Sec-WebSocket-Key: {key}\r\n\r\n").encode())
    await writer.drain()
    status, _ = await asyncio.wait_for(read_reply(reader), 30)
    assert status == 101, status
    return reader, writer


async def count_frames(reader, counter, stop):
    """Reads server frames until stop is set or the stream ends."""
    try:
        while not stop.is_set():
            header = await reader.readexactly(2)
            length = header[1] & 0x7F
            if length == 126:
                length = struct.unpack(">H", await reader.readexactly(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", await reader.readexactly(8))[0]
            await reader.readexactly(length)
            counter[0] += 1
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.CancelledError):
        pass


async def slow_client(seconds):
    """Sends a request head one byte per second, and leaves before it is complete."""
    reader, writer = await asyncio.open_connection(HOST, PORT)
    try:
        for byte in PREFLIGHT[:seconds]:
            writer.write(bytes([byte]))
            await writer.drain()
            await asyncio.sleep(1.0)
    finally:
        writer.close()


def vanish(data, reset):
    """Sends part of something and disappears (a reset when asked, else a plain close)."""
    sock = socket.create_connection((HOST, PORT), timeout=10)
    if reset:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.sendall(data)
    sock.close()


async def vanishing_clients(count, token):
    partial = [
        PREFLIGHT[: len(PREFLIGHT) // 2],  # mid-head
        (f"POST /session/handshake HTTP/1.1\r\nHost: {ADDRESS}\r\nOrigin: {ALLOWED_ORIGIN}\r\n"
         "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":").encode(),  # mid-body
        (f"POST /devices/x/connect HTTP/1.1\r\nHost: {ADDRESS}\r\nOrigin: {ALLOWED_ORIGIN}\r\n"
         f"Authorization: Bearer {token}\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"id\"").encode(),  # mid-chunk
    ]
    loop = asyncio.get_running_loop()
    for i in range(count):
        await loop.run_in_executor(None, vanish, partial[i % len(partial)], i % 2 == 0)
    # Mid-frame: a WebSocket client that sends half a masked frame and resets.
    for i in range(max(1, count // 4)):
        reader, writer = await open_websocket(token)
        sock = writer.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.write(b"\x81\x85\x01\x02")  # a masked text frame of 5 bytes, cut after its mask's half
        await writer.drain()
        writer.close()


async def run_load(bridge, connections, websockets, rounds, slow, slow_seconds, vanishing):
    """The whole scenario; answers what it observed."""
    fake = bridge.fake
    token = await handshake_token()
    stop = asyncio.Event()
    sockets = []
    counters = []
    readers = []
    for _ in range(websockets):
        reader, writer = await open_websocket(await handshake_token())
        counter = [0]
        counters.append(counter)
        sockets.append(writer)
        readers.append(asyncio.create_task(count_frames(reader, counter, stop)))

    async def toggle_remote():
        present = True
        while not stop.is_set():
            present = not present
            fake.update(devices=[remote(SERIAL)] if present else [])
            try:
                await asyncio.wait_for(stop.wait(), 2.5)
            except asyncio.TimeoutError:
                pass

    toggler = asyncio.create_task(toggle_remote())
    stats = {"latencies": [], "wrong": 0, "done": 0}
    slow_tasks = [asyncio.create_task(slow_client(slow_seconds)) for _ in range(slow)]
    busy = [asyncio.create_task(keep_alive_client(rounds, stats)) for _ in range(connections)]
    vanishers = asyncio.create_task(vanishing_clients(vanishing, token))
    probe_latencies = []
    while not all(t.done() for t in busy):
        probe_latencies.append(await timed_preflight())
        await asyncio.sleep(0.2)
    for t in busy:
        t.result()
    await vanishers
    # Preflights while the slow clients still trickle their bytes.
    while not all(t.done() for t in slow_tasks):
        probe_latencies.append(await timed_preflight())
        await asyncio.sleep(0.5)

    # Every WebSocket has received device events by now; wait for one more toggle at most.
    deadline = time.monotonic() + 10
    while min(c[0] for c in counters) == 0 and time.monotonic() < deadline:
        await asyncio.sleep(0.2)
    events = [c[0] for c in counters]
    stop.set()
    await toggler
    for writer in sockets:
        writer.close()
    for task in readers:
        task.cancel()
    await asyncio.gather(*readers, return_exceptions=True)
    return {"stats": stats, "events": events, "probe_latencies": probe_latencies}


async def settle(bridge, baseline, timeout):
    """Waits until the bridge holds no more descriptors than at the baseline. The event stream never
    reads from its client, so a stream whose client has gone finds out on its next write: a remote is
    toggled meanwhile (slower than the 2 s poll, so that every poll sees a change)."""
    deadline = time.monotonic() + timeout
    present = False
    next_toggle = 0.0
    # Sampled often: the monitor's adb run every 2 s holds a child's pipes for a moment.
    while time.monotonic() < deadline:
        if fd_count(bridge.proc.pid) <= baseline:
            return fd_count(bridge.proc.pid)
        if time.monotonic() >= next_toggle:
            present = not present
            bridge.fake.update(devices=[remote(SERIAL)] if present else [])
            next_toggle = time.monotonic() + 2.5
        await asyncio.sleep(0.05)
    return fd_count(bridge.proc.pid)


async def adb_hangs_then_dies(bridge):
    """The device listing hangs: preflights and handshakes still answer. Then the hanging adb is killed."""
    bridge.fake.add_rule({"argv": ["devices", "-l"], "hang": True})
    await asyncio.sleep(3.0)  # the monitor's next refresh is now stuck in adb
    latencies = [await timed_preflight() for _ in range(5)]
    await handshake_token()
    bridge.fake.set_scenario({"devices": [remote(SERIAL)]})
    killed = kill_hanging_adb(bridge.fake)  # the hanging adb dies under the bridge
    await asyncio.sleep(2.5)
    latencies += [await timed_preflight() for _ in range(5)]
    if killed == 0:
        raise AssertionError("no hanging adb was found")
    return latencies


def kill_hanging_adb(fake):
    """SIGKILL to every fake adb of the log still running; answers how many there were."""
    killed = 0
    for call in fake.calls():
        pid = call.get("pid")
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if fake.adb_path.encode() not in f.read():
                    continue
            os.kill(pid, signal.SIGKILL)
            killed += 1
        except (FileNotFoundError, ProcessLookupError, TypeError):
            pass
    return killed


def start_bridge():
    raise_open_file_limit(65536)
    bridge = Bridge(scenario={"devices": [remote(SERIAL)]})
    bridge.start()
    return bridge


async def warm_up(bridge):
    """Everything the bridge makes once (runtime threads, the first refresh) exists before the count."""
    token = await handshake_token()
    reader, writer = await open_websocket(token)
    writer.close()
    await timed_preflight()
    await asyncio.sleep(2.5)


class LoadFaultsTest(unittest.TestCase):
    def test_load_and_faults_leave_no_descriptor_behind(self):
        bridge = start_bridge()
        try:
            async def scenario():
                await warm_up(bridge)
                await settle(bridge, fd_count(bridge.proc.pid), 5)
                baseline = fd_count(bridge.proc.pid)
                observed = await run_load(bridge, connections=200, websockets=40, rounds=3, slow=4,
                                          slow_seconds=4, vanishing=24)
                hang_latencies = await adb_hangs_then_dies(bridge)
                after = await settle(bridge, baseline, 40)
                return baseline, observed, hang_latencies, after

            baseline, observed, hang_latencies, after = asyncio.run(scenario())
            self.assertIsNone(bridge.proc.poll(), "the bridge is still running")
            stats = observed["stats"]
            self.assertEqual(stats["done"], 200)
            self.assertEqual(stats["wrong"], 0)
            self.assertEqual(len(stats["latencies"]), 200 * 3 * 2)
            self.assertTrue(all(n > 0 for n in observed["events"]), observed["events"])
            self.assertEqual(len(hang_latencies), 10)
            self.assertLessEqual(after, baseline, f"descriptors before {baseline}, after {after}")
        finally:
            bridge.stop()


if __name__ == "__main__":
    unittest.main()
