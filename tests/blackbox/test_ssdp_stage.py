"""The SSDP stage through POST /discover inside a test network: a search responder on the SSDP group and
UPnP description servers in a peer namespace joined by a veth pair, beside the probed fake devices.

The fake LAN below (serve_lan) is also used by test_discover_tvs.py.
"""

import socket
import struct
import time
import unittest

from bridge import Bridge
from fake_peers import (ADB_CONNECT_SIZE, ADB_PORT, adb_header, http, listen, recv_head, recv_upto,
                        serve_each)
from peer_test import PeerNetworkTest

SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900
M_SEARCH = (b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            b"ST: ssdp:all\r\n\r\n")
# The Harmony Hub's device type as the bridge looks for it (a prefix, compared in lower case).
HARMONY_URN = "urn:myharmony-com:device:harmony:1"


def ssdp_reply(*headers):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n" + "".join(h + "\r\n" for h in headers)
            + "\r\n").encode()


def description(manufacturer, model_name, friendly_name=None, model_description=None):
    parts = ['<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major>'
             '</specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>']
    if friendly_name is not None:
        parts.append(f"<friendlyName>{friendly_name}</friendlyName>")
    parts.append(f"<manufacturer>{manufacturer}</manufacturer>")
    if model_description is not None:
        parts.append(f"<modelDescription>{model_description}</modelDescription>")
    if model_name is not None:
        parts.append(f"<modelName>{model_name}</modelName>")
    parts.append("</device></root>")
    return "".join(parts)


CNXN = adb_header(0x4E584E43, 0xB1A7B1BC)


def serve_lan(log, devices, group_interface):
    """The peer side. devices: address -> {"http": {port: {path: reply bytes}}, "ssdp": [datagram bytes],
    "adb": reply bytes}. Every search datagram sent to the SSDP group is logged and answered from each
    device's own address, in the order given."""

    def http_server(address, port, routes):
        def one(conn):
            with conn:
                head = recv_head(conn)
                if head is None:
                    return
                path = head.split(" ")[1] if " " in head else ""
                log({"http": address, "port": port, "path": path})
                conn.sendall(routes.get(path, http(404, "", "Not Found")))

        serve_each(listen(address, port), one)

    def adb_server(address, answer):
        def one(conn):
            with conn:
                if len(recv_upto(conn, ADB_CONNECT_SIZE)) == ADB_CONNECT_SIZE:
                    conn.sendall(answer)

        serve_each(listen(address, ADB_PORT), one)

    for address, device in devices.items():
        for port, routes in device.get("http", {}).items():
            http_server(address, port, routes)
        if "adb" in device:
            adb_server(address, device["adb"])

    group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    group.bind((SSDP_GROUP, SSDP_PORT))  # only datagrams sent to the group itself
    group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(group_interface)))
    senders = {}
    for address, device in devices.items():
        if device.get("ssdp"):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((address, 0))
            senders[address] = s
    log.ready()
    while True:
        data, source = group.recvfrom(65535)
        log({"search": data.hex(), "from": source[0]})
        for address, device in devices.items():
            for datagram in device.get("ssdp", []):
                senders[address].sendto(datagram, source)


def hold_all_but_link(subnet):
    """CIDRs covering subnet.4 to subnet.255, leaving the veth pair's /30 (subnet.0 to .3) alone."""
    return [f"{subnet}.4/30", f"{subnet}.8/29", f"{subnet}.16/28", f"{subnet}.32/27", f"{subnet}.64/26",
            f"{subnet}.128/25"]


SUBNET = "192.168.77"


def ip(n):
    return f"{SUBNET}.{n}"


def loc(n, port, path):
    return f"LOCATION: http://{ip(n)}:{port}{path}"


DENON_PROBE = http(200, "<Device_Info><BrandCode>0</BrandCode><FriendlyName>Probe name</FriendlyName>"
                        "<ModelName>AVR-X3700H</ModelName></Device_Info>")

