#!/usr/bin/env bash
# Checks the formatting, builds the project and runs every test, in the normal and in the sanitize
# build, the Windows cross build with its tests under Wine, its zip and its
# installer (installed and removed under Wine), the browser's build with its
# tests under node, its single-file page and zip, and the page's tests in
# Chromium and Firefox (scripts/web-test.sh), then replays and
# fuzzes each fuzz target for a bounded time. Each step prints one line;
# its whole output is in build/logs (-v or --verbose shows it as well). Exits 0 when all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/steps.sh
source scripts/lib/windows-package.sh
source scripts/lib/web-package.sh
steps_begin "$@"
steps_no_arguments "scripts/test.sh [-v|--verbose]"

packages_step
step "formatting check" format scripts/format-check.sh
# The steps of the workflow presets (cmake --workflow --preset default), one log each; a
# compiler warning fails the build here (KEL_WERROR).
for preset in default sanitize; do
    configure_step "configure ($preset build)" "configure-$preset" cmake --preset "$preset" -DKEL_WERROR=ON
    build_step "build ($preset build)" "build-$preset" cmake --build --preset "$preset"
    test_step "tests ($preset build)" "test-$preset" ctest --preset "$preset"
done
# The Windows programs, cross-built, the toolkit-free suites under Wine, and the
# zip and the installer as users get them, the installer tried under Wine.
configure_step "configure (windows build)" configure-windows cmake --preset windows -DKEL_WERROR=ON
build_step "build (windows build)" build-windows cmake --build --preset windows
test_step "tests under Wine (windows build)" test-windows ctest --preset windows
windows_package_steps 1
# The browser's build with emscripten, its toolkit-free suites under node; what a page cannot do
# (fork, signals, threads, FIFOs, owners, other programs) skips itself there with the reason.
configure_step "configure (web build)" configure-web cmake --preset web -DKEL_WERROR=ON
build_step "build (web build)" build-web cmake --build --preset web
test_step "tests under node (web build)" test-web ctest --preset web
# The page as users get it, and the page's tests in the browsers against native kelman.
web_package_steps
scripts/web-test.sh
scripts/fuzz.sh
steps_end "All checks passed"
