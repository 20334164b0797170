"""The fake adb for the Windows build: a small Windows program (fake_adb.cpp) that answers from
answers.txt beside it and logs each call to calls.jsonl, in the same place and form as the fake of the
native tests, so that FakeAdb's readers serve both.

A Windows program cannot run the scenario emulation of the native fake, so each scenario is turned into
answers here, by that same emulation, for the calls the bridge makes: version, the device list, each
remote's package listing and package dumps, and every rule that names its exact argv (a rule with
"hang" never exits and leaves a grandchild that beats on heartbeat.txt).

    install_windows_fake_adb(install_dir, scenario)   # replaces fakeadb.install_fake_adb under wine
"""

import copy
import os
import shutil
import stat
import types

import fakeadb

ADB_RELATIVE_PATH = "platform-tools/adb.exe"
LIST_WORDS = ["pm", "list", "packages", "-f", "--show-versioncode"]


def fake_exe():
    path = os.environ.get("TOLVEN_WINDOWS_FAKE_ADB")
    if not path:
        raise RuntimeError("TOLVEN_WINDOWS_FAKE_ADB is not set (run the tests through tests/windows/run-smoke)")
    return path


def _load_emulation():
    # The native fake adb is a script without a .py ending: run its source as a module of its own.
    module = types.ModuleType("tolven_native_fake_adb")
    module.__file__ = fakeadb.FAKE_ADB_SOURCE
    with open(fakeadb.FAKE_ADB_SOURCE, encoding="utf-8") as f:
        exec(compile(f.read(), fakeadb.FAKE_ADB_SOURCE, "exec"), module.__dict__)
    module.save_scenario = lambda scenario: None  # answers are computed ahead, on copies
    return module


_emulation = None


def quote(word):
    """A word as the bridge hands it to the remote's shell: single-quoted, each ' written as '\\''."""
    return "'" + word.replace("'", "'\\''") + "'"


def shell_argv(serial, words):
    return ["-s", serial, "shell"] + [quote(w) for w in words]


def predicted_calls(scenario):
    calls = [["version"], ["devices", "-l"]]
    for device in scenario.get("devices", []):
        calls.append(shell_argv(device["serial"], LIST_WORDS))
        for package in device.get("packages", []):
            calls.append(shell_argv(device["serial"], ["dumpsys", "package", package["name"]]))
    for rule in scenario.get("rules", []):
        if "argv" in rule:
            calls.append(list(rule["argv"]))
    return calls


def answers_text(scenario):
    global _emulation
    if _emulation is None:
        _emulation = _load_emulation()
    blocks = []
    seen = set()
    for argv in predicted_calls(scenario):
        key = "\x1f".join(argv)
        if key in seen:
            continue
        seen.add(key)
        answer = _emulation.answer_for(copy.deepcopy(scenario), argv)
        exit_code = "hang" if (answer.rule or {}).get("hang") else str(answer.exit)
        blocks.append("\n".join([key.encode().hex(), exit_code, answer.stdout.encode().hex(),
                                 answer.stderr.encode().hex()]) + "\n")
    return "".join(blocks)


class WindowsFakeAdb(fakeadb.FakeAdb):
    def __init__(self, platform_tools_dir, adb_path):
        super().__init__(platform_tools_dir, adb_path)
        self.answers_path = os.path.join(os.path.dirname(adb_path), "answers.txt")

    def set_scenario(self, scenario):
        super().set_scenario(scenario)
        tmp = self.answers_path + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write(answers_text(scenario))
        os.replace(tmp, self.answers_path)

    def kill_strays(self):
        pass  # this fake starts no grandchildren


def install_windows_fake_adb(install_dir, scenario=None, adb_relative_path=ADB_RELATIVE_PATH):
    platform_tools = os.path.join(install_dir, "platform-tools")
    os.makedirs(os.path.join(platform_tools, "platform-tools"), exist_ok=True)
    adb_path = os.path.join(platform_tools, adb_relative_path)
    os.makedirs(os.path.dirname(adb_path), exist_ok=True)
    shutil.copyfile(fake_exe(), adb_path)
    os.chmod(adb_path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    fake = WindowsFakeAdb(platform_tools, adb_path)
    fake.write_manifest({"adbRelativePath": adb_relative_path})
    fake.set_scenario(scenario if scenario is not None else {"devices": []})
    return fake
