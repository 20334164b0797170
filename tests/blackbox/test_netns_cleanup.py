"""The test networks clean up after themselves: a set-up that fails after `ip netns add` leaves no named
namespace, mount, veth or route behind and says which command failed and what ip said; a test process
that is killed leaves nothing either; name files that fail half-way are unmounted again. Everything
happens inside the network namespace that run_in_netns.sh made for this file."""

import inspect
import json
import os
import subprocess
import sys
import time
import unittest

import netns
from netns import NetworkSetupError, PeerNetwork, in_private_netns

HERE = os.path.dirname(os.path.abspath(__file__))

# Each case breaks one step after the peer namespace and the veth pair exist: (what, arguments, the
# failing command as the error names it).
FAILURES = [
    ("this side's address", {"link": "10.250.300"}, "ip addr add 10.250.300.1/30 dev "),
    ("a range held by the peer side", {"hold": ["192.168.77.0/33"]}, "route add local 192.168.77.0/33 dev lo"),
    ("an address of the peer side", {"addresses": ["10.250.0.256"]}, "addr add 10.250.0.256/32 dev "),
]

# A test process that makes a network and then waits to be killed.
HOLDER = f"""
import sys, time
sys.path.insert(0, {HERE!r})
import netns
net = netns.PeerNetwork(link="10.250.1").up()
print(net.name, net.here_if, flush=True)
time.sleep(120)
"""


# A test process whose name files fail half-way: /etc/hosts is bound, resolv.conf cannot be written.
HALF_NAMES = f"""
import json, os, sys
sys.path.insert(0, {HERE!r})
import fake_symcon
directory = f"/tmp/tolven-names-{{os.getpid()}}"
os.makedirs(os.path.join(directory, "resolv.conf"))
try:
    fake_symcon.private_name_files("192.0.2.1 only-in-this-test\\n", "nameserver 192.0.2.1\\n")
    error = None
except OSError as e:
    error = type(e).__name__
with open("/etc/hosts") as f:
    hosts = f.read()
print(json.dumps({{"error": error, "hosts": hosts, "mounts": etc_mounts(), "dir": os.path.exists(directory)}}))
"""


def etc_mounts():
    """The mount points of this process's mount namespace at /etc/hosts or /etc/resolv.conf."""
    with open("/proc/self/mountinfo") as f:
        return sorted(line.split()[4] for line in f if line.split()[4] in ("/etc/hosts", "/etc/resolv.conf"))


def ip_text(*args):
    return subprocess.run(["ip", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout


def leftovers(net):
    """Whatever of net this process can still see."""
    found = []
    if os.path.lexists(net.ns_path):
        found.append(net.ns_path)
    if net.name in ip_text("netns", "list"):
        found.append(f"{net.name} in ip netns list")
    with open("/proc/self/mountinfo") as f:
        found += [f"mount {line.split()[4]}" for line in f if net.name in line]
    if net.here_if in netns._own_links():
        found.append(f"link {net.here_if}")
    if net.here_if in ip_text("route", "show", "table", "all"):
        found.append(f"a route over {net.here_if}")
    return found


def wait_until_gone(link, timeout=10.0):
    # The kernel dismantles a freed namespace, and the veth pair with it, a moment later.
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and link in netns._own_links():
        time.sleep(0.05)
    return link not in netns._own_links()


class FailedSetUpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not in_private_netns():
            raise RuntimeError("refusing to build test networks in the host's own network namespace: run through ctest")

    def test_a_failed_set_up_removes_what_it_made(self):
        real_ip = netns._ip
        for what, arguments, command in FAILURES:
            with self.subTest(what):
                done = []

                def recording_ip(*args, check=True):
                    result = real_ip(*args, check=check)
                    done.append(args)
                    return result

                net = PeerNetwork(**arguments)
                netns._ip = recording_ip
                try:
                    with self.assertRaises(NetworkSetupError) as caught:
                        net.up()
                finally:
                    netns._ip = real_ip
                # The failure came after the namespace and the veth pair were made.
                self.assertIn(("netns", "add", net.name), done)
                self.assertTrue(any(args[:2] == ("link", "add") for args in done), done)
                message = str(caught.exception)
                self.assertIn(command, message)
                self.assertRegex(message, r"exited with \d+: .*\S")
                self.assertEqual(leftovers(net), [])

    def test_a_network_that_came_up_goes_without_a_trace(self):
        with PeerNetwork(hold=["192.168.77.0/24"], addresses=["192.168.78.9"]) as net:
            self.assertIn(net.here_if, netns._own_links())
            self.assertTrue(os.path.exists(net.ns_path))
        self.assertEqual(leftovers(net), [])


class KilledTestTest(unittest.TestCase):
    def test_a_killed_test_process_leaves_nothing(self):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER], stdout=subprocess.PIPE, text=True)
        try:
            name, here_if = holder.stdout.readline().split()
            self.assertIn(here_if, netns._own_links())
            # The name and its mount live only in the holder's own mount namespace, never on the machine.
            self.assertFalse(os.path.lexists(f"/proc/1/root{netns.NETNS_DIR}/{name}"))
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.assertTrue(wait_until_gone(here_if), f"{here_if} outlived its killed test process")


class NameFilesTest(unittest.TestCase):
    def test_name_files_that_fail_half_way_are_undone(self):
        code = inspect.getsource(etc_mounts) + HALF_NAMES
        child = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=30)
        self.assertEqual(child.returncode, 0, child.stderr)
        seen = json.loads(child.stdout)
        self.assertEqual(seen["error"], "IsADirectoryError")
        with open("/etc/hosts") as f:
            self.assertEqual(seen["hosts"], f.read())
        self.assertEqual(seen["mounts"], etc_mounts())
        self.assertFalse(seen["dir"])


if __name__ == "__main__":
    unittest.main()
