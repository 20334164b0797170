"""POST /openccu/catalog against a fake OpenCCU central that stops answering: a reply head that never
comes and a body that stops half way each end their call after the 12-second request limit, with the
fixed message, and a logout follows whenever a login came first."""

import unittest

from fake_jsonrpc import Reply, SharedSession
from fake_openccu import FakeOpenccu, Session, rpc_reply, small_inventory
from fake_symcon import add_local_addresses
from test_openccu_catalog import SERVER, PORT, logout, opening, reading

UNREACHABLE = "Could not reach the central on your local network."
UNFINISHED = "The central did not finish responding."


def setUpModule():
    add_local_addresses(SERVER)


class SlowCentralTest(SharedSession, unittest.TestCase):
    session_class = Session

    def test_a_reply_head_that_never_comes(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            fake.replies[4] = Reply(stall=True)
            reply, took = self.timed_import(SERVER)
            self.assertEqual((reply.status, reply.text()), (400, UNREACHABLE))
            self.assertTrue(11.5 < took < 16, took)
            self.assertEqual(fake.calls(), opening() + reading()[:2] + [logout(5)])

    def test_a_body_that_stops_half_way(self):
        inventory = small_inventory()
        with FakeOpenccu(SERVER, PORT, inventory) as fake:
            fake.replies[1] = Reply(200, rpc_reply(1, inventory.methods), chunks=2, chunk_delay=20)
            reply, took = self.timed_import(SERVER)
            self.assertEqual((reply.status, reply.text()), (400, UNFINISHED))
            self.assertTrue(11.5 < took < 16, took)
            self.assertEqual(len(fake.calls()), 1)


if __name__ == "__main__":
    unittest.main()
