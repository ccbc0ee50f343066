#!/usr/bin/env bash
# Starts the stand-in service on loopback (free ports), runs a program pointed
# at it, and stops the service when the program exits; the program's exit
# status is returned.
#
#   scripts/standin.sh <program> [args...]
#
# The program sees (see standin/README.md):
#   MARAVEL_SERVICE_HOST      service host name (www.quorvel.test)
#   MARAVEL_SERVICE_DOMAIN    domain of the per-account hosts (quorvel.test)
#   MARAVEL_SERVICE_ADDRESS   address every service host name is reached at (127.0.0.1)
#   MARAVEL_SERVICE_SCHEME    https or http: how to reach it (MARAVEL_SERVICE_SCHEME
#                             from the caller's environment, else https)
#   MARAVEL_SERVICE_PORT      the port for that scheme
#   MARAVEL_SERVICE_HTTP_PORT, MARAVEL_SERVICE_HTTPS_PORT   both ports
#   MARAVEL_SERVICE_CA        the stand-in's root certificate (PEM)
#   MARAVEL_SERVICE_CERTIFICATES   the DER PKCS#7 bag of its chain
#   MARAVEL_STANDIN_LOG       the file the service logs each request to
# Set STANDIN_LOG to keep the request log in a file of your choice (otherwise
# it goes to a temporary file removed at the end), STANDIN_ARGS for extra
# options of the service (such as "--fault stall").
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 <program> [args...]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work="$(mktemp -d)"
log="${STANDIN_LOG:-$work/standin.log}"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck disable=SC2086
PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m standin --address 127.0.0.1 --log "$log" --ready-file "$work/ready" \
  ${STANDIN_ARGS:-} &
pid=$!
for _ in $(seq 1 100); do
  [ -f "$work/ready" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "standin: the service did not start; see $log" >&2
    [ -f "$log" ] && cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -f "$work/ready" ]; then
  echo "standin: the service did not report its ports in time" >&2
  exit 1
fi
# shellcheck disable=SC1091
. "$work/ready"
scheme="${MARAVEL_SERVICE_SCHEME:-https}"
case "$scheme" in
  http) port="$HTTP_PORT" ;;
  https) port="$HTTPS_PORT" ;;
  *) echo "standin: MARAVEL_SERVICE_SCHEME must be http or https" >&2; exit 2 ;;
esac
export MARAVEL_SERVICE_HOST=www.quorvel.test
export MARAVEL_SERVICE_DOMAIN=quorvel.test
export MARAVEL_SERVICE_ADDRESS=127.0.0.1
export MARAVEL_SERVICE_SCHEME="$scheme"
export MARAVEL_SERVICE_PORT="$port"
export MARAVEL_SERVICE_HTTP_PORT="$HTTP_PORT"
export MARAVEL_SERVICE_HTTPS_PORT="$HTTPS_PORT"
export MARAVEL_SERVICE_CA="$root/data/standin/root-ca.pem"
export MARAVEL_SERVICE_CERTIFICATES="$root/data/standin/service-certificates.p7b"
export MARAVEL_STANDIN_LOG="$log"
echo "standin: $scheme://$MARAVEL_SERVICE_HOST on 127.0.0.1 port $port (http $HTTP_PORT, https $HTTPS_PORT); log $log" >&2
status=0
"$@" || status=$?
exit "$status"
