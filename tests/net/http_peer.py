#!/usr/bin/python3
"""Scripted HTTP peer for the client tests.

Usage: http_peer.py PORT

Each request path names a scenario; some are well-formed answers, others are
hostile on purpose. Every answer carries "X-Conn: <n>", the number of the
connection it came on, so a test can see whether a connection was reused.
"""
import socket
import socketserver
import sys
import threading
import time

conn_counter = 0
counter_lock = threading.Lock()


def read_request(f):
    """Reads one request head and body; None when the peer closed."""
    line = f.readline(1 << 20)
    while line in (b"\r\n", b"\n"):
        line = f.readline(1 << 20)
    if not line:
        return None
    head = [line]
    if len(line.split()) < 3:  # a request line alone: no header block follows
        parts = line.decode("latin-1").split()
        return parts[0], parts[1] if len(parts) > 1 else "/", "", {}, line
    while True:
        l = f.readline(1 << 20)
        if not l:
            return None
        head.append(l)
        if l in (b"\r\n", b"\n"):
            break
    headers = {}
    for l in head[1:-1]:
        k, _, v = l.decode("latin-1").partition(":")
        headers[k.strip().lower()] = v.strip()
    parts = head[0].decode("latin-1").split()
    method, target = parts[0], parts[1] if len(parts) > 1 else "/"
    version = parts[2] if len(parts) > 2 else ""
    return method, target, version, headers, b"".join(head)


