#!/usr/bin/env bash
# Builds the HTTPS tests under ThreadSanitizer, in a build folder of their own
# (it cannot share one with AddressSanitizer), and runs the tests that drive
# the TLS stack from several threads at once (and two private key rings
# taking keys on two threads): any report fails the run.
# MARAVEL_TSAN_BUILD_DIR names the folder (build-tsan), MARAVEL_JOBS the
# build's parallelism, MARAVEL_HTTPS_REQUESTS_PER_THREAD the requests each of
# the eight threads makes (50).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${MARAVEL_TSAN_BUILD_DIR:-build-tsan}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARAVEL_TSAN=ON -DMARAVEL_SANITIZE=OFF \
  -DMARAVEL_TESTS=ON -DMARAVEL_BENCH=OFF
cmake --build "$build" -j "${MARAVEL_JOBS:-$(nproc)}" --target tls_https_tests tls_chain_tests \
  tls_keyring_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export MARAVEL_HTTPS_REQUESTS_PER_THREAD="${MARAVEL_HTTPS_REQUESTS_PER_THREAD:-50}"
"$build"/tests/tls/tls_https_tests --gtest_filter='Https.WorkerThreadsRequestAtOnceWithVerification:CorvexII.*'
"$build"/tests/tls/tls_chain_tests --gtest_filter='ChainVerdict.ASharedBundleKeepsEachConnectionsVerdict'
"$build"/tests/tls/tls_keyring_tests --gtest_filter='KeyRing.TwoRingsTakeKeysOnTwoThreadsAtOnce'
