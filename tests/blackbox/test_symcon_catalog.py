"""POST /symcon/catalog against a fake IP-Symcon server on a private address of this test namespace's
own loopback: the catalog reply byte for byte, the exact requests the server received, the input checks
and the private-address rule, and an import that runs on after its client went away."""

import json
import socket
import time
import unittest

from bridge import ALLOWED_ORIGIN, build_request
from fake_jsonrpc import SharedSession
from fake_symcon import (EMAIL, PASSWORD, FakeSymcon, Session, add_local_addresses, basic, private_name_files,
                         rpc_body, small_catalog)

SERVER = "10.77.0.2"
PORT = 3777
INVALID = "Enter a local IP-Symcon address, port, email and password."
NOT_PRIVATE = "The IP-Symcon address must resolve to a private IPv4 address."

FLAGS = '{"disabled":false,"hidden":false,"readOnly":false}'
INTENSITY = ('{"associations":[],"digits":2,"icon":"Intensity","isReadOnly":false,"maxValue":1.00,'
             '"minValue":0.0,"prefix":"","profileName":"~Intensity.HM","profileType":2,"stepSize":0.05,'
             '"suffix":" %"}')
SWITCH = ('{"associations":[{"color":-1,"icon":"","name":"Off","value":0},'
          '{"color":65280,"icon":"Power","name":"On","value":1}],"digits":0,"icon":"","isReadOnly":false,'
          '"maxValue":1,"minValue":0,"prefix":"","profileName":"~Switch","profileType":0,"stepSize":0,"suffix":""}')
EXPECTED = (
    '{"catalog":{"instances":['
    '{"instanceId":100,"instanceStatus":102,"moduleId":"{EE4A81C6-5C90-4DB7-AD2F-F6BBD521412E}",'
    '"moduleName":"HomeMatic Dimmer","moduleType":3,"name":"Ceiling light","object":' + FLAGS + ','
    '"parentId":13,"selectable":true,"variables":['
    '{"effectiveProfile":' + INTENSITY + ',"ident":"LEVEL","name":"Intensity","object":' + FLAGS + ','
    '"parentId":100,"value":{"type":"float","value":21.50},"variableAction":17,"variableChanged":1700000100,'
    '"variableCustomAction":0,"variableCustomPresentation":{},"variableCustomProfile":"","variableId":200,'
    '"variableIsLocked":false,"variablePresentation":{"PRESENTATION":"{3319437D-7CDE-699D-750A-3C6A3841FA75}",'
    '"STEP_SIZE":0.50},"variableProfile":"~Intensity.HM","variableType":2,"variableUpdated":1700000000},'
    '{"effectiveProfile":' + SWITCH + ',"ident":"STATE","name":"State","object":' + FLAGS + ','
    '"parentId":100,"value":{"type":"boolean","value":true},"variableAction":12,"variableChanged":1700000100,'
    '"variableCustomAction":1,"variableCustomPresentation":{},"variableCustomProfile":"~Switch",'
    '"variableId":201,"variableIsLocked":false,"variablePresentation":{},"variableProfile":"",'
    '"variableType":0,"variableUpdated":1700000000},'
    '{"ident":"","name":"Label","object":' + FLAGS + ',"parentId":100,'
    '"value":{"type":"string","value":"K\u00fcche \\"1\\""},"variableAction":0,"variableChanged":1700000100,'
    '"variableCustomAction":0,"variableCustomPresentation":{},"variableCustomProfile":"","variableId":204,'
    '"variableIsLocked":false,"variablePresentation":{},"variableProfile":"","variableType":3},'
    '{"ident":"","name":"Counter","object":' + FLAGS + ',"parentId":100,'
    '"value":{"type":"integer","value":7},"variableAction":3,"variableCustomAction":0,'
    '"variableCustomPresentation":{},"variableCustomProfile":"","variableId":205,"variableIsLocked":true,'
    '"variablePresentation":{},"variableProfile":"","variableType":1,"variableUpdated":1700000000}]},'
    '{"instanceId":102,"instanceStatus":104,"moduleId":"{EE4A81C6-5C90-4DB7-AD2F-F6BBD521412E}",'
    '"moduleName":"Thermostat","moduleType":3,"name":"Heating",'
    '"object":{"disabled":false,"hidden":false,"readOnly":true},"parentId":10,"selectable":false,"variables":['
    '{"effectiveProfile":' + INTENSITY + ',"ident":"","name":"Setpoint","object":' + FLAGS + ','
    '"parentId":102,"value":{"type":"float","value":1e1},"variableAction":0,"variableChanged":1700000100,'
    '"variableCustomAction":29,"variableCustomPresentation":{"USAGE_TYPE":2},"variableCustomProfile":"",'
    '"variableId":202,"variableIsLocked":false,"variablePresentation":{},"variableProfile":"~Intensity.HM",'
    '"variableType":2,"variableUpdated":1700000000}]}]},"kernelVersion":"8.1"}')

