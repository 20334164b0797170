"""The request guard and CORS on the real routes, as a browser page would meet them."""

import unittest

from bridge import ALLOWED_ORIGIN, Bridge

CORS_NAMES = ["access-control-allow-origin", "access-control-allow-methods", "access-control-allow-headers",
              "access-control-max-age", "vary"]


class GuardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge(env={"TOLVEN_BRIDGE_ALLOWED_ORIGINS": " https://extra.example/ ,*,, /"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()

    def test_host_rule_comes_first(self):
        for host in ("localhost:38950", "127.0.0.1", "", "127.0.0.1:38951"):
            with self.subTest(host=host):
                r = self.bridge.get("/health", [("Origin", "http://evil.example")], host=host)
                self.assertEqual((r.status, r.text()), (403, "Forbidden bridge host"))
                self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
                self.assertIsNone(r.header("access-control-allow-origin"))
        r = self.bridge.raw(b"GET /health HTTP/1.1\r\n\r\n")
        self.assertEqual((r.status, r.text()), (403, "Forbidden bridge host"))
        r = self.bridge.get("/health", host="  127.0.0.1:38950 ")
        self.assertEqual(r.status, 200)

    def test_origins_on_health(self):
        cases = [
            (None, 200, None),
            (ALLOWED_ORIGIN, 200, ALLOWED_ORIGIN),
            ("  http://localhost:8081/ ", 200, "http://localhost:8081"),
            ("https://extra.example", 200, "https://extra.example"),
            ("https://app.tolven.example", 200, "https://app.tolven.example"),
            ("HTTP://LOCALHOST:8081", 403, None),
            ("*", 403, None),
            ("chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 403, None),
        ]
        for origin, status, echoed in cases:
            with self.subTest(origin=origin):
                headers = [("Origin", origin)] if origin is not None else []
                r = self.bridge.get("/health", headers)
                self.assertEqual(r.status, status)
                self.assertEqual(r.header("access-control-allow-origin"), echoed)
                if echoed:
                    self.assertEqual([n for n in r.header_names() if n in CORS_NAMES], CORS_NAMES)
                    self.assertIsNone(r.header("access-control-allow-private-network"))

    def test_preflight_on_every_route(self):
        paths = ["/health", "/session/handshake", "/devices", "/ws", "/devices/x/connect", "/devices/x/disconnect"]
        for path in paths:
            with self.subTest(path=path):
                r = self.bridge.request("OPTIONS", path, [
                    ("Origin", ALLOWED_ORIGIN), ("Access-Control-Request-Method", "post"),
                    ("Access-Control-Request-Headers", "Content-Type, AUTHORIZATION"),
                    ("Access-Control-Request-Private-Network", "TRUE")])
                self.assertEqual(r.status, 204)
                self.assertEqual(r.body, b"")
                self.assertEqual(r.header("access-control-allow-private-network"), "true")
                self.assertEqual(r.header("access-control-allow-origin"), ALLOWED_ORIGIN)
                self.assertIsNone(r.header("content-length"))
        bare = self.bridge.request("OPTIONS", "/devices")
        self.assertEqual(bare.status, 204)
        self.assertEqual([n for n in bare.header_names() if n.startswith("access-control")], [])

    def test_preflight_refusals(self):
        cases = [
            ([("Access-Control-Request-Method", "DELETE")], "Forbidden bridge CORS method"),
            ([("Origin", ALLOWED_ORIGIN), ("Access-Control-Request-Method", "  ")], "Forbidden bridge CORS method"),
            ([("Origin", ALLOWED_ORIGIN), ("Access-Control-Request-Headers", "content-type, x-requested-with")],
             "Forbidden bridge CORS header"),
            ([("Origin", "http://evil.example"), ("Access-Control-Request-Method", "DELETE")],
             "Forbidden bridge origin"),
        ]
        for headers, message in cases:
            with self.subTest(message=message, headers=headers):
                r = self.bridge.request("OPTIONS", "/session/handshake", headers)
                self.assertEqual((r.status, r.text()), (403, message))
                self.assertIsNone(r.header("access-control-allow-origin"))

    def test_method_mismatch_and_head(self):
        r = self.bridge.request("DELETE", "/health")
        self.assertEqual((r.status, r.body, r.header("allow")), (405, b"", "GET,HEAD,OPTIONS"))
        r = self.bridge.request("PUT", "/session/handshake", host="localhost:38950")
        self.assertEqual((r.status, r.header("allow")), (403, "POST,OPTIONS"))
        r = self.bridge.request("GET", "/devices/x/connect", [("Origin", ALLOWED_ORIGIN)])
        self.assertEqual((r.status, r.header("allow"), r.header("access-control-allow-origin")),
                         (405, "POST,OPTIONS", ALLOWED_ORIGIN))
        head = self.bridge.request("HEAD", "/health")
        get = self.bridge.get("/health")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header("content-type"), "application/json")
        self.assertEqual(head.header("content-length"), get.header("content-length"))
        r = self.bridge.request("HEAD", "/session/handshake")
        self.assertEqual(r.status, 405)

    def test_paths_outside_the_table(self):
        for path in ("/health/", "/Health", "/", "/devices/", "/devices//connect", "/h%65alth"):
            with self.subTest(path=path):
                r = self.bridge.get(path, [("Origin", "http://evil.example")], host="evil")
                self.assertEqual((r.status, r.body), (404, b""))

    def test_keep_alive_serves_several_requests(self):
        from bridge import build_request, read_reply
        with self.bridge.connect() as sock:
            for _ in range(3):
                sock.sendall(build_request("OPTIONS", "/devices", [("Origin", ALLOWED_ORIGIN)]))
                r = read_reply(sock)
                self.assertEqual(r.status, 204)

    def test_http10_keep_alive_is_answered_in_kind(self):
        # An HTTP/1.0 client keeps its connection only when the reply carries "connection: keep-alive".
        from bridge import read_reply
        head = b"GET /health HTTP/1.0\r\nHost: 127.0.0.1:38950\r\n"
        with self.bridge.connect() as sock:
            sock.sendall(head + b"Connection: Keep-Alive\r\n\r\n")
            r = read_reply(sock)
            self.assertEqual((r.status, r.header("connection")), (200, "keep-alive"))
            sock.sendall(head + b"\r\n")
            r = read_reply(sock)
            self.assertEqual((r.status, r.header("connection")), (200, "close"))
            self.assertEqual(sock.recv(1), b"")
        with self.bridge.connect() as sock:
            sock.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n\r\n")
            self.assertIsNone(read_reply(sock).header("connection"))

    def test_unparseable_request_head_gets_400(self):
        r = self.bridge.raw(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nX-Bad: a\x01b\r\n\r\n")
        self.assertEqual(r.status, 400)
        r = self.bridge.raw(b"NOT A REQUEST\r\n\r\n")
        self.assertEqual(r.status, 400)


class ExtensionOriginTest(unittest.TestCase):
    def test_configured_extension_is_admitted(self):
        ext = "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"
        with Bridge(env={"TOLVEN_BRIDGE_CHROME_EXTENSION_ID": f"  {ext} "}) as bridge:
            origin = "chrome-extension://" + ext.lower()
            r = bridge.get("/health", [("Origin", origin + "/")])
            self.assertEqual((r.status, r.header("access-control-allow-origin")), (200, origin))
            r = bridge.post("/session/handshake", [("Origin", origin)])
            self.assertEqual(r.status, 200)

    def test_invalid_extension_id_admits_none(self):
        with Bridge(env={"TOLVEN_BRIDGE_CHROME_EXTENSION_ID": "abc123"}) as bridge:
            r = bridge.post("/session/handshake", [("Origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop")])
            self.assertEqual((r.status, r.text()), (403, "Forbidden bridge origin"))


if __name__ == "__main__":
    unittest.main()
