#!/usr/bin/env bash
# Builds the project and runs the benchmarks; prints each operation's time
# beside the plain work of moving the same bytes, as ratios from this one run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kel_bench
exec build/default/bench/kel_bench --benchmark_min_time=0.5 "$@"
