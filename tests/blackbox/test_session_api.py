"""The web app's session API through the fake adb: health, handshake, device list, connect and
disconnect, and the event stream."""

import json
import os
import re
import time
import unittest

from bridge import ALLOWED_ORIGIN, Bridge, WebSocketClient
from fakeadb import remote

SERIAL = "VX24A1B2"
DEVICE_ID = "vx24-usb-" + SERIAL
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


class Fixture:
    """A bridge with the fake adb beside it."""

    def __init__(self, devices=None, env=None, **scenario):
        scenario.setdefault("devices", devices if devices is not None else [])
        self.bridge = Bridge(env=env, scenario=scenario)
        self.fake = self.bridge.fake
        self.bridge.start()

    def token(self):
        return self.bridge.handshake()

    def auth(self, token=None):
        return self.bridge.auth_headers(token or self.token())

    def stop(self):
        self.bridge.stop()


class HealthTest(unittest.TestCase):
    def test_health_with_fake_adb(self):
        f = Fixture(version_output="Android Debug Bridge version 1.0.41\nVersion 35.0.2-12147458\n")
        try:
            r = f.bridge.get("/health")
            self.assertEqual(r.status, 200)
            self.assertEqual(r.header("content-type"), "application/json")
            body = r.json()
            self.assertEqual(list(body), ["bridgeInstalled", "bridgeRunning", "adbAvailable", "version", "platform",
                                          "adbVersion", "adbRuntime"])
            self.assertEqual(body["adbAvailable"], True)
            self.assertEqual(body["version"], "0.2.1")
            self.assertEqual(body["platform"], "linux")
            self.assertEqual(body["adbVersion"], "Android Debug Bridge version 1.0.41")
            self.assertEqual(body["adbRuntime"], {"pinned": True, "adbAvailable": True,
                                                  "adbVersion": "Android Debug Bridge version 1.0.41", "reason": None})
            self.assertIn(["version"], f.fake.argvs())
        finally:
            f.stop()

    def test_health_without_adb(self):
        with Bridge(fake_adb=False) as bridge:
            body = bridge.get("/health").json()
            self.assertFalse(body["adbAvailable"])
            self.assertIn("reason", body)
            self.assertEqual(body["adbRuntime"]["reason"], body["reason"])
            self.assertNotIn("adbVersion", body)
            self.assertIsNone(body["adbRuntime"]["adbVersion"])
            # only loopback in this namespace: no LAN prefix at all
            self.assertNotIn("lanSubnetPrefix", body)


class HandshakeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.f = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.f.stop()

    def test_origin_rules(self):
        b = self.f.bridge
        self.assertEqual((b.post("/session/handshake").status, b.post("/session/handshake").text()),
                         (403, "Missing bridge origin"))
        r = b.post("/session/handshake", [("Origin", "http://evil.example")])
        self.assertEqual((r.status, r.text()), (403, "Forbidden bridge origin"))
        # an invisible Origin passes the guard as absent, then the handshake finds none
        r = b.raw(b"POST /session/handshake HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: http://\xc3\xa9\r\n"
                  b"Content-Length: 0\r\n\r\n")
        self.assertEqual((r.status, r.text()), (403, "Missing bridge origin"))

    def test_grant(self):
        before = int(time.time())
        r = self.f.bridge.post("/session/handshake", [("Origin", ALLOWED_ORIGIN), ("Authorization", "Bearer nonsense")])
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("access-control-allow-origin"), ALLOWED_ORIGIN)
        grant = r.json()
        self.assertEqual(list(grant), ["token", "expiresAt", "bridgeVersion", "protocolVersion"])
        self.assertRegex(grant["token"], r"^[0-9a-f]{64}$")
        self.assertIsInstance(grant["expiresAt"], str)
        self.assertTrue(before + 900 <= int(grant["expiresAt"]) <= int(time.time()) + 900)
        self.assertEqual(grant["bridgeVersion"], "0.2.1")
        self.assertEqual(grant["protocolVersion"], 1)
        self.assertIn(b'"protocolVersion":1}', r.body)

    def test_two_tokens_both_work(self):
        b = self.f.bridge
        t1, t2 = b.handshake(), b.handshake()
        self.assertNotEqual(t1, t2)
        for t in (t1, t2):
            self.assertEqual(b.get("/devices", b.auth_headers(t)).status, 200)

    def test_session_checks_on_devices(self):
        b = self.f.bridge
        token = b.handshake()
        cases = [
            ([], 403, "Missing bridge origin"),
            ([("Authorization", "Bearer " + token)], 403, "Missing bridge origin"),
            ([("Origin", ALLOWED_ORIGIN)], 401, "Missing bridge session token"),
            ([("Origin", ALLOWED_ORIGIN), ("Authorization", "bearer " + token)], 401, "Missing bridge session token"),
            ([("Origin", ALLOWED_ORIGIN), ("Authorization", "Bearer   ")], 401, "Missing bridge session token"),
            ([("Origin", ALLOWED_ORIGIN), ("Authorization", "Basic abc")], 401, "Missing bridge session token"),
            ([("Origin", ALLOWED_ORIGIN), ("Authorization", "Bearer " + token.upper())], 401,
             "Invalid bridge session token"),
            ([("Origin", ALLOWED_ORIGIN), ("Authorization", "  Bearer  " + token + "  ")], 200, None),
            ([("Origin", ALLOWED_ORIGIN), ("Authorization", "Bearer " + token),
              ("Authorization", "Bearer nonsense")], 200, None),
        ]
        for headers, status, message in cases:
            with self.subTest(headers=headers):
                r = b.get("/devices", headers)
                self.assertEqual(r.status, status)
                if message:
                    self.assertEqual(r.text(), message)
                    if any(n == "Origin" for n, _ in headers):
                        self.assertEqual(r.header("access-control-allow-origin"), ALLOWED_ORIGIN)


