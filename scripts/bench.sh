#!/usr/bin/env bash
# Builds the project and runs the benchmarks, each beside the plain work of
# moving the same bytes, as ratios from this one run.
#
#   scripts/bench.sh                 whole processes: kelman beside cat, cksum, cmp, cp, true,
#                                    and the image checksum beside a touch loop (about 5 minutes)
#   scripts/bench.sh --quick         the same, fewer rounds and sizes (under a minute)
#   scripts/bench.sh --reflink-dir D the save row in folder D (on XFS or btrfs)
#   scripts/bench.sh --ops [ARGS]    the in-process benchmarks (Google Benchmark ARGS)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default -DKEL_WERROR=OFF >/dev/null
if [ "${1:-}" = "--ops" ]; then
    shift
    cmake --build --preset default --target kel_bench
    exec build/default/bench/kel_bench --benchmark_min_time=0.5 "$@"
fi
cmake --build --preset default --target kelman kel_procbench
exec build/default/bench/kel_procbench --kelman build/default/src/cli/kelman "$@"
