"""Both listeners, TLS 1.0 and the certificate chain, the request log,
concurrency, faults on request, and a clean stop."""

import os
import re
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import program_rules as rules
from harness import CA_FILE, DOMAIN, HOST, JOHN, ROOT, StandinTestCase, client_context

from standin import server as standin_server

DATA = os.path.join(ROOT, "data", "standin")


class TransportTest(StandinTestCase):
    def pages(self):
        return [
            (HOST, self.balance_target(JOHN)),
            (HOST, "/unsecure/metaldata.asp?LATEST=1&CUR=USD"),
            (HOST, "/acct/historycsv.asp?AccountID=1234567&PassPhrase=gold+and+silver&fees=1"),
            ("3456789." + DOMAIN, "/"),
            (HOST, "/nowhere.asp"),
        ]

    def test_every_page_is_the_same_over_http_tls10_and_newer_tls(self):
        for host, target in self.pages():
            with self.subTest(target=target, host=host):
                plain = self.fetch(target, host=host)
                old = self.fetch(target, scheme="https", host=host, tls10=True)
                new = self.fetch(target, scheme="https", host=host)
                self.assertEqual(old.tls_version, "TLSv1")
                self.assertNotEqual(new.tls_version, "TLSv1")
                for reply in (old, new):
                    self.assertEqual((reply.status, reply.body), (plain.status, plain.body))

    def test_tls10_suites_of_an_old_client_are_served(self):
        for suite in ("AES128-SHA", "AES256-SHA", "DHE-RSA-AES128-SHA", "DHE-RSA-AES256-SHA",
                      "ECDHE-RSA-AES128-SHA"):
            with self.subTest(suite):
                ctx = client_context(tls10=True)
                ctx.set_ciphers(suite + ":@SECLEVEL=0")
                raw = socket.create_connection(("127.0.0.1", self.standin.https_port), timeout=10)
                with ctx.wrap_socket(raw, server_hostname=HOST) as tls:
                    self.assertEqual(tls.cipher()[0], suite)
                    self.assertEqual(tls.version(), "TLSv1")
                    tls.sendall(("GET /unsecure/metaldata.asp?LATEST=1&CUR=USD HTTP/1.0\r\nHost: %s\r\n\r\n"
                                 % HOST).encode())
                    data = b""
                    while True:
                        chunk = tls.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                self.assertIsNotNone(rules.parse_rates(data.decode("latin-1")))

    def test_a_failing_page_answers_500_and_the_service_keeps_serving(self):
        def broken(args, cookies):
            raise RuntimeError("broken page")
        self.service.rates = broken
        reply = self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=USD")
        self.assertEqual(reply.status, 500)
        self.assertIn("internal error", self.log.getvalue())
        self.assertEqual(rules.parse_account(self.fetch(self.balance_target()).text), ("1234567", "John Doe"))

    def test_unknown_pages_are_not_found(self):
        reply = self.fetch("/acct/nothing.asp")
        self.assertEqual(reply.status, 404)

    def test_certificate_checks_fail_for_other_names_and_without_the_root(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.fetch("/", scheme="https", host="www.example.test")
        raw = socket.create_connection(("127.0.0.1", self.standin.https_port), timeout=10)
        with self.assertRaises(ssl.SSLCertVerificationError):
            ssl.create_default_context().wrap_socket(raw, server_hostname=HOST)
        raw.close()

    def test_the_request_log_holds_the_exact_query_strings(self):
        target = "/acct/confirm.asp?AccountID=1234567&PassPhrase=gold+and+silver&Payee_Account=2345678" \
                 "&Amount=1.5&PAY_IN=85&WORTH_OF=Silver&IGNORE_RATE_CHANGE=1&Memo=rent+may&PAYMENT_ID="
        self.fetch(target)
        self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=EUR", scheme="https", tls10=True)
        self.assertEqual(self.standin.requests, [
            ("http", HOST, "GET %s HTTP/1.1" % target, 200),
            ("https", HOST, "GET /unsecure/metaldata.asp?LATEST=1&CUR=EUR HTTP/1.1", 200),
        ])
        log = self.log.getvalue()
        self.assertIn('http 127.0.0.1 %s "GET %s HTTP/1.1" 200' % (HOST, target), log)

    def test_keep_alive_connection_serves_several_requests_even_with_a_stray_body(self):
        conn = self.connect()
        try:
            first = self.fetch(self.balance_target(), conn=conn, body="leftover bytes")
            second = self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=USD", conn=conn)
        finally:
            conn.close()
        self.assertEqual(rules.parse_account(first.text), ("1234567", "John Doe"))
        self.assertIsNotNone(rules.parse_rates(second.text))

    def test_twenty_requests_in_flight_are_all_answered(self):
        replies = []
        lock = threading.Lock()

        def one(i):
            reply = self.fetch(self.balance_target(), scheme="https" if i % 2 else "http", tls10=i % 4 == 1)
            with lock:
                replies.append(reply)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(len(replies), 20)
        self.assertTrue(all(rules.parse_account(r.text) == ("1234567", "John Doe") for r in replies))

    def test_a_silent_client_holds_up_nobody(self):
        silent = [socket.create_connection(("127.0.0.1", port), timeout=10)
                  for port in (self.standin.https_port, self.standin.http_port)]
        try:
            for scheme in ("http", "https"):
                reply = self.fetch(self.balance_target(), scheme=scheme)
                self.assertEqual(rules.parse_account(reply.text), ("1234567", "John Doe"))
        finally:
            for s in silent:
                s.close()

    def test_stop_ends_idle_connections(self):
        conn = self.connect("https")
        self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=USD", conn=conn)
        self.stop_standin()
        conn.sock.settimeout(10)
        try:
            self.assertEqual(conn.sock.recv(1), b"")
        except (ConnectionError, ssl.SSLError):
            pass
        conn.close()
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.standin.http_port), timeout=2).close()


