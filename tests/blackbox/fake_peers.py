"""Building blocks of the fake LAN devices that the discovery tests serve in a peer namespace: canned
HTTP and ADB replies, a TCP listener, a thread for each accepted connection, and reading what a peer
was sent."""

import socket
import sys
import threading

ADB_PORT = 5555
ADB_CONNECT_SIZE = 31  # what the bridge sends an ADB daemon before it reads the answer


def http(status, body=b"", reason="OK", headers=()):
    if isinstance(body, str):
        body = body.encode()
    head = f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(body)}\r\n"
    head += "".join(f"{k}: {v}\r\n" for k, v in headers)
    return head.encode() + b"\r\n" + body


def adb_header(command, magic, extra=b""):
    words = [command, 0x01000000, 4096, 0, 0, magic]
    return b"".join(w.to_bytes(4, "little") for w in words) + extra


def listen(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(64)
    return s


def accept_each(sock, handle):
    """Serves forever: handle(conn) runs on a thread of its own for every accepted connection."""
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def serve_each(sock, handle):
    """accept_each on a thread of its own."""
    threading.Thread(target=accept_each, args=(sock, handle), daemon=True).start()


def recv_head(conn):
    """The request head without its blank line, or None when the peer closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def recv_upto(conn, size):
    """size bytes, or fewer when the peer closed first."""
    got = b""
    while len(got) < size:
        chunk = conn.recv(size - len(got))
        if not chunk:
            break
        got += chunk
    return got


if __name__ == "__main__":
    sys.exit("fake_peers is a helper module for the black-box tests")
