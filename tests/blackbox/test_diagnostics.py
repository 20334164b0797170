"""Firmware and the three startup diagnostics of the selected remote through the fake adb: exact command
lines, replies and headers, the 2 MiB output limit, failures, the relaunch error words and the time
limits with the hung child and its grandchild gone afterwards.

DiagnosticsBase is shared with test_bugreport.py: a bridge whose system temporary directory (TMPDIR) is
owned by the test and must hold no report directory once a test is over."""

import base64
import json
import os
import shutil
import signal
import tempfile
import time
import unittest

from bridge import ALLOWED_ORIGIN, Bridge
from fakeadb import remote

SERIAL = "VX24D1"
DEVICE_ID = "vx24-usb-" + SERIAL
REPORT_PREFIX = "tolven-vx24-report-"
MIB2 = 2 * 1024 * 1024

# Written out here on its own, word for word, so that any drift in the bridge's text shows.
CONTEXT_SCRIPT = "; ".join([
    'echo "=== Firmware ==="',
    "getprop ro.build.display.id",
    "getprop ro.build.version.release",
    'echo "=== Launcher package ==="',
    'dumpsys package com.tolven.remote | grep -E "versionCode=|versionName=|codePath=|lastUpdateTime=|primaryCpuAbi="',
    'echo "=== Launcher activity ==="',
    'dumpsys activity activities | grep -A 35 "packageName=com.tolven.remote" | head -n 100',
    'echo "=== Native crash DropBox (system app) ==="',
    "dumpsys dropbox --print system_app_native_crash | tail -n 300",
    'echo "=== Native crash DropBox (user app) ==="',
    "dumpsys dropbox --print data_app_native_crash | tail -n 300",
    'echo "=== Launcher process exit history ==="',
    "dumpsys activity exit-info com.tolven.remote | head -n 120",
    'echo "=== System tombstone DropBox ==="',
    "dumpsys dropbox --print SYSTEM_TOMBSTONE | tail -n 300",
    'echo "=== Tombstone availability ==="',
    "ls -lt /data/tombstones 2>&1 | head -n 30",
    'echo "=== Readable recent tombstones ==="',
    'for f in $(ls -t /data/tombstones/tombstone_[0-9][0-9] 2>/dev/null | head -n 3); do echo "=== $f ==="; '
    'head -n 300 "$f" 2>&1; done',
])
RELAUNCH = "am force-stop com.tolven.remote && am start -W -n com.tolven.remote/.views.SplashActivity"
LOGS_WORDS = ["logcat", "-b", "all", "-d", "-t", "1200", "-v", "threadtime"]

STARTUP_ROUTES = {
    "logs": ("GET", f"/devices/{DEVICE_ID}/startup/logs", LOGS_WORDS),
    "context": ("GET", f"/devices/{DEVICE_ID}/startup/context", [CONTEXT_SCRIPT]),
    "relaunch": ("POST", f"/devices/{DEVICE_ID}/startup/relaunch", [RELAUNCH]),
}
FIRMWARE = f"/devices/{DEVICE_ID}/firmware"
BUGREPORT = f"/devices/{DEVICE_ID}/bugreport"
FIRMWARE_FAILED = "Could not read VX24 firmware. Reconnect and try again."


def process_ended(pid, timeout=10.0):
    """Gone, or a zombie waiting for init."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except (FileNotFoundError, IndexError):
            return True
        time.sleep(0.05)
    return False


class DiagnosticsBase(unittest.TestCase):
    """A bridge with one VX24 remote on the fake adb, its TMPDIR in a directory of the test's own."""

    def setUp(self):
        self.systemp = tempfile.mkdtemp(prefix="tolven-diag-tmp-")
        props = {"ro.build.display.id": "VX24.3.1.0042", "ro.build.version.release": "12"}
        self.bridge = Bridge(env={"TMPDIR": self.systemp}, scenario={"devices": [remote(SERIAL, props=props)]})
        self.fake = self.bridge.fake
        self.bridge.start()
        self.headers = self.bridge.auth_headers(self.bridge.handshake())

    def tearDown(self):
        try:
            self.fake.kill_strays()
            self.bridge.stop()
            self.assertEqual(self.report_dirs(), [], "a report directory was left behind")
        finally:
            shutil.rmtree(self.systemp, ignore_errors=True)

    # -- helpers ---------------------------------------------------------------------------------

    def report_dirs(self):
        return sorted(n for n in os.listdir(self.systemp) if n.startswith(REPORT_PREFIX))

    def connect(self):
        reply = self.bridge.post_json(f"/devices/{DEVICE_ID}/connect", {"id": DEVICE_ID, "serial": SERIAL},
                                      self.headers)
        self.assertEqual(reply.status, 200, reply)
        self.fake.clear_calls()

    def adb_calls(self):
        """The calls other than the target guard's device listing."""
        return [c for c in self.fake.calls() if c["argv"] != ["devices", "-l"]]

    def startup(self, kind, **kw):
        method, path, _ = STARTUP_ROUTES[kind]
        return self.bridge.request(method, path, self.headers, **kw)

    def assert_failure(self, reply, message):
        self.assertEqual(reply.status, 502, reply)
        self.assertEqual(reply.header("content-type"), "application/json")
        self.assertIsNone(reply.header("cache-control"))
        self.assertEqual(reply.text(), json.dumps({"message": message}, separators=(",", ":"), ensure_ascii=False))

    def assert_text(self, reply, status, text):
        self.assertEqual(reply.status, status, reply)
        self.assertEqual(reply.header("content-type"), "text/plain; charset=utf-8")
        self.assertIsNone(reply.header("cache-control"))
        self.assertEqual(reply.text(), text)

    def assert_output(self, reply, output):
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.header("content-type"), "application/json")
        self.assertEqual(reply.header("cache-control"), "no-store")
        self.assertEqual(reply.json(), {"output": output})


