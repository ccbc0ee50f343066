#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs every one of them, or the
# ones named: scripts/bench.sh [name...]
# Each runs twice: as built for this processor, then with MARAVEL_GENERIC=1
# (our portable paths only, libcrypto held to the same base instruction set),
# for the benchmarks that honour it (their table starts with "paths:").
# Both sets of ratio tables are printed again at the end. With MARAVEL_GENERIC
# set in the environment, only that one way runs.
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
if [ -n "${MARAVEL_GENERIC+set}" ]; then
  ways=(given)
else
  ways=(native generic)
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for n in "${names[@]}"; do
  exe=$(find "$build/bench" -maxdepth 2 -type f -executable -name "$n" | head -1)
  for way in "${ways[@]}"; do
    log="$logs/$n.$way"
    case $way in
      given) echo "== $n"; "$exe" | tee "$log" ;;
      native) echo "== $n"; env -u OPENSSL_ia32cap "$exe" | tee "$log" ;;
      generic)
        grep -q '^paths:' "$logs/$n.native" || continue
        echo "== $n (MARAVEL_GENERIC=1)"; env -u OPENSSL_ia32cap MARAVEL_GENERIC=1 "$exe" | tee "$log" ;;
    esac
  done
done
# The ratio tables: from each run's "paths:" line to its end.
for way in "${ways[@]}"; do
  echo; echo "######## ratio tables: $way"
  for n in "${names[@]}"; do
    log="$logs/$n.$way"
    [ -f "$log" ] && grep -q '^paths:' "$log" || continue
    echo; echo "== $n"; sed -n '/^paths:/,$p' "$log"
  done
done
