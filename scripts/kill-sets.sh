#!/usr/bin/env bash
# Kills kelman outright (SIGKILL) at random moments while it writes a set of
# files over an older set in the same folder, and counts what each kill left:
# the old set, the new set, or a mix (some files new, the others old or
# missing), and the staging folders left behind.
#
#   scripts/kill-sets.sh [ROUNDS] [KELMAN]    ROUNDS per command (default 100),
#                                             KELMAN (default build/default/src/cli/kelman)
set -euo pipefail
cd "$(dirname "$0")/.."
# Tone names hold spaces: lists split at line ends only.
IFS=$'\n'
rounds=${1:-100}
kelman=$(realpath "${2:-build/default/src/cli/kelman}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$kelman" demo demo.fls >/dev/null

# One command's files: the new set, once, and an older set of the same names.
check() {
    local name=$1 target=$2
    shift 2
    rm -rf out ref && mkdir out ref
    "$kelman" "$@" "ref/$target" >/dev/null 2>&1
    local files
    files=$(cd ref && find . -type f | sort)
    local start end full
    start=$(date +%s%N)
    "$kelman" "$@" "out/$target" >/dev/null 2>&1
    end=$(date +%s%N)
    full=$(((end - start) / 1000))
    local old=0 new=0 mixed=0 staged=0
    for ((i = 0; i < rounds; i++)); do
        rm -rf out && mkdir out
        for f in $files; do
            mkdir -p "out/$(dirname "$f")"
            printf 'older set\n' >"out/$f"
        done
        "$kelman" "$@" "out/$target" >/dev/null 2>&1 &
        local pid=$!
        sleep "0.$(printf '%06d' $((RANDOM * 32768 % (full + full / 4 + 1))))"
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        local n_old=0 n_new=0 n_gone=0
        for f in $files; do
            if [ ! -e "out/$f" ]; then
                n_gone=$((n_gone + 1))
            elif cmp -s "out/$f" "ref/$f"; then
                n_new=$((n_new + 1))
            else
                n_old=$((n_old + 1))
            fi
        done
        local count
        count=$(echo "$files" | wc -l)
        if [ "$n_old" = "$count" ]; then
            old=$((old + 1))
        elif [ "$n_new" = "$count" ]; then
            new=$((new + 1))
        else
            mixed=$((mixed + 1))
        fi
        if find out -name '.kelman-*' | grep -q .; then staged=$((staged + 1)); fi
    done
    echo "$name: $rounds kills: old set $old, new set $new, mixed $mixed;" \
        "a staging folder left $staged times; an uninterrupted run takes ${full} us"
}

check export-tones t export-tones demo.fls
check export-po po export-po --force demo.fls
check export-text t.txt export-text demo.fls