# (method, params) of every request of the small catalog's import, in order.
CALLS = [
    ("IPS_GetKernelVersion", []), ("IPS_GetInstanceList", []), ("IPS_GetVariableList", []),
    ("IPS_GetInstance", [104]),
    ("IPS_GetInstance", [102]), ("IPS_GetObject", [102]), ("IPS_GetObject", [10]), ("IPS_GetObject", [0]),
    ("IPS_GetInstance", [100]), ("IPS_GetObject", [100]), ("IPS_GetObject", [13]),
    ("IPS_GetInstance", [101]), ("IPS_GetObject", [101]), ("IPS_GetObject", [11]),
    ("IPS_GetInstance", [103]), ("IPS_GetObject", [103]), ("IPS_GetObject", [12]),
    ("IPS_GetInstance", [105]), ("IPS_GetObject", [105]),
    ("IPS_GetObject", [200]), ("IPS_GetVariable", [200]), ("IPS_GetVariableProfile", ["~Intensity.HM"]),
    ("IPS_GetObject", [203]),
    ("IPS_GetObject", [201]), ("IPS_GetVariable", [201]), ("IPS_GetVariableProfile", ["~Switch"]),
    ("IPS_GetObject", [202]), ("IPS_GetVariable", [202]),
    ("IPS_GetObject", [204]), ("IPS_GetVariable", [204]),
    ("IPS_GetObject", [205]), ("IPS_GetVariable", [205]),
    ("IPS_GetInstanceList", []), ("IPS_GetVariableList", []),
]


def expected_bodies():
    return [rpc_body(i + 1, m, p) for i, (m, p) in enumerate(CALLS)]


def setUpModule():
    add_local_addresses(SERVER)
    # Names of this test only: hub.test is the fake's address; nothing is asked of any DNS server.
    private_name_files(f"127.0.0.1 localhost\n{SERVER} hub.test\n8.8.4.4 public.test\n",
                       "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")


