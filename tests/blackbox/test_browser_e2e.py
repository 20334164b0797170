"""The bridge as its real client sees it: a page in headless Chromium, served from an allowed origin,
drives the session API and the event stream, with CORS, preflights and the WebSocket handshake enforced
by the browser itself; a page from an origin the bridge does not allow gets nothing from it.

Chromium comes from scripts/install-deps test. Without it the test fails under CI=true; elsewhere it skips
only for a user who cannot install it (not root).
"""

import functools
import http.server
import json
import os
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser"))

from bridge import Bridge  # noqa: E402
from cdp import Browser, find_chromium, running_as_root  # noqa: E402
from fakeadb import remote  # noqa: E402

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser")
ALLOWED_PORT = 8081
REFUSED_PORT = 8083
ALLOWED_ORIGIN = f"http://127.0.0.1:{ALLOWED_PORT}"
REFUSED_ORIGIN = f"http://127.0.0.1:{REFUSED_PORT}"
BRIDGE_URL = "http://127.0.0.1:38950"
SERIAL = "VX24B7"
DEVICE_ID = "vx24-usb-" + SERIAL
SESSION = {"id": "selected-vx24", "selectedDeviceId": DEVICE_ID, "selectedSerial": SERIAL, "status": "selected"}
PACKAGES = [
    {"name": "com.example.app", "path": "/data/app/~~a1==/com.example.app-1/base.apk", "versionCode": "42"},
    {"name": "com.sorvik.tv", "path": "/data/app/~~q==/com.sorvik.tv-1/base.apk", "versionCode": "5",
     "versionName": "5.1"},
]
FLOW_SECONDS = 30
CLOSE_WAIT_MS = 2000  # an answered Close takes milliseconds; the browser itself gives up only after 60 s


def ci():
    return os.environ.get("CI", "").lower() in ("true", "1", "yes")


class PageHandler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        self.server.paths.append(self.path)


