#!/usr/bin/env bash
# Runs a program of the browser's build (PROGRAM.js beside its .wasm) under
# node, as the tests of the web preset do; passes on its exit status. Node 18
# and later have a fetch of their own that emscripten 3.1.6's loader mistakes
# for a browser's, so it is turned off where node knows the flag.
#   scripts/node-run.sh PROGRAM.js [ARGUMENT...]
set -euo pipefail
flags=()
if node --no-experimental-fetch -e '' 2>/dev/null; then
    flags+=(--no-experimental-fetch)
fi
exec node "${flags[@]}" "$@"
