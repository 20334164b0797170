"""What only the Windows build shows, under wine: the executable's imports and subsystem, the platform
name, the child's command line, environment and handles, stdout in binary mode, the second instance on
Windows sockets, and a timed-out child ended together with the process it started."""

import json
import os
import re
import subprocess
import tempfile
import time
import unittest

from bridge import Bridge, bridge_binary, bridge_launcher
from fakeadb import remote
from winfakeadb import install_windows_fake_adb
from test_diagnostics import CONTEXT_SCRIPT, FIRMWARE_FAILED

SERIAL = "VX24W1"
DEVICE_ID = "vx24-usb-" + SERIAL
VERSION = "Android Debug Bridge version 1.0.41"
# Windows' own DLLs; anything else (the C++ runtime, winpthreads) must be linked in.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "bcrypt.dll",
               "iphlpapi.dll", "user32.dll", "shell32.dll", "ole32.dll", "ntdll.dll"}
# The variables that the bridge hands to adb when it has them.
PASSED = {"HOME", "TMPDIR", "USERPROFILE", "LOCALAPPDATA", "APPDATA", "SystemRoot", "TEMP", "TMP"}
# What wine's loader itself puts into every Windows process's environment.
WINE_OWN = re.compile(r"^(WINE\w*|SystemDrive)$")


class ImageTest(unittest.TestCase):
    def test_imports_only_system_dlls_and_runs_without_console(self):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", bridge_binary()], capture_output=True,
                              text=True, check=True).stdout
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertIn("kernel32.dll", dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)
        self.assertRegex(dump, r"Subsystem\s+00000002\s+\(Windows GUI\)")


class Fixture:
    def __init__(self, **scenario):
        scenario.setdefault("devices", [remote(SERIAL)])
        self.bridge = Bridge(env={"TOLVEN_SMOKE_PRIVATE": "kept out"}, scenario=scenario).start()
        self.fake = self.bridge.fake
        self.headers = self.bridge.auth_headers(self.bridge.handshake())

    def connect(self):
        r = self.bridge.post_json(f"/devices/{DEVICE_ID}/connect", {"id": DEVICE_ID, "serial": SERIAL}, self.headers)
        if r.status != 200:
            raise AssertionError(r)
        self.fake.clear_calls()


