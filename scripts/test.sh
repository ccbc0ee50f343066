#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build="${MARAVEL_TEST_BUILD_DIR:-build-test}"
# Every compiler warning is an error here, in the clang build of the fuzz
# targets too, so the build stays clean; MARAVEL_WERROR=OFF lets a build
# with warnings run its tests.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARAVEL_SANITIZE=ON \
  -DMARAVEL_TESTS=ON -DMARAVEL_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR="${MARAVEL_WERROR:-ON}"
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
