"""The Windows executable as it is shipped: its version block and manifest, read from the file itself;
stripped, without a time stamp, with its symbols beside it and no build folder inside; the release
package; and the same bytes from a second build in another folder (run last: it waits for that build)."""

import hashlib
import json
import os
import re
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile
import zlib

import pe
from bridge import bridge_binary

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
        self.assertTrue(os.path.exists(status), "the second build did not finish")
        with open(status, encoding="ascii") as f, open(os.path.join(folder, "build.log"), encoding="utf-8") as log:
            self.assertEqual(f.read().strip(), "0", log.read()[-4000:])
        for suffix in ("", ".debug"):
            self.assertEqual(hashlib.sha256(read(second + suffix)).hexdigest(),
                             hashlib.sha256(read(bridge_binary() + suffix)).hexdigest(), suffix)


if __name__ == "__main__":
    unittest.main()
