"""POST /symcon/catalog against a fake IP-Symcon server that misbehaves: denied access, wrong versions,
other statuses, malformed, deep and oversized replies, a catalog that changes during the read, limits.
Each case asserts the exact 400 text and how far the import got on the server."""

import unittest

from fake_jsonrpc import SharedSession
from fake_symcon import (Catalog, FakeSymcon, Raw, Reply, Session, add_local_addresses, instance, obj, rpc_body,
                         small_catalog)

SERVER = "10.77.0.3"
PORT = 3777
UNREACHABLE = "Could not reach IP-Symcon on your local network. Check the address and port."
DENIED = "IP-Symcon denied access. Check the remote-access email and password."
TOO_LARGE = "This IP-Symcon system is too large to import."
UNREADABLE = "IP-Symcon returned a response Plenwick could not read."
CHANGED = "IP-Symcon changed while it was being read. Try again."
OLD = "IP-Symcon setup requires version 8 or later."
MAX_REPLY = 2097152


def envelope(id_, result_text):
    return '{"jsonrpc":"2.0","id":' + str(id_) + ',"result":' + result_text + "}"


def padded(text, size):
    """A JSON text of exactly size bytes: white space after the value."""
    return text + " " * (size - len(text.encode()))


def setUpModule():
    add_local_addresses(SERVER)