class RedirectLoopTest(StandinTestCase):
    standin_options = {"fault": "redirect-loop"}

    def test_every_answer_sends_the_client_back_to_the_same_url(self):
        for scheme in ("http", "https"):
            with self.subTest(scheme):
                target = "/acct/balance.asp?AccountID=1&PassPhrase=x"
                reply = self.fetch(target, scheme=scheme)
                self.assertEqual(reply.status, 302)
                self.assertEqual(reply.header("Location"), "%s://%s%s" % (scheme, HOST, target))


class StallTest(StandinTestCase):
    standin_options = {"fault": "stall"}

    def test_requests_get_no_answer_and_stop_still_returns(self):
        conn = self.connect(timeout=0.5)
        conn.request("GET", "/unsecure/metaldata.asp?LATEST=1&CUR=USD", headers={"Host": HOST})
        with self.assertRaises(socket.timeout):
            conn.getresponse()
        conn.close()
        # The stop itself is checked by the fixture's clean-up.


class ResetMidFigureTest(StandinTestCase):
    standin_options = {"fault": "reset-mid-figure"}

    def test_the_answer_breaks_off_inside_its_last_figure_with_a_reset(self):
        sock = socket.create_connection(("127.0.0.1", self.standin.http_port), timeout=5)
        sock.sendall(b"GET /unsecure/metaldata.asp?LATEST=1&CUR=USD HTTP/1.0\r\nHost: %s\r\n\r\n"
                     % HOST.encode())
        got = b""
        with self.assertRaises(ConnectionResetError):
            while True:
                piece = sock.recv(65536)
                if not piece:
                    break  # an orderly close: the assertion fails
                got += piece
        sock.close()
        head, _, body = got.partition(b"\r\n\r\n")
        self.assertNotIn(b"Content-Length", head)  # only the end of the connection ends the body
        # The last price is cut: what was sent ends in a digit, and the
        # whole answer goes on with more of the same figure.
        whole = self.service.handle("GET", HOST, "/unsecure/metaldata.asp", [("LATEST", "1"), ("CUR", "USD")], [])
        self.assertRegex(whole.body.decode(), r"^" + re.escape(body.decode()) + r"[0-9.]+\r\n$")
        self.assertRegex(body.decode(), r"[0-9]$")


class OptionsTest(unittest.TestCase):
    def test_unknown_fault_is_refused(self):
        with self.assertRaises(ValueError):
            standin_server.Standin(fault="sometimes")


