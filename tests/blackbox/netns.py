"""Test networks for black-box tests: a named peer network namespace joined to the test's own network
namespace by a veth pair, with a default route from the test's side into the peer side.

The test's own namespace (where the bridge and its client run) must not be the host's: every test file
already runs inside `unshare -n` (run_in_netns.sh), and PeerNetwork refuses to start otherwise, so no
test traffic can reach a real network.

    with PeerNetwork(hold=["192.168.77.0/24"]) as net:
        net.serve(my_servers_function, arg)      # runs in a child process inside the peer namespace
        ... start the bridge, talk to it ...
        net.events()                             # what the peer side logged (JSON lines)

The peer namespace's name, and the mount that holds it, live in a mount namespace of the test process's
own (with its own /run/netns), so they vanish with the process however it ends. A set-up that fails
removes what it made before the failure is reported, as NetworkSetupError naming the command and what
it printed.
"""

import ctypes
import json
import os
import secrets
import shlex
import signal
import subprocess
import tempfile
import time

CLONE_NEWNET = 0x40000000
CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
NETNS_DIR = "/run/netns"


class NetworkSetupError(RuntimeError):
    """A test network (or name set-up) that could not be made; the text says which step failed and why."""


def run_ip(*args, check=True):
    """Runs ip; with check, a failure raises NetworkSetupError with the command line and ip's own words."""
    command = ["ip", *args]
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except OSError as e:
        if check:
            raise NetworkSetupError(f"cannot run `{shlex.join(command)}`: {e} "
                                    "(iproute2 comes with scripts/install-deps test)") from None
        return subprocess.CompletedProcess(command, 127, "", str(e))
    if check and result.returncode != 0:
        said = result.stderr.strip() or result.stdout.strip() or "(nothing on stderr)"
        raise NetworkSetupError(f"test network set-up failed: `{shlex.join(command)}` exited with "
                                f"{result.returncode}: {said}")
    return result


_ip = run_ip
_own_netns_dir = False


def private_mount_namespace(what):
    """Moves this process into a mount namespace of its own whose mounts reach no other namespace.
    Returns libc and fail(step): the NetworkSetupError for a later libc step of `what` that failed."""
    libc = ctypes.CDLL(None, use_errno=True)

    def fail(step):
        err = ctypes.get_errno()
        hint = " (is / a mount point? under a bare chroot, bind-mount the root onto itself first)" \
            if step.startswith("making /") else ""
        return NetworkSetupError(f"{what} set-up failed: {step}: {os.strerror(err)}{hint}")

    if libc.unshare(CLONE_NEWNS) != 0:
        raise fail("unshare(CLONE_NEWNS)")
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        raise fail("making / private in the test's mount namespace")
    return libc, fail


def own_netns_dir():
    """Moves this process (once) into a mount namespace of its own with an empty /run/netns, so that no
    name or mount of its peer namespaces is ever seen by, or left behind on, the machine."""
    global _own_netns_dir
    if _own_netns_dir:
        return
    libc, fail = private_mount_namespace("test network")
    os.makedirs(NETNS_DIR, exist_ok=True)
    if libc.mount(b"tolven-netns", NETNS_DIR.encode(), b"tmpfs", 0, b"mode=0755") != 0:
        raise fail(f"mounting a tmpfs of the test's own on {NETNS_DIR}")
    _own_netns_dir = True


def in_private_netns(own_prefixes=("vt",)):
    """True when this process's network namespace is not the host's: when the namespace of process 1 can be
    read, it differs from it; in any case it holds no interface but loopback and test links (names with one
    of own_prefixes), as a namespace made by `unshare -n` does."""
    try:
        if os.stat("/proc/self/ns/net").st_ino == os.stat("/proc/1/ns/net").st_ino:
            return False
    except OSError:
        pass
    try:
        with open("/proc/self/net/dev") as f:  # per namespace, unlike /sys/class/net
            links = [line.split(":", 1)[0].strip() for line in f.readlines()[2:] if ":" in line]
    except OSError:
        return False
    return all(name == "lo" or name.startswith(tuple(own_prefixes)) for name in links)


def _own_links():
    """The interface names of this process's network namespace (/proc, unlike /sys, is per namespace)."""
    with open("/proc/self/net/dev") as f:
        return [line.split(":", 1)[0].strip() for line in f.readlines()[2:] if ":" in line]


