#!/usr/bin/env bash
# Builds the project and runs every test, in the normal and in the sanitize build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --workflow --preset default
cmake --workflow --preset sanitize
