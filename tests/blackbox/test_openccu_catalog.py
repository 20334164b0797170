"""POST /openccu/catalog against a fake OpenCCU central on a private address of this test namespace's
own loopback: both catalog modes byte for byte, the exact request sequence (login first, logout last),
missing methods, a refused login, redirects, refused statuses, oversized replies, a catalog that changed,
the input checks and the private-address rule, and an import that runs on after its client went away."""

import json
import socket
import time
import unittest

from bridge import ALLOWED_ORIGIN, build_request
from fake_openccu import (PASSWORD, SESSION_ID, USERNAME, FakeOpenccu, Session, rpc_body, rpc_reply,
                          small_inventory)
from fake_jsonrpc import Reply, SharedSession
from fake_symcon import add_local_addresses, private_name_files

SERVER = "10.77.0.2"
PORT = 80
INVALID = "Enter a local CCU address, port and username."
INVALID_SELECTION = "Invalid OpenCCU selection."
NOT_PRIVATE = "The central address must resolve to a private IPv4 address."
UNRESOLVED = "The CCU address could not be resolved."
MISSING = "This central does not expose the required OpenCCU inventory methods."
DENIED = "The central denied access. Check the username and password."
REDIRECTED = "The central redirected the request. Enter its HTTP WebUI address and port."
REJECTED = "The central rejected the connection."
OVERSIZED = "The central returned an oversized response."
CHANGED = "The catalog changed on the central. Discover devices again before saving."
INVALID_REPLY = "Invalid CCU response."

SESSION = {"_session_id_": SESSION_ID}


def compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


SUMMARY = compact({
    "devices": [
        {"address": "OEQ0001", "interface": "BidCos-RF", "name": "Hall dimmer", "type": "HM-LC-Dim1T-Pl-3"},
        {"address": "000A1B2C3D", "interface": "HmIP-RF", "name": "Kitchen window", "type": "HmIP-SWDO-2"},
    ],
    "programs": [{"id": "1500", "name": "Good night"}, {"id": "1501", "name": "1501"}],
})
# The summary's device order is the central's within each interface, interfaces in byte order.
assert SUMMARY.index("OEQ0001") < SUMMARY.index("000A1B2C3D")


def channel(address, type_, paramsets, name, values):
    return {"description": {"ADDRESS": address, "FLAGS": "1", "PARAMSETS": paramsets, "PARENT": address.split(":")[0],
                            "TYPE": type_, "VERSION": "12"},
            "name": name, "valuesDescription": values}


SELECTED = compact({
    "devices": [
        {"channels": [
            channel("OEQ0001:0", "MAINTENANCE", ["MASTER", "VALUES"], "",
                    [{"DEFAULT": "false", "FLAGS": "9", "ID": "UNREACH", "OPERATIONS": "5", "TYPE": "BOOL"}]),
            channel("OEQ0001:1", "DIMMER", ["MASTER", "VALUES", "LINK"], "Hall dimmer:1",
                    [{"DEFAULT": "-0", "ID": "LEVEL", "MAX": "1.00", "MIN": "0.0", "STEP": "1e-2", "TAB_ORDER": "0",
                      "TYPE": "FLOAT", "UNIT": "100%"}]),
            channel("OEQ0001:2", "VIRTUAL_DIMMER", ["MASTER", "LINK"], "", []),
        ],
         "description": {"ADDRESS": "OEQ0001", "CHILDREN": ["OEQ0001:0", "OEQ0001:1"], "FLAGS": "1",
                         "PARAMSETS": ["MASTER", "SERVICE"], "PARENT": "", "TYPE": "HM-LC-Dim1T-Pl-3", "VERSION": "12"},
         "interface": "BidCos-RF", "name": "Hall dimmer"},
        {"channels": [
            channel("000A1B2C3D:0", "MAINTENANCE", ["MASTER", "VALUES"], "",
                    [{"ID": "LOW_BAT", "TYPE": "BOOL", "VALUE_LIST": ["A", "2.50", "true"]}]),
        ],
         "description": {"ADDRESS": "000A1B2C3D", "FLAGS": "1", "PARAMSETS": ["MASTER"], "PARENT": "",
                         "TYPE": "HmIP-SWDO-2", "VERSION": "12"},
         "interface": "HmIP-RF", "name": "Kitchen window"},
    ],
    "programs": [{"id": "1501", "name": "1501"}],
})
SELECTION = {"devices": [{"interface": "HmIP-RF", "address": "000A1B2C3D"},
                         {"interface": "BidCos-RF", "address": "OEQ0001"}],
             "programIds": ["1501"]}


