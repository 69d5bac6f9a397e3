#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz (AddressSanitizer and
# UndefinedBehaviorSanitizer), then runs the CTest tests labelled "fuzz": each
# target replays its committed seed corpus, and fuzzes for KEL_FUZZ_SECONDS
# (30 by default), the targets side by side.
#   scripts/fuzz.sh            build, replay, fuzz
#   scripts/fuzz.sh --seeds    rewrite the generated seeds of fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KEL_FUZZ_SECONDS:-30}
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKEL_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build/fuzz

if [ "${1:-}" = "--seeds" ]; then
    build/fuzz/make_seeds fuzz/corpus
    exit 0
fi

# The demo image as kelman writes it (2 MiB) is replayed too, not committed.
mkdir -p build/fuzz/runs/fuzz_image
build/fuzz/make_seeds --full-demo build/fuzz/runs/fuzz_image/seeds
ctest --test-dir build/fuzz -L fuzz --output-on-failure -j "$(nproc)"
