#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs every one of them, or the
# ones named: scripts/bench.sh [name...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build="${MARAVEL_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARAVEL_SANITIZE=OFF \
  -DMARAVEL_TESTS=OFF -DMARAVEL_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' -printf '%f\n' | sort)
fi
for n in "${names[@]}"; do
  exe=$(find "$build/bench" -maxdepth 2 -type f -executable -name "$n" | head -1)
  echo "== $n"; "$exe"
done
