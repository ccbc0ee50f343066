"""HTTP and HTTPS front ends of the stand-in service.

`Standin` runs one `Service` behind two listeners on a loopback address: one
plain HTTP, one HTTPS (TLS 1.0 and later, OpenSSL security level 0, so that
old clients are served too). Each connection runs on a thread of its own;
the TLS handshake happens on that thread, so a silent client never holds up
the others. Every answered request is logged as one line.
"""

import datetime
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import pages
from .service import HTML, Answer, Service, split_params

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data", "standin")
CERT_CHAIN = os.path.join(DATA, "server-chain.pem")
CERT_KEY = os.path.join(DATA, "server.key")
ROOT_CA = os.path.join(DATA, "root-ca.pem")

MAX_BODY = 1 << 20
FAULTS = ("none", "redirect-loop", "stall", "reset-mid-figure")
# The figures of a page (balances, prices): digits with their decimal point.
FIGURE = re.compile(rb"[0-9][0-9.]+")


def server_context(chain=CERT_CHAIN, key=CERT_KEY, dh_params=None):
    """TLS 1.0 and later, every suite of OpenSSL's default list at security
    level 0, and the DHE suites when Diffie-Hellman parameters are at hand
    (by default those beside the key)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 is wanted here
        ctx.minimum_version = ssl.TLSVersion.TLSv1
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.load_cert_chain(chain, key)
    if dh_params is None:
        dh_params = os.path.join(os.path.dirname(os.path.abspath(key)), "dhparams.pem")
    if os.path.exists(dh_params):
        ctx.load_dh_params(dh_params)
    return ctx


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Quorvel-Standin/1.0"
    sys_version = ""

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def _serve(self):
        standin = self.server.standin
        if self.headers.get("Transfer-Encoding"):
            return self._answer(Answer(411, pages.error("Send the body with a Content-Length.")),
                                close=True)
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            return self._answer(Answer(400, pages.error("Bad Content-Length.")), close=True)
        body = self.rfile.read(length) if length else b""
        if len(body) != length:
            self.close_connection = True
            return
        path, _, query = self.path.partition("?")
        if path.startswith(("http://", "https://")):  # absolute form, as sent to proxies
            path = "/" + path.split("://", 1)[1].partition("/")[2]
        host = self.headers.get("Host") or ""
        if standin.fault == "stall":
            standin.stopping.wait()
            self.close_connection = True
            return
        if standin.fault == "redirect-loop":
            location = "%s://%s%s" % (self.server.scheme, host or standin.service.host, self.path)
            return self._answer(Answer(302, pages.error("Moved."), headers=[("Location", location)]))
        if standin.delay:
            standin.stopping.wait(standin.delay)
        form = body if self.command == "POST" else b""
        try:
            answer = standin.service.handle(self.command, host, path, split_params(query, form),
                                            self.headers.get_all("Cookie") or [])
        except Exception as e:  # a fault of the stand-in itself: say so, keep serving
            standin.note("internal error on %s: %r" % (self.requestline, e))
            answer = Answer(500, pages.error("Internal error."))
        self._answer(answer)

    def _answer(self, answer, close=False):
        self._host_for_log = self.headers.get("Host") or "-"
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        cut = self.command != "HEAD" and self.server.standin.fault == "reset-mid-figure"
        if cut:
            # A body that runs until the connection ends, as many servers
            # send one: only the way it ends tells it was cut short.
            close = True
        else:
            self.send_header("Content-Length", str(len(answer.body)))
        for name, value in answer.headers:
            self.send_header(name, value)
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if cut:
            return self._reset_mid_figure(answer)
        if self.command != "HEAD":
            self.wfile.write(answer.body)
        self.server.standin.record(self.server.scheme, self.client_address[0],
                                   self._host_for_log, self.requestline, answer.status,
                                   len(answer.body))

    def _reset_mid_figure(self, answer):
        """Sends the body up to the middle of its last figure, then resets
        the connection."""
        body = answer.body
        figures = list(FIGURE.finditer(body))
        cut = (figures[-1].start() + len(figures[-1].group()) // 2) if figures else len(body) // 2
        self.wfile.write(body[:cut])
        # Time for the client to read what was sent: bytes still unread when
        # the reset arrives are lost, and the client would see nothing at all.
        time.sleep(0.2)
        self.close_connection = True
        conn = self.connection
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        # Closed here and now, whoever else holds the socket: with no lingering
        # the close is a reset.
        os.close(conn.detach())
        self.server.standin.record(self.server.scheme, self.client_address[0], self._host_for_log,
                                   self.requestline, answer.status, cut)

    def log_request(self, code="-", size="-"):
        pass  # the service's own log line is written once the body is out

    def log_error(self, format, *args):
        self.server.standin.note("%s %s error: %s" % (self.server.scheme, self.client_address[0],
                                                      format % args))


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    allow_reuse_address = True

    def __init__(self, standin, address, scheme, context):
        self.standin = standin
        self.scheme = scheme
        self.context = context
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        self.standin.track(request, True)
        conn = request
        try:
            request.settimeout(self.standin.timeout)
            if self.context is not None:
                try:
                    conn = self.context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    self.standin.note("%s %s handshake failed: %s" % (self.scheme, client_address[0], e))
                    return
                self.standin.track(conn, True)
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            if conn is not request:
                self.standin.track(conn, False)
                try:
                    conn.close()
                except OSError:
                    pass
            self.standin.track(request, False)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, socket.timeout, ssl.SSLError)):
            return  # the peer went away
        self.standin.note("error while serving %s: %r" % (client_address[0], exc))


class Standin:
    """The running service: `start()` binds both listeners, `stop()` closes
    them and every open connection and waits for the connection threads."""

    def __init__(self, service=None, address="127.0.0.1", http_port=0, https_port=0,
                 context=None, log=None, fault="none", delay=0.0, timeout=30.0):
        if fault not in FAULTS:
            raise ValueError("unknown fault %r" % fault)
        self.service = service or Service()
        self.address = address
        self.fault = fault
        self.delay = delay
        self.timeout = timeout
        self.log = log
        self.requests = []  # (scheme, host, request line, status)
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._open = set()
        self._threads = []
        self.http = _Server(self, (address, http_port), "http", None)
        self.https = _Server(self, (address, https_port), "https", context or server_context())

    @property
    def http_port(self):
        return self.http.server_address[1]

    @property
    def https_port(self):
        return self.https.server_address[1]

    def start(self):
        for srv in (self.http, self.https):
            t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.1},
                                 name="standin-" + srv.scheme, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        self.stopping.set()
        for srv in (self.http, self.https):
            srv.shutdown()
        with self._lock:
            for sock in list(self._open):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        for srv in (self.http, self.https):
            srv.server_close()  # joins the connection threads
        for t in self._threads:
            t.join()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def track(self, sock, is_open):
        with self._lock:
            if is_open:
                self._open.add(sock)
            else:
                self._open.discard(sock)

    def record(self, scheme, client, host, request_line, status, size):
        with self._lock:
            self.requests.append((scheme, host, request_line, status))
        self.note('%s %s %s "%s" %d %d' % (scheme, client, host, request_line, status, size))

    def note(self, text):
        if self.log is None:
            return
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        with self._lock:
            self.log.write("[%s] %s\n" % (stamp, text))
            self.log.flush()