class CertificateFilesTest(unittest.TestCase):
    def openssl(self, *args):
        return subprocess.run(["openssl", *args], check=True, capture_output=True, text=True,
                              timeout=60).stdout

    def test_the_bag_holds_server_intermediate_and_root(self):
        out = self.openssl("pkcs7", "-inform", "DER", "-in", os.path.join(DATA, "service-certificates.p7b"),
                           "-print_certs")
        pems = [p + "-----END CERTIFICATE-----\n" for p in out.split("-----END CERTIFICATE-----")[:-1]]
        want = []
        for name in ("server.pem", "intermediate-ca.pem", "root-ca.pem"):
            with open(os.path.join(DATA, name)) as f:
                want.append(f.read().strip())
        self.assertEqual([p[p.index("-----BEGIN"):].strip() for p in pems], want)

    def test_the_committed_chain_verifies_and_lasts(self):
        out = self.openssl("verify", "-CAfile", CA_FILE, "-untrusted", os.path.join(DATA, "intermediate-ca.pem"),
                           "-verify_hostname", "1234567." + DOMAIN, os.path.join(DATA, "server.pem"))
        self.assertIn("OK", out)
        end = self.openssl("x509", "-in", os.path.join(DATA, "server.pem"), "-noout", "-enddate")
        self.assertIn("2049", end)

    def test_the_script_makes_a_chain_that_serves(self):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([os.path.join(ROOT, "scripts", "make-standin-certs.sh"), tmp], check=True,
                           capture_output=True, timeout=120)
            ctx = standin_server.server_context(os.path.join(tmp, "server-chain.pem"),
                                                os.path.join(tmp, "server.key"))
            with standin_server.Standin(context=ctx) as running:
                client = ssl.create_default_context(cafile=os.path.join(tmp, "root-ca.pem"))
                raw = socket.create_connection(("127.0.0.1", running.https_port), timeout=10)
                with client.wrap_socket(raw, server_hostname=HOST) as tls:
                    tls.sendall(("GET / HTTP/1.0\r\nHost: %s\r\n\r\n" % HOST).encode())
                    self.assertRegex(tls.recv(100), rb"^HTTP/1.[01] 200 ")


class RunScriptTest(unittest.TestCase):
    def test_the_program_runs_against_the_service_which_stops_after_it(self):
        program = r"""
import os, sys, urllib.request
env = os.environ
url = "http://%s:%s/acct/balance.asp?AccountID=1234567&PassPhrase=gold+and+silver" % (
    env["MARAVEL_SERVICE_ADDRESS"], env["MARAVEL_SERVICE_HTTP_PORT"])
req = urllib.request.Request(url, headers={"Host": env["MARAVEL_SERVICE_HOST"]})
body = urllib.request.urlopen(req, timeout=10).read().decode("latin-1")
assert "Account 1234567 (John Doe)" in body, body
assert env["MARAVEL_SERVICE_SCHEME"] == "https"
assert env["MARAVEL_SERVICE_PORT"] == env["MARAVEL_SERVICE_HTTPS_PORT"]
assert env["MARAVEL_SERVICE_DOMAIN"] == "quorvel.test"
assert os.path.exists(env["MARAVEL_SERVICE_CERTIFICATES"])
print(env["MARAVEL_SERVICE_HTTP_PORT"], env["MARAVEL_SERVICE_HTTPS_PORT"])
sys.exit(3)
"""
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "standin.log")
            env = dict(os.environ, STANDIN_LOG=log)
            env.pop("MARAVEL_SERVICE_SCHEME", None)
            run = subprocess.run([os.path.join(ROOT, "scripts", "standin.sh"), "/usr/bin/python3", "-c", program],
                                 capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual(run.returncode, 3, run.stderr)
            ports = [int(p) for p in run.stdout.split()]
            with open(log) as f:
                self.assertIn("GET /acct/balance.asp?AccountID=1234567&PassPhrase=gold+and+silver", f.read())
        deadline = time.monotonic() + 10
        for port in ports:
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                except OSError:
                    break
                self.assertLess(time.monotonic(), deadline, "the service still listens on %d" % port)
                time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
