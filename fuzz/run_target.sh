#!/usr/bin/env bash
# Runs one fuzz target for CTest:
#   run_target.sh BINARY CORPUS RUNDIR replay        every seed once
#   run_target.sh BINARY CORPUS RUNDIR fuzz SECONDS  fuzzing, bounded in time
# Fuzzing starts from the committed seeds and writes what it finds into
# RUNDIR/corpus, never into the committed corpus; a crash is kept as
# RUNDIR/crash-* and fails the test.
set -euo pipefail
binary=$1 corpus=$2 rundir=$3 mode=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$rundir/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
common=(-artifact_prefix="$rundir/" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1)
extra=()
[ -d "$rundir/seeds" ] && extra+=("$rundir/seeds")
case $mode in
replay)
    exec "$binary" "${common[@]}" -runs=0 -max_len=4194304 "$corpus" "${extra[@]}"
    ;;
fuzz)
    # A fixed seed makes the run repeatable: a shorter run on a slower machine
    # tries a prefix of the inputs that a longer run here has tried.
    seconds=${5:-30}
    exec "$binary" "${common[@]}" -seed="${KEL_FUZZ_SEED:-1}" -max_total_time="$seconds" -dict="$here/kel.dict" \
        -max_len=300000 -len_control=200 "$rundir/corpus" "$corpus" "${extra[@]}"
    ;;
*)
    echo "usage: $0 BINARY CORPUS RUNDIR replay|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