def flood_headers(sock, head, count):
    """Sends head and then count header lines of about 100 bytes each."""
    sock.sendall(head)
    try:
        for first in range(0, count, 500):  # in batches: the peer must not be the slow side
            sock.sendall(b"".join(b"X-H%d: %s\r\n" % (i, b"z" * 100) for i in range(first, min(first + 500, count))))
    except OSError:
        pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        global conn_counter
        with counter_lock:
            conn_counter += 1
            cid = conn_counter
        sock = self.request
        f = sock.makefile("rb")
        while True:
            req = read_request(f)
            if req is None:
                return
            method, target, version, headers, raw = req
            body = b""
            path = target
            if "://" in path:  # absolute form through a proxy
                path = "/" + path.split("://", 1)[1].partition("/")[2]
            n = int(headers.get("content-length", "0") or 0)
            if path.startswith("/expect-final"):
                # Refuses before the body, keeps the connection, and then
                # takes the body it was promised, as a server must.
                sock.sendall(b"HTTP/1.1 401 Unauthorized\r\nX-Conn: %d\r\nContent-Length: 4\r\n\r\ndeny" % cid)
                if n:
                    f.read(n)
                continue
            if headers.get("expect", "").lower() == "100-continue":
                sock.sendall(b"HTTP/1.1 100 Continue\r\nX-Conn: %d\r\n\r\n" % cid)
            if n:
                body = f.read(n)
            keep = self.answer(sock, cid, method, path, version, headers, raw + body)
            if not keep:
                try:
                    sock.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return

    def send(self, sock, data):
        sock.sendall(data)

    def simple(self, sock, cid, status, body, extra=b"", keep=False, method="GET"):
        head = b"HTTP/1.1 %s\r\nX-Conn: %d\r\nContent-Length: %d\r\n%s" % (status, cid, len(body), extra)
        if not keep:
            head += b"Connection: close\r\n"
        sock.sendall(head + b"\r\n" + (b"" if method == "HEAD" else body))
        return keep

    def answer(self, sock, cid, method, path, version, headers, raw):
        keep = version == "HTTP/1.1" and headers.get("connection", "").lower() != "close"
        base, _, query = path.partition("?")
        if base == "/echo":
            return self.simple(sock, cid, b"200 OK", raw, b"Content-Type: text/plain\r\n", keep)
        if base == "/len":
            n = int(query.split("=")[1])
            body = bytes((i * 7 + 3) % 251 for i in range(n))
            return self.simple(sock, cid, b"200 OK", body, b"", keep)
        if base == "/big":
            n = int(query.split("=")[1])
            head = b"HTTP/1.1 200 OK\r\nX-Conn: %d\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (cid, n)
            sock.sendall(head)
            block = b"x" * (1 << 20)
            left = n
            while left > 0:
                piece = block[: min(left, len(block))]
                sock.sendall(piece)
                left -= len(piece)
            return False
        if base == "/chunked":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Conn: %d\r\nTransfer-Encoding: chunked\r\n\r\n" % cid)
            for piece in (b"5\r\nhello\r\n", b"1a;name=value\r\n" + b"abcdefghijklmnopqrstuvwxyz\r\n",
                          b"1\r\n", b"!\r\n", b"0\r\n\r\n"):
                sock.sendall(piece)
                time.sleep(0.01)
            return keep
        if base == "/chunked-trailer":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Conn: %d\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"3\r\nabc\r\n0\r\nX-Sum: 6\r\nX-More: 1\r\n\r\n" % cid)
            return keep
        if base == "/chunk-then-length":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Conn: %d\r\nTransfer-Encoding: chunked\r\n"
                         b"Content-Length: 10\r\nConnection: close\r\n\r\n0123456789" % cid)
            return False
        if base == "/close":
            sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/x-test\r\n\r\n")
            for piece in (b"first ", b"second ", b"third"):
                time.sleep(0.05)
                sock.sendall(piece)
            return False
        if base == "/pause-close":
            sock.sendall(b"HTTP/1.0 200 OK\r\n\r\nstarted")
            time.sleep(6)
            return False
        if base == "/stall":
            time.sleep(6)
            return False
        if base == "/stall-headers":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Conn: %d\r\n" % cid)
            time.sleep(6)
            return False
        if base == "/nostatus":
            return False
        if base == "/http09":
            sock.sendall(b"hello there\r\nsecond line")
            return False
        if base == "/badstatus":
            sock.sendall(b"HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok")
            return False
        if base == "/noreason":
            sock.sendall(b"HTTP/1.1 200\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
            return False
        if base == "/longheader":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Long: ")
            try:
                block = b"y" * 65536
                for _ in range(80):
                    sock.sendall(block)
                sock.sendall(b"\r\nContent-Length: 2\r\n\r\nok")
            except OSError:
                pass
            return False
        if base == "/manyheaders":
            flood_headers(sock, b"HTTP/1.1 200 OK\r\n", 100000)
            return False
        if base == "/neglen":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\nConnection: close\r\n\r\nabcde")
            return False
        if base == "/hugelen":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\nConnection: close\r\n\r\nabc")
            return False
        if base == "/nospacelen":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length:5\r\nContent-Type:text/plain\r\n"
                         b"Connection: close\r\n\r\nabcdefgh")
            return False
        if base == "/badchunk":
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n")
            return False
        if base == "/chunkoverflow":
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\nabc")
            return False
        if base == "/chunkshort":
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc")
            return False
        if base == "/short":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
            return False
        if base == "/set-cookie":
            return self.simple(sock, cid, b"302 Found", b"",
                               b"Set-Cookie: SID=abc; Path=/; HttpOnly\r\nSet-Cookie: lang = en \r\n"
                               b"Location: /show-cookie\r\n", keep)
        if base == "/clear-cookie":
            return self.simple(sock, cid, b"200 OK", b"", b"set-cookie: sid=; Path=/\r\n", keep)
        if base == "/show-cookie":
            return self.simple(sock, cid, b"200 OK", headers.get("cookie", "").encode("latin-1"), b"", keep)
        if base == "/auth":
            if headers.get("authorization", "") == "Basic dXNlcjpwdw==":
                return self.simple(sock, cid, b"200 OK", b"welcome", b"", keep)
            return self.simple(sock, cid, b"401 Unauthorized", b"no",
                               b"WWW-Authenticate: Basic realm=\"t\"\r\n", keep)
        if base == "/head":
            sock.sendall(b"HTTP/1.1 200 OK\r\nX-Conn: %d\r\nContent-Length: 100\r\n\r\n" % cid)
            return keep
        if base == "/nocontent":
            sock.sendall(b"HTTP/1.1 204 No Content\r\nX-Conn: %d\r\nContent-Length: 10\r\n\r\n" % cid)
            return keep
        if base == "/notmodified":
            sock.sendall(b"HTTP/1.1 304 Not Modified\r\nX-Conn: %d\r\nContent-Length: 10\r\n\r\n" % cid)
            return keep
        if base.startswith("/answer/"):
            # One answer of each kind, whole or one byte per send (with a
            # longer pause after every CR, so that CR and LF arrive apart).
            data = ANSWERS[base[len("/answer/"):]]
            if query == "bytewise":
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                for i in range(len(data)):
                    sock.sendall(data[i:i + 1])
                    time.sleep(0.02 if data[i:i + 1] == b"\r" else 0.001)
            else:
                sock.sendall(data)
            return False
        if base == "/drip":
            # A byte every 0.8 s, for as long as the client stays.
            sock.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
            try:
                for _ in range(100):
                    time.sleep(0.8)
                    sock.sendall(b"x")
            except OSError:
                pass
            return False
        if base == "/endless":
            sock.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
            block = b"e" * 65536
            try:
                for _ in range(4096):  # 256 MiB at most
                    sock.sendall(block)
            except OSError:
                pass
            return False
        if base == "/chunks":
            # n chunks of size bytes each.
            args = dict(a.split("=") for a in query.split("&"))
            n, size = int(args["n"]), int(args["size"])
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            piece = b"%x\r\n" % size + b"c" * size + b"\r\n"
            group = piece * max(1, (1 << 20) // len(piece))  # about 1 MiB per send
            per = len(group) // len(piece)
            try:
                left = n
                while left >= per:
                    sock.sendall(group)
                    left -= per
                sock.sendall(piece * left + b"0\r\n\r\n")
            except OSError:
                pass
            return False
        if base == "/many-cookies":
            n = int(query.split("=")[1])
            lines = b"".join(b"Set-Cookie: c%d=1\r\n" % i for i in range(n))
            return self.simple(sock, cid, b"200 OK", b"ok", lines, keep)
        if base == "/cookie-then-huge":
            flood_headers(sock, b"HTTP/1.1 200 OK\r\nSet-Cookie: bad=1\r\n", 20000)
            return False
        if base == "/lf-only":
            sock.sendall(b"HTTP/1.1 200 OK\nContent-Length: 3\nConnection: close\n\nabc")
            return False
        return self.simple(sock, cid, b"404 Not Found", b"unknown scenario", b"", keep)


ANSWERS = {
    "length": b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: k=v\r\n"
              b"Content-Length: 12\r\n\r\nhello\r\nworld",
    "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"5\r\nhello\r\n3;ext=1\r\n\r\nw\r\n4\r\norld\r\n0\r\nX-Trailer: 1\r\n\r\n",
    "close": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n\nhello\r\nworld\n",
    "lf-only": b"HTTP/1.1 200 OK\nContent-Length: 5\n\nhello",
    "no-status": b"hello\r\nworld",
    "interim": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
               b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
}


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    port = int(sys.argv[1])
    family = socket.AF_INET6 if len(sys.argv) > 2 and sys.argv[2] == "6" else socket.AF_INET
    Server.address_family = family
    host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
    with Server((host, port), Handler) as srv:
        print("ready", flush=True)
        srv.serve_forever()


if __name__ == "__main__":
    main()
