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
step "zip (windows build)" zip-windows scripts/lib/windows-zip.sh build/windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
name=kelman-$version-windows-x64
step "installer (windows build)" msi-windows \
    packaging/windows/build-msi.sh "build/windows/$name" "$version" "build/windows/$name.msi"
[ "$tests" = 0 ] || step "installer under Wine (windows build)" msi-test-windows \
    packaging/windows/test-msi.sh build/windows "build/windows/$name" "build/windows/$name.msi" "$version"
steps_end "Windows programs built: build/windows/$name.zip, build/windows/$name.msi"
