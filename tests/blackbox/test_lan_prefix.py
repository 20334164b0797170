"""The health reply's LAN prefix, with addresses and default routes that the test gives its own
namespace (a veth pair whose both ends stay inside it; nothing is sent anywhere)."""

import subprocess
import unittest

from bridge import Bridge
from netns import in_private_netns, run_ip as ip


class LanPrefixTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not in_private_netns():
            raise RuntimeError("refusing to change the host's network: run through ctest")
        ip("link", "add", "vtlan0", "type", "veth", "peer", "name", "vtlan1")
        cls.addClassCleanup(ip, "link", "del", "vtlan0", check=False)
        ip("link", "set", "vtlan0", "up")
        ip("link", "set", "vtlan1", "up")
        cls.bridge = Bridge().start()
        cls.addClassCleanup(cls.bridge.stop)

    def set_address(self, cidr, gateway):
        subprocess.run(["ip", "route", "flush", "dev", "vtlan0"], capture_output=True)
        subprocess.run(["ip", "addr", "flush", "dev", "vtlan0"], capture_output=True)
        ip("addr", "add", cidr, "dev", "vtlan0")
        ip("route", "add", "default", "via", gateway, "dev", "vtlan0")

    def prefix(self):
        return self.bridge.get("/health").json().get("lanSubnetPrefix")

    def test_prefix_follows_the_network(self):
        cases = [
            ("192.168.1.23/24", "192.168.1.1", "192.168.1"),
            ("10.0.0.9/8", "10.0.0.1", "10.0.0"),
            ("100.64.1.5/24", "100.64.1.1", "100.64.1"),   # no private test here
            ("172.31.0.5/16", "172.31.0.1", "172.31.0"),
            ("169.254.7.8/16", "169.254.0.1", None),       # link-local only
        ]
        for cidr, gateway, want in cases:
            with self.subTest(address=cidr):
                self.set_address(cidr, gateway)
                self.assertEqual(self.prefix(), want)

    def test_no_route_means_no_prefix(self):
        subprocess.run(["ip", "route", "flush", "dev", "vtlan0"], capture_output=True)
        subprocess.run(["ip", "addr", "flush", "dev", "vtlan0"], capture_output=True)
        body = self.bridge.get("/health").json()
        self.assertNotIn("lanSubnetPrefix", body)


if __name__ == "__main__":
    unittest.main()
