#!/usr/bin/env bash
# Builds the project and runs the benchmarks, each beside the plain work of
# moving the same bytes, as ratios from this one run.
#
#   scripts/bench.sh                 whole processes: kelman beside cat, cksum, cmp, cp, true,
#                                    the text commands on a 1 MB TEXT chunk, kelman.exe under
#                                    Wine, the desktop's open to its window, the image checksum
#                                    beside a touch loop, then the text editor window on 47,000
#                                    strings beside 33 (about 10 minutes)
#   scripts/bench.sh --quick         the same, fewer rounds and sizes
#   scripts/bench.sh --reflink-dir D the save rows on the reflink folder D (on XFS or btrfs)
#   scripts/bench.sh --no-windows    without the rows under Wine
#   scripts/bench.sh --no-desktop    without the desktop's rows
#   scripts/bench.sh --ops [ARGS]    the in-process benchmarks (Google Benchmark ARGS)
# Other arguments go to kel_procbench (its --help tells them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default -DKEL_WERROR=OFF >/dev/null
if [ "${1:-}" = "--ops" ]; then
    shift
    cmake --build --preset default --target kel_bench
    exec build/default/bench/kel_bench --benchmark_min_time=0.5 "$@"
fi

windows=1
desktop=1
args=()
for a in "$@"; do
    case "$a" in
    --no-windows) windows=0 ;;
    --no-desktop) desktop=0 ;;
    *) args+=("$a") ;;
    esac
done

cmake --build --preset default --target kelman kel_procbench
if [ "$windows" = 1 ]; then
    # kelman.exe and the plain Windows read beside it, under this build's Wine prefix.
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target kelman
    mkdir -p build/windows/bench
    read_exe=build/windows/bench/read_file.exe
    x86_64-w64-mingw32-g++-posix -O2 -static -municode -o "$read_exe" bench/read_file_win32.cpp
    scripts/wine-run.sh "$read_exe" "Z:$PWD/README.md"
    args+=(--kelman-exe "$PWD/build/windows/src/cli/kelman.exe" --read-exe "$PWD/$read_exe"
        --wine-prefix "$PWD/build/windows/wine")
fi
xvfb=""
cleanup() { if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi; }
trap cleanup EXIT
if [ "$desktop" = 1 ]; then
    cmake --build --preset default --target kelmanager kel_editorbench
    # A display of its own unless one is given: the window's start is timed on it.
    if [ -z "${DISPLAY:-}" ]; then
        displayFile=$(mktemp)
        Xvfb -displayfd 3 -screen 0 1280x900x24 3>"$displayFile" 2>/dev/null &
        xvfb=$!
        for _ in $(seq 50); do [ -s "$displayFile" ] && break; sleep 0.1; done
        export DISPLAY=":$(cat "$displayFile")"
        rm -f "$displayFile"
    fi
    args+=(--kelmanager "$PWD/build/default/src/gui/kelmanager")
fi
build/default/bench/kel_procbench --kelman build/default/src/cli/kelman "${args[@]}"
if [ "$desktop" = 1 ]; then
    rounds=11
    for a in "${args[@]}"; do [ "$a" = "--quick" ] && rounds=3; done
    QT_QPA_PLATFORM=offscreen build/default/bench/kel_editorbench --rounds "$rounds" 2>/dev/null
fi
