"""Time limits of POST /symcon/catalog: a server that stops answering, a body that trickles past the
8 s limit, a connection that is never accepted, and a slow server whose calls each finish in time but
whose import runs past the 90 s deadline."""

import unittest

from fake_jsonrpc import SharedSession
from fake_symcon import FakeSymcon, Reply, Session, add_local_addresses, rpc_body, small_catalog
from netns import PeerNetwork

SERVER = "10.77.0.5"
SILENT_HOST = "10.99.0.9"  # routed to the peer side, which drops it like an absent host
PORT = 3777
UNREACHABLE = "Could not reach IP-Symcon on your local network. Check the address and port."
TOO_SLOW = "IP-Symcon took too long to answer."


def setUpModule():
    add_local_addresses(SERVER)


class DeadlineTest(SharedSession, unittest.TestCase):
    session_class = Session

    def test_a_server_that_stops_answering(self):
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            fake.replies[4] = Reply(stall=True)
            reply, elapsed = self.timed_import(SERVER)
            self.assertEqual((reply.status, reply.text()), (400, UNREACHABLE))
            self.assertEqual(len(fake.requests), 4)
        self.assertGreaterEqual(elapsed, 7.8)
        self.assertLess(elapsed, 12.0)

    def test_a_body_that_trickles_past_the_request_limit(self):
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            body = '{"jsonrpc":"2.0","id":1,"result":"8.1"}' + " " * 90
            fake.replies[1] = Reply(200, body, chunks=13, chunk_delay=1.0)
            reply, elapsed = self.timed_import(SERVER)
            self.assertEqual(reply.text(), UNREACHABLE)
        self.assertGreaterEqual(elapsed, 7.8)
        self.assertLess(elapsed, 11.0)

    def test_a_connection_that_is_never_accepted(self):
        with PeerNetwork():
            reply, elapsed = self.timed_import(SILENT_HOST)
        self.assertEqual(reply.text(), UNREACHABLE)
        self.assertGreaterEqual(elapsed, 7.8)
        self.assertLess(elapsed, 12.0)

    def test_no_call_after_the_deadline(self):
        # Every call takes 7 s: call 13 starts at about 84 s and ends at about 91 s, past the 90 s.
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            fake.delays = {n: 7.0 for n in range(1, 40)}
            reply, elapsed = self.timed_import(SERVER)
            self.assertEqual((reply.status, reply.text()), (400, TOO_SLOW))
            self.assertEqual(len(fake.requests), 13)
            self.assertEqual(fake.calls()[12], rpc_body(13, "IPS_GetObject", [101]))
        self.assertGreaterEqual(elapsed, 90.0)
        self.assertLess(elapsed, 96.0)


if __name__ == "__main__":
    unittest.main()
