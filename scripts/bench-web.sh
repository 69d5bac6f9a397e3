#!/usr/bin/env bash
# Times the page in Chromium beside native kelman, in one run (scripts/lib/web-bench.mjs): the
# page ready after its load; images of 1, 16 and 64 MiB opened and all their checksums computed
# in the page, beside kelman list and kelman verify of the same images; the module's size raw
# and gzipped. Builds what it needs first. Prints min, median and max of each row and the
# ratio of the medians; nothing is asserted.
#   scripts/bench-web.sh [ROUNDS]    ROUNDS: of each row, 5 by default
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/bench-web.sh [ROUNDS]" >&2
    exit 2
fi
scripts/web.sh
cmake --preset default -DKEL_WERROR=OFF >/dev/null
cmake --build --preset default --target kelman kel_procbench >/dev/null
images=$(mktemp -d)
trap 'rm -rf "$images"' EXIT
build/default/bench/kel_procbench --make-images "$images" 1 16 64
flags=()
if node --no-experimental-fetch -e '' 2>/dev/null; then
    flags+=(--no-experimental-fetch)
fi
node "${flags[@]}" scripts/lib/web-bench.mjs "$images" "$rounds"
