#!/usr/bin/python3
"""Runs the smoke subset of the black-box tests against tolven-bridge.exe under wine, inside the network
namespace that run-smoke made for it. One fresh wine prefix and one wine server serve the whole run: the
server creates the sockets of every Windows program it serves, so it must live in this namespace.

Arguments: test names to run instead of the smoke subset. Environment: TOLVEN_BRIDGE_BIN (the .exe),
TOLVEN_BRIDGE_SECOND_BIN (the same .exe built in another folder, finished when
build.status two folders up holds its exit code), TOLVEN_WINDOWS_FAKE_ADB (the fake
adb.exe), TOLVEN_WINE64.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "blackbox")]

# The native tests that hold for the Windows build as they stand, then the Windows-only ones.
SMOKE = [
    "test_startup.StartupTest.test_announces_itself_once_and_serves",
    "test_startup.StartupTest.test_other_first_arguments_run_the_server",
    "test_startup.StartupTest.test_log_filter_excluding_info_keeps_stdout_empty",
    "test_startup.StartupTest.test_unparseable_log_filter_is_reported_and_nothing_logged",
    "test_startup.StartupTest.test_colour_unless_no_color",
    "test_guard_cors",
    "test_session_api.HealthTest.test_health_without_adb",
    "test_session_api.HandshakeTest",
    "test_session_api.DevicesTest.test_device_list_connect_disconnect",
    "test_session_api.EventStreamTest.test_device_and_session_events",
    "test_packages.PackagesTest.test_list_of_a_mixed_remote",
    "test_mdns_sender",
    "test_windows_smoke",
    "test_windows_release",  # last: its final test waits for the second build
]


def main():
    wine64 = os.environ.get("TOLVEN_WINE64", "/usr/lib/wine/wine64")
    wineserver = os.path.join(os.path.dirname(wine64), "wineserver")
    prefix = tempfile.mkdtemp(prefix="tolven-wine-")
    wine_env = {"WINEPREFIX": prefix, "WINEDEBUG": "-all"}
    env = dict(os.environ, **wine_env)
    try:
        # A persistent server for the whole run, then the prefix itself (a few seconds, once).
        subprocess.run([wineserver, "-p"], env=env, check=True)
        subprocess.run([wine64, "wineboot", "--init"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        os.environ.update(wine_env)
        os.environ["TOLVEN_BRIDGE_LAUNCHER"] = " ".join(
            ["/usr/bin/env"] + [f"{k}={v}" for k, v in wine_env.items()] + [wine64])

        import fakeadb
        import winfakeadb
        fakeadb.install_fake_adb = winfakeadb.install_windows_fake_adb  # before the test modules import it

        suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:] or SMOKE)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        failed = len(result.failures) + len(result.errors)
        print(f"{result.testsRun - failed} passed, {failed} failed")
        return 0 if result.wasSuccessful() else 1
    finally:
        subprocess.run([wineserver, "-k"], env=env)
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
