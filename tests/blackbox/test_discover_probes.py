"""POST /discover inside a test network: fake devices of every probed kind in a peer namespace that holds
the whole probed /24, the bridge in this namespace with its default route into it."""

import threading
import time
import unittest

from bridge import Bridge
from fake_peers import (ADB_CONNECT_SIZE, ADB_PORT, adb_header, http, listen, recv_head, recv_upto,
                        serve_each)
from peer_test import PeerNetworkTest

SUBNET = "192.168.77"
PROXY_PORT = 3128
REDIRECT_PORT = 9999
CAP = 262144


def ip(n):
    return f"{SUBNET}.{n}"


def roku(name="Den TV", serial="YN0001"):
    return (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<device-info>\n<serial-number>{serial}</serial-number>\n"
            f"<friendly-device-name>{name}</friendly-device-name>\n<model-name>Roku Ultra</model-name>\n</device-info>\n")


def padded_roku(size):
    """A Roku reply of exactly size bytes: the document, then white space after the root element."""
    body = roku("Padded").encode()
    return body + b" " * (size - len(body))


YAMAHA_PATH = "/YamahaExtendedControl/v1/system/getDeviceInfo"
DENON_PATH = "/goform/Deviceinfo.xml"


CNXN, CNXN_MAGIC = 0x4E584E43, 0xB1A7B1BC
AUTH, AUTH_MAGIC = 0x48545541, 0xB7ABAABE

# (address, port) -> {path: reply bytes}; "stall" holds the connection without answering.
HTTP_PEERS = {
    (ip(5), 8060): {"/query/device-info": http(200, roku())},
    (ip(6), 50000): {YAMAHA_PATH: http(200, '{"response_code":0,"device_id":"0B587D3F","model_name":"RX-A2A"}')},
    (ip(6), 80): {YAMAHA_PATH: http(404, "", "Not Found")},
    (ip(7), 80): {DENON_PATH: http(200, "<?xml version=\"1.0\"?><Device_Info><BrandCode>0</BrandCode>"
                                        "<FriendlyName>Living Room</FriendlyName><ModelName>AVR-X3700H</ModelName>"
                                        "</Device_Info>")},
    (ip(8), 8080): {DENON_PATH: http(200, "<Device_Info><BrandCode> </BrandCode><BrandName>Marantz</BrandName>"
                                          "<ModelName>SR6015</ModelName></Device_Info>")},
    (ip(9), 9529): {"/ZidooControlCenter/getModel": http(200, '{"status":200,"model":" Z9X ","deviceName":""}')},
    (ip(10), 11000): {"/SyncStatus": http(200, '<?xml version="1.0"?><SyncStatus brand="Bluesound" name="Kitchen" '
                                               'volume="20"></SyncStatus>')},
    (ip(11), 80): {"/": http(200, "<html><head><TITLE>Kaleidescape Movie Server</TITLE></head></html>")},
    # Near misses.
    (ip(20), 8060): {"/query/device-info": http(200, "<!DOCTYPE device-info>" + roku("Doctype"))},
    (ip(21), 8060): {"/query/device-info": http(200, padded_roku(CAP))},
    (ip(22), 8060): {"/query/device-info": http(200, padded_roku(CAP + 1))},
    (ip(23), 8060): {"/query/device-info": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     + b"".join(f"{len(c):x}\r\n".encode() + c + b"\r\n"
                                for c in [padded_roku(CAP + 1)[i:i + 4096] for i in range(0, CAP + 1, 4096)])
                     + b"0\r\n\r\n"},
    (ip(24), 8060): {"/query/device-info": b"HTTP/1.0 200 OK\r\n\r\n" + padded_roku(CAP)},  # close-delimited
    (ip(30), 8060): {"/query/device-info": http(302, "", "Found",
                                                [("Location", f"http://{ip(30)}:{REDIRECT_PORT}/query/device-info")])},
    (ip(30), REDIRECT_PORT): {"/query/device-info": http(200, roku("Redirected"))},
    (ip(31), 8060): {"/query/device-info": http(200, roku("Yamaha not Roku").replace("device-info", "device"))},
    (ip(32), 9529): {"/ZidooControlCenter/getModel": http(200, '{"status":500,"model":"Z9X"}')},
    (ip(33), 80): {YAMAHA_PATH: http(200, '{"response_code":0.0,"device_id":"X","model_name":"RX"}'),
                   DENON_PATH: http(200, "<Device_Info><BrandCode>2</BrandCode><BrandName>Denon</BrandName>"
                                         "<ModelName>X</ModelName></Device_Info>")},
    (ip(34), 11000): {"/SyncStatus": http(200, '<SyncStatus name="NoBrand"/>')},
    (ip(35), 80): {"/": http(200, "<title>Router</title><p>kaleidescape</p>")},
    (ip(40), 8060): "stall",
}