class WindowsBridgeTest(unittest.TestCase):
    def setUp(self):
        self.f = None

    def tearDown(self):
        if self.f:
            self.f.bridge.stop()

    def test_health_names_windows_and_the_pinned_adb(self):
        self.f = Fixture(version_output=f"{VERSION}\r\nVersion 35.0.2\r\n")
        body = self.f.bridge.get("/health").json()
        self.assertEqual(body["platform"], "windows")
        self.assertEqual(body["adbVersion"], VERSION)
        self.assertEqual(body["adbRuntime"], {"pinned": True, "adbAvailable": True, "adbVersion": VERSION,
                                              "reason": None})
        [call] = [c for c in self.f.fake.calls() if c["argv"] == ["version"]][:1]
        # Started by its path, with only the named variables of the bridge's environment.
        self.assertTrue(call["cmdline"].endswith("adb.exe version"), call["cmdline"])
        names = {n for n in call["env"] if not WINE_OWN.match(n)}
        self.assertLessEqual(names, PASSED)
        self.assertIn("SystemRoot", names)
        self.assertNotIn("PATH", call["env"])
        self.assertNotIn("TOLVEN_SMOKE_PRIVATE", call["env"])
        # No console of its own, both output streams on pipes.
        self.assertEqual((call["console"], call["stdout_pipe"], call["stderr_pipe"]), (False, True, True))

    def test_only_an_exe_is_started(self):
        # A batch file would be handed to cmd.exe, whose parsing no quoting makes safe: never started.
        bridge = Bridge()
        fake = install_windows_fake_adb(bridge.install_dir, {"devices": []}, adb_relative_path="platform-tools/adb.cmd")
        bridge.start()
        try:
            body = bridge.get("/health").json()
            self.assertFalse(body["adbAvailable"])
            self.assertTrue(body["reason"].startswith("Failed to run pinned adb: "), body["reason"])
            self.assertEqual(fake.calls(), [])
        finally:
            bridge.stop()

    def test_log_line_leaves_in_binary_mode(self):
        self.f = Fixture()
        line = self.f.bridge.stdout_lines[0]
        self.assertFalse(line.endswith("\r"), repr(line))
        self.assertTrue(line.endswith("INFO tolven_bridge::server: Tolven Bridge listening on http://127.0.0.1:38950"))

    def test_second_instance_exits_with_error_line(self):
        self.f = Fixture()
        # A negative code is wine's own Linux process dying by a signal (seen under heavy load), not an exit
        # of the bridge: a Windows program's exit or crash reaches us as a non-negative code. Lines of wine's
        # own client library on stderr are the same under heavy load: its threads still talk to the wine
        # server while the exiting process has closed the connection.
        # Such a launch is tried again, at most twice.
        for _ in range(3):
            second = subprocess.run(bridge_launcher() + [self.f.bridge.binary],
                                    env={"NO_COLOR": "1", "PATH": "/usr/bin:/bin"}, capture_output=True, timeout=60)
            if second.returncode >= 0 and b"wine client error:" not in second.stderr:
                break
        self.assertEqual(second.returncode, 1, second)
        self.assertEqual(second.stdout, b"")
        err = second.stderr.decode()
        self.assertTrue(err.startswith("Error: Os { code: 10048, kind: AddrInUse, message: \""), err)  # WSAEADDRINUSE
        self.assertTrue(err.endswith(" }\n"), err)
        self.assertEqual(err.count("\n"), 1, err)
        # the first one serves on
        self.assertEqual(self.f.bridge.get("/health").status, 200)

    def test_script_argument_arrives_as_one_argument(self):
        argv = ["-s", SERIAL, "shell", CONTEXT_SCRIPT]
        self.f = Fixture(rules=[{"argv": argv, "stdout": "=== Firmware ===\n"}])
        self.f.connect()
        r = self.f.bridge.get(f"/devices/{DEVICE_ID}/startup/context", self.f.headers)
        self.assertEqual(r.status, 200, r)
        self.assertEqual(json.loads(r.text()), {"output": "=== Firmware ===\n"})
        [call] = [c for c in self.f.fake.calls() if c["argv"][:3] == argv[:3]]
        self.assertEqual(call["argv"], argv)
        # The script's quotes went over escaped, inside one quoted word.
        self.assertIn(' "echo \\"=== Firmware ===\\"; getprop', call["cmdline"])

    def test_timed_out_child_is_ended_with_what_it_started(self):
        argv = ["-s", SERIAL, "shell", "getprop", "ro.build.display.id"]
        self.f = Fixture(rules=[{"argv": argv, "stdout": "VX24", "hang": True}])
        self.f.connect()
        started = time.monotonic()
        r = self.f.bridge.get(f"/devices/{DEVICE_ID}/firmware", self.f.headers, timeout=60)
        took = time.monotonic() - started
        self.assertEqual((r.status, r.text()), (409, FIRMWARE_FAILED))
        self.assertGreaterEqual(took, 14.5)
        self.assertLess(took, 25)
        beats = os.path.join(os.path.dirname(self.f.fake.adb_path), "heartbeat.txt")
        self.assertTrue(os.path.exists(beats), "the grandchild never started")
        time.sleep(1.0)
        size = os.path.getsize(beats)
        time.sleep(1.0)
        self.assertEqual(os.path.getsize(beats), size, "the grandchild outlived the time limit")


class ManifestPathTest(unittest.TestCase):
    """The manifest's adb path joined to the pinned directory by Windows' rule, with the bridge installed on
    drive C: a path with a drive or a root replaces the directory whole, so it is never inside it."""

    def test_paths_with_a_drive_or_a_root_are_refused(self):
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        bridge = Bridge(install_dir=tempfile.mkdtemp(prefix="tolven-install-", dir=drive_c))
        outside = "ADB path is outside the pinned Platform-Tools directory"
        rows = [
            ("platform-tools\\adb.exe", None),
            ("C:platform-tools\\adb.exe", outside),
            ("c:platform-tools\\adb.exe", outside),
            ("D:platform-tools\\adb.exe", outside),
            ("\\platform-tools\\adb.exe", outside),
            ("C:\\platform-tools\\adb.exe", "Pinned adb path must be relative to bridge/platform-tools"),
        ]
        bridge.start()
        try:
            for relative, reason in rows:
                with self.subTest(relative=relative):
                    bridge.fake.write_manifest({"adbRelativePath": relative})
                    status = bridge.get("/health").json()["adbRuntime"]
                    self.assertEqual((status["adbAvailable"], status["reason"]), (reason is None, reason))
        finally:
            bridge.stop()


if __name__ == "__main__":
    unittest.main()
