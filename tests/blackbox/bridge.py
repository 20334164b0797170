"""Black-box harness: runs a copy of the real bridge binary and talks raw HTTP/WebSocket to it.

Every test file runs inside a network namespace of its own (run_in_netns.sh), so the fixed port
127.0.0.1:38950 is free in each and no traffic leaves the namespace.
"""

import base64
import json
import os
import select
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time

HOST = "127.0.0.1"
PORT = 38950
ADDRESS = f"{HOST}:{PORT}"
LISTEN_LINE = "Tolven Bridge listening on http://127.0.0.1:38950"
ALLOWED_ORIGIN = "http://127.0.0.1:8081"


def bridge_binary():
    path = os.environ.get("TOLVEN_BRIDGE_BIN")
    if not path:
        raise RuntimeError("TOLVEN_BRIDGE_BIN is not set (run the tests through ctest)")
    return path


def bridge_launcher():
    """The program that runs the binary, with its own arguments (TOLVEN_BRIDGE_LAUNCHER, for example wine64
    for the Windows build); none when unset."""
    return shlex.split(os.environ.get("TOLVEN_BRIDGE_LAUNCHER", ""))


class Reply:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (lower-case name, value) in order
        self.body = body

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k == name:
                return v
        return None

    def header_names(self):
        return [k for k, _ in self.headers]

    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return f"Reply({self.status}, {self.headers!r}, {self.body[:200]!r})"


