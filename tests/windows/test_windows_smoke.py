"""What only the Windows build shows, under wine: the executable's imports and subsystem, its version
block and manifest, the release form (stripped, symbols beside it, the same bytes from a second build
folder, the release package), the platform name, the child's command line, environment and handles,
stdout in binary mode, the second instance on Windows sockets, and a timed-out child ended together with
the process it started."""

import hashlib
import json
import os
import re
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile
import zlib

from bridge import Bridge, bridge_binary, bridge_launcher
from fakeadb import remote
from winfakeadb import install_windows_fake_adb
from test_diagnostics import CONTEXT_SCRIPT, FIRMWARE_FAILED
import pe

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
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIN10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # supportedOS of Windows 10 and 11
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(\w+ VERSION (\d+\.\d+\.\d+)", f.read(), re.M).group(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ImageTest(unittest.TestCase):
    def test_imports_only_system_dlls_and_runs_without_console(self):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", bridge_binary()], capture_output=True,
                              text=True, check=True).stdout
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertIn("kernel32.dll", dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)
        self.assertRegex(dump, r"Subsystem\s+00000002\s+\(Windows GUI\)")


class ReleaseImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe = read(bridge_binary())
        cls.image = pe.PeImage(cls.exe)
        cls.resources = cls.image.resources()

    def only_resource(self, kind):
        found = {(name, language): data for (k, name, language), data in self.resources.items() if k == kind}
        self.assertEqual(len(found), 1, found.keys())
        return next(iter(found.items()))

    def test_version_block_names_product_maker_and_version(self):
        version = project_version()
        (name, _), block = self.only_resource(pe.RT_VERSION)
        self.assertEqual(name, 1)
        info = pe.read_version_info(block)
        self.assertEqual((info["file_version"], info["product_version"]), (version + ".0", version + ".0"))
        self.assertEqual(info["translations"], [(0x0409, 1200)])
        strings = info["strings"]["040904B0"]
        self.assertEqual({k: strings.get(k) for k in ("CompanyName", "ProductName", "FileVersion", "ProductVersion",
                                                       "OriginalFilename")},
                         {"CompanyName": "Tolven", "ProductName": "Tolven Bridge", "FileVersion": version,
                          "ProductVersion": version, "OriginalFilename": "tolven-bridge.exe"})
        self.assertTrue(strings.get("FileDescription"), strings)

    def test_manifest_asks_for_windows_10_long_paths_utf8_and_no_elevation(self):
        (name, _), manifest = self.only_resource(pe.RT_MANIFEST)
        self.assertEqual(name, 1)
        root = ET.fromstring(manifest)
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        supported = root.findall("{urn:schemas-microsoft-com:compatibility.v1}compatibility/"
                                 "{urn:schemas-microsoft-com:compatibility.v1}application/"
                                 "{urn:schemas-microsoft-com:compatibility.v1}supportedOS")
        self.assertEqual([e.get("Id") for e in supported], [WIN10])
        settings = root.find(ASM_V3 + "application/" + ASM_V3 + "windowsSettings")
        self.assertEqual(settings.findtext("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware"),
                         "true")
        self.assertEqual(settings.findtext("{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage"),
                         "UTF-8")
        [level] = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                               f"{ASM_V3}requestedExecutionLevel")
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))

    def test_stripped_without_timestamp_for_windows_vista_and_later(self):
        self.assertEqual(self.image.symbol_count, 0)
        self.assertEqual([n for n in self.image.sections if n.startswith(".debug")], [])
        self.assertEqual(self.image.timestamp, 0)
        self.assertGreaterEqual(self.image.subsystem_version, (6, 0))
        self.assertGreaterEqual(self.image.os_version, (6, 0))

    def test_symbols_beside_it_named_by_debuglink(self):
        link = self.image.section_data(".gnu_debuglink")
        name, _, rest = link.partition(b"\0")
        self.assertEqual(name, b"tolven-bridge.exe.debug")
        crc = int.from_bytes(link[(len(name) + 4) & ~3:][:4], "little")
        debug = read(bridge_binary() + ".debug")
        self.assertEqual(crc, zlib.crc32(debug))
        symbols = pe.PeImage(debug)
        self.assertGreater(symbols.symbol_count, 1000)
        self.assertIn(".debug_line", symbols.sections)

    def test_no_build_machine_path_inside(self):
        build = os.path.dirname(os.path.dirname(os.path.abspath(bridge_binary())))
        for path in {ROOT, build, os.path.realpath(build), "/usr/include"}:
            for data in (self.exe, read(bridge_binary() + ".debug")):
                self.assertNotIn(path.encode(), data)

    def test_release_package_holds_the_release_layout(self):
        version = project_version()
        name = f"tolven-bridge-{version}-windows-x86_64"
        with zipfile.ZipFile(os.path.join(os.path.dirname(bridge_binary()), name + ".zip")) as package:
            self.assertEqual(sorted(package.namelist()),
                             [f"{name}/platform-tools/", f"{name}/platform-tools/manifest.json",
                              f"{name}/platform-tools/platform-tools/", f"{name}/tolven-bridge.exe"])
            self.assertEqual(package.read(f"{name}/tolven-bridge.exe"), self.exe)
            manifest = json.loads(package.read(f"{name}/platform-tools/manifest.json"))
        self.assertEqual(manifest, {"adbRelativePath": "platform-tools/adb.exe"})


class SecondBuildTest(unittest.TestCase):
    def test_second_build_folder_gives_the_same_bytes(self):
        second = os.environ["TOLVEN_BRIDGE_SECOND_BIN"]
        self.assertNotEqual(os.path.realpath(second), os.path.realpath(bridge_binary()))
        folder = os.path.dirname(os.path.dirname(second))
        status = os.path.join(folder, "build.status")
        deadline = time.monotonic() + 480
        while not os.path.exists(status) and time.monotonic() < deadline:
            time.sleep(1)
        with open(status, encoding="ascii") as f, open(os.path.join(folder, "build.log"), encoding="utf-8") as log:
            self.assertEqual(f.read().strip(), "0", log.read()[-4000:])
        for suffix in ("", ".debug"):
            self.assertEqual(hashlib.sha256(read(second + suffix)).hexdigest(),
                             hashlib.sha256(read(bridge_binary() + suffix)).hexdigest(), suffix)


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


if __name__ == "__main__":
    unittest.main()