class CatalogTest(SharedSession, unittest.TestCase):
    session_class = Session

    def test_catalog_reply_and_requests_are_exact(self):
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            reply = self.session.import_(SERVER)
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.header("content-type"), "application/json")
        self.assertEqual(reply.text(), EXPECTED)
        self.assertEqual(fake.calls(), expected_bodies())
        for request in fake.requests:
            self.assertEqual(request["method"], "POST")
            self.assertEqual(request["target"], "/api/")
            names = [n.lower() for n, _ in request["headers"]]
            headers = {n.lower(): v for n, v in request["headers"]}
            self.assertEqual(headers["host"], f"{SERVER}:{PORT}")
            self.assertEqual(headers["content-type"], "application/json")
            self.assertEqual(headers["authorization"], basic())
            self.assertEqual(int(headers["content-length"]), len(request["body"].encode()))
            self.assertEqual(len(names), len(set(names)), request["headers"])
            # No proxy or forwarding headers of any kind.
            self.assertFalse([n for n in names if "proxy" in n or n.startswith("x-")], names)

    def test_typed_host_name_goes_in_the_host_header(self):
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            reply = self.session.import_("Hub.test")
        self.assertEqual(reply.text(), EXPECTED)
        hosts = {v for r in fake.requests for n, v in r["headers"] if n.lower() == "host"}
        self.assertEqual(hosts, {f"Hub.test:{PORT}"})

    def test_an_empty_instance_list_gives_an_empty_catalog(self):
        catalog = small_catalog()
        catalog.instance_list = []
        with FakeSymcon(SERVER, PORT, catalog) as fake:
            reply = self.session.import_(SERVER)
        self.assertEqual(reply.text(), '{"catalog":{"instances":[]},"kernelVersion":"8.1"}')
        # Each variable is still looked up once and passed over.
        self.assertEqual(fake.methods(), ["IPS_GetKernelVersion", "IPS_GetInstanceList", "IPS_GetVariableList"]
                         + ["IPS_GetObject"] * 6 + ["IPS_GetInstanceList", "IPS_GetVariableList"])

    def test_bad_connection_details_are_refused_before_any_request(self):
        cases = [
            {"host": SERVER, "port": 0},
            {"host": "-hub.test"}, {"host": "hub..test"}, {"host": "hub.test."}, {"host": "hub_1.test"},
            {"host": "a" * 64 + ".test"}, {"host": ("a" * 63 + ".") * 3 + "a" * 62}, {"host": ""}, {"host": "fd00::1"},
            {"email": ""}, {"email": "a" * 321}, {"email": "us:er@example.com"}, {"email": "user\t@example.com"},
            {"password": ""}, {"password": "p" * 1025}, {"password": "pass\nword"}, {"password": "pass\rword"},
            {"password": "pass\u0000word"},
        ]
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            for case in cases:
                args = {"host": SERVER, "port": PORT, "email": EMAIL, "password": PASSWORD}
                args.update(case)
                reply = self.session.import_(**args)
                self.assertEqual((reply.status, reply.text()), (400, INVALID), case)
                self.assertEqual(reply.header("content-type"), "text/plain; charset=utf-8")
            self.assertEqual(fake.requests, [])

    def test_limits_of_the_details_themselves_pass(self):
        email = "a" * 308 + "@example.com"
        password = "p" * 1024
        catalog = small_catalog()
        with FakeSymcon(SERVER, PORT, catalog, email=email, password=password) as fake:
            reply = self.session.import_(SERVER, email=email, password=password)
            self.assertEqual(reply.text(), EXPECTED)
            self.assertEqual({v for r in fake.requests for n, v in r["headers"] if n == "Authorization"},
                             {basic(email, password)})

    def test_addresses_that_are_not_private_ipv4_are_refused(self):
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            for host in ["127.0.0.1", "localhost", "8.8.8.8", "172.32.0.1", "public.test", "169.254.0.1"]:
                reply = self.session.import_(host)
                self.assertEqual((reply.status, reply.text()), (400, NOT_PRIVATE), host)
            self.assertEqual(fake.requests, [])

    def test_json_body_rejection_comes_before_the_session_check(self):
        bridge = self.session.bridge
        reply = bridge.post("/symcon/catalog", [("Origin", ALLOWED_ORIGIN), ("Content-Type", "application/json")],
                            "{not json")
        self.assertEqual(reply.status, 400)
        self.assertTrue(reply.text().startswith("Failed to parse the request body as JSON: "), reply)
        body = {"host": SERVER, "port": PORT, "email": EMAIL, "password": PASSWORD, "extra": 1}
        reply = bridge.post_json("/symcon/catalog", body, [("Origin", ALLOWED_ORIGIN)])
        self.assertEqual(reply.status, 422, reply)
        body.pop("extra")
        reply = bridge.post_json("/symcon/catalog", body, [("Origin", ALLOWED_ORIGIN)])
        self.assertEqual((reply.status, reply.text()), (401, "Missing bridge session token"))

    def test_the_import_runs_on_when_the_client_goes_away(self):
        catalog = small_catalog()
        with FakeSymcon(SERVER, PORT, catalog) as fake:
            # Hang up while the import waits on the server's fourth answer.
            fake.delays[4] = 1.0
            body = {"host": SERVER, "port": PORT, "email": EMAIL, "password": PASSWORD}
            headers = self.session.bridge.auth_headers(self.session.token) + [("Content-Type", "application/json")]
            sock = socket.create_connection(("127.0.0.1", 38950))
            sock.sendall(build_request("POST", "/symcon/catalog", headers, json.dumps(body)))
            self.assertTrue(fake.wait_for_requests(4))
            sock.close()
            self.assertTrue(fake.wait_for_requests(len(CALLS), timeout=20))
            time.sleep(0.3)
            self.assertEqual(fake.calls(), expected_bodies())
        # And the bridge still serves.
        self.assertEqual(self.session.bridge.get("/health").status, 200)


if __name__ == "__main__":
    unittest.main()