class PageServer(http.server.ThreadingHTTPServer):
    """The test page on one loopback port: the origin the browser gives the page."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), functools.partial(PageHandler, directory=PAGE_DIR))
        self.paths = []
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.shutdown()
        self.server_close()
        self.thread.join(timeout=5)


def chromium_or_refusal():
    exe = find_chromium()
    if exe:
        return exe
    message = "chromium is missing: scripts/install-deps test installs Debian's chromium (it needs root)"
    if ci():
        raise AssertionError(message + "; CI must have it, so this is a failure")
    if not running_as_root():
        raise unittest.SkipTest(message + "; skipped: this user is not root and cannot install it")
    raise AssertionError(message + "; run scripts/install-deps test as root")


class BrowserClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        executable = chromium_or_refusal()
        cls.pages = []
        for port in (ALLOWED_PORT, REFUSED_PORT):
            server = PageServer(port)
            cls.addClassCleanup(server.stop)
            cls.pages.append(server)
        cls.bridge = Bridge(scenario={"devices": [remote(SERIAL, packages=PACKAGES)]})
        cls.addClassCleanup(cls.bridge.stop)
        cls.bridge.start()
        cls.browser = Browser(executable)
        cls.addClassCleanup(cls.browser.close)
        cls.browser.start()

    def run_page(self, origin, call):
        url = f"{origin}/page.html"
        session = self.browser.open_page(url)
        self.assertEqual(self.browser.evaluate(session, "document.getElementById('state').textContent"), "ready")
        result = self.browser.evaluate(session, call, timeout=FLOW_SECONDS)
        return session, result

    def requests_to_bridge(self, session):
        """What the browser sent to the bridge for this page, preflights included, from its network events."""
        sent = []
        for event in self.browser.events("Network.requestWillBeSent", session):
            request = event["params"]["request"]
            if request["url"].startswith(BRIDGE_URL):
                sent.append((event["params"].get("type"), request["method"], request["url"][len(BRIDGE_URL):],
                             {k.lower(): v for k, v in request.get("headers", {}).items()}))
        return sent

    def cors_failures(self, session):
        return [e["params"].get("corsErrorStatus", {}).get("corsError")
                for e in self.browser.events("Network.loadingFailed", session)
                if e["params"].get("corsErrorStatus")]

    def assert_step(self, step, status, content_type="application/json"):
        self.assertTrue(step["ok"], step)
        self.assertEqual(step["status"], status, step)
        self.assertEqual(step["contentType"], content_type, step)
        return json.loads(step["body"]) if content_type == "application/json" else step["body"]

    def test_allowed_origin_drives_the_session(self):
        call = f"runFlow({json.dumps({'deviceId': DEVICE_ID, 'serial': SERIAL})})"
        session, seen = self.run_page(ALLOWED_ORIGIN, call)
        report = json.dumps(seen, indent=1)[:6000]
        self.assertIsNone(seen.get("error"), report)
        self.assertEqual(seen["origin"], ALLOWED_ORIGIN)
        steps = seen["steps"]

        health = self.assert_step(steps["health"], 200)
        self.assertEqual((health["bridgeRunning"], health["adbAvailable"], health["version"]), (True, True, "0.2.1"))

        grant = self.assert_step(steps["handshake"], 200)
        self.assertRegex(grant["token"], r"^[0-9a-f]{64}$")
        self.assertEqual(grant["protocolVersion"], 1)

        snapshot = self.assert_step(steps["devices"], 200)
        self.assertEqual(snapshot["state"], "ready")
        self.assertEqual([(d["id"], d["serial"], d["state"]) for d in snapshot["devices"]],
                         [(DEVICE_ID, SERIAL, "ready")])

        self.assertEqual(seen["ws"]["open"], {"ok": True, "protocol": "", "extensions": ""})
        self.assertEqual(self.assert_step(steps["connect"], 200), SESSION)
        self.assertEqual(seen["ws"]["connected"], {"type": "session.connected", "session": SESSION})

        listing = self.assert_step(steps["packages"], 200)
        self.assertEqual(listing["deviceId"], DEVICE_ID)
        self.assertEqual([(p["packageName"], p["category"]) for p in listing["packages"]],
                         [("com.sorvik.tv", "sorvik-app"), ("com.example.app", "installed-app")])

        released = self.assert_step(steps["disconnect"], 200)
        self.assertEqual(released, {"id": "selected-vx24", "selectedDeviceId": None, "selectedSerial": None,
                                    "status": "released"})
        disconnected = seen["ws"]["disconnected"]
        self.assertIsNotNone(disconnected, report)
        self.assertEqual(disconnected["type"], "session.disconnected")
        self.assertEqual(seen["ws"]["errors"], 0, report)

        # every frame the page got is one JSON event, the two session events among them in order
        events = [json.loads(frame) for frame in seen["frames"]]
        session_events = [e["type"] for e in events if e["type"].startswith("session.")]
        self.assertEqual(session_events, ["session.connected", "session.disconnected"])

        # the browser itself preflighted each request that carries the token or a JSON body, and took
        # the bridge's answers
        sent = self.requests_to_bridge(session)
        preflights = [(path, headers.get("access-control-request-method"),
                       sorted(h.strip() for h in headers.get("access-control-request-headers", "").split(",")),
                       headers.get("origin"))
                      for kind, method, path, headers in sent if method == "OPTIONS"]
        self.assertEqual(sorted(preflights), sorted([
            ("/devices", "GET", ["authorization"], ALLOWED_ORIGIN),
            (f"/devices/{DEVICE_ID}/connect", "POST", ["authorization", "content-type"], ALLOWED_ORIGIN),
            (f"/devices/{DEVICE_ID}/packages", "GET", ["authorization"], ALLOWED_ORIGIN),
            (f"/devices/{DEVICE_ID}/disconnect", "POST", ["authorization"], ALLOWED_ORIGIN),
        ]))
        answers = [e["params"]["response"]["status"] for e in self.browser.events("Network.responseReceived", session)
                   if e["params"].get("type") == "Preflight"]
        self.assertEqual(answers, [204] * 4)
        actual = [(method, re.sub(r"token=[0-9a-f]+", "token=T", path)) for kind, method, path, _ in sent
                  if method != "OPTIONS"]
        for expected in [("GET", "/health"), ("POST", "/session/handshake"), ("GET", "/devices"),
                         ("POST", f"/devices/{DEVICE_ID}/connect"), ("GET", f"/devices/{DEVICE_ID}/packages"),
                         ("POST", f"/devices/{DEVICE_ID}/disconnect")]:
            self.assertIn(expected, actual)
        self.assertEqual(self.cors_failures(session), [])
        self.assertIn("/page.html", self.pages[0].paths)

    # The event stream only writes and never reads what the client sends: the page's Close frame stays
    # unanswered, and the browser gives up on its own (code 1006). The web app relies on nothing more.
    def test_close_from_the_page_is_not_answered(self):
        token = self.bridge.handshake()
        _, seen = self.run_page(ALLOWED_ORIGIN, f"runClose({json.dumps({'token': token, 'ms': CLOSE_WAIT_MS})})")
        self.assertTrue(seen["open"]["ok"], seen)
        self.assertIsNone(seen["close"]["result"], f"a close came back within {CLOSE_WAIT_MS} ms: {seen}")

    def test_other_origin_is_refused_by_the_browser(self):
        token = self.bridge.handshake()  # a valid token, taken by the allowed app
        session, seen = self.run_page(REFUSED_ORIGIN, f"runRefused({json.dumps({'token': token})})")
        report = json.dumps(seen, indent=1)
        self.assertEqual(seen["origin"], REFUSED_ORIGIN)
        for name in ("health", "handshake", "devices"):
            with self.subTest(step=name):
                self.assertFalse(seen["steps"][name]["ok"], report)
                self.assertRegex(seen["steps"][name]["error"], r"^TypeError: ", report)
        self.assertIsNone(seen["token"])
        self.assertEqual(seen["ws"]["open"], {"ok": False}, report)
        self.assertEqual(seen["ws"]["frames"], [])
        self.assertTrue(self.cors_failures(session), "the browser names no CORS failure")
        self.assertIn("/page.html", self.pages[1].paths)


if __name__ == "__main__":
    unittest.main(verbosity=2)