class DevicesTest(unittest.TestCase):
    def test_device_list_connect_disconnect(self):
        f = Fixture(devices=[remote(SERIAL)])
        try:
            b = f.bridge
            auth = f.auth()
            snap = b.get("/devices", auth).json()
            self.assertEqual(list(snap), ["state", "devices", "reason", "updatedAt"])
            self.assertEqual(snap["state"], "ready")
            self.assertIsNone(snap["reason"])
            self.assertRegex(snap["updatedAt"], TIMESTAMP)
            dev = snap["devices"][0]
            self.assertEqual(list(dev), ["id", "connectionType", "serial", "model", "deviceName", "state",
                                         "authorizationState", "lastSeenAt", "selectedSessionId"])
            self.assertEqual((dev["id"], dev["serial"], dev["state"], dev["authorizationState"]),
                             (DEVICE_ID, SERIAL, "ready", "authorized"))
            self.assertIsNone(dev["selectedSessionId"])
            self.assertIn(["devices", "-l"], f.fake.argvs())

            r = b.post_json(f"/devices/{DEVICE_ID}/connect", {"id": DEVICE_ID, "serial": SERIAL}, auth)
            self.assertEqual(r.status, 200, r)
            self.assertEqual(r.body, (b'{"id":"selected-vx24","selectedDeviceId":"' + DEVICE_ID.encode() +
                                      b'","selectedSerial":"' + SERIAL.encode() + b'","status":"selected"}'))
            snap = b.get("/devices", auth).json()
            self.assertEqual(snap["devices"][0]["selectedSessionId"], "selected-vx24")

            # unplugged while selected: shown as detached, still marked
            f.fake.update(devices=[])
            snap = b.get("/devices", auth).json()
            self.assertEqual(snap["state"], "detached")
            self.assertEqual(snap["reason"], "Selected VX24 is no longer visible over USB")
            self.assertEqual(snap["devices"][0]["id"], DEVICE_ID)
            self.assertEqual(snap["devices"][0]["serial"], SERIAL)
            self.assertEqual(snap["devices"][0]["selectedSessionId"], "selected-vx24")

            r = b.post(f"/devices/other/disconnect", auth)
            self.assertEqual((r.status, r.text()), (409, "Disconnect target does not match selected session"))
            r = b.post(f"/devices/{DEVICE_ID}/disconnect", auth)
            self.assertEqual(r.status, 200)
            self.assertEqual(r.body, b'{"id":"selected-vx24","selectedDeviceId":null,"selectedSerial":null,'
                                     b'"status":"released"}')
            r = b.post(f"/devices/{DEVICE_ID}/disconnect", auth)
            self.assertEqual((r.status, r.text()), (409, "No VX24 session is selected"))
        finally:
            f.stop()

    def test_adb_failing_is_reported_in_the_snapshot(self):
        f = Fixture(rules=[{"argv": ["devices", "-l"], "stderr": "daemon not running", "exit": 1}])
        try:
            r = f.bridge.get("/devices", f.auth())
            self.assertEqual(r.status, 200)
            snap = r.json()
            self.assertEqual(snap["state"], "adb-unavailable")
            self.assertEqual(snap["devices"], [])
            # the device list drops adb's own output on a non-zero exit
            self.assertEqual(snap["reason"], "Pinned adb device enumeration failed")
        finally:
            f.stop()

    def test_connect_refusals(self):
        f = Fixture(devices=[remote(SERIAL), remote("LOCKED1", state="unauthorized")])
        try:
            b = f.bridge
            auth = f.auth()
            path = f"/devices/{DEVICE_ID}/connect"
            cases = [
                ({"id": DEVICE_ID, "serial": "  "}, 400, "Explicit device id and serial are required"),
                ({"id": " ", "serial": SERIAL}, 400, "Explicit device id and serial are required"),
                ({"id": "vx24-usb-LOCKED1", "serial": "LOCKED1"}, 400, "Explicit device id and serial are required"),
                ({"id": DEVICE_ID, "serial": "WRONG"}, 409, "Selected VX24 is not ready over USB"),
            ]
            for body, status, text in cases:
                with self.subTest(body=body):
                    r = b.post_json(path, body, auth)
                    self.assertEqual((r.status, r.text()), (status, text))
            r = b.post_json("/devices/vx24-usb-LOCKED1/connect", {"id": "vx24-usb-LOCKED1", "serial": "LOCKED1"}, auth)
            self.assertEqual((r.status, r.text()), (409, "Selected VX24 is not ready over USB"))
            r = b.post("/devices/%FF/connect", auth)
            self.assertEqual((r.status, r.text()), (400, "Invalid URL: Invalid UTF-8 in `id`"))
            r = b.post("/devices/%FF/disconnect", auth)
            self.assertEqual((r.status, r.text()), (400, "Invalid URL: Invalid UTF-8 in `id`"))
        finally:
            f.stop()

    def test_bodies_are_refused_before_the_session_check(self):
        f = Fixture()
        try:
            b = f.bridge
            origin = [("Origin", ALLOWED_ORIGIN)]
            path = "/devices/x/connect"
            r = b.post(path, origin, '{"id":"x","serial":"y"}')
            self.assertEqual((r.status, r.text()), (415, "Expected request with `Content-Type: application/json`"))
            r = b.post(path, origin + [("Content-Type", "application/json")], "{")
            self.assertEqual(r.status, 400)
            self.assertEqual(r.text(), "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1")
            r = b.post(path, origin + [("Content-Type", "application/json")], '{"id":"x"}')
            self.assertEqual((r.status, r.text()),
                             (422, "Failed to deserialize the JSON body into the target type: missing field `serial` at line 1 column 10"))
            r = b.post(path, origin + [("Content-Type", "application/json")], "x" * 2097153)
            self.assertEqual((r.status, r.text()), (413, "Failed to buffer the request body: length limit exceeded"))
            # a well-formed body then meets the session check
            r = b.post(path, origin + [("Content-Type", "Application/JSON; charset=utf-8")], '["x","y"]')
            self.assertEqual((r.status, r.text()), (401, "Missing bridge session token"))
        finally:
            f.stop()

    def test_expect_continue(self):
        f = Fixture()
        try:
            from bridge import read_reply
            with f.bridge.connect() as sock:
                sock.sendall(b"POST /devices/x/connect HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n"
                             b"Content-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n")
                interim = read_reply(sock)
                self.assertEqual(interim.status, 100)
                sock.sendall(b"{}")
                # the interim reply's leftover holds nothing yet; read the final one
                final = read_reply(sock)
                self.assertEqual(final.status, 422)
        finally:
            f.stop()