ADB_PEERS = {
    ip(12): adb_header(CNXN, CNXN_MAGIC, b"device::ro.product.name=x\0"),
    ip(13): adb_header(AUTH, AUTH_MAGIC, b"x" * 20),
    ip(14): adb_header(CNXN, AUTH_MAGIC),
    ip(15): adb_header(CNXN, CNXN_MAGIC)[:23],
    ip(16): "stall",
}

EXPECTED = [
    {"ip": ip(5), "port": "8060", "name": "Den TV", "source": "ROKU"},
    {"ip": ip(6), "port": "50000", "name": "RX-A2A", "source": "YAMAHA"},
    {"ip": ip(7), "port": "80", "name": "Living Room", "source": "DENON"},
    {"ip": ip(8), "port": "8080", "name": "SR6015", "source": "DENON"},
    {"ip": ip(9), "port": "9529", "name": "Z9X", "source": "ZIDOO"},
    {"ip": ip(10), "port": "11000", "name": "Kitchen", "source": "BLUE-OS"},
    {"ip": ip(11), "port": "80", "name": "Kaleidescape", "source": "KALEIDESCAPE"},
    {"ip": ip(12), "port": "5555", "name": f"ADB device {ip(12)}", "source": "ADB-DEVICE"},
    {"ip": ip(13), "port": "5555", "name": f"ADB device {ip(13)}", "source": "ADB-DEVICE"},
    {"ip": ip(21), "port": "8060", "name": "Padded", "source": "ROKU"},
    {"ip": ip(24), "port": "8060", "name": "Padded", "source": "ROKU"},
]


def serve_peers(log):
    """The peer side: every fake device, the proxy listener and the ADB stubs."""

    def http_peer(address, port, routes):
        def one(conn):
            with conn:
                if routes == "stall":
                    log({"peer": address, "port": port, "stalled": True})
                    time.sleep(30)
                    return
                head = recv_head(conn)
                if head is None:
                    return
                log({"peer": address, "port": port, "head": head})
                path = head.split(" ")[1] if " " in head else ""
                conn.sendall(routes.get(path, http(404, "", "Not Found")))

        serve_each(listen(address, port), one)

    def adb_peer(address, answer):
        def one(conn):
            with conn:
                if answer == "stall":
                    time.sleep(30)
                    return
                got = recv_upto(conn, ADB_CONNECT_SIZE)
                log({"peer": address, "port": ADB_PORT, "adb": got.hex()})
                conn.sendall(answer)

        serve_each(listen(address, ADB_PORT), one)

    def proxy(sock):
        while True:
            conn, peer = sock.accept()
            log({"proxy": True, "from": peer[0]})
            conn.close()

    for (address, port), routes in HTTP_PEERS.items():
        http_peer(address, port, routes)
    for address, answer in ADB_PEERS.items():
        adb_peer(address, answer)
    threading.Thread(target=proxy, args=(listen("0.0.0.0", PROXY_PORT),), daemon=True).start()
    log.ready()
    while True:
        time.sleep(3600)