class CommandLineTest(DiagnosticsBase):
    def test_each_diagnostic_runs_its_exact_arguments(self):
        self.connect()
        firmware = self.bridge.get(FIRMWARE, self.headers)
        self.assertEqual(firmware.status, 200, firmware)
        self.assertEqual(firmware.header("content-type"), "application/json")
        self.assertIsNone(firmware.header("cache-control"))
        self.assertEqual(firmware.text(), '{"build":"VX24.3.1.0042"}')
        for kind in ("logs", "context", "relaunch"):
            self.assertEqual(self.startup(kind).status, 200, kind)

        calls = self.adb_calls()
        self.assertEqual([c["argv"] for c in calls], [
            ["-s", SERIAL, "shell", "getprop", "ro.build.display.id"],
            ["-s", SERIAL, "shell"] + LOGS_WORDS,
            ["-s", SERIAL, "shell", CONTEXT_SCRIPT],
            ["-s", SERIAL, "shell", RELAUNCH],
        ])
        for call in calls:
            self.assertEqual(call["fds"], [0, 1, 2])
            self.assertNotIn("PATH", call["env"])

    def test_context_script_reaches_the_shell_as_script(self):
        # The fake answers a script with its echo headings: all nine arrive, in order.
        self.connect()
        reply = self.startup("context")
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.json()["output"].splitlines(), [
            "=== Firmware ===", "=== Launcher package ===", "=== Launcher activity ===",
            "=== Native crash DropBox (system app) ===", "=== Native crash DropBox (user app) ===",
            "=== Launcher process exit history ===", "=== System tombstone DropBox ===",
            "=== Tombstone availability ===", "=== Readable recent tombstones ==="])

    def test_guards_come_first_and_run_no_adb(self):
        routes = [("GET", FIRMWARE), ("POST", BUGREPORT)] + [(m, p) for m, p, _ in STARTUP_ROUTES.values()]
        self.fake.clear_calls()
        for method, path in routes:
            self.assert_text(self.bridge.request(method, path, self.headers), 409, "No VX24 session is selected")
        self.connect()
        for method, path in routes:
            self.assert_text(self.bridge.request(method, path, [("Origin", ALLOWED_ORIGIN)]), 401,
                             "Missing bridge session token")
            other = path.replace(DEVICE_ID, "vx24-usb-OTHER")
            self.assert_text(self.bridge.request(method, other, self.headers), 409,
                             "Package target does not match selected VX24 session")
        self.assertEqual(self.adb_calls(), [])

    def test_unreadable_manifest_fails_the_target_guard(self):
        self.connect()
        self.fake.write_manifest("{not json")
        for kind in ("logs", "relaunch"):
            self.assert_text(self.startup(kind), 409, "Selected VX24 is not ready over USB")
        self.assert_text(self.bridge.get(FIRMWARE, self.headers), 409, "Selected VX24 is not ready over USB")
        self.assertEqual(self.adb_calls(), [])


