#!/usr/bin/env bash
# Builds in Release and runs every benchmark (build-bench/bin/bench_*).
#   scripts/bench.sh [name-filter]     e.g. scripts/bench.sh serialize
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIX_BUILD_BENCH=ON \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$ROOT/build-bench" -j "$(nproc)"
FILTER="${1:-}"
for b in "$ROOT"/build-bench/bin/bench_*; do
    [ -x "$b" ] || continue
    case "$(basename "$b")" in *"$FILTER"*) ;; *) continue ;; esac
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.2
done
