"""Command line: python3 -m standin [options]; runs until SIGINT or SIGTERM.

Run from the repository root (or with it on PYTHONPATH)."""

import argparse
import ipaddress
import os
import signal
import sys
import threading

from .server import CERT_CHAIN, CERT_KEY, FAULTS, Standin, server_context
from .service import DEFAULT_DOMAIN, DEFAULT_HOST, Service


def main(argv=None):
    ap = argparse.ArgumentParser(prog="standin", description="Stand-in for the Quorvel service.")
    ap.add_argument("--address", default="127.0.0.1", help="loopback address to listen on")
    ap.add_argument("--http-port", type=int, default=0, help="plain HTTP port (0 = any free port)")
    ap.add_argument("--https-port", type=int, default=0, help="HTTPS port (0 = any free port)")
    ap.add_argument("--host", default=DEFAULT_HOST, help="the service's host name")
    ap.add_argument("--domain", default=DEFAULT_DOMAIN, help="domain of the per-account hosts")
    ap.add_argument("--cert-chain", default=CERT_CHAIN, help="server certificate and its chain (PEM)")
    ap.add_argument("--key", default=CERT_KEY, help="server private key (PEM)")
    ap.add_argument("--log", help="append the request log to this file (default: standard error)")
    ap.add_argument("--ready-file", help="once listening, write HTTP_PORT=... and HTTPS_PORT=... here")
    ap.add_argument("--fault", choices=FAULTS, default="none",
                    help="answer every request with a redirect to itself, never answer, "
                         "or reset the connection half-way through the answer's last figure")
    ap.add_argument("--delay", type=float, default=0.0, help="seconds to wait before each answer")
    args = ap.parse_args(argv)

    try:
        if not ipaddress.ip_address(args.address).is_loopback:
            ap.error("only loopback addresses are served")
    except ValueError:
        ap.error("not an IP address: %s" % args.address)

    log = open(args.log, "a", encoding="latin-1") if args.log else sys.stderr
    standin = Standin(Service(host=args.host, domain=args.domain), address=args.address,
                      http_port=args.http_port, https_port=args.https_port,
                      context=server_context(args.cert_chain, args.key), log=log,
                      fault=args.fault, delay=args.delay)
    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: done.set())
    standin.start()
    standin.note("listening on %s: http port %d, https port %d, host %s, domain %s"
                 % (args.address, standin.http_port, standin.https_port, args.host, args.domain))
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("HTTP_PORT=%d\nHTTPS_PORT=%d\n" % (standin.http_port, standin.https_port))
        os.replace(tmp, args.ready_file)
    while not done.wait(0.5):
        pass
    standin.stop()
    standin.note("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