def enter_netns(path):
    """Moves the calling thread (use it in a fresh child process) into the namespace at path."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, os.strerror(err))
    finally:
        os.close(fd)


class PeerNetwork:
    """A peer namespace (unique name per run) linked to this namespace.

    link: the /30 of the veth pair as three octets; this side takes .1, the peer side .2.
    hold: CIDRs that the peer side answers for in full (every address local there, AnyIP).
    addresses: single addresses added on the peer side's veth.
    Addresses routed to the peer side that it neither holds nor has are silently dropped there, as an
    absent host on a LAN (connections to them time out).
    """

    def __init__(self, hold=(), addresses=(), link="10.250.0"):
        if not in_private_netns():
            raise RuntimeError("refusing to build a test network in the host's own network namespace")
        tag = secrets.token_hex(3)
        self.name = f"tolven-peer-{os.getpid()}-{tag}"
        self.here_if = f"vt{tag}"
        self.peer_if = f"vp{tag}"
        self.here_address = f"{link}.1"
        self.peer_address = f"{link}.2"
        self.hold = list(hold)
        self.addresses = list(addresses)
        self.dir = tempfile.mkdtemp(prefix="tolven-netns-")
        self.log_path = os.path.join(self.dir, "events.jsonl")
        open(self.log_path, "w").close()
        self.children = []
        self.up_done = False

    @property
    def ns_path(self):
        return f"/run/netns/{self.name}"

    def up(self):
        own_netns_dir()
        # From the first command on, a failure takes down whatever was made before it is reported:
        # callers reach down() only for a network that came up.
        self.up_done = True
        try:
            self._build()
        except BaseException:
            self.down()
            raise
        return self

    def _build(self):
        _ip("netns", "add", self.name)
        _ip("link", "add", self.here_if, "type", "veth", "peer", "name", self.peer_if, "netns", self.name)
        _ip("link", "set", "lo", "up")
        _ip("addr", "add", f"{self.here_address}/30", "dev", self.here_if)
        _ip("link", "set", self.here_if, "up")
        _ip("-n", self.name, "link", "set", "lo", "up")
        _ip("-n", self.name, "addr", "add", f"{self.peer_address}/30", "dev", self.peer_if)
        _ip("-n", self.name, "link", "set", self.peer_if, "up")
        for cidr in self.hold:
            _ip("-n", self.name, "route", "add", "local", cidr, "dev", "lo")
        for address in self.addresses:
            _ip("-n", self.name, "addr", "add", f"{address}/32", "dev", self.peer_if)
        _ip("route", "replace", "default", "via", self.peer_address, "dev", self.here_if)

    def down(self):
        for pid in self.children:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        self.children = []
        if self.up_done:
            # Deleting the peer namespace takes the veth pair with it, but the kernel does so a moment
            # later; removing our end first leaves no route or address of this network behind for the
            # next test to see.
            _ip("link", "del", self.here_if, check=False)
            _ip("netns", "del", self.name, check=False)
            deadline = time.monotonic() + 5.0
            while time.monotonic() < deadline and self.here_if in _own_links():
                time.sleep(0.02)
            self.up_done = False

    def __enter__(self):
        return self.up()

    def __exit__(self, *exc):
        self.down()

    # -- the peer side -----------------------------------------------------------------------------

    def serve(self, function, *args, ready_timeout=10.0):
        """Runs function(log, *args) in a child process inside the peer namespace. function must call
        log.ready() once its listeners are bound, then serve until killed. log(event_dict) appends one
        JSON line to the event log."""
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:  # child
            try:
                os.close(r)
                enter_netns(self.ns_path)
                function(_PeerLog(self.log_path, w), *args)
            except BaseException as e:  # report and leave without running the parent's cleanup
                try:
                    os.write(w, f"error {e!r}\n".encode())
                except OSError:
                    pass
            finally:
                os._exit(0)
        os.close(w)
        self.children.append(pid)
        deadline = time.monotonic() + ready_timeout
        line = b""
        with os.fdopen(r, "rb", buffering=0) as pipe:
            while not line.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                line += chunk
        if line.strip() != b"ready":
            raise RuntimeError(f"peer servers did not start: {line!r}")
        return pid

    def events(self):
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]


class _PeerLog:
    def __init__(self, path, ready_fd):
        self.path = path
        self.ready_fd = ready_fd

    def __call__(self, event):
        line = json.dumps(event) + "\n"
        with open(self.path, "a") as f:
            f.write(line)

    def ready(self):
        os.write(self.ready_fd, b"ready\n")
        os.close(self.ready_fd)