def opening(n_login=2):
    return [rpc_body(1, "system.listMethods"),
            rpc_body(n_login, "Session.login", {"username": USERNAME, "password": PASSWORD})]


def reading():
    return [rpc_body(3, "Device.listAllDetail", SESSION), rpc_body(4, "Interface.listInterfaces", SESSION),
            rpc_body(5, "Program.getAll", SESSION)]


def list_devices(id_, interface):
    return rpc_body(id_, "Interface.listDevices", dict(SESSION, interface=interface))


def paramset(id_, interface, address):
    return rpc_body(id_, "Interface.getParamsetDescription",
                    dict(SESSION, address=address, interface=interface, paramsetKey="VALUES"))


def logout(id_):
    return rpc_body(id_, "Session.logout", SESSION)


SUMMARY_CALLS = opening() + reading() + [list_devices(6, "BidCos-RF"), list_devices(7, "HmIP-RF"),
                                         list_devices(8, "VirtualDevices"), logout(9)]


def setUpModule():
    add_local_addresses(SERVER)
    # Names of this test only: ccu.test is the fake's address; the one name server is absent.
    private_name_files(f"127.0.0.1 localhost\n{SERVER} ccu.test\n8.8.4.4 public.test\n",
                       "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")


class CatalogTest(SharedSession, unittest.TestCase):
    session_class = Session

    @classmethod
    def tearDownClass(cls):
        output = cls.session.output()
        super().tearDownClass()
        # Neither the credentials nor the login session ever reach the bridge's output.
        for secret in (PASSWORD, SESSION_ID):
            assert secret.encode() not in output, output[-2000:]

    def test_summary_reply_and_requests_are_exact(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            reply = self.session.import_(SERVER)
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.header("content-type"), "application/json")
        self.assertEqual(reply.text(), SUMMARY)
        self.assertEqual(fake.calls(), SUMMARY_CALLS)
        self.assertEqual(fake.open_sessions(), set())
        for request in fake.requests:
            self.assertEqual(request["method"], "POST")
            self.assertEqual(request["target"], "/api/homematic.cgi")
            names = [n.lower() for n, _ in request["headers"]]
            headers = {n.lower(): v for n, v in request["headers"]}
            self.assertEqual(headers["host"], f"{SERVER}:80")
            self.assertEqual(headers["content-type"], "application/json")
            self.assertEqual(int(headers["content-length"]), len(request["body"].encode()))
            self.assertEqual(len(names), len(set(names)), request["headers"])
            # The credentials travel only inside the login call.
            self.assertNotIn("authorization", names)
            self.assertFalse([n for n in names if "proxy" in n or n.startswith("x-")], names)

    def test_typed_host_name_goes_in_the_host_header(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            reply = self.session.import_("CCU.test")
        self.assertEqual(reply.text(), SUMMARY)
        hosts = {v for r in fake.requests for n, v in r["headers"] if n.lower() == "host"}
        self.assertEqual(hosts, {"CCU.test:80"})

    def test_a_null_selection_gives_the_summary(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            reply = self.session.import_(SERVER, with_selection=True)
        self.assertEqual(reply.text(), SUMMARY)
        self.assertEqual(fake.calls(), SUMMARY_CALLS)

    def test_selection_reply_keeps_numbers_and_reads_values_descriptions(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            reply = self.session.import_(SERVER, selection=SELECTION)
        self.assertEqual((reply.status, reply.text()), (200, SELECTED))
        self.assertEqual(fake.calls(), opening() + reading() + [
            list_devices(6, "BidCos-RF"), paramset(7, "BidCos-RF", "OEQ0001:0"), paramset(8, "BidCos-RF", "OEQ0001:1"),
            list_devices(9, "HmIP-RF"), paramset(10, "HmIP-RF", "000A1B2C3D:0"), logout(11)])

    def test_an_empty_selection_reads_no_device_list(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            reply = self.session.import_(SERVER, selection={"devices": [], "programIds": []})
        self.assertEqual(reply.text(), '{"devices":[],"programs":[]}')
        self.assertEqual(fake.calls(), opening() + reading() + [logout(6)])

    def test_a_missing_method_ends_before_the_login(self):
        inventory = small_inventory()
        inventory.methods = [m for m in inventory.methods if m["name"] != "Interface.getParamsetDescription"]
        inventory.methods.append("Interface.getParamsetDescription")
        with FakeOpenccu(SERVER, PORT, inventory) as fake:
            reply = self.session.import_(SERVER)
        self.assertEqual((reply.status, reply.text()), (400, MISSING))
        self.assertEqual(reply.header("content-type"), "text/plain; charset=utf-8")
        self.assertEqual(fake.calls(), [rpc_body(1, "system.listMethods")])

    def test_a_refused_login_sends_no_logout(self):
        with FakeOpenccu(SERVER, PORT, small_inventory(), password="other") as fake:
            reply = self.session.import_(SERVER)
        self.assertEqual((reply.status, reply.text()), (400, DENIED))
        self.assertEqual(fake.calls(), opening())

    def test_redirects_and_refused_statuses(self):
        cases = [
            ({1: Reply(302)}, REDIRECTED, [rpc_body(1, "system.listMethods")]),
            ({1: Reply(401, "Unauthorized")}, REJECTED, [rpc_body(1, "system.listMethods")]),
            ({1: Reply(204)}, INVALID_REPLY, [rpc_body(1, "system.listMethods")]),
            ({2: Reply(307)}, REDIRECTED, opening()),
            ({5: Reply(301, "moved")}, REDIRECTED, opening() + reading() + [logout(6)]),
            ({4: Reply(500, "oops")}, REJECTED, opening() + reading()[:2] + [logout(5)]),
        ]
        for replies, message, calls in cases:
            with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
                fake.replies.update(replies)
                reply = self.session.import_(SERVER)
            self.assertEqual((reply.status, reply.text()), (400, message), replies)
            self.assertEqual(fake.calls(), calls, replies)

    def test_a_reply_body_of_exactly_4_MiB_is_read_and_one_byte_more_is_not(self):
        inventory = small_inventory()
        text = rpc_reply(1, inventory.methods)
        exact = text + " " * (4194304 - len(text.encode()))
        for body, ok in ((exact, True), (exact + " ", False)):
            with FakeOpenccu(SERVER, PORT, inventory) as fake:
                fake.replies[1] = Reply(200, body, chunks=64)
                reply = self.session.import_(SERVER)
            if ok:
                self.assertEqual((reply.status, reply.text()), (200, SUMMARY))
            else:
                self.assertEqual((reply.status, reply.text()), (400, OVERSIZED))
                self.assertEqual(len(fake.calls()), 1)

    def test_a_reply_for_another_id_is_invalid(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            fake.replies[3] = Reply(200, rpc_reply(4, []))
            reply = self.session.import_(SERVER)
        self.assertEqual((reply.status, reply.text()), (400, INVALID_REPLY))
        self.assertEqual(fake.calls(), opening() + reading()[:1] + [logout(4)])

    def test_a_catalog_that_changed_since_the_discovery(self):
        inventory = small_inventory()
        with FakeOpenccu(SERVER, PORT, inventory) as fake:
            first = self.session.import_(SERVER)
            self.assertEqual(first.text(), SUMMARY)
            # The window contact lost its channel, the program list its 1501 before the selection was saved.
            inventory.devices["HmIP-RF"] = inventory.devices["HmIP-RF"][:1]
            reply = self.session.import_(SERVER, selection={
                "devices": [{"interface": "HmIP-RF", "address": "000A1B2C3D"}], "programIds": []})
            self.assertEqual((reply.status, reply.text()), (400, CHANGED))
            inventory.programs = inventory.programs[:1]
            reply = self.session.import_(SERVER, selection={"devices": [], "programIds": ["1501"]})
            self.assertEqual((reply.status, reply.text()), (400, CHANGED))
            self.assertEqual(fake.methods()[-1], "Session.logout")
            self.assertEqual(fake.methods().count("Session.login"), 3)
            self.assertEqual(fake.methods().count("Session.logout"), 3)
            self.assertEqual(fake.open_sessions(), set())

    def test_bad_details_are_refused_before_any_request(self):
        cases = [
            ({"host": SERVER, "port": 0}, INVALID),
            ({"host": "-ccu.test"}, INVALID), ({"host": "ccu..test"}, INVALID), ({"host": "ccu.test."}, INVALID),
            ({"host": "ccu_1.test"}, INVALID), ({"host": ""}, INVALID), ({"host": "fd00::1"}, INVALID),
            ({"username": ""}, INVALID), ({"username": "u" * 129}, INVALID), ({"password": "p" * 1025}, INVALID),
            ({"username": "Ad\u0000min"}, INVALID), ({"password": "pa\u0000ss"}, INVALID),
            ({"selection": {"devices": [{"interface": "Hm IP", "address": "A"}], "programIds": []}}, INVALID_SELECTION),
            ({"selection": {"devices": [{"interface": "HmIP-RF", "address": "a" * 257}], "programIds": []}},
             INVALID_SELECTION),
            ({"selection": {"devices": [], "programIds": ["12", "12"]}}, INVALID_SELECTION),
            ({"selection": {"devices": [], "programIds": ["1" * 19]}}, INVALID_SELECTION),
            ({"selection": {"devices": [{"interface": "A", "address": "B"}] * 2, "programIds": []}}, INVALID_SELECTION),
            # The selection is judged first, before the details.
            ({"host": "", "selection": {"devices": [], "programIds": ["x"]}}, INVALID_SELECTION),
        ]
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            for case, message in cases:
                args = dict(case)
                host = args.pop("host", SERVER)
                reply = self.session.import_(host, **args)
                self.assertEqual((reply.status, reply.text()), (400, message), case)
            self.assertEqual(fake.requests, [])

    def test_limits_of_the_details_themselves_pass(self):
        username, password = "u" * 128, ""
        with FakeOpenccu(SERVER, PORT, small_inventory(), username=username, password=password) as fake:
            reply = self.session.import_(SERVER, username=username, password=password)
            self.assertEqual(reply.text(), SUMMARY)
            self.assertEqual(fake.calls()[1], rpc_body(2, "Session.login", {"username": username, "password": ""}))

    def test_addresses_that_are_not_private_ipv4_are_refused(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            for host in ["127.0.0.1", "localhost", "8.8.8.8", "172.32.0.1", "public.test"]:
                reply = self.session.import_(host)
                self.assertEqual((reply.status, reply.text()), (400, NOT_PRIVATE), host)
            reply = self.session.import_("absent.test")
            self.assertEqual((reply.status, reply.text()), (400, UNRESOLVED))
            self.assertEqual(fake.requests, [])

    def test_json_body_rejection_comes_before_the_session_check(self):
        bridge = self.session.bridge
        reply = bridge.post("/openccu/catalog", [("Origin", ALLOWED_ORIGIN), ("Content-Type", "application/json")],
                            "{not json")
        self.assertEqual(reply.status, 400)
        self.assertTrue(reply.text().startswith("Failed to parse the request body as JSON: "), reply)
        body = self.session.body(SERVER)
        body["selection"] = {"devices": [], "programIds": [], "extra": 1}
        reply = bridge.post_json("/openccu/catalog", body, [("Origin", ALLOWED_ORIGIN)])
        self.assertEqual(reply.status, 422, reply)
        body.pop("selection")
        reply = bridge.post_json("/openccu/catalog", body, [("Origin", ALLOWED_ORIGIN)])
        self.assertEqual((reply.status, reply.text()), (401, "Missing bridge session token"))

    def test_the_import_and_its_logout_run_on_when_the_client_goes_away(self):
        with FakeOpenccu(SERVER, PORT, small_inventory()) as fake:
            # Hang up while the import waits on the program list.
            fake.delays[5] = 1.0
            headers = self.session.bridge.auth_headers(self.session.token) + [("Content-Type", "application/json")]
            sock = socket.create_connection(("127.0.0.1", 38950))
            sock.sendall(build_request("POST", "/openccu/catalog", headers, json.dumps(self.session.body(SERVER))))
            self.assertTrue(fake.wait_for_requests(5))
            sock.close()
            self.assertTrue(fake.wait_for_requests(len(SUMMARY_CALLS), timeout=20))
            time.sleep(0.3)
            self.assertEqual(fake.calls(), SUMMARY_CALLS)
            self.assertEqual(fake.open_sessions(), set())
        self.assertEqual(self.session.bridge.get("/health").status, 200)


if __name__ == "__main__":
    unittest.main()
