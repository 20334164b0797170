"""Headless Chromium driven over the DevTools protocol on --remote-debugging-pipe (standard library only).

The browser reads commands from its fd 3 and writes replies and events to its fd 4, one JSON message per
NUL-terminated record. It runs in a process group of its own with a fresh profile and HOME, and close()
ends the group and anything left that was started with that profile.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

FLAGS = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
    "--no-default-browser-check",
    "--remote-debugging-pipe",
]
EXECUTABLE_SETTING = "TOLVEN_CHROMIUM"
EXECUTABLE_NAMES = ("chromium", "chromium-browser")


def find_chromium():
    """The browser named by the setting, else the first one on PATH; None when there is none."""
    named = os.environ.get(EXECUTABLE_SETTING)
    if named:
        return shutil.which(named)
    for name in EXECUTABLE_NAMES:
        found = shutil.which(name)
        if found:
            return found
    return None


def running_as_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


class CdpError(RuntimeError):
    pass


class Browser:
    def __init__(self, executable):
        self.executable = executable
        self.tmp = tempfile.mkdtemp(prefix="tolven-chromium-")
        self.profile = os.path.join(self.tmp, "profile")
        self.home = os.path.join(self.tmp, "home")
        self.log_path = os.path.join(self.tmp, "chromium.log")
        os.makedirs(self.profile)
        os.makedirs(self.home)
        self.proc = None
        self._to_browser = None
        self._from_browser = None
        self._lock = threading.Condition()
        self._next_id = 0
        self._replies = {}
        self._events = []
        self._closed = False
        self._reader = None

    # -- life cycle ------------------------------------------------------------------------------

    def start(self):
        cmd_r, cmd_w = os.pipe()
        resp_r, resp_w = os.pipe()
        args = FLAGS + [f"--user-data-dir={self.profile}", "about:blank"]
        if running_as_root():
            args.append("--no-sandbox")  # Chromium will not start as root with its sandbox
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), TMPDIR=self.tmp)
        # bash (not sh: fds above 9) moves the two pipe ends onto fds 3 and 4, where the browser expects them.
        script = f'exec 3<&{cmd_r} 4>&{resp_w} {cmd_r}<&- {resp_w}>&-; exec "$0" "$@"'
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["/bin/bash", "-c", script, self.executable] + args,
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                         pass_fds=(cmd_r, resp_w), start_new_session=True, cwd=self.tmp)
        os.close(cmd_r)
        os.close(resp_w)
        self._to_browser = cmd_w
        self._from_browser = resp_r
        os.set_blocking(resp_r, True)
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        self.send("Browser.getVersion", timeout=20)
        return self

    def close(self):
        if self.proc is not None:
            try:
                if self.proc.poll() is None:
                    self._send_only("Browser.close")
                    self.proc.wait(timeout=3)
            except (CdpError, subprocess.TimeoutExpired):
                pass
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            self._kill_profile_strays()
        if self._reader is not None:
            self._reader.join(timeout=5)
        for fd in (self._to_browser, self._from_browser):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self._to_browser = self._from_browser = None
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _kill_profile_strays(self):
        """Helpers that left the process group still name this browser's own profile directory."""
        marker = f"--user-data-dir={self.profile}".encode()
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        os.kill(int(name), signal.SIGKILL)
            except (OSError, ProcessLookupError):
                pass

    def log_tail(self, limit=4000):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")[-limit:]
        except OSError:
            return ""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # -- messages --------------------------------------------------------------------------------

    def _read_loop(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 65536)
            except (OSError, TypeError):
                chunk = b""
            if not chunk:
                break
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                message = json.loads(raw.decode("utf-8"))
                with self._lock:
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self._events.append(message)
                    self._lock.notify_all()
        with self._lock:
            self._closed = True
            self._lock.notify_all()

    def _send_only(self, method, params=None, session=None):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode("utf-8") + b"\0"
        try:
            while data:
                data = data[os.write(self._to_browser, data):]
        except OSError as error:
            raise CdpError(f"browser went away before {method} ({error}): {self.log_tail()}") from None
        return ident

    def send(self, method, params=None, session=None, timeout=10.0):
        ident = self._send_only(method, params, session)
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed:
                    raise CdpError(f"browser went away during {method}: {self.log_tail()}")
                if left <= 0:
                    raise CdpError(f"no reply to {method} within {timeout} s")
                self._lock.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise CdpError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def events(self, method=None, session=None):
        with self._lock:
            return [e for e in self._events
                    if (method is None or e.get("method") == method)
                    and (session is None or e.get("sessionId") == session)]

    def wait_event(self, method, session=None, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for e in self._events:
                    if e.get("method") == method and (session is None or e.get("sessionId") == session):
                        return e
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise CdpError(f"no {method} event within {timeout} s")
                self._lock.wait(left)

    # -- pages -----------------------------------------------------------------------------------

    def open_page(self, url, timeout=15.0):
        """A new tab attached in flat mode, with page, runtime and network events on, loaded from url."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Network"):
            self.send(f"{domain}.enable", session=session)
        self.send("Page.navigate", {"url": url}, session=session)
        deadline = time.monotonic() + timeout
        while True:
            state = self.evaluate(session, "document.readyState + ' ' + location.href")
            if state == f"complete {url}":
                return session
            if time.monotonic() > deadline:
                raise CdpError(f"page {url} did not load: {state}")
            time.sleep(0.05)

    def evaluate(self, session, expression, timeout=10.0):
        """The value of a JavaScript expression in the page (a promise is awaited)."""
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session=session, timeout=timeout)
        if "exceptionDetails" in result:
            raise CdpError(f"page threw: {json.dumps(result['exceptionDetails'])[:2000]}")
        return result["result"].get("value")
