#!/usr/bin/env bash
# Checks the formatting, builds the project and runs every test, in the normal and in the sanitize
# build, then replays and fuzzes each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/format-check.sh
cmake --workflow --preset default
cmake --workflow --preset sanitize
scripts/fuzz.sh
