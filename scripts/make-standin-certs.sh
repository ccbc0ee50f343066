#!/usr/bin/env bash
# Makes the certificate chain of the stand-in service: a root, an intermediate
# and a server certificate for the stand-in's host names, and the DER PKCS#7
# bag of all three that the program carries as its trusted service
# certificates. Every file is written to data/standin/ (or the folder given as
# the first argument). The root and intermediate keys are thrown away: the
# chain is made anew each time.
#
#   scripts/make-standin-certs.sh [out-dir]
#
# Environment: STANDIN_HOST (default www.quorvel.test) and STANDIN_DOMAIN
# (default quorvel.test) name the service host and the domain of the
# per-account hosts.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-data/standin}"
host="${STANDIN_HOST:-www.quorvel.test}"
domain="${STANDIN_DOMAIN:-quorvel.test}"
# Fixed validity window in the past and well ahead, kept before 2050 so that
# every date is a UTCTime.
start=20200101000000Z
end=20491231235959Z

mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = standin_ca

[ standin_ca ]
dir              = $work
database         = \$dir/index.txt
new_certs_dir    = \$dir/new
serial           = \$dir/serial
default_md       = sha256
policy           = policy_any
unique_subject   = no
copy_extensions  = none

[ policy_any ]
countryName            = optional
organizationName       = optional
organizationalUnitName = optional
commonName             = supplied

[ req ]
distinguished_name = dn
prompt             = no
[ dn ]
CN = placeholder

[ v3_root ]
basicConstraints       = critical, CA:true
keyUsage               = critical, keyCertSign, cRLSign
subjectKeyIdentifier   = hash

[ v3_intermediate ]
basicConstraints       = critical, CA:true, pathlen:0
keyUsage               = critical, keyCertSign, cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid

[ v3_server ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, keyEncipherment
extendedKeyUsage       = serverAuth
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid
subjectAltName         = DNS:$host, DNS:$domain, DNS:*.$domain, DNS:localhost, IP:127.0.0.1
CNF
mkdir "$work/new"
: > "$work/index.txt"
echo 1000 > "$work/serial"

ossl() { openssl "$@" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }; }

# Root, self-signed.
ossl genrsa -out "$work/root.key" 2048
ossl req -new -config "$work/ca.cnf" -key "$work/root.key" \
  -subj "/C=XX/O=Quorvel Stand-in/CN=Quorvel Stand-in Root CA" -out "$work/root.csr"
ossl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/root.key" \
  -in "$work/root.csr" -extensions v3_root -startdate $start -enddate $end \
  -notext -out "$work/root.pem"

# Intermediate, signed by the root.
ossl genrsa -out "$work/intermediate.key" 2048
ossl req -new -config "$work/ca.cnf" -key "$work/intermediate.key" \
  -subj "/C=XX/O=Quorvel Stand-in/CN=Quorvel Stand-in Issuing CA" -out "$work/intermediate.csr"
ossl ca -batch -config "$work/ca.cnf" -cert "$work/root.pem" -keyfile "$work/root.key" \
  -in "$work/intermediate.csr" -extensions v3_intermediate -startdate $start -enddate $end \
  -notext -out "$work/intermediate.pem"

# Server certificate, signed by the intermediate.
ossl genrsa -out "$work/server.key" 2048
ossl req -new -config "$work/ca.cnf" -key "$work/server.key" \
  -subj "/C=XX/O=Quorvel Stand-in/CN=$host" -out "$work/server.csr"
ossl ca -batch -config "$work/ca.cnf" -cert "$work/intermediate.pem" -keyfile "$work/intermediate.key" \
  -in "$work/server.csr" -extensions v3_server -startdate $start -enddate $end \
  -notext -out "$work/server.pem"

ossl verify -CAfile "$work/root.pem" -untrusted "$work/intermediate.pem" "$work/server.pem" >/dev/null

cp "$work/root.pem" "$out/root-ca.pem"
cp "$work/intermediate.pem" "$out/intermediate-ca.pem"
cp "$work/server.pem" "$out/server.pem"
ossl pkey -in "$work/server.key" -out "$out/server.key"
chmod 644 "$out/server.key"
# What the service sends: its own certificate followed by the issuing chain.
cat "$work/server.pem" "$work/intermediate.pem" > "$out/server-chain.pem"
# The program's trusted bag: server, intermediate and root in one SignedData
# without content or signers.
cat "$work/server.pem" "$work/intermediate.pem" "$work/root.pem" > "$work/bag.pem"
ossl crl2pkcs7 -nocrl -certfile "$work/bag.pem" -outform DER -out "$out/service-certificates.p7b"
# Diffie-Hellman group for the DHE suites (the named 2048-bit group).
ossl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out "$out/dhparams.pem"
echo "Written to $out: root-ca.pem intermediate-ca.pem server.pem server.key server-chain.pem service-certificates.p7b dhparams.pem"
