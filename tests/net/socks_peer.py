#!/usr/bin/python3
"""Small SOCKS 4/4a/5 server for the client tests.

Usage: socks_peer.py PORT LOGFILE MODE [USER PASSWORD]

MODE: "normal"; "refuse-method" (SOCKS 5 method answer FF); "reply-domain"
(SOCKS 5 reply with a type 3 address "proxy.x"); "reject" (refuse every
request: SOCKS 4 code 91, SOCKS 5 code 2).
Every request is appended to LOGFILE as one line of hex bytes, after the
method negotiation (SOCKS 5) and credentials (written as "auth <user> <pw>").
"""
import socket
import socketserver
import struct
import sys
import threading

PORT, LOG, MODE = int(sys.argv[1]), sys.argv[2], sys.argv[3]
CRED = tuple(sys.argv[4:6]) if len(sys.argv) >= 6 else None
log_lock = threading.Lock()


def log(text):
    with log_lock:
        with open(LOG, "a") as f:
            f.write(text + "\n")


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def recv_until_zero(s):
    data = b""
    while True:
        c = recv_exact(s, 1)
        if c == b"\0":
            return data
        data += c


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                d = src.recv(65536)
                if not d:
                    break
                dst.sendall(d)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        try:
            ver = recv_exact(s, 1)[0]
            if ver == 4:
                self.socks4(s)
            elif ver == 5:
                self.socks5(s)
        except (EOFError, OSError):
            pass

    def socks4(self, s):
        cmd = recv_exact(s, 1)[0]
        port = struct.unpack(">H", recv_exact(s, 2))[0]
        ip = recv_exact(s, 4)
        user = recv_until_zero(s)
        raw = bytes([4, cmd]) + struct.pack(">H", port) + ip + user + b"\0"
        host = socket.inet_ntoa(ip)
        if ip[:3] == b"\0\0\0" and ip[3] != 0:
            name = recv_until_zero(s)
            raw += name + b"\0"
            host = name.decode("latin-1")
        log(raw.hex())
        if MODE == "reject":
            s.sendall(b"\0\x5b" + b"\0" * 6)
            return
        try:
            out = socket.create_connection((host, port), timeout=5)
        except OSError:
            s.sendall(b"\0\x5b" + b"\0" * 6)
            return
        s.sendall(b"\0\x5a" + struct.pack(">H", port) + bytes([127, 0, 0, 1]))
        relay(s, out)

    def socks5(self, s):
        n = recv_exact(s, 1)[0]
        methods = recv_exact(s, n)
        log("methods " + methods.hex())
        if MODE == "refuse-method":
            s.sendall(b"\x05\xff")
            return
        if CRED:
            if 2 not in methods:
                s.sendall(b"\x05\xff")
                return
            s.sendall(b"\x05\x02")
            recv_exact(s, 1)
            user = recv_exact(s, recv_exact(s, 1)[0])
            pw = recv_exact(s, recv_exact(s, 1)[0])
            log("auth %s %s" % (user.decode("latin-1"), pw.decode("latin-1")))
            if (user.decode("latin-1"), pw.decode("latin-1")) != CRED:
                s.sendall(b"\x01\x01")
                return
            s.sendall(b"\x01\x00")
        else:
            if 0 not in methods:
                s.sendall(b"\x05\xff")
                return
            s.sendall(b"\x05\x00")
        head = recv_exact(s, 4)
        atyp = head[3]
        if atyp == 1:
            addr = recv_exact(s, 4)
            host = socket.inet_ntoa(addr)
        elif atyp == 3:
            ln = recv_exact(s, 1)
            addr = ln + recv_exact(s, ln[0])
            host = addr[1:].decode("latin-1")
        elif atyp == 4:
            addr = recv_exact(s, 16)
            host = socket.inet_ntop(socket.AF_INET6, addr)
        else:
            return
        pb = recv_exact(s, 2)
        port = struct.unpack(">H", pb)[0]
        log((head + addr + pb).hex())
        if head[1] == 2:  # BIND: report where the server listens for the target
            if MODE == "reject":
                s.sendall(b"\x05\x02\x00\x01\0\0\0\0\0\0")
                return
            s.sendall(b"\x05\x00\x00\x01\0\0\0\0" + struct.pack(">H", 5555))
            try:
                s.recv(1)
            except OSError:
                pass
            return
        if MODE == "reject":
            s.sendall(b"\x05\x02\x00\x01\0\0\0\0\0\0")
            return
        try:
            out = socket.create_connection((host, port), timeout=5)
        except OSError:
            s.sendall(b"\x05\x05\x00\x01\0\0\0\0\0\0")
            return
        if MODE == "reply-domain":
            s.sendall(b"\x05\x00\x00\x03\x07proxy.x" + struct.pack(">H", 4321))
        else:
            s.sendall(b"\x05\x00\x00\x01" + bytes([127, 0, 0, 1]) + struct.pack(">H", 1234))
        relay(s, out)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


with Server(("127.0.0.1", PORT), Handler) as srv:
    print("ready", flush=True)
    srv.serve_forever()
