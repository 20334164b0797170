"""Start-up: the one INFO line, exit codes, the second instance, the log filter, the plain 404."""

import os
import subprocess
import time
import unittest

from bridge import Bridge, LISTEN_LINE, bridge_binary


class StartupTest(unittest.TestCase):
    def test_announces_itself_once_and_serves(self):
        with Bridge() as bridge:
            self.assertEqual(len(bridge.stdout_lines), 1)
            line = bridge.stdout_lines[0]
            self.assertTrue(line.endswith("INFO tolven_bridge::server: " + LISTEN_LINE), line)
            reply = bridge.get("/no-such-path", [("Origin", "http://evil.example")], host="evil:1")
            self.assertEqual(reply.status, 404)
            self.assertEqual(reply.body, b"")
            self.assertNotIn("access-control-allow-origin", reply.header_names())
            # nothing else is written while serving
            self.assertIsNone(bridge.read_stdout_line(timeout=0.5))

    def test_other_first_arguments_run_the_server(self):
        for args in (["--Discover-TVs"], [" --discover-tvs"], ["--discover-tvs=1"], ["x", "--discover-tvs"]):
            with self.subTest(args=args):
                with Bridge(args=args) as bridge:
                    self.assertEqual(bridge.get("/nothing").status, 404)

    def test_second_instance_exits_with_error_line(self):
        with Bridge() as first:
            second = subprocess.run([first.binary], env={"NO_COLOR": "1"}, capture_output=True, timeout=30)
            self.assertEqual(second.returncode, 1)
            self.assertEqual(second.stdout, b"")
            err = second.stderr.decode()
            self.assertTrue(err.startswith("Error: "), err)
            self.assertTrue(err.endswith("\n"), err)
            self.assertEqual(err.count("\n"), 1, err)
            self.assertIn("98", err)  # EADDRINUSE
            self.assertIn("AddrInUse", err)
            # the first instance is unaffected
            self.assertEqual(first.get("/nothing").status, 404)

    def test_log_filter_excluding_info_keeps_stdout_empty(self):
        for value in ("warn", "error", "tolven_bridge::server=warn", "off"):
            with self.subTest(filter=value):
                bridge = Bridge(env={"TOLVEN_BRIDGE_LOG": value})
                try:
                    bridge.start(wait_for_line=False)
                    bridge.wait_until_listening()
                    self.assertEqual(bridge.get("/nothing").status, 404)
                    self.assertIsNone(bridge.read_stdout_line(timeout=0.5))
                finally:
                    bridge.stop()

    def test_unparseable_log_filter_is_reported_and_nothing_logged(self):
        bridge = Bridge(env={"TOLVEN_BRIDGE_LOG": "tolven_bridge::server=loud"})
        try:
            bridge.start(wait_for_line=False)
            bridge.wait_until_listening()
            self.assertIsNone(bridge.read_stdout_line(timeout=0.5))
            bridge.proc.kill()
            bridge.proc.wait()
            err = bridge.proc.stderr.read().decode()
            self.assertIn("TOLVEN_BRIDGE_LOG", err)
        finally:
            bridge.stop()

    def test_colour_unless_no_color(self):
        bridge = Bridge(env={"NO_COLOR": ""})
        try:
            bridge.start()
            self.assertIn("\x1b[", bridge.stdout_lines[0])
        finally:
            bridge.stop()
        with Bridge(env={"NO_COLOR": "1"}) as plain:
            self.assertNotIn("\x1b[", plain.stdout_lines[0])


if __name__ == "__main__":
    unittest.main()
