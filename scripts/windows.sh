#!/usr/bin/env bash
# Builds the Windows programs on Debian and packs them: installs the cross
# compiler and Wine when missing (scripts/deps.sh), configures and builds the
# windows preset (build/windows), runs its tests under Wine unless --no-tests
# is given, and writes build/windows/kelman-VERSION-windows-x64.zip with
# kelman.exe, kelmanager.exe, README.txt and the licence texts of what the
# programs hold, and beside it the installer kelman-VERSION-windows-x64.msi
# with the same files (packaging/windows/), which it installs and removes
# under Wine unless --no-tests is given. Both programs are linked statically:
# the zip needs no DLLs.
#   scripts/windows.sh [--no-tests] [-v|--verbose]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/steps.sh
source scripts/lib/windows-package.sh
steps_begin "$@"
tests=1
for arg in "${STEP_ARGS[@]}"; do
    case $arg in
    --no-tests) tests=0 ;;
    *)
        echo "usage: scripts/windows.sh [--no-tests] [-v|--verbose]" >&2
        exit 2
        ;;
    esac
done

packages_step
configure_step "configure (windows build)" configure-windows cmake --preset windows -DKEL_WERROR=OFF
build_step "build (windows build)" build-windows cmake --build --preset windows
[ "$tests" = 0 ] || test_step "tests under Wine (windows build)" test-windows ctest --preset windows
windows_package_steps "$tests"
steps_end "Windows programs built: $WINDOWS_PACKAGES"