class StartupOutputTest(DiagnosticsBase):
    def setUp(self):
        super().setUp()
        self.connect()

    def rule(self, kind, **answer):
        words = STARTUP_ROUTES[kind][2]
        self.fake.add_rule(dict({"argv": ["-s", SERIAL, "shell"] + words}, **answer))

    def test_stdout_then_stderr_untrimmed(self):
        self.rule("logs", stdout=" abc", stderr="def\n")
        self.assert_output(self.startup("logs"), " abcdef\n")

    def test_invalid_utf8_replaced(self):
        self.rule("context", stdout="a", stdout_b64=base64.b64encode(b"\xff\xc3").decode())
        self.assert_output(self.startup("context"), "a\ufffd\ufffd")

    def test_output_at_and_past_the_limit(self):
        self.rule("logs", stdout_bytes=MIB2 - 1, stderr="y", times=1)
        reply = self.startup("logs")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.json()["output"], "x" * (MIB2 - 1) + "y")
        self.rule("logs", stdout_bytes=MIB2, stderr="y", times=1)
        self.assert_failure(self.startup("logs"), "Startup diagnostic output exceeded its size limit")
        # Three bytes for each invalid one: 2 MiB - 1 raw bytes make a text past the limit.
        self.rule("logs", stdout_bytes=MIB2 - 2, stdout_b64=base64.b64encode(b"\xff").decode(), times=1)
        self.assert_failure(self.startup("logs"), "Startup diagnostic output exceeded its size limit")

    def test_non_zero_exit_answers_the_trimmed_output(self):
        self.rule("context", stdout=" out \n", stderr="permission denied\n", exit=1, times=1)
        self.assert_failure(self.startup("context"), "out \npermission denied")
        self.rule("logs", exit=3, times=1)
        self.assert_failure(self.startup("logs"), "")
        # The limit is for success replies only.
        self.rule("logs", stdout_bytes=MIB2 + 10, exit=1, times=1)
        self.assert_failure(self.startup("logs"), "x" * (MIB2 + 10))

    def test_relaunch_error_words(self):
        cases = [
            ("Starting: Intent\nError: Activity class does not exist.\n", "", False),
            ("", "java.lang.SecurityException: denied\n", False),
            ("Permission Denial: starting Intent { }\n", "", False),
            ("Starting: Intent\nerror: lower case only\nStatus: ok\n", "", True),
            ("Status: ok\nLaunchState: COLD\n", "", True),
        ]
        for stdout, stderr, ok in cases:
            with self.subTest(stdout=stdout, stderr=stderr):
                self.rule("relaunch", stdout=stdout, stderr=stderr, times=1)
                reply = self.startup("relaunch")
                if ok:
                    self.assert_output(reply, stdout + stderr)
                else:
                    self.assert_failure(reply, (stdout + stderr).strip())

    def test_error_words_do_not_fail_logs_or_context(self):
        text = "E AndroidRuntime: Error: boom\nFATAL Exception\nPermission Denial\n"
        self.rule("logs", stdout=text)
        self.rule("context", stdout=text)
        self.assert_output(self.startup("logs"), text)
        self.assert_output(self.startup("context"), text)

    def test_hung_diagnostic_killed_at_twenty_seconds(self):
        self.rule("logs", stdout="partial\n", hang=True, grandchild="group")
        started = time.monotonic()
        reply = self.startup("logs", timeout=60)
        took = time.monotonic() - started
        self.assert_failure(reply, "Startup diagnostic command timed out")
        self.assertGreaterEqual(took, 19.5)
        self.assertLess(took, 30)
        [call] = self.adb_calls()
        self.assertTrue(process_ended(call["pid"]), "the hung adb still runs")
        self.assertTrue(process_ended(call["grandchild"]), "the hung adb's grandchild still runs")
        # The bridge answers on as before.
        self.rule("context", stdout="after")
        self.assert_output(self.startup("context"), "after")


class FirmwareTest(DiagnosticsBase):
    def setUp(self):
        super().setUp()
        self.connect()

    def firmware_rule(self, **answer):
        self.fake.add_rule(dict({"argv": ["-s", SERIAL, "shell", "getprop", "ro.build.display.id"], "times": 1},
                                **answer))

    def test_build_trimmed_and_stderr_ignored(self):
        self.firmware_rule(stdout="  VX24.3.2\r\n", stderr="warning: noise\n")
        reply = self.bridge.get(FIRMWARE, self.headers)
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.json(), {"build": "VX24.3.2"})

    def test_failures_answer_one_fixed_text(self):
        for answer in ({"stdout": "VX24.3.2\n", "stderr": "adb: device offline", "exit": 1},
                       {"stdout": " \n\t\n"},
                       {"stdout": "", "stderr": "VX24.3.2\n"}):
            with self.subTest(answer=answer):
                self.firmware_rule(**answer)
                self.assert_text(self.bridge.get(FIRMWARE, self.headers), 409, FIRMWARE_FAILED)

    def test_hung_firmware_read_killed_at_fifteen_seconds(self):
        self.firmware_rule(stdout="VX24", hang=True, grandchild="group")
        started = time.monotonic()
        reply = self.bridge.get(FIRMWARE, self.headers, timeout=60)
        took = time.monotonic() - started
        self.assert_text(reply, 409, FIRMWARE_FAILED)
        self.assertGreaterEqual(took, 14.5)
        self.assertLess(took, 25)
        [call] = self.adb_calls()
        self.assertTrue(process_ended(call["pid"]))
        self.assertTrue(process_ended(call["grandchild"]))


if __name__ == "__main__":
    unittest.main()
