#!/usr/bin/env bash
# Installs what is missing, builds, writes the demo image to build/demo.fls and
# shows it with kelman info.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelman
build/default/src/cli/kelman demo build/demo.fls
build/default/src/cli/kelman info build/demo.fls
