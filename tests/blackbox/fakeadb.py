"""Lays out a platform-tools directory with the fake adb and lets a test steer it and read its calls.

    fake = install_fake_adb(install_dir, {"devices": [remote("VX1")]})
    ...
    fake.set_scenario(...)      # or fake.update(devices=[])
    fake.calls()                # [{"argv": [...], "env": {...}, "fds": [...], ...}, ...]
"""

import json
import os
import shutil
import signal
import stat

FAKE_ADB_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_adb", "adb")
DEFAULT_ADB_RELATIVE_PATH = "platform-tools/adb"


def remote(serial, state="device", **fields):
    """One attached VX24 remote as the scenario describes it."""
    device = {"serial": serial, "state": state, "usb": "1-1", "product": "vx24_eu",
              "model": "VX24_Remote", "device": "vx24", "transport_id": 3}
    device.update(fields)
    return device


class FakeAdb:
    def __init__(self, platform_tools_dir, adb_path):
        self.platform_tools_dir = platform_tools_dir
        self.adb_path = adb_path
        self.manifest_path = os.path.join(platform_tools_dir, "manifest.json")
        here = os.path.dirname(adb_path)
        self.scenario_path = os.path.join(here, "scenario.json")
        self.log_path = os.path.join(here, "calls.jsonl")

    def scenario(self):
        with open(self.scenario_path, encoding="utf-8") as f:
            return json.load(f)

    def set_scenario(self, scenario):
        tmp = self.scenario_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(scenario, f, indent=1)
        os.replace(tmp, self.scenario_path)

    def update(self, **keys):
        scenario = self.scenario()
        scenario.update(keys)
        self.set_scenario(scenario)

    def add_rule(self, rule):
        scenario = self.scenario()
        scenario.setdefault("rules", []).append(rule)
        self.set_scenario(scenario)

    def calls(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def argvs(self):
        return [c["argv"] for c in self.calls()]

    def clear_calls(self):
        try:
            os.remove(self.log_path)
        except FileNotFoundError:
            pass

    def kill_strays(self):
        """Ends the grandchildren that rules with "grandchild" left behind."""
        for call in self.calls():
            pid = call.get("grandchild")
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def write_manifest(self, content):
        """content: a JSON-able value, or a str written as it stands."""
        with open(self.manifest_path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))


def install_fake_adb(install_dir, scenario=None, adb_relative_path=DEFAULT_ADB_RELATIVE_PATH):
    """Creates install_dir/platform-tools with manifest.json, the platform-tools subdirectory and the
    fake adb at adb_relative_path (below install_dir/platform-tools)."""
    platform_tools = os.path.join(install_dir, "platform-tools")
    os.makedirs(os.path.join(platform_tools, "platform-tools"), exist_ok=True)
    adb_path = os.path.join(platform_tools, adb_relative_path)
    os.makedirs(os.path.dirname(adb_path), exist_ok=True)
    shutil.copyfile(FAKE_ADB_SOURCE, adb_path)
    os.chmod(adb_path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    fake = FakeAdb(platform_tools, adb_path)
    fake.write_manifest({"adbRelativePath": adb_relative_path})
    fake.set_scenario(scenario if scenario is not None else {"devices": []})
    return fake