# The stage's view: direct records, players from descriptions, near misses.
STAGE_DEVICES = {
    ip(5): {"ssdp": [ssdp_reply("SERVER: IP-Symcon/6.4", loc(5, 3777, "/"), "ST: upnp:rootdevice")]},
    ip(6): {"ssdp": [ssdp_reply(f"ST: {HARMONY_URN}", f"USN: uuid:hub::{HARMONY_URN}", loc(6, 8088, "/hub.xml"))],
            "http": {8088: {"/hub.xml": http(200, description("Logitech", "Harmony Hub"))}}},
    # Found by SSDP (port 80, description name) and by the Denon probe (port 8080): SSDP is taken first.
    ip(7): {"ssdp": [ssdp_reply(loc(7, 60006, "/upnp/desc/aios_device/aios_device.xml"))],
            "http": {60006: {"/upnp/desc/aios_device/aios_device.xml":
                             http(200, description("Denon", "AVR-X3700H", "Living Room"))},
                     8080: {"/goform/Deviceinfo.xml": DENON_PROBE}}},
    ip(8): {"ssdp": [ssdp_reply(loc(8, 49152, "/desc.xml")), ssdp_reply(loc(8, 49152, "/desc.xml"))],
            "http": {49152: {"/desc.xml": http(200, description("NAD Electronics", "C 658"))}}},
    ip(9): {"ssdp": [ssdp_reply(loc(9, 9197, "/dmr"))],
            "http": {9197: {"/dmr": http(200, description("Samsung Electronics", "QN65", "Lounge",
                                                          "Samsung Smart-TV"))}}},
    # Near misses: a location naming another host, an IP-Symcon over https (recognised, never fetched),
    # a description without a model name.
    ip(10): {"ssdp": [ssdp_reply(loc(11, 80, "/desc.xml"))]},
    ip(11): {"http": {80: {"/desc.xml": http(200, description("Yamaha", "RX-A2A"))}}},
    ip(12): {"ssdp": [ssdp_reply("SERVER: ip-symcon", f"LOCATION: https://{ip(12)}:3777/api/")],
             "http": {3777: {"/api/": http(200, description("Yamaha", "RX"))}}},
    ip(13): {"ssdp": [ssdp_reply(loc(13, 80, "/desc.xml"))],
             "http": {80: {"/desc.xml": http(200, description("Yamaha", None, "No model"))}}},
    # Outside the requested range (to = 60).
    ip(70): {"ssdp": [ssdp_reply("SERVER: IP-Symcon", loc(70, 3777, "/"))],
             "http": {3777: {"/": http(200, description("Denon", "X"))}}},
}

STAGE_EXPECTED = [
    {"ip": ip(5), "port": "3777", "name": "IP-Symcon", "source": "SYMCON"},
    {"ip": ip(6), "port": "8088", "name": "Harmony Hub", "source": "HARMONY-HUB"},
    {"ip": ip(7), "port": "80", "name": "Living Room", "source": "DENON"},
    {"ip": ip(8), "port": "11000", "name": "C 658", "source": "BLUE-OS"},
    {"ip": ip(12), "port": "3777", "name": "IP-Symcon", "source": "SYMCON"},
]


class SsdpStageTest(PeerNetworkTest):
    @classmethod
    def network_args(cls):
        return {"hold": [f"{SUBNET}.0/24"]}

    @classmethod
    def start_on(cls, net):
        net.serve(serve_lan, STAGE_DEVICES, net.peer_address)
        cls.bridge = Bridge().start()

    def discover(self, body):
        token = self.bridge.handshake()
        r = self.bridge.post_json("/discover", body, headers=self.bridge.auth_headers(token), timeout=120)
        self.assertNotEqual(r.status, 404, "POST /discover is not routed")
        return r

    def fetched(self, since, address, port, path):
        return [e for e in self.net.events()[since:]
                if e.get("http") == address and e.get("port") == port and e.get("path") == path]

    def test_all_sources(self):
        since = len(self.net.events())
        started = time.monotonic()
        r = self.discover({"source": "ALL", "subnetPrefix": SUBNET, "from": 1, "to": 60})
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.json(), STAGE_EXPECTED)
        self.assertGreaterEqual(time.monotonic() - started, 3.0)

        events = self.net.events()[since:]
        searches = [e for e in events if "search" in e]
        self.assertEqual(len(searches), 1)
        self.assertEqual(bytes.fromhex(searches[0]["search"]), M_SEARCH)
        self.assertEqual(len(self.fetched(since, ip(8), 49152, "/desc.xml")), 1, "one fetch per distinct location")
        self.assertEqual(self.fetched(since, ip(11), 80, "/desc.xml"), [],
                         "a location naming another host is not fetched")
        self.assertEqual(self.fetched(since, ip(12), 3777, "/api/"), [], "an https location is not fetched")
        self.assertEqual(self.fetched(since, ip(70), 3777, "/"), [], "a sender beyond the range is ignored")
        self.assertEqual(len(self.fetched(since, ip(9), 9197, "/dmr")), 1, "a TV is fetched, then not recognised")

    def test_one_source_still_fetches_every_location(self):
        since = len(self.net.events())
        r = self.discover({"source": "SYMCON", "subnetPrefix": SUBNET, "from": 1, "to": 60})
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.json(), [d for d in STAGE_EXPECTED if d["source"] == "SYMCON"])
        self.assertEqual(len(self.fetched(since, ip(7), 60006, "/upnp/desc/aios_device/aios_device.xml")), 1)

    def test_range_start_drops_earlier_senders(self):
        r = self.discover({"source": "ALL", "subnetPrefix": SUBNET, "from": 7, "to": 8})
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.json(), STAGE_EXPECTED[2:4])


if __name__ == "__main__":
    unittest.main()
