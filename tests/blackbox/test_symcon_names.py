"""Name resolution of POST /symcon/catalog with this test's own hosts and resolver files and a small DNS
responder on this namespace's loopback: names from either, failing and silent look-ups, the 5 s limit,
public answers, and a stuck look-up that must not hold up another import."""

import threading
import time
import unittest

from fake_symcon import DnsResponder, FakeSymcon, Session, add_local_addresses, private_name_files, small_catalog

SERVER = "10.77.0.4"
DNS = "10.77.0.53"
PORT = 3777
UNREACHABLE = "Could not reach IP-Symcon on your local network. Check the address and port."
NOT_PRIVATE = "The IP-Symcon address must resolve to a private IPv4 address."


def setUpModule():
    add_local_addresses(SERVER, DNS)
    # A silent server is waited on for 30 s per try, so only the bridge's own limit can end the wait.
    private_name_files(f"127.0.0.1 localhost\n{SERVER} files.test\n",
                       f"nameserver {DNS}\noptions timeout:30 attempts:1\n")


class NamesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dns = DnsResponder(DNS, records={
            "dns.test": SERVER,
            "other.test": SERVER,
            "public.test": "198.51.100.7",
            "mixed.test": ["198.51.100.7", SERVER],
        }, silent=["slow.test", "slow2.test"]).__enter__()
        cls.session = Session()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.dns.__exit__(None, None, None)

    def hosts_seen(self, fake):
        return {v for r in fake.requests for n, v in r["headers"] if n.lower() == "host"}

    def test_names_from_the_hosts_file_and_from_dns(self):
        for host in ("files.test", "dns.test", "DNS.test", "mixed.test"):
            with self.subTest(host=host):
                with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
                    reply = self.session.import_(host)
                self.assertEqual(reply.status, 200, reply)
                self.assertEqual(self.hosts_seen(fake), {f"{host}:{PORT}"})
        self.assertIn(("dns.test", 1), self.dns.queries)
        self.assertNotIn(("files.test", 1), self.dns.queries)

    def test_failing_and_public_answers(self):
        with FakeSymcon(SERVER, PORT, small_catalog()) as fake:
            start = time.monotonic()
            reply = self.session.import_("nowhere.test")
            self.assertEqual((reply.status, reply.text()), (400, UNREACHABLE))
            self.assertLess(time.monotonic() - start, 3.0)
            reply = self.session.import_("public.test")
            self.assertEqual((reply.status, reply.text()), (400, NOT_PRIVATE))
            self.assertEqual(fake.requests, [])

    def test_a_silent_resolver_is_given_five_seconds(self):
        start = time.monotonic()
        reply = self.session.import_("slow.test")
        elapsed = time.monotonic() - start
        self.assertEqual((reply.status, reply.text()), (400, UNREACHABLE))
        self.assertGreaterEqual(elapsed, 4.8)
        self.assertLess(elapsed, 8.0)

    def test_a_stuck_look_up_holds_up_no_other_import(self):
        outcome = {}

        def slow():
            outcome["slow"] = self.session.import_("slow2.test")

        stuck = threading.Thread(target=slow)
        stuck.start()
        time.sleep(0.5)
        try:
            with FakeSymcon(SERVER, PORT, small_catalog()):
                start = time.monotonic()
                reply = self.session.import_("other.test")
                elapsed = time.monotonic() - start
            self.assertEqual(reply.status, 200)
            self.assertLess(elapsed, 3.0)
            self.assertNotIn("slow", outcome)
        finally:
            stuck.join(timeout=30)
        self.assertEqual(outcome["slow"].text(), UNREACHABLE)


if __name__ == "__main__":
    unittest.main()
