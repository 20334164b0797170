"""Apps on the selected remote through the fake adb: the listing, uninstall, factory restore, refusals.

Every shell word reaches the fake as one single-quoted word; the fake splits the command line the way
the remote's shell does, so a word that arrived unquoted would show up split or expanded in its log.
"""

import json
import re
import unittest

from bridge import Bridge
from fakeadb import install_fake_adb, remote

SERIAL = "VX1"
DEVICE_ID = "vx24-usb-" + SERIAL
MAIN = "com.tolven.remote"
ODD_NAME = "com.odd'name$(id)"
LIST = ["'pm'", "'list'", "'packages'", "'-f'", "'--show-versioncode'"]
HIDDEN_DUMP = (
    "Packages:\n  Package [com.tolven.remote] (a1):\n    versionCode=300 minSdk=28 targetSdk=33\n"
    "    versionName=3.0.0\n    flags=[ SYSTEM HAS_CODE UPDATED_SYSTEM_APP ]\n\n"
    "Hidden system packages:\n  Package [com.tolven.remote] (b2):\n    versionCode=100 minSdk=28\n"
    "    versionName=1.0.0\n    flags=[ SYSTEM HAS_CODE ]\n"
)


def q(word):
    """A word as the bridge must hand it to adb: single-quoted, each ' written as '\\''."""
    return "'" + word.replace("'", "'\\''") + "'"


def shell(*words):
    return ["-s", SERIAL, "shell"] + [q(w) for w in words]


def mixed_packages():
    return [
        {"name": "com.example.app", "path": "/data/app/~~a1b2==/com.example.app-x==/base.apk", "versionCode": "42"},
        {"name": "com.android.settings", "path": "/system/app/Settings/Settings.apk", "versionCode": "33",
         "versionName": "13", "flags": ["SYSTEM"]},
        {"name": MAIN, "path": "/system/priv-app/TolvenRemote/TolvenRemote.apk", "versionCode": "300",
         "versionName": "3.0.0", "flags": ["SYSTEM", "UPDATED_SYSTEM_APP"], "factoryVersionCode": "100",
         "factoryVersionName": "1.0.0"},
        {"name": "com.sorvik.tv", "path": "/data/app/~~q==/com.sorvik.tv-1/base.apk", "versionCode": "5",
         "versionName": "5.1"},
        {"name": "com.example.app.pro", "path": "/data/app/~~p==/com.example.app.pro-1/base.apk", "versionCode": "7"},
        {"name": "com.vendor.tuner", "path": "/vendor/app/Tuner/Tuner.apk", "versionName": "2.0", "flags": ["SYSTEM"]},
        {"name": ODD_NAME, "path": "/system/app/Odd/Odd.apk", "versionName": "9"},
    ]


class PackagesTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge()
        self.fake = install_fake_adb(self.bridge.install_dir,
                                     {"devices": [remote(SERIAL, packages=mixed_packages())]})
        self.bridge.start()
        self.token = self.bridge.handshake()
        self.headers = self.bridge.auth_headers(self.token)

    def tearDown(self):
        self.bridge.stop()

    # -- helpers ---------------------------------------------------------------------------------

    def connect(self):
        reply = self.bridge.post_json(f"/devices/{DEVICE_ID}/connect", {"id": DEVICE_ID, "serial": SERIAL},
                                      self.headers)
        self.assertEqual(reply.status, 200, reply)
        self.fake.clear_calls()

    def shell_calls(self):
        return [argv for argv in self.fake.argvs() if argv != ["devices", "-l"]]

    def action(self, package, action):
        return self.bridge.post(f"/devices/{DEVICE_ID}/packages/{package}/{action}", self.headers)

    def assert_text(self, reply, status, text):
        self.assertEqual(reply.status, status, reply)
        self.assertEqual(reply.header("content-type"), "text/plain; charset=utf-8")
        self.assertEqual(reply.text(), text)

    def assert_json(self, reply):
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.header("content-type"), "application/json")
        return json.loads(reply.text())

    # -- the listing -----------------------------------------------------------------------------

    def test_nothing_selected_runs_no_adb(self):
        self.fake.clear_calls()
        self.assert_text(self.bridge.get(f"/devices/{DEVICE_ID}/packages", self.headers), 409,
                         "No VX24 session is selected")
        self.assert_text(self.action("com.example.app", "uninstall"), 409, "No VX24 session is selected")
        self.assertEqual(self.shell_calls(), [])

    def test_session_checked_before_target(self):
        self.connect()
        reply = self.bridge.get(f"/devices/{DEVICE_ID}/packages", [("Origin", "http://127.0.0.1:8081")])
        self.assertEqual(reply.status, 401, reply)
        self.assertEqual(self.shell_calls(), [])

    def test_list_of_a_mixed_remote(self):
        self.connect()
        self.fake.add_rule({"shell": ["dumpsys", "package", MAIN], "stdout": HIDDEN_DUMP})
        reply = self.bridge.get(f"/devices/{DEVICE_ID}/packages", self.headers)
        body = self.assert_json(reply)
        self.assertEqual(list(json.loads(reply.text(), object_pairs_hook=lambda kv: [k for k, _ in kv])),
                         ["deviceId", "packages", "updatedAt"])
        self.assertEqual(body["deviceId"], DEVICE_ID)
        self.assertRegex(body["updatedAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

        # one listing, then one dump per brand or system-partition entry, in listing order
        self.assertEqual(self.shell_calls(), [
            ["-s", SERIAL, "shell"] + LIST,
            shell("dumpsys", "package", "com.android.settings"),
            shell("dumpsys", "package", MAIN),
            shell("dumpsys", "package", "com.sorvik.tv"),
            shell("dumpsys", "package", "com.vendor.tuner"),
            ["-s", SERIAL, "shell", "'dumpsys'", "'package'", "'com.odd'\\''name$(id)'"],
        ])

        names = [p["packageName"] for p in body["packages"]]
        self.assertEqual(names, [MAIN, "com.sorvik.tv", "com.example.app", "com.example.app.pro",
                                 "com.android.settings", ODD_NAME, "com.vendor.tuner"])
        by_name = {p["packageName"]: p for p in body["packages"]}
        self.assertEqual(by_name[MAIN], {
            "packageName": MAIN, "label": "Sorvik system app", "versionName": "3.0.0", "versionCode": "300",
            "sourceDir": "/system/priv-app/TolvenRemote/TolvenRemote.apk", "system": True,
            "updatedSystemApp": True, "sorvikCandidate": True, "actionable": True,
            "category": "sorvik-system-app", "recommendedAction": "restore-factory"})
        self.assertEqual(by_name["com.example.app"], {
            "packageName": "com.example.app", "label": "Installed app", "versionName": None, "versionCode": "42",
            "sourceDir": "/data/app/~~a1b2==/com.example.app-x==/base.apk", "system": False,
            "updatedSystemApp": False, "sorvikCandidate": False, "actionable": False,
            "category": "installed-app", "recommendedAction": None})
        brand = by_name["com.sorvik.tv"]
        self.assertEqual((brand["label"], brand["category"], brand["versionName"], brand["actionable"]),
                         ("Sorvik app", "sorvik-app", "5.1", False))
        settings = by_name["com.android.settings"]
        self.assertEqual((settings["label"], settings["category"], settings["system"], settings["versionName"]),
                         ("System app", "system-app", True, "13"))
        self.assertEqual(by_name[ODD_NAME]["versionName"], "9")

    def test_failed_dump_keeps_listing_values(self):
        self.connect()
        self.fake.add_rule({"shell": ["dumpsys", "package", "com.vendor.tuner"], "stderr": "boom\n", "exit": 1})
        body = self.assert_json(self.bridge.get(f"/devices/{DEVICE_ID}/packages", self.headers))
        tuner = [p for p in body["packages"] if p["packageName"] == "com.vendor.tuner"][0]
        self.assertEqual((tuner["versionName"], tuner["versionCode"], tuner["system"], tuner["category"]),
                         (None, None, True, "system-app"))

    def test_failed_listing_gives_the_fixed_text(self):
        self.connect()
        self.fake.add_rule({"shell_prefix": ["pm", "list"], "stderr": "cmd: Can't find service: package\n",
                            "exit": 1})
        self.assert_text(self.bridge.get(f"/devices/{DEVICE_ID}/packages", self.headers), 409,
                         "Could not list packages on selected VX24")

    def test_empty_listing(self):
        self.fake.update(devices=[remote(SERIAL, packages=[])])
        self.connect()
        body = self.assert_json(self.bridge.get(f"/devices/{DEVICE_ID}/packages", self.headers))
        self.assertEqual(body["packages"], [])

    # -- uninstall -------------------------------------------------------------------------------

    def test_uninstall_of_an_installed_app(self):
        self.connect()
        body = self.assert_json(self.action("com.example.app", "uninstall"))
        self.assertEqual(body, {"packageName": "com.example.app", "action": "uninstall", "ok": True,
                                "message": "com.example.app uninstalled from the VX24.", "stdout": "Success",
                                "stderr": None, "package": None})
        self.assertEqual(self.shell_calls(), [
            shell("pm", "list", "packages", "-f", "--show-versioncode", "com.example.app"),
            shell("dumpsys", "package", "com.example.app"),
            shell("pm", "uninstall", "com.example.app"),
        ])
        names = [p["name"] for p in self.fake.scenario()["devices"][0]["packages"]]
        self.assertNotIn("com.example.app", names)
        self.assertIn("com.example.app.pro", names)

    def test_uninstall_reporting_failure_is_a_result(self):
        self.connect()
        self.fake.add_rule({"shell": ["pm", "uninstall", "com.example.app.pro"],
                            "stdout": "Failure [DELETE_FAILED_USER_RESTRICTED]\n"})
        body = self.assert_json(self.action("com.example.app.pro", "uninstall"))
        self.assertEqual(body, {"packageName": "com.example.app.pro", "action": "uninstall", "ok": False,
                                "message": "com.example.app.pro uninstall did not complete",
                                "stdout": "Failure [DELETE_FAILED_USER_RESTRICTED]", "stderr": None,
                                "package": None})
        self.fake.add_rule({"shell": ["pm", "uninstall", "com.example.app"], "stdout": "Success\n",
                            "stderr": "oops\n", "exit": 1})
        body = self.assert_json(self.action("com.example.app", "uninstall"))
        self.assertEqual((body["ok"], body["stdout"], body["stderr"]), (False, "Success", "oops"))

    def test_refused_uninstalls_run_no_uninstall(self):
        self.connect()
        for name in ("com.android.settings", "com.sorvik.tv", MAIN, "com.example.gone", "com.example"):
            with self.subTest(name=name):
                self.fake.clear_calls()
                self.assert_text(self.action(name, "uninstall"), 409, "Could not uninstall this app")
                self.assertEqual(self.shell_calls()[0],
                                 shell("pm", "list", "packages", "-f", "--show-versioncode", name))
                self.assertFalse([c for c in self.shell_calls() if c[3:5] == ["'pm'", "'uninstall'"]])

    def test_injection_attempts_never_reach_the_shell(self):
        self.connect()
        attempts = {
            "com.example.app'%3Breboot%3B'": "com.example.app';reboot;'",
            "com.x%24(reboot)": "com.x$(reboot)",
            "%24(reboot)": "$(reboot)",
            "com.%60id%60.x": "com.`id`.x",
            "com.example%20app": "com.example app",
            "%20com.example.app": " com.example.app",
            "-k": "-k",
            "--user%200%20com.example.app": "--user 0 com.example.app",
            "com.example%00app": "com.example\0app",
            "com.example.app%0Areboot": "com.example.app\nreboot",
            "com.example.app%3Breboot": "com.example.app;reboot",
        }
        for raw, decoded in attempts.items():
            for action, refusal in (("uninstall", "Could not uninstall this app"),
                                    ("restore-factory", "Could not restore factory Sorvik app")):
                with self.subTest(name=raw, action=action):
                    self.fake.clear_calls()
                    self.assert_text(self.action(raw, action), 409, refusal)
                    # the device check is the only adb run; nothing reached the remote's shell
                    self.assertEqual(self.shell_calls(), [])
                    for argv in self.fake.argvs():
                        self.assertFalse(any(decoded in a for a in argv))
        names = [p["name"] for p in self.fake.scenario()["devices"][0]["packages"]]
        self.assertIn("com.example.app", names)

    def test_invalid_utf8_captures(self):
        self.connect()
        self.assert_text(self.bridge.post("/devices/%FF/packages/%FE/uninstall", self.headers), 400,
                         "Invalid URL: Invalid UTF-8 in `id`")
        self.assert_text(self.action("%FF", "restore-factory"), 400, "Invalid URL: Invalid UTF-8 in `package`")
        self.assert_text(self.bridge.post("/devices/%C3/packages/x/uninstall", []), 400,
                         "Invalid URL: Invalid UTF-8 in `id`")
        self.assertEqual(self.shell_calls(), [])

    # -- factory restore -------------------------------------------------------------------------

    def test_restore_of_the_updated_main_app(self):
        self.connect()
        body = self.assert_json(self.action(MAIN, "restore-factory"))
        package = body.pop("package")
        self.assertEqual(body, {
            "packageName": MAIN, "action": "restore-factory", "ok": True,
            "message": "Sorvik update uninstalled. Open Sorvik on the VX24 and install the latest update from the device.",
            "stdout": "Success", "stderr": None})
        self.assertEqual(package, {
            "packageName": MAIN, "label": "Sorvik system app", "versionName": "1.0.0", "versionCode": "100",
            "sourceDir": "/system/priv-app/TolvenRemote/TolvenRemote.apk", "system": True,
            "updatedSystemApp": False, "sorvikCandidate": True, "actionable": False, "category": "sorvik-app",
            "recommendedAction": None})
        self.assertEqual(self.shell_calls(), [
            shell("dumpsys", "package", MAIN),
            shell("pm", "uninstall", MAIN),
            shell("pm", "list", "packages", "-f", "--show-versioncode", MAIN),
            shell("dumpsys", "package", MAIN),
        ])

        # now without an update: refused before any uninstall
        self.fake.clear_calls()
        self.assert_text(self.action(MAIN, "restore-factory"), 409, "Could not restore factory Sorvik app")
        self.assertEqual(self.shell_calls(), [shell("dumpsys", "package", MAIN)])

    def test_restore_reads_the_active_package_only(self):
        # the hidden factory copy holds no update flag, the active one does: the restore goes ahead
        self.connect()
        self.fake.add_rule({"shell": ["dumpsys", "package", MAIN], "stdout": HIDDEN_DUMP, "times": 1})
        body = self.assert_json(self.action(MAIN, "restore-factory"))
        self.assertTrue(body["ok"])
        self.assertEqual(body["package"]["versionName"], "1.0.0")

    def test_restore_with_failed_reread_has_null_package(self):
        self.connect()
        self.fake.add_rule({"shell_prefix": ["pm", "list"], "stderr": "gone\n", "exit": 1})
        body = self.assert_json(self.action(MAIN, "restore-factory"))
        self.assertTrue(body["ok"])
        self.assertIsNone(body["package"])

    def test_restore_of_another_package_runs_nothing(self):
        self.connect()
        for name in ("com.example.app", "com.sorvik.tv", "COM.TOLVEN.REMOTE", "com.tolven.remote.x"):
            with self.subTest(name=name):
                self.fake.clear_calls()
                self.assert_text(self.action(name, "restore-factory"), 409, "Could not restore factory Sorvik app")
                self.assertEqual(self.shell_calls(), [])

    def test_wrong_target(self):
        self.connect()
        reply = self.bridge.get("/devices/vx24-usb-OTHER/packages", self.headers)
        self.assert_text(reply, 409, "Package target does not match selected VX24 session")
        self.assertEqual(self.shell_calls(), [])


if __name__ == "__main__":
    unittest.main()
