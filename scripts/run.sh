#!/usr/bin/env bash
# Installs what is missing, builds, writes the demo image to build/demo.fls and
# opens it in kelmanager. Without a display it says so and shows the image with
# kelman info instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelman kelmanager
build/default/src/cli/kelman demo build/demo.fls
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (DISPLAY and WAYLAND_DISPLAY are empty), so kelmanager cannot open its window; kelman info of the demo image instead:"
    exec build/default/src/cli/kelman info build/demo.fls
fi
exec build/default/src/gui/kelmanager build/demo.fls
