"""A stream whose client stops reading loses its place once more than 32 events pass it by, and ends;
a stream that keeps reading gets every event."""

import threading
import time
import unittest

from bridge import Bridge, WebSocketClient
from fakeadb import remote

# A long serial makes every session event large (its id and serial are in it), so that a stream whose
# client does not read fills the connection's buffers within a few events.
SERIAL = "VX" + "9" * 50000
DEVICE_ID = "vx24-usb-" + SERIAL
CONNECTS = 120  # each publishes one "session.connected": far more than the channel's 32 slots and the buffers


class SlowStreamTest(unittest.TestCase):
    def test_a_stalled_stream_ends_and_a_reading_one_gets_everything(self):
        bridge = Bridge(scenario={"devices": [remote(SERIAL)]})
        bridge.start()
        try:
            token = bridge.handshake()
            stalled = WebSocketClient(token=token)
            self.assertEqual(stalled.reply.status, 101)
            reading = WebSocketClient(token=token)
            seen = []

            def read_all():
                while len(seen) < CONNECTS:
                    event = reading.read_event(timeout=60)
                    if event["type"] == "session.connected":
                        seen.append(event)

            reader = threading.Thread(target=read_all)
            reader.start()
            auth = bridge.auth_headers(token)
            for _ in range(CONNECTS):
                r = bridge.post_json(f"/devices/{DEVICE_ID}/connect", {"id": DEVICE_ID, "serial": SERIAL}, auth)
                self.assertEqual(r.status, 200, r)
            reader.join(timeout=120)
            self.assertEqual(len(seen), CONNECTS)

            # The stalled client now reads what it can: a few frames, then the end of the stream.
            got = 0
            with self.assertRaises(ConnectionError):
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    stalled.read_frame(timeout=10)
                    got += 1
            self.assertLess(got, CONNECTS)
            stalled.close()
            reading.close()
        finally:
            bridge.stop()


if __name__ == "__main__":
    unittest.main()
