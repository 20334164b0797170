"""How the bridge frames request bodies: no body of undeterminable length, no second request smuggled in
one's body, and a chunked body that cannot make it hold more than its bounds."""

import select
import socket
import unittest

from bridge import ADDRESS, ALLOWED_ORIGIN, Bridge

SMUGGLED = f"GET /health HTTP/1.1\r\nHost: {ADDRESS}\r\n\r\n".encode()
ENDLESS = 64 * 1024 * 1024


def head(method, path, fields):
    lines = [f"{method} {path} HTTP/1.1", f"Host: {ADDRESS}", f"Origin: {ALLOWED_ORIGIN}"] + fields
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_to_end(sock, timeout=30.0):
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def replies(data):
    """(status, headers, body) of each reply in the bytes, in order."""
    out = []
    while data.startswith(b"HTTP/1.1 "):
        head_bytes, _, rest = data.partition(b"\r\n\r\n")
        lines = head_bytes.decode("latin-1").split("\r\n")
        headers = dict(line.split(": ", 1) for line in lines[1:])
        length = int(headers.get("content-length", "0"))
        out.append((int(lines[0].split(" ")[1]), headers, rest[:length]))
        data = rest[length:]
    return out


class FramingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge().start()
        cls.token = cls.bridge.handshake()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()

    def exchange(self, data):
        with self.bridge.connect() as sock:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            return replies(read_to_end(sock))

    def endless(self, start, filler):
        """Sends start, then filler for ever, until the bridge closes; returns the bytes of filler sent
        and the replies."""
        with self.bridge.connect() as sock:
            sock.sendall(start)
            piece = filler * (64 * 1024 // len(filler))
            sent = 0
            data = b""
            sock.setblocking(False)
            while sent < ENDLESS:
                readable, writable, _ = select.select([sock], [sock], [], 30.0)
                if not readable and not writable:
                    break
                try:
                    if readable:
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    if writable:
                        sent += sock.send(piece)
                except (BlockingIOError, InterruptedError):
                    continue
                except (BrokenPipeError, ConnectionResetError):
                    break
            sock.setblocking(True)
            return sent, replies(data + read_to_end(sock))

    def test_refuses_a_body_whose_length_is_unknown(self):
        for coding in ("gzip", "chunked, identity", "xchunked", "identity", ""):
            with self.subTest(coding=coding):
                got = self.exchange(head("POST", "/session/handshake", [f"Transfer-Encoding: {coding}"]) + SMUGGLED)
                self.assertEqual([(status, body) for status, _, body in got], [(400, b"")])
                self.assertEqual(got[0][1].get("connection"), "close")

    def test_transfer_encoding_wins_over_content_length(self):
        fields = ["Content-Length: 3", "Transfer-Encoding: chunked"]
        got = self.exchange(head("POST", "/session/handshake", fields) + b"5\r\nhello\r\n0\r\n\r\n" + SMUGGLED)
        self.assertEqual([status for status, _, _ in got], [200])
        self.assertEqual(got[0][1].get("connection"), "close")

    def test_chunked_body_still_read(self):
        fields = ["Transfer-Encoding: chunked"]
        got = self.exchange(head("POST", "/session/handshake", fields) + b"5;a=b\r\nhello\r\n0\r\nX: y\r\n\r\n" +
                            SMUGGLED)
        self.assertEqual([status for status, _, _ in got], [200, 200])

    def test_endless_chunk_extension_is_cut_short(self):
        fields = [f"Authorization: Bearer {self.token}", "Content-Type: application/json", "Transfer-Encoding: chunked"]
        sent, got = self.endless(head("POST", "/devices/abc/connect", fields) + b"1;", b"e")
        self.assertEqual([(status, body) for status, _, body in got], [(400, b"")])
        self.assertEqual(got[0][1].get("connection"), "close")
        self.assertLess(sent, ENDLESS)

    def test_endless_trailers_are_cut_short(self):
        fields = [f"Authorization: Bearer {self.token}", "Content-Type: application/json", "Transfer-Encoding: chunked"]
        sent, got = self.endless(head("POST", "/devices/abc/connect", fields) + b"2\r\n{}\r\n0\r\nA: ", b"b")
        self.assertEqual([(status, body) for status, _, body in got], [(400, b"")])
        self.assertLess(sent, ENDLESS)

    def test_endless_extension_on_a_drained_route_closes(self):
        sent, got = self.endless(head("POST", "/session/handshake", ["Transfer-Encoding: chunked"]) + b"1;", b"e")
        self.assertEqual([status for status, _, _ in got], [200])
        self.assertLess(sent, ENDLESS)

    def test_bridge_still_serves(self):
        self.assertEqual(self.bridge.get("/health").status, 200)


if __name__ == "__main__":
    unittest.main()
