"""The bug report download through the fake adb: the ZIP bytes unchanged with their headers, the report
directory under the test's own TMPDIR and its counter, the one-permit gate, the ZIP check, failing and
silent bugreports, and a client that goes away mid-report. After every test no report directory is left
(DiagnosticsBase.tearDown)."""

import io
import os
import socket
import stat
import threading
import time
import unittest
import zipfile

from bridge import ALLOWED_ORIGIN, HOST, PORT, build_request
from test_diagnostics import BUGREPORT, REPORT_PREFIX, SERIAL, DiagnosticsBase

BUSY = "A bug report is already being collected. Please wait."
ZIP_TEXT = "PK\u0003\u0004 slow report"


class BugReportTest(DiagnosticsBase):
    def setUp(self):
        super().setUp()
        self.connect()

    # -- helpers ---------------------------------------------------------------------------------

    def report(self, **kw):
        return self.bridge.post(BUGREPORT, self.headers, **kw)

    def bugreport_rule(self, **answer):
        self.fake.add_rule(dict({"argv_prefix": ["-s", SERIAL, "bugreport"], "times": 1}, **answer))

    def bugreport_calls(self):
        return [c for c in self.adb_calls() if c["argv"][2:3] == ["bugreport"]]

    def wait_for(self, condition, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.02)
        self.fail("condition not met in time")

    def report_file_written(self):
        for name in self.report_dirs():
            path = os.path.join(self.systemp, name, "vx24-startup.zip")
            if os.path.exists(path):
                return path
        return None

    def in_background(self, fn):
        result = {}

        def run():
            try:
                result["reply"] = fn()
            except Exception as error:  # noqa: BLE001 - handed to the test thread
                result["error"] = error

        thread = threading.Thread(target=run)
        thread.start()
        return thread, result

    def assert_zip_reply(self, reply):
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual([(k, v) for k, v in reply.headers if k in ("content-type", "content-disposition",
                                                                     "cache-control")],
                         [("content-type", "application/zip"),
                          ("content-disposition", 'attachment; filename="vx24-startup.zip"'),
                          ("cache-control", "no-store")])

    # -- success ---------------------------------------------------------------------------------

    def test_report_downloaded_from_a_private_directory_of_its_own(self):
        seen = {}

        def look():
            path = self.report_file_written()
            if path:
                info = os.lstat(os.path.dirname(path))
                seen["mode"] = stat.S_IMODE(info.st_mode)
                seen["is_dir"] = stat.S_ISDIR(info.st_mode)
            return path

        self.bugreport_rule(delay=1.0, write_file="PK\u0003\u0004 written by the fake")
        thread, result = self.in_background(self.report)
        self.wait_for(look)
        thread.join(30)
        reply = result["reply"]
        self.assert_zip_reply(reply)
        self.assertEqual(reply.body, b"PK\x03\x04 written by the fake")
        self.assertEqual((seen["is_dir"], seen["mode"]), (True, 0o700))

        [call] = self.bugreport_calls()
        self.assertEqual(call["argv"][:3], ["-s", SERIAL, "bugreport"])
        self.assertEqual(len(call["argv"]), 4)
        report_dir, file_name = os.path.split(call["argv"][3])
        self.assertEqual(file_name, "vx24-startup.zip")
        self.assertEqual(os.path.dirname(report_dir), self.systemp)
        pid = self.bridge.proc.pid
        self.assertRegex(os.path.basename(report_dir), rf"^{REPORT_PREFIX}{pid}-[1-9][0-9]{{18,}}-0$")
        self.assertEqual(call["fds"], [0, 1, 2])
        self.assertEqual(call["env"].get("TMPDIR"), self.systemp)

    def test_real_zip_archive_arrives_intact(self):
        reply = self.report()
        self.assert_zip_reply(reply)
        with zipfile.ZipFile(io.BytesIO(reply.body)) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.read("bugreport-fake.txt"), b"== dumpstate: fake\n")

    def test_binary_bytes_returned_unchanged(self):
        # adb's file is replaced, while adb still runs, by bytes of every value, CR LF and NUL included.
        payload = b"PK\x03\x04" + bytes(range(256)) * 64 + b"\r\n\x00\xff" + os.urandom(4096)
        self.bugreport_rule(delay=1.5, write_file="placeholder")
        thread, result = self.in_background(self.report)
        path = self.wait_for(self.report_file_written)
        with open(path, "wb") as f:
            f.write(payload)
        thread.join(30)
        reply = result["reply"]
        self.assert_zip_reply(reply)
        self.assertEqual(reply.header("content-length"), str(len(payload)))
        self.assertEqual(reply.body, payload)

    def test_counter_names_consecutive_reports(self):
        for _ in range(3):
            self.assertEqual(self.report().status, 200)
        self.bugreport_rule(exit=1, stderr="failed")
        self.assertEqual(self.report().status, 502)
        self.assertEqual(self.report().status, 200)
        counters = [os.path.basename(os.path.dirname(c["argv"][3])).rsplit("-", 1)[1] for c in self.bugreport_calls()]
        self.assertEqual(counters, ["0", "1", "2", "3", "4"])

    # -- the gate --------------------------------------------------------------------------------

    def test_second_report_refused_while_one_runs(self):
        self.bugreport_rule(delay=3.0, write_file=ZIP_TEXT)
        thread, result = self.in_background(self.report)
        self.wait_for(self.bugreport_calls)
        busy = self.report()
        self.assert_text(busy, 409, BUSY)
        # The session guard still comes first.
        self.assert_text(self.bridge.post(BUGREPORT, [("Origin", ALLOWED_ORIGIN)]), 401, "Missing bridge session token")
        self.assertEqual(len(self.bugreport_calls()), 1)
        self.assertEqual(len(self.report_dirs()), 1)
        # Startup diagnostics are not held back by the gate.
        self.assertEqual(self.startup("relaunch").status, 200)
        thread.join(30)
        self.assert_zip_reply(result["reply"])
        self.assert_zip_reply(self.report())

    # -- failures --------------------------------------------------------------------------------

    def test_not_a_zip_archive(self):
        for content in ("PK\u0003", "PK\u0005\u0006 end of central directory", "plain text report", ""):
            with self.subTest(content=content):
                self.bugreport_rule(write_file=content)
                self.assert_failure(self.report(), "VX24 did not return a ZIP bug report")
                self.assertEqual(self.report_dirs(), [])

    def test_silent_success_without_a_file(self):
        self.bugreport_rule(stdout="[100%] done\n")
        self.assert_failure(self.report(), "Could not read the bug report ZIP: No such file or directory")

    def test_failing_bugreport(self):
        self.bugreport_rule(exit=1, stdout="ignored stdout\n", stderr="  adb: device offline\n")
        self.assert_failure(self.report(), "VX24 bug report failed: adb: device offline")
        self.bugreport_rule(exit=1, stdout="ignored stdout\n", write_file="PK\u0003\u0004")
        self.assert_failure(self.report(), "VX24 bug report failed: ")
        self.bugreport_rule(exit=2, stderr_b64="/w==")
        self.assert_failure(self.report(), "VX24 bug report failed: \ufffd")
        # The gate is free again after every failure.
        self.assert_zip_reply(self.report())

    # -- a client that goes away -----------------------------------------------------------------

    def test_client_gone_mid_report(self):
        self.bugreport_rule(delay=3.0, write_file=ZIP_TEXT)
        sock = socket.create_connection((HOST, PORT), timeout=10)
        sock.sendall(build_request("POST", BUGREPORT, self.headers))
        self.wait_for(self.bugreport_calls)
        self.assertEqual(len(self.report_dirs()), 1)
        sock.close()
        # The abandoned report ends by itself: its directory goes and the gate is free for the next one.
        self.wait_for(lambda: not self.report_dirs(), timeout=20)
        reply = self.wait_for(lambda: (lambda r: r if r.status == 200 else None)(self.report()), timeout=20)
        self.assert_zip_reply(reply)
        calls = self.bugreport_calls()
        self.assertEqual(len(calls), 2)
        self.assertTrue(calls[1]["argv"][3].endswith("-1/vx24-startup.zip"), calls[1]["argv"])

    def test_client_gone_kills_a_hanging_report(self):
        # adb would hang until the 600 s limit; the client leaving ends it at once.
        self.bugreport_rule(hang=True)
        sock = socket.create_connection((HOST, PORT), timeout=10)
        sock.sendall(build_request("POST", BUGREPORT, self.headers))
        self.wait_for(self.bugreport_calls)
        self.assertEqual(len(self.report_dirs()), 1)
        hung_pid = self.bugreport_calls()[0]["pid"]
        sock.close()
        self.wait_for(lambda: not self.report_dirs(), timeout=5)
        self.wait_for(lambda: not os.path.exists(f"/proc/{hung_pid}") or
                      open(f"/proc/{hung_pid}/stat").read().split()[2] == "Z", timeout=5)
        self.bugreport_rule(write_file=ZIP_TEXT)
        self.assert_zip_reply(self.wait_for(lambda: (lambda r: r if r.status == 200 else None)(self.report()),
                                            timeout=5))


if __name__ == "__main__":
    unittest.main()