def read_reply(sock, head=False, timeout=30.0):
    """Reads one HTTP/1.1 reply from a socket (content-length or close-delimited bodies)."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError(f"connection closed before a full reply head: {data!r}")
        data += chunk
    head_bytes, rest = data.split(b"\r\n\r\n", 1)
    lines = head_bytes.decode("latin-1").split("\r\n")
    version, status, *reason = lines[0].split(" ", 2)
    status = int(status)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    reply = Reply(status, reason[0] if reason else "", headers, b"")
    if head or status in (101, 204, 304) or 100 <= status < 200:
        reply.leftover = rest
        return reply
    length = reply.header("content-length")
    if length is not None:
        length = int(length)
        while len(rest) < length:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed inside a reply body")
            rest += chunk
        reply.body = rest[:length]
        reply.leftover = rest[length:]
    else:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        reply.body = rest
        reply.leftover = b""
    return reply


def build_request(method, path, headers=None, body=None, host=ADDRESS):
    """The bytes of one request. headers is a list of (name, value); host None leaves Host out."""
    lines = [f"{method} {path} HTTP/1.1"]
    if host is not None:
        lines.append(f"Host: {host}")
    for name, value in headers or []:
        lines.append(f"{name}: {value}")
    if body is not None:
        if isinstance(body, str):
            body = body.encode("utf-8")
        if not any(n.lower() in ("content-length", "transfer-encoding") for n, _ in headers or []):
            lines.append(f"Content-Length: {len(body)}")
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    return raw + (body or b"")


class Bridge:
    """A copy of the bridge binary in a temporary install directory, started as a child process."""

    def __init__(self, env=None, install_dir=None, args=None, scenario=None, fake_adb=True):
        """Every bridge gets a platform-tools directory beside it: the fake adb with the given scenario, or
        (fake_adb=False) a manifest naming an adb that is not there. Without one the bridge would fall back
        to the development directory and start a real adb server."""
        self.tmp = tempfile.mkdtemp(prefix="tolven-bb-")
        self.install_dir = install_dir or os.path.join(self.tmp, "install")
        os.makedirs(self.install_dir, exist_ok=True)
        self.binary = os.path.join(self.install_dir, "tolven-bridge" + os.path.splitext(bridge_binary())[1])
        shutil.copy2(bridge_binary(), self.binary)
        self.fake = None
        if fake_adb:
            from fakeadb import install_fake_adb
            self.fake = install_fake_adb(self.install_dir, scenario if scenario is not None else {"devices": []})
        else:
            tools = os.path.join(self.install_dir, "platform-tools")
            os.makedirs(os.path.join(tools, "platform-tools"), exist_ok=True)
            with open(os.path.join(tools, "manifest.json"), "w") as manifest:
                json.dump({"adbRelativePath": "platform-tools/adb"}, manifest)
        self.env = {"NO_COLOR": "1", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if env:
            self.env.update(env)
        self.args = args or []
        self.proc = None
        self.stdout_lines = []

    # -- life cycle ------------------------------------------------------------------------------

    def start(self, wait_for_line=True, timeout=20.0):
        self.proc = subprocess.Popen(
            bridge_launcher() + [self.binary] + self.args,
            cwd=self.tmp,
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        if wait_for_line:
            line = self.read_stdout_line(timeout)
            if line is None or LISTEN_LINE not in line:
                err = self.proc.stderr.read1(65536) if self.proc.poll() is not None else b""
                raise RuntimeError(f"bridge did not announce itself: {line!r} {err!r}")
            self.wait_until_listening(timeout)
        return self

    def read_stdout_line(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        buf = b""
        fd = self.proc.stdout.fileno()
        while time.monotonic() < deadline:
            r, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not r:
                break
            ch = os.read(fd, 1)
            if not ch:
                break
            if ch == b"\n":
                line = buf.decode("utf-8", "replace")
                self.stdout_lines.append(line)
                return line
            buf += ch
        return buf.decode("utf-8", "replace") if buf else None

    def wait_until_listening(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with socket.create_connection((HOST, PORT), timeout=1.0):
                    return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("bridge is not listening")

    def stop(self):
        if self.fake is not None:
            self.fake.kill_strays()
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)
        if self.proc is not None:
            for stream in (self.proc.stdout, self.proc.stderr):
                if stream:
                    stream.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- talking to it ---------------------------------------------------------------------------

    def connect(self, timeout=30.0):
        sock = socket.create_connection((HOST, PORT), timeout=timeout)
        return sock

    def raw(self, data, head=False, timeout=30.0):
        """Sends raw bytes on a new connection and reads one reply."""
        with self.connect(timeout) as sock:
            sock.sendall(data)
            return read_reply(sock, head=head, timeout=timeout)

    def request(self, method, path, headers=None, body=None, host=ADDRESS, timeout=30.0):
        return self.raw(build_request(method, path, headers, body, host), head=(method == "HEAD"), timeout=timeout)

    def get(self, path, headers=None, **kw):
        return self.request("GET", path, headers, **kw)

    def post(self, path, headers=None, body=None, **kw):
        return self.request("POST", path, headers, body, **kw)

    def post_json(self, path, value, headers=None, **kw):
        headers = list(headers or []) + [("Content-Type", "application/json")]
        return self.post(path, headers, json.dumps(value), **kw)

    def handshake(self, origin=ALLOWED_ORIGIN):
        reply = self.post("/session/handshake", [("Origin", origin)])
        if reply.status != 200:
            raise RuntimeError(f"handshake failed: {reply!r}")
        return reply.json()["token"]

    def auth_headers(self, token, origin=ALLOWED_ORIGIN):
        return [("Origin", origin), ("Authorization", f"Bearer {token}")]


class WebSocketClient:
    """The client side of the event stream: opens it and reads server frames."""

    def __init__(self, token=None, origin=ALLOWED_ORIGIN, path=None, extra_headers=None, timeout=30.0):
        self.sock = socket.create_connection((HOST, PORT), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.key = key
        target = path or (f"/ws?token={token}" if token else "/ws")
        headers = [("Upgrade", "websocket"), ("Connection", "Upgrade"), ("Sec-WebSocket-Version", "13"),
                   ("Sec-WebSocket-Key", key)]
        if origin is not None:
            headers.append(("Origin", origin))
        headers += extra_headers or []
        self.sock.sendall(build_request("GET", target, headers))
        self.reply = read_reply(self.sock, timeout=timeout)
        self.buffer = getattr(self.reply, "leftover", b"")

    def _read_exact(self, n, timeout):
        self.sock.settimeout(timeout)
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("event stream closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_frame(self, timeout=10.0):
        """Answers (first byte, payload bytes, raw header bytes)."""
        b0, b1 = self._read_exact(2, timeout)
        header = bytes([b0, b1])
        length = b1 & 0x7F
        if length == 126:
            ext = self._read_exact(2, timeout)
            header += ext
            length = int.from_bytes(ext, "big")
        elif length == 127:
            ext = self._read_exact(8, timeout)
            header += ext
            length = int.from_bytes(ext, "big")
        payload = self._read_exact(length, timeout)
        return b0, payload, header

    def read_event(self, timeout=10.0):
        _, payload, _ = self.read_frame(timeout)
        return json.loads(payload.decode("utf-8"))

    def close(self):
        self.sock.close()
