#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
#   scripts/deps.sh             install what is missing (through sudo when not root)
#   scripts/deps.sh --missing   only print the names of the missing packages
set -euo pipefail

packages=(
    cmake g++ ninja-build pkgconf
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libgl-dev libxcb1-dev fonts-dejavu-core
    libcli11-dev nlohmann-json3-dev gettext help2man
    clang libclang-rt-14-dev clang-format
    xvfb xauth acl attr xfsprogs
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 googletest python3 wixl msitools
    debhelper lintian debootstrap
    emscripten nodejs chromium
)
# Debian's npm conflicts with node builds from elsewhere: only wanted when no npm is there.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${1:-}" = "--missing" ]; then
    [ ${#missing[@]} -eq 0 ] || echo "${missing[*]}"
    exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
