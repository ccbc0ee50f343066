#!/bin/sh
# The server's resident set over many full handshakes: our server behind a
# loopback listener (tls_rss_server of the bench build) serves openssl s_time
# making new sessions only (AES128-SHA, TLS 1.0) until COUNT connections are
# done; the RSS is printed every STEP connections and must stay flat (the
# session store is bounded and purged): the last reading may exceed the one
# taken after the first STEP by at most LIMIT percent.
# Usage: bench/tls/server_rss.sh [build-bench] [COUNT] [STEP] [LIMIT]
set -eu
BUILD=${1:-build-bench}
COUNT=${2:-50000}
STEP=${3:-5000}
LIMIT=${4:-10}
SERVER="$BUILD/bench/tls/tls_rss_server"
[ -x "$SERVER" ] || { echo "no $SERVER: build the bench tree first" >&2; exit 2; }
DIR=$(mktemp -d /tmp/server_rss_XXXXXX)
PID=
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null; rm -rf "$DIR"; }
trap cleanup EXIT INT TERM
( cd "$DIR" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2 -subj /CN=localhost \
      -addext extendedKeyUsage=serverAuth -addext keyUsage=digitalSignature,keyEncipherment \
      -addext subjectKeyIdentifier=hash >/dev/null 2>&1 &&
  openssl pkcs12 -export -legacy -inkey k.pem -in c.pem -passout pass:bench -out server.p12 &&
  printf 'openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n[sys]\nOptions = UnsafeLegacyServerConnect\nCipherString = AES128-SHA:@SECLEVEL=0\n' > s_time.cnf )
# s_time has no option for a server without the renegotiation extension:
# its configuration allows one.
PORT=$(( 20000 + $$ % 20000 ))
"$SERVER" "$DIR/server.p12" bench "$PORT" "$STEP" > "$DIR/server.log" 2>&1 &
PID=$!
for i in $(seq 50); do grep -q listening "$DIR/server.log" 2>/dev/null && break; sleep 0.1; done
DONE=0
while [ "$(grep -c '^connections' "$DIR/server.log" || true)" -lt $(( COUNT / STEP )) ]; do
    OPENSSL_CONF="$DIR/s_time.cnf" openssl s_time -connect "127.0.0.1:$PORT" -new -time 10 -cipher 'AES128-SHA:@SECLEVEL=0' \
        -tls1 >> "$DIR/s_time.log" 2>&1 || true
    kill -0 "$PID" 2>/dev/null || { echo "the server ended" >&2; cat "$DIR/server.log" >&2; exit 1; }
done
kill "$PID"; PID=
grep '^connections' "$DIR/server.log"
grep 'real seconds' "$DIR/s_time.log" | awk '{ n += $1 } END { print "s_time: " n " full handshakes" }'
FIRST=$(grep '^connections' "$DIR/server.log" | head -1 | awk '{ print $4 }')
LAST=$(grep '^connections' "$DIR/server.log" | sed -n "$(( COUNT / STEP ))p" | awk '{ print $4 }')
GROWTH=$(( (LAST - FIRST) * 100 / FIRST ))
echo "rss after $STEP: $FIRST KB, after $COUNT: $LAST KB, growth $GROWTH %"
[ "$GROWTH" -le "$LIMIT" ] || { echo "RSS not flat" >&2; exit 1; }
