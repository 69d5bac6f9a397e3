#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing, and the
# browser page's npm packages (web/package-lock.json) into web/node_modules when they are missing
# or older than the lock.
#   scripts/deps.sh             install what is missing (through sudo when not root)
#   scripts/deps.sh --missing   only print the names of the missing packages
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake g++ ninja-build pkgconf
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libgl-dev libxcb1-dev fonts-dejavu-core
    libcli11-dev nlohmann-json3-dev gettext help2man
    clang libclang-rt-14-dev clang-format
    xvfb xauth acl attr xfsprogs
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 googletest python3 wixl msitools
    debhelper lintian debootstrap
    emscripten nodejs chromium firefox-esr
)
# Debian's npm conflicts with node builds from elsewhere: only wanted when no npm is there.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
# npm ci leaves web/node_modules/.package-lock.json: missing, or older than the lock, means the
# page's packages are to be installed again, exactly as the lock pins them.
npm_stamp=web/node_modules/.package-lock.json
npm_wanted=0
if [ ! -e "$npm_stamp" ] || [ web/package-lock.json -nt "$npm_stamp" ]; then
    npm_wanted=1
fi
if [ "${1:-}" = "--missing" ]; then
    listed=("${missing[@]}")
    [ "$npm_wanted" = 0 ] || listed+=("web/node_modules")
    [ ${#listed[@]} -eq 0 ] || echo "${listed[*]}"
    exit 0
fi

if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    as_root=()
    [ "$(id -u)" -ne 0 ] && as_root=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update
    "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# As the user who runs the build, never as root for another: the packages belong to the tree.
# puppeteer-core 24 needs node 18 or later, which Debian 12's nodejs is; it fetches no browser
# (the tests drive Debian's chromium).
if [ "$npm_wanted" = 1 ]; then
    echo "Installing the page's npm packages (web/package-lock.json) into web/node_modules"
    npm ci --prefix web --no-audit --no-fund
    touch "$npm_stamp"
fi