class FailureTest(SharedSession, unittest.TestCase):
    session_class = Session

    def run_import(self, catalog=None, prepare=None, port=PORT):
        with FakeSymcon(SERVER, PORT, catalog or small_catalog()) as fake:
            if prepare:
                prepare(fake)
            reply = self.session.import_(SERVER, port=port)
        return reply, fake

    def assert_fails(self, message, requests, catalog=None, prepare=None):
        reply, fake = self.run_import(catalog, prepare)
        self.assertEqual((reply.status, reply.text()), (400, message))
        self.assertEqual(reply.header("content-type"), "text/plain; charset=utf-8")
        if requests is not None:
            self.assertEqual(len(fake.requests), requests, fake.methods())
        return fake

    def test_wrong_credentials_are_denied(self):
        def wrong_password(fake):
            fake.credentials = (fake.credentials[0], "other")
        fake = self.assert_fails(DENIED, 1, prepare=wrong_password)
        self.assertEqual(fake.calls(), [rpc_body(1, "IPS_GetKernelVersion")])
        for status in (401, 403):
            self.assert_fails(DENIED, 5, prepare=lambda f, s=status: f.replies.update({5: Reply(s, "no")}))

    def test_other_statuses_are_unreachable(self):
        for status in (204, 302, 500, 201):
            with self.subTest(status=status):
                self.assert_fails(UNREACHABLE, 2, prepare=lambda f, s=status: f.replies.update(
                    {2: Reply(s, envelope(2, "[]"))}))

    def test_a_closed_port_is_unreachable(self):
        reply, fake = self.run_import(port=PORT + 1)
        self.assertEqual(reply.text(), UNREACHABLE)
        self.assertEqual(fake.requests, [])

    def test_kernel_versions(self):
        for version, message in (("7.4", OLD), ("8", OLD), ("08.1", OLD), (" 8.1", OLD), ("8.1-beta", OLD)):
            catalog = small_catalog()
            catalog.version = version
            self.assert_fails(message, 1, catalog)
        self.assert_fails(UNREADABLE, 1, prepare=lambda f: f.replies.update({1: Reply(200, envelope(1, "8.1"))}))
        for version in ("10.0", "8.00", "9.0.2"):
            catalog = small_catalog()
            catalog.version = version
            reply, _ = self.run_import(catalog)
            self.assertEqual(reply.status, 200, version)
            self.assertTrue(reply.text().endswith(f',"kernelVersion":"{version}"}}'))

    def test_malformed_replies_cannot_be_read(self):
        bodies = [
            "not json",
            "",
            '{"jsonrpc":"2.0","id":1,"result":"8.1"',
            '{"jsonrpc":"2.0","id":1.0,"result":"8.1"}',
            '{"jsonrpc":"2.0","id":"1","result":"8.1"}',
            '{"jsonrpc":"2.0","id":2,"result":"8.1"}',
            '{"jsonrpc":"1.0","id":1,"result":"8.1"}',
            '{"id":1,"result":"8.1"}',
            '{"jsonrpc":"2.0","id":1,"error":null,"result":"8.1"}',
            '{"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"x"}}',
            '{"jsonrpc":"2.0","id":1}',
            '["8.1"]',
            '{"jsonrpc":"2.0","id":1,"result":' + "[" * 100000 + "]" * 100000 + "}",
        ]
        for body in bodies:
            with self.subTest(body=body[:60]):
                self.assert_fails(UNREADABLE, 1, prepare=lambda f, b=body: f.replies.update({1: Reply(200, b)}))
        # The bridge is still there after the deep one.
        self.assertEqual(self.session.bridge.get("/health").status, 200)

    def test_reply_size_limit(self):
        exact = padded(envelope(1, '"8.1"'), MAX_REPLY)
        reply, fake = self.run_import(prepare=lambda f: f.replies.update({1: Reply(200, exact, chunks=7)}))
        self.assertEqual(reply.status, 200)
        self.assert_fails(TOO_LARGE, 1, prepare=lambda f: f.replies.update(
            {1: Reply(200, padded(envelope(1, '"8.1"'), MAX_REPLY + 1), chunks=3)}))

    def test_a_reply_cut_short_is_unreachable(self):
        self.assert_fails(UNREACHABLE, 3, prepare=lambda f: f.replies.update(
            {3: Reply(200, envelope(3, "[]"), length=500, close_early=True)}))

    def test_lists(self):
        too_many = small_catalog()
        too_many.instance_list = list(range(1, 514))
        self.assert_fails(TOO_LARGE, 2, too_many)
        too_many = small_catalog()
        too_many.variable_list = list(range(1, 4098))
        self.assert_fails(TOO_LARGE, 3, too_many)
        for bad in ("0", "-5", "2147483648", "3.5", '"7"'):
            with self.subTest(id=bad):
                self.assert_fails(UNREADABLE, 2, prepare=lambda f, b=bad: f.replies.update(
                    {2: Reply(200, envelope(2, "[100," + b + "]"))}))
        self.assert_fails(CHANGED, 2, prepare=lambda f: f.replies.update({2: Reply(200, envelope(2, "[100,102,100]"))}))
        # An id written 7.0 is read as 7.
        catalog = Catalog()
        catalog.instance_list = [Raw("7.0")]
        catalog.instances[7] = instance(2)
        reply, fake = self.run_import(catalog)
        self.assertEqual(reply.text(), '{"catalog":{"instances":[]},"kernelVersion":"8.1"}')
        self.assertEqual(fake.calls()[3], rpc_body(4, "IPS_GetInstance", [7]))

    def test_a_catalog_that_changes_during_the_read(self):
        changed = small_catalog()
        changed.instance_list_again = [104, 102, 100, 101, 103]
        fake = self.assert_fails(CHANGED, 34, changed)
        self.assertEqual(fake.methods()[-2:], ["IPS_GetInstanceList", "IPS_GetVariableList"])
        changed = small_catalog()
        changed.variable_list_again = [200, 203, 201, 202, 204, 205, 206]
        self.assert_fails(CHANGED, 34, changed)
        # The same ids in another order are the same catalog.
        reordered = small_catalog()
        reordered.variable_list_again = list(reversed(reordered.variable_list))
        reply, _ = self.run_import(reordered)
        self.assertEqual(reply.status, 200)
        # An object that turned into something else while being read.
        moved = small_catalog()
        moved.objects[200]["ObjectType"] = 1
        self.assert_fails(CHANGED, 20, moved)
        looped = small_catalog()
        looped.objects[13]["ParentID"] = 100
        self.assert_fails(CHANGED, 11, looped)

    def test_profiles(self):
        unknown = small_catalog()
        del unknown.profiles["~Switch"]
        self.assert_fails(UNREADABLE, 26, unknown)
        renamed = small_catalog()
        renamed.profiles["~Switch"]["ProfileName"] = "~switch"
        self.assert_fails(CHANGED, 26, renamed)
        other_type = small_catalog()
        other_type.variables[202]["VariableType"] = 1
        other_type.variables[202]["VariableValue"] = 10
        # The profile fetched for a float variable is not taken for an integer one; nothing is asked.
        self.assert_fails(CHANGED, 28, other_type)

    def test_members_of_the_wrong_shape(self):
        cases = [
            (lambda c: c.variables[200].update({"VariablePresentation": [1]}), 21),
            (lambda c: c.variables[200].update({"VariableCustomPresentation": None}), 21),
            (lambda c: c.variables[200].update({"VariableUpdated": -1}), 21),
            (lambda c: c.variables[200].update({"VariableValue": "21.5"}), 21),
            (lambda c: c.variables[200].pop("VariableValue"), 21),
            (lambda c: c.objects[100].update({"ObjectIsHidden": 0}), 10),
            (lambda c: c.objects[100].update({"ObjectName": "  "}), 11),
            (lambda c: c.instances[104]["ModuleInfo"].update({"ModuleType": 7}), 4),
            (lambda c: c.instances[100].pop("InstanceStatus"), 11),
            (lambda c: c.variables[204].update({"VariableValue": "x" * 4097}), 30),
            (lambda c: c.objects[204].update({"ObjectName": "a\tb"}), 30),
        ]
        for change, requests in cases:
            catalog = small_catalog()
            change(catalog)
            self.assert_fails(UNREADABLE, requests, catalog)

    def test_limits_of_the_catalog(self):
        # A string value of exactly 4096 bytes passes.
        catalog = small_catalog()
        catalog.variables[204]["VariableValue"] = "\u00e9" * 2048
        reply, _ = self.run_import(catalog)
        self.assertEqual(reply.status, 200)
        self.assertIn('"value":"' + "\u00e9" * 2048 + '"', reply.text())
        # Presentations copied as received make the catalog too large before the reply gets there.
        big = small_catalog()
        for i in range(300, 303):
            big.variable_list.append(i)
            big.objects[i] = obj(2, f"Big {i}", 100)
            big.variables[i] = dict(big.variables[204], VariablePresentation={"PAD": "x" * 1000000})
        self.assert_fails(TOO_LARGE, None, big)


if __name__ == "__main__":
    unittest.main()
