"""The command-line TV discovery: the bridge started with --discover-tvs in namespaces whose only LAN is
what the test made (a veth pair and a default route), with TVs, players and an ADB daemon on the peer side;
with loopback only; and with a LAN address outside the private ranges."""

import json
import os
import subprocess
import time
import unittest

from bridge import bridge_binary
from netns import PeerNetwork
from peer_test import PeerNetworkTest
from test_ssdp_stage import (CNXN, SUBNET, description, hold_all_but_link, http, ip, loc, serve_lan,
                             ssdp_reply)

NO_LAN = b'Error: "No active IPv4 LAN"\n'
NOT_PRIVATE = b'Error: "TV discovery needs a private home network"\n'
YAMAHA_PATH = "/YamahaExtendedControl/v1/system/getDeviceInfo"


def roku_info(name):
    return http(200, f'<?xml version="1.0" encoding="UTF-8"?>\n<device-info><serial-number>YN0001</serial-number>'
                     f'<friendly-device-name>{name}</friendly-device-name><model-name>Roku Ultra</model-name>'
                     f'</device-info>')


TV_DEVICES = {
    # The Roku answers the SSDP search and the Roku probe: the SSDP record (its description's name) is
    # taken before the probe's.
    ip(5): {"ssdp": [ssdp_reply("ST: roku:ecp", loc(5, 8060, "/"), "SERVER: Roku/12.0.0 UPnP/1.0 Roku/12.0.0")],
            "http": {8060: {"/": http(200, description("Roku, Inc.", "4800X", "Den Roku")),
                            "/query/device-info": roku_info("Den probe")}}},
    ip(6): {"http": {8060: {"/query/device-info": roku_info("Probe only")}}},
    ip(12): {"adb": CNXN},
    ip(20): {"ssdp": [ssdp_reply(loc(20, 9197, "/dmr"))],
             "http": {9197: {"/dmr": http(200, description("Samsung Electronics", "QN65", "[TV] Lounge",
                                                           "Samsung Smart-TV"))}}},
    ip(21): {"ssdp": [ssdp_reply(loc(21, 1800, "/"))],
             "http": {1800: {"/": http(200, description("LG Electronics", "OLED65C1", "Bedroom TV", "LG WebOSTV"))}}},
    ip(22): {"ssdp": [ssdp_reply(loc(22, 60000, "/dd.xml"))],
             "http": {60000: {"/dd.xml": http(200, description("Amazon.com, Inc.", "AFTMM", "Kitchen",
                                                               "Fire TV Stick"))}}},
    # Not TVs: a receiver, an IP-Symcon server, a Samsung description without the word tv.
    ip(23): {"ssdp": [ssdp_reply(loc(23, 49154, "/MediaRenderer/desc.xml"))],
             "http": {49154: {"/MediaRenderer/desc.xml": http(200, description("Yamaha Corporation", "RX-A2A"))}}},
    ip(24): {"ssdp": [ssdp_reply("SERVER: IP-Symcon", loc(24, 3777, "/"))]},
    ip(25): {"ssdp": [ssdp_reply(loc(25, 9197, "/dmr"))],
             "http": {9197: {"/dmr": http(200, description("Samsung Electronics", "QN65", None, "Samsung TVs"))}}},
    # Players that only the probes of other kinds would find: this mode does not run those probes.
    ip(30): {"http": {50000: {YAMAHA_PATH: http(200, '{"response_code":0,"device_id":"D","model_name":"RX-V6A"}')},
                      9529: {"/ZidooControlCenter/getModel": http(200, '{"model":"Z9X"}')}}},
}

TV_EXPECTED = [
    {"ip": ip(5), "port": "8060", "name": "Den Roku", "source": "ROKU"},
    {"ip": ip(6), "port": "8060", "name": "Probe only", "source": "ROKU"},
    {"ip": ip(12), "port": "5555", "name": f"ADB device {ip(12)}", "source": "ADB-DEVICE"},
    {"ip": ip(20), "port": "80", "name": "[TV] Lounge", "source": "SAMSUNG-TV"},
    {"ip": ip(21), "port": "80", "name": "Bedroom TV", "source": "LG-WEBOS"},
    {"ip": ip(22), "port": "80", "name": "Kitchen", "source": "FIRE-OS"},
]


def run_cli(*extra, stdout=subprocess.PIPE, timeout=180):
    env = {"NO_COLOR": "1", "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "RUST_LOG": "trace",
           "TOLVEN_LOG": "trace"}
    return subprocess.run([bridge_binary(), "--discover-tvs", *extra], stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, env=env, timeout=timeout)


class LoopbackOnlyTest(unittest.TestCase):
    def test_no_lan(self):
        for extra in ([], ["--more", "args"]):
            with self.subTest(extra=extra):
                r = run_cli(*extra)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, NO_LAN)


class NotPrivateTest(unittest.TestCase):
    def test_public_lan_addresses(self):
        for link in ("100.64.1", "172.32.0", "192.169.1", "11.0.0"):
            with self.subTest(link=link):
                with PeerNetwork(link=link):
                    r = run_cli()
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, NOT_PRIVATE)


class EmptyPrivateLanTest(PeerNetworkTest):
    """A private LAN whose hosts all refuse: nothing found, and the run still ends quickly."""

    @classmethod
    def network_args(cls):
        return {"link": "10.0.0", "hold": hold_all_but_link("10.0.0")}

    def test_nothing_found(self):
        r = run_cli()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"[]\n")
        self.assertEqual(r.stderr, b"")

    def test_closed_standard_output_is_a_failure(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = run_cli(stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b'Error: "TV discovery result could not be written"\n')


class TvLanTest(PeerNetworkTest):
    @classmethod
    def network_args(cls):
        return {"link": SUBNET, "hold": hold_all_but_link(SUBNET)}

    @classmethod
    def start_on(cls, net):
        net.serve(serve_lan, TV_DEVICES, net.peer_address)

    def test_tvs_of_the_lan(self):
        started = time.monotonic()
        r = run_cli("ignored-argument")
        took = time.monotonic() - started
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"", "the mode logs nothing")
        self.assertEqual(r.stdout, (json.dumps(TV_EXPECTED, separators=(",", ":")) + "\n").encode())
        self.assertGreaterEqual(took, 3.0)  # the SSDP window at least
        self.assertLess(took, 60)

        events = self.net.events()
        searches = [e for e in events if "search" in e]
        self.assertEqual(len(searches), 1)
        self.assertEqual(searches[0]["from"], ip(1))
        # Every location of the LAN is fetched, TV or not; the Roku is probed on every host 1..254.
        fetched = {(e["http"], e["path"]) for e in events if "http" in e}
        self.assertIn((ip(23), "/MediaRenderer/desc.xml"), fetched)
        self.assertIn((ip(25), "/dmr"), fetched)
        self.assertIn((ip(5), "/query/device-info"), fetched)
        self.assertIn((ip(5), "/"), fetched)
        probed_ports = {e["port"] for e in events if e.get("http") == ip(30)}
        self.assertEqual(probed_ports, set(), "only the Roku and ADB probes run in this mode")


if __name__ == "__main__":
    unittest.main()
