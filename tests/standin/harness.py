"""A stand-in running on loopback for one test, and a small client that can
speak HTTP, HTTPS with TLS 1.0, or HTTPS with the newest TLS."""

import calendar
import http.client
import io
import os
import random
import socket
import ssl
import sys
import threading
import unittest
import warnings

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from standin import server as standin_server  # noqa: E402
from standin.service import Service  # noqa: E402

HOST = "www.quorvel.test"
DOMAIN = "quorvel.test"
# 2026-03-14 15:09:26 UTC
NOW = calendar.timegm((2026, 3, 14, 15, 9, 26))
JOHN = ("1234567", "gold and silver")
JANE = ("2345678", "Jane-2345")
MART = ("3456789", "mart3456")
SHUT = ("4567890", "closed4567")
CA_FILE = os.path.join(ROOT, "data", "standin", "root-ca.pem")


def client_context(tls10=False):
    ctx = ssl.create_default_context(cafile=CA_FILE)
    if tls10:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            ctx.minimum_version = ssl.TLSVersion.TLSv1
            ctx.maximum_version = ssl.TLSVersion.TLSv1
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    return ctx


class Reply:
    def __init__(self, status, headers, body, tls_version=None):
        self.status = status
        self.headers = headers
        self.body = body
        self.text = body.decode("latin-1")
        self.tls_version = tls_version

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None


class Clock:
    def __init__(self, now=NOW):
        self.now = now

    def __call__(self):
        return self.now


class StandinTestCase(unittest.TestCase):
    """Starts a fresh stand-in (fixed clock, fixed random start) per test."""

    standin_options = {}

    def setUp(self):
        self.clock = Clock()
        self.service = Service(host=HOST, domain=DOMAIN, clock=self.clock, rng=random.Random(1))
        self.log = io.StringIO()
        self.standin = standin_server.Standin(self.service, log=self.log, timeout=10,
                                              **self.standin_options)
        self.standin.start()
        self.addCleanup(self.stop_standin)

    def stop_standin(self):
        t = threading.Thread(target=self.standin.stop)
        t.start()
        t.join(20)
        self.assertFalse(t.is_alive(), "the stand-in did not stop")

    def connect(self, scheme="http", host=HOST, tls10=False, timeout=10):
        if scheme == "http":
            conn = http.client.HTTPConnection("127.0.0.1", self.standin.http_port, timeout=timeout)
            conn.connect()
        else:
            conn = http.client.HTTPSConnection("127.0.0.1", self.standin.https_port, timeout=timeout)
            raw = socket.create_connection(("127.0.0.1", self.standin.https_port), timeout=timeout)
            conn.sock = client_context(tls10).wrap_socket(raw, server_hostname=host.split(":")[0])
        return conn

    def fetch(self, target, scheme="http", host=HOST, method="GET", body=None, cookies=None,
              tls10=False, conn=None, headers=None):
        own = conn is None
        if own:
            conn = self.connect(scheme, host, tls10)
        try:
            hdrs = {"Host": host, "User-Agent": "Maravel (test)"}
            if cookies:
                hdrs["Cookie"] = cookies
            if body is not None:
                hdrs["Content-Type"] = "application/x-www-form-urlencoded"
            hdrs.update(headers or {})
            conn.request(method, target, body=body, headers=hdrs)
            resp = conn.getresponse()
            data = resp.read()
            version = conn.sock.version() if isinstance(conn.sock, ssl.SSLSocket) else None
            return Reply(resp.status, resp.getheaders(), data, version)
        finally:
            if own:
                conn.close()

    def balance_target(self, account=JOHN):
        from program_rules import url_encode
        return "/acct/balance.asp?AccountID=%s&PassPhrase=%s" % (
            url_encode(account[0], True), url_encode(account[1], True))