class DiscoverProbesTest(PeerNetworkTest):
    @classmethod
    def network_args(cls):
        return {"hold": [f"{SUBNET}.0/24"]}

    @classmethod
    def start_on(cls, net):
        net.serve(serve_peers)
        proxy = f"http://{net.peer_address}:{PROXY_PORT}"
        cls.bridge = Bridge(env={"http_proxy": proxy, "HTTP_PROXY": proxy, "all_proxy": proxy,
                                 "ALL_PROXY": proxy, "https_proxy": proxy, "NO_PROXY": ""}).start()

    def discover(self, body, timeout=120):
        token = self.bridge.handshake()
        return self.bridge.post_json("/discover", body, headers=self.bridge.auth_headers(token), timeout=timeout)

    def test_all_sources_find_every_fake_device_and_nothing_else(self):
        started = time.monotonic()
        # Typed with a leading zero: probed and reported as the plain-decimal network.
        r = self.discover({"source": "all", "subnetPrefix": " 192.168.077. ", "from": 0, "to": 40})
        took = time.monotonic() - started
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.header("content-type"), "application/json")
        self.assertEqual(r.json(), EXPECTED)
        # 4 batches of at most 3 s each, beside the 4 s mDNS window: far below the sum of all limits.
        self.assertLess(took, 20)

        events = self.net.events()
        self.assertFalse([e for e in events if e.get("proxy")], "the proxy variables must be ignored")
        self.assertFalse([e for e in events if e.get("port") == REDIRECT_PORT], "a redirect must not be followed")
        roku_heads = [e["head"] for e in events if e.get("peer") == ip(5) and e.get("port") == 8060]
        self.assertEqual(roku_heads, [f"GET /query/device-info HTTP/1.1\r\nHost: {ip(5)}:8060"])
        kaleidescape = [e["head"] for e in events if e.get("peer") == ip(11) and e.get("port") == 80]
        self.assertIn(f"GET / HTTP/1.1\r\nHost: {ip(11)}", kaleidescape)
        connect = "434e584e00000001001000000700000032020000bcb1a7b1686f73743a3a00"
        adb = [e["adb"] for e in events if e.get("peer") == ip(12)]
        self.assertEqual(adb, [connect])

    def test_one_source_runs_one_job(self):
        r = self.discover({"source": "ZIDOO", "subnetPrefix": SUBNET, "from": 1, "to": 40})
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.json(), [{"ip": ip(9), "port": "9529", "name": "Z9X", "source": "ZIDOO"}])

    def test_range_limits_the_hosts(self):
        r = self.discover({"source": "ALL", "subnetPrefix": SUBNET, "from": 7, "to": 9})
        self.assertEqual(r.status, 200, r)
        self.assertEqual([d["ip"] for d in r.json()], [ip(7), ip(8), ip(9)])

    def test_empty_range_of_the_network(self):
        r = self.discover({"source": "ROKU", "subnetPrefix": SUBNET, "from": 200, "to": 210})
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.body, b"[]")


class DiscoverValidationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge().start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()

    def test_refusals(self):
        token = self.bridge.handshake()
        cases = [
            ({"source": "ALL", "subnetPrefix": "192.168", "from": 1, "to": 2},
             "Subnet prefix must contain three IPv4 octets"),
            ({"source": "NOPE", "subnetPrefix": "192.168.1.0", "from": 1, "to": 2},
             "Subnet prefix must contain three IPv4 octets"),
            ({"source": "NOPE", "subnetPrefix": "192.168.1", "from": 10, "to": 0},
             "Discovery start must not exceed discovery end"),
            ({"source": "FIRE-OS", "subnetPrefix": "192.168.1", "from": 1, "to": 2}, "Unsupported discovery source"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                r = self.bridge.post_json("/discover", body, headers=self.bridge.auth_headers(token))
                self.assertEqual(r.status, 400)
                self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
                self.assertEqual(r.text(), message)

    def test_session_is_checked_before_validation(self):
        r = self.bridge.post_json("/discover", {"source": "NOPE", "subnetPrefix": "x", "from": 1, "to": 2},
                                  headers=[("Origin", "http://127.0.0.1:8081")])
        self.assertEqual(r.status, 401)


if __name__ == "__main__":
    unittest.main()
