#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
build="${MARAVEL_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARAVEL_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target maravel
if [ -x scripts/standin.sh ]; then
  exec scripts/standin.sh "$build/app/maravel" "$@"
fi
exec "$build/app/maravel" "$@"
