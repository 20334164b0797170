"""Which mDNS answers the bridge takes, through POST /discover inside a test network: a DNS-SD responder
in a peer namespace (joined by a veth pair) that holds addresses outside the link's own subnet and
answers every PTR question three ways: to the group from such an address, to the asker alone from such
an address, and to the asker alone from its address on the link.

An answer sent to 224.0.0.251 came over the local link whatever its source address, so it is taken; an
answer sent to the bridge alone is taken only from a sender on the link's subnet.
"""

import socket
import struct
import unittest

from bridge import Bridge
from netns import PeerNetwork

MDNS_GROUP = "224.0.0.251"
MDNS_PORT = 5353
SERVICE_TYPE = "_trinnovtelnet._tcp.local"
SERVICE_PORT = 4999

# One responder with two addresses off the link's subnet; its group answers leave from the second.
DUAL_A = "192.168.77.24"
DUAL_B = "192.168.78.24"
# Sends its answer to the asker alone, from an address off the link's subnet.
UNICAST_AWAY = "192.168.78.25"

# (instance, host, addresses) of the three answers.
GROUP_ANSWER = ("Dual Home", "dual", [DUAL_A, DUAL_B])
AWAY_ANSWER = ("Unicast Away", "away", ["192.168.77.25"])
NEAR_ANSWER = ("Unicast Near", "near", ["192.168.77.26"])


def dns_name(text):
    out = b""
    for label in text.split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\x00"


def record(owner, rtype, data, klass=0x8001, ttl=120):
    return dns_name(owner) + struct.pack(">HHIH", rtype, klass, ttl, len(data)) + data


def service_answer(instance, host, addresses):
    """The DNS-SD answer to a PTR question: PTR, then SRV, TXT and A records."""
    full = f"{instance}.{SERVICE_TYPE}"
    target = f"{host}.local"
    extra = [record(full, 33, struct.pack(">HHH", 0, 0, SERVICE_PORT) + dns_name(target)),
             record(full, 16, b"\x00")]
    extra += [record(target, 1, socket.inet_aton(a)) for a in addresses]
    header = struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, len(extra))
    return header + record(SERVICE_TYPE, 12, dns_name(full), klass=0x0001) + b"".join(extra)


def questions(packet):
    """(name, type) of each question of a query; names without compression, as the bridge writes them."""
    if len(packet) < 12 or packet[2] & 0x80:
        return []
    count = struct.unpack(">H", packet[4:6])[0]
    found, at = [], 12
    for _ in range(count):
        labels = []
        while at < len(packet) and packet[at] != 0:
            if packet[at] & 0xC0:
                return found
            n = packet[at]
            labels.append(packet[at + 1:at + 1 + n].decode("latin-1"))
            at += 1 + n
        at += 1
        if at + 4 > len(packet):
            return found
        found.append((".".join(labels).lower(), struct.unpack(">H", packet[at:at + 2])[0]))
        at += 4
    return found


def udp_from(address, port=MDNS_PORT):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    return s


def serve_responder(log, link_address):
    group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    group.bind((MDNS_GROUP, MDNS_PORT))  # only datagrams sent to the group itself
    group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton(MDNS_GROUP), socket.inet_aton(link_address)))
    to_group = udp_from(DUAL_B)
    to_group.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(link_address))
    to_group.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    away = udp_from(UNICAST_AWAY)
    near = udp_from(link_address)
    log.ready()
    while True:
        data, source = group.recvfrom(9000)
        if (SERVICE_TYPE.lower(), 12) not in questions(data):
            continue
        log({"query": source[0], "port": source[1]})
        to_group.sendto(service_answer(*GROUP_ANSWER), (MDNS_GROUP, MDNS_PORT))
        away.sendto(service_answer(*AWAY_ANSWER), source)
        near.sendto(service_answer(*NEAR_ANSWER), source)


def found(ip, name):
    return {"ip": ip, "port": str(SERVICE_PORT), "name": name, "source": "TRINNOV"}


class MdnsSenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = PeerNetwork(addresses=[DUAL_A, DUAL_B, UNICAST_AWAY, "192.168.77.25", "192.168.77.26"]).up()
        try:
            cls.net.serve(serve_responder, cls.net.peer_address)
            cls.bridge = Bridge().start()
        except BaseException:
            cls.net.down()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()
        cls.net.down()

    def discover(self, subnet):
        token = self.bridge.handshake()
        r = self.bridge.post_json("/discover", {"source": "TRINNOV", "subnetPrefix": subnet, "from": 20, "to": 30},
                                  headers=self.bridge.auth_headers(token), timeout=120)
        self.assertEqual(r.status, 200, r)
        return sorted(r.json(), key=lambda d: d["ip"])

    def test_group_answer_from_outside_the_subnet_is_taken(self):
        self.assertEqual(self.discover("192.168.78"), [found(DUAL_B, "Dual Home")])
        self.assertTrue(any(e.get("query") == self.net.here_address for e in self.net.events()))

    def test_only_unicast_answers_from_the_subnet_are_taken(self):
        # 192.168.77.25 answered the bridge alone from 192.168.78.25: dropped. 192.168.77.26 answered it
        # from the link's own subnet: taken. The group answer names 192.168.77.24 as well.
        self.assertEqual(self.discover("192.168.77"),
                         [found(DUAL_A, "Dual Home"), found("192.168.77.26", "Unicast Near")])


if __name__ == "__main__":
    unittest.main()
