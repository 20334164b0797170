"""POST /openccu/catalog against a fake OpenCCU central whose device lists each take 8 seconds: the
inventory is dropped where it stands after 100 seconds, the fixed message is replied, and the logout is
the last request, with the id after the call that was dropped."""

import time
import unittest

from fake_openccu import FakeOpenccu, Session, small_inventory
from fake_symcon import add_local_addresses
from test_openccu_catalog import SERVER, PORT, list_devices, logout, opening, reading

TOO_SLOW = "The central took too long to return its inventory."
INTERFACES = [f"I{i:02d}" for i in range(14)]


def setUpModule():
    add_local_addresses(SERVER)


class TimeLimitTest(unittest.TestCase):
    def test_the_inventory_is_dropped_after_100_seconds_and_logged_out(self):
        inventory = small_inventory()
        inventory.interfaces = [{"name": name} for name in reversed(INTERFACES)]
        session = Session()
        try:
            with FakeOpenccu(SERVER, PORT, inventory) as fake:
                fake.method_delays["Interface.listDevices"] = 8.0
                start = time.monotonic()
                reply = session.import_(SERVER, timeout=200)
                took = time.monotonic() - start
                self.assertEqual((reply.status, reply.text()), (400, TOO_SLOW))
                self.assertTrue(99.5 < took < 106, took)
                # 6 to 17 answered within 96 s; 18 was in flight at 100 s.
                lists = [list_devices(6 + i, name) for i, name in enumerate(INTERFACES[:13])]
                self.assertEqual(fake.calls(), opening() + reading() + lists + [logout(19)])
                time.sleep(9)  # the dropped call's answer comes and goes; nothing follows it
                self.assertEqual(len(fake.calls()), 19)
                self.assertEqual(fake.open_sessions(), set())
        finally:
            session.close()


if __name__ == "__main__":
    unittest.main()
