#!/usr/bin/env bash
# Installs what is missing, builds, writes the demo image to build/demo.fls and
# opens it in kelmanager. Without a display it says so and shows the image with
# kelman info instead. Each step prints one line; its whole output is in
# build/logs (-v or --verbose shows it as well).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/steps.sh
steps_begin "$@"
steps_no_arguments "scripts/run.sh [-v|--verbose]"

packages_step
configure_step "configure (default build)" configure-default cmake --preset default -DKEL_WERROR=OFF
build_step "build (kelman, kelmanager)" build-default cmake --build --preset default --target kelman kelmanager
step "demo image build/demo.fls" demo build/default/src/cli/kelman demo build/demo.fls
steps_end "Ready"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (DISPLAY and WAYLAND_DISPLAY are empty), so kelmanager cannot open its window; kelman info of the demo image instead:"
    exec build/default/src/cli/kelman info build/demo.fls
fi
echo "Opening build/demo.fls in kelmanager"
exec build/default/src/gui/kelmanager build/demo.fls