class EventStreamTest(unittest.TestCase):
    def test_device_and_session_events(self):
        f = Fixture(devices=[])
        try:
            b = f.bridge
            token = f.token()
            ws = WebSocketClient(token=token)
            self.assertEqual(ws.reply.status, 101)
            self.assertEqual(ws.reply.header("upgrade"), "websocket")
            self.assertEqual(ws.reply.header("connection"), "Upgrade")
            self.assertEqual(ws.reply.header("access-control-allow-origin"), ALLOWED_ORIGIN)

            long_model = "VX24_" + "M" * 200  # makes the frame longer than 125 bytes
            f.fake.update(devices=[remote(SERIAL, model=long_model)])
            first, payload, header = ws.read_frame(timeout=10)
            self.assertEqual(first, 0x81)
            self.assertEqual(header[1], 126)
            event = json.loads(payload)
            self.assertEqual(list(event), ["type", "device"])
            self.assertEqual(event["type"], "device.attached")
            self.assertEqual(event["device"]["model"], long_model)

            auth = b.auth_headers(token)
            r = b.post_json(f"/devices/{DEVICE_ID}/connect", {"id": DEVICE_ID, "serial": SERIAL}, auth)
            self.assertEqual(r.status, 200)
            event = ws.read_event()
            self.assertEqual(event, {"type": "session.connected", "session": {
                "id": "selected-vx24", "selectedDeviceId": DEVICE_ID, "selectedSerial": SERIAL, "status": "selected"}})

            r = b.post(f"/devices/{DEVICE_ID}/disconnect", auth)
            self.assertEqual(ws.read_event()["type"], "session.disconnected")

            f.fake.update(devices=[])
            event = ws.read_event(timeout=10)
            self.assertEqual(list(event), ["type", "deviceId", "serial", "lastSeenAt"])
            self.assertEqual((event["type"], event["deviceId"], event["serial"]), ("device.detached", DEVICE_ID, SERIAL))

            # re-plugged, and then found unauthorised: attached again, then a state change. (Within one
            # monitor cycle of the unplug the detached entry is still known, and the return is a state change.)
            time.sleep(2.5)
            f.fake.update(devices=[remote(SERIAL)])
            event = ws.read_event(timeout=10)
            self.assertEqual((event["type"], event["device"]["id"], event["device"]["state"]),
                             ("device.attached", DEVICE_ID, "ready"))
            f.fake.update(devices=[remote(SERIAL, state="unauthorized")])
            event = ws.read_event(timeout=10)
            self.assertEqual((event["type"], event["device"]["state"], event["device"]["authorizationState"]),
                             ("device.stateChanged", "unauthorized", "unauthorized"))
            ws.close()
        finally:
            f.stop()

    def test_handshake_rules(self):
        f = Fixture()
        try:
            token = f.token()
            cases = [
                (dict(token=token, origin=None), 403, "Missing bridge origin"),
                (dict(path="/ws?Token=" + token), 401, "Missing bridge session token"),
                (dict(path="/ws?token=&token=" + token), 101, None),
                (dict(path="/ws?a=b&token=" + token), 101, None),
                (dict(path="/ws", extra_headers=[("Authorization", "Bearer " + token)]), 101, None),
                (dict(path="/ws?token=nope"), 401, "Invalid bridge session token"),
            ]
            for kwargs, status, text in cases:
                with self.subTest(kwargs=kwargs):
                    ws = WebSocketClient(**kwargs)
                    self.assertEqual(ws.reply.status, status)
                    if text:
                        self.assertEqual(ws.reply.text(), text)
                    ws.close()
            from bridge import build_request
            r = f.bridge.raw(build_request("GET", "/ws?token=" + token, [("Origin", ALLOWED_ORIGIN)]))
            self.assertEqual((r.status, r.text()), (400, "Missing WebSocket key"))
            # the RFC's sample key, with blanks around it
            r = f.bridge.raw(build_request("GET", "/ws?token=" + token, [
                ("Origin", ALLOWED_ORIGIN), ("Sec-WebSocket-Key", "  dGhlIHNhbXBsZSBub25jZQ==  ")]))
            self.assertEqual(r.status, 101)
            self.assertEqual(r.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")
        finally:
            f.stop()


if __name__ == "__main__":
    unittest.main()
