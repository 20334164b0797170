"""What the fake JSON-RPC servers of the black-box tests share: exact JSON text, one scripted reply, an
HTTP/1.1 server that records every request exactly as received and lets a test replace any reply
(status, raw body, delays, stalls, slow or oversized bodies) by request number or by JSON-RPC method,
and the bridge session the catalog tests import through. A fake names its own answers in
_answer(target, headers, body).
"""

import json
import socket
import socketserver
import sys
import threading
import time


class Raw:
    """JSON text written as is (a number kept with its exact text, or a hand-made fragment)."""

    def __init__(self, text):
        self.text = text


def dumps(value):
    """Compact JSON with keys in the order given; Raw fragments are written unchanged."""
    if isinstance(value, Raw):
        return value.text
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + dumps(v) for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(dumps(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


class Reply:
    """One HTTP reply of the fake. body: bytes or str. delay: seconds before the head. stall: never
    answer (the connection stays open until the test ends). chunks: send the body in this many pieces
    with chunk_delay seconds between them. length: the Content-Length to announce (None: the body's)."""

    def __init__(self, status=200, body=b"", delay=0.0, stall=False, chunks=1, chunk_delay=0.0, length=None,
                 close_early=False):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.delay = delay
        self.stall = stall
        self.chunks = chunks
        self.chunk_delay = chunk_delay
        self.length = length
        self.close_early = close_early


def wait_until(ready, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(0.02)
    return False


class FakeJsonRpc:
    """The server scaffold; use it as a context manager. redirect_location: the Location a 3xx reply
    carries (None: no Location)."""

    redirect_location = None

    def __init__(self, address, port):
        self.address = address
        self.port = port
        self.requests = []  # {"method", "target", "headers": [(name, value)], "body": str}
        self.replies = {}  # request number (from 1) -> Reply
        self.method_replies = {}  # JSON-RPC method -> Reply, for every call of it
        self.delays = {}  # request number -> seconds before the usual answer
        self.method_delays = {}  # JSON-RPC method -> seconds before the usual answer
        self.lock = threading.Lock()
        self.stalled = []
        fake = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                fake._serve(self.connection, self.rfile)

        class Server(socketserver.ThreadingTCPServer):
            allow_reuse_address = True
            daemon_threads = True

        self.server = Server((address, port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        for conn in self.stalled:
            try:
                conn.close()
            except OSError:
                pass

    # -- what the tests look at -------------------------------------------------------------------

    def calls(self):
        """The JSON-RPC bodies received, in order."""
        with self.lock:
            return [r["body"] for r in self.requests]

    def methods(self):
        return [json.loads(b)["method"] for b in self.calls()]

    def wait_for_requests(self, count, timeout=30.0):
        def ready():
            with self.lock:
                return len(self.requests) >= count
        return wait_until(ready, timeout)

    def wait_for_method(self, method, timeout=30.0):
        return wait_until(lambda: method in self.methods(), timeout)

    # -- serving ----------------------------------------------------------------------------------

    def _answer(self, target, headers, body):
        raise NotImplementedError

    def _serve(self, conn, rfile):
        head = rfile.readline(65537).decode("latin-1").rstrip("\r\n")
        if not head:
            return
        method, target, _ = (head.split(" ", 2) + ["", ""])[:3]
        headers = []
        while True:
            line = rfile.readline(65537).decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            name, _, value = line.rstrip("\r\n").partition(":")
            headers.append((name, value.strip()))
        length = int(next((v for n, v in headers if n.lower() == "content-length"), "0"))
        body = rfile.read(length).decode("utf-8", "replace") if length else ""
        with self.lock:
            self.requests.append({"method": method, "target": target, "headers": headers, "body": body})
            number = len(self.requests)
        try:
            rpc_method = json.loads(body).get("method")
        except ValueError:
            rpc_method = None
        delay = self.delays.get(number, self.method_delays.get(rpc_method, 0))
        if delay:
            time.sleep(delay)
        reply = self.replies.get(number) or self.method_replies.get(rpc_method)
        if reply is None:
            reply = self._answer(target, headers, body)
        self._send(conn, reply)

    def _send(self, conn, reply):
        if reply.delay:
            time.sleep(reply.delay)
        if reply.stall:
            self.stalled.append(conn)
            time.sleep(3600)
            return
        length = len(reply.body) if reply.length is None else reply.length
        extra = ""
        if self.redirect_location is not None and 300 <= reply.status < 400:
            extra = f"Location: {self.redirect_location}\r\n"
        head = (f"HTTP/1.1 {reply.status} Fake\r\nContent-Type: application/json\r\n{extra}"
                f"Content-Length: {length}\r\nConnection: close\r\n\r\n").encode("latin-1")
        try:
            conn.sendall(head)
            pieces = max(1, reply.chunks)
            size = -(-len(reply.body) // pieces) if reply.body else 0
            for i in range(pieces):
                piece = reply.body[i * size:(i + 1) * size]
                if piece:
                    conn.sendall(piece)
                if reply.chunk_delay and i + 1 < pieces:
                    time.sleep(reply.chunk_delay)
            if reply.close_early:
                conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class BridgeSession:
    """A running bridge with a live session token; a fake's own kind adds import_(host, ...)."""

    def __init__(self):
        from bridge import Bridge
        self.bridge = Bridge().start()
        self.token = self.bridge.handshake()

    def close(self):
        self.bridge.stop()

    def post_catalog(self, path, body, timeout):
        return self.bridge.post_json(path, body, self.bridge.auth_headers(self.token), timeout=timeout)


class SharedSession:
    """Mixed into a unittest.TestCase: one bridge session (of session_class) serves every test of the class."""

    session_class = BridgeSession

    @classmethod
    def setUpClass(cls):
        cls.session = cls.session_class()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def timed_import(self, host, **kw):
        """The import's reply and the seconds it took."""
        start = time.monotonic()
        reply = self.session.import_(host, **kw)
        return reply, time.monotonic() - start


if __name__ == "__main__":
    sys.exit("fake_jsonrpc is a helper module for the black-box tests")
