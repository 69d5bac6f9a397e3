#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz (AddressSanitizer and
# UndefinedBehaviorSanitizer), then runs the CTest tests labelled "fuzz": each
# target replays its committed seed corpus, and fuzzes for KEL_FUZZ_SECONDS
# (30 by default), the targets side by side. Each step prints one line; its
# whole output is in build/logs (-v or --verbose shows it as well).
#   scripts/fuzz.sh            build, replay, fuzz
#   scripts/fuzz.sh --seeds    rewrite the generated seeds of fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/steps.sh
steps_begin "$@"
set -- "${STEP_ARGS[@]}"
case ${1:-} in
"" | --seeds) ;;
*)
    echo "usage: scripts/fuzz.sh [-v|--verbose] [--seeds]" >&2
    exit 2
    ;;
esac

seconds=${KEL_FUZZ_SECONDS:-30}
configure_step "configure (fuzz build)" configure-fuzz \
    cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKEL_FUZZ_SECONDS="$seconds"
build_step "build (fuzz build)" build-fuzz cmake --build build/fuzz

if [ "${1:-}" = "--seeds" ]; then
    step "seeds of fuzz/corpus" seeds build/fuzz/make_seeds fuzz/corpus
    steps_end "Seeds written"
    exit 0
fi

# The demo image as kelman writes it (2 MiB) is replayed too, not committed.
mkdir -p build/fuzz/runs/fuzz_image
step "seed of the demo image" seeds-fuzz build/fuzz/make_seeds --full-demo build/fuzz/runs/fuzz_image/seeds
test_step fuzzing test-fuzz ctest --test-dir build/fuzz -L fuzz --output-on-failure -j "$(nproc)"
steps_end "Fuzzing passed"
