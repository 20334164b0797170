"""The command-line TV discovery inside a test network: the PC's LAN is the /24 of its address on the
veth link, fake players and an ADB daemon sit on the peer side, and only TV sources are printed."""

import unittest

import test_discover_probes as fakes
from bridge import Bridge
from netns import PeerNetwork

LAN = "192.168.78"


def lan(n):
    return f"{LAN}.{n}"


# The link takes .0 to .3; the peer side holds the rest of the /24 in full.
HELD = [f"{LAN}.4/30", f"{LAN}.8/29", f"{LAN}.16/28", f"{LAN}.32/27", f"{LAN}.64/26", f"{LAN}.128/25"]


class TvDiscoveryTest(unittest.TestCase):
    def test_prints_only_tv_sources(self):
        fakes.HTTP_PEERS = {
            (lan(5), 8060): {"/query/device-info": fakes.http(200, fakes.roku("Bedroom"))},
            (lan(6), 50000): {fakes.YAMAHA_PATH: fakes.http(200, '{"response_code":0,"device_id":"D",'
                                                                 '"model_name":"RX-V6A"}')},
            (lan(9), 9529): {"/ZidooControlCenter/getModel": fakes.http(200, '{"model":"Z9X"}')},
        }
        fakes.ADB_PEERS = {lan(12): fakes.adb_header(fakes.AUTH, fakes.AUTH_MAGIC)}
        with PeerNetwork(hold=HELD, link=LAN) as net:
            net.serve(fakes.serve_peers)
            bridge = Bridge(args=["--discover-tvs"])
            try:
                bridge.start(wait_for_line=False)
                out, err = bridge.proc.communicate(timeout=300)
                self.assertEqual(bridge.proc.returncode, 0, err)
                self.assertEqual(err, b"")
                self.assertEqual(out.decode(),
                                 f'[{{"ip":"{lan(5)}","port":"8060","name":"Bedroom","source":"ROKU"}},'
                                 f'{{"ip":"{lan(12)}","port":"5555","name":"ADB device {lan(12)}",'
                                 f'"source":"ADB-DEVICE"}}]\n')
            finally:
                bridge.stop()
            # The Yamaha and Zidoo kinds are not probed at all in this mode.
            probed = {(e.get("peer"), e.get("port")) for e in net.events()}
            self.assertNotIn((lan(6), 50000), probed)
            self.assertNotIn((lan(9), 9529), probed)


if __name__ == "__main__":
    unittest.main()
