#!/usr/bin/env bash
# Screenshots of the three faces side by side in build/screenshots/: the Qt desktop program's
# (its window tests, build/default), the Win32 program's (its tests under Wine, build/windows)
# and the page's in Chromium (scripts/lib/web-screenshots.mjs over build/web/page). Builds what
# is missing first; a face whose build is not there is built.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/screenshots
rm -rf "$out"
mkdir -p "$out/qt" "$out/win32" "$out/web"
cmake --preset default -DKEL_WERROR=OFF >/dev/null
cmake --build --preset default >/dev/null
ctest --preset default -L gui >/dev/null
cp build/default/screenshots/*.png "$out/qt/"
cmake --preset windows -DKEL_WERROR=OFF >/dev/null
cmake --build --preset windows >/dev/null
ctest --preset windows -L gui >/dev/null
cp build/windows/screenshots/*.png "$out/win32/"
scripts/web.sh >/dev/null
flags=()
if node --no-experimental-fetch -e '' 2>/dev/null; then
    flags+=(--no-experimental-fetch)
fi
node "${flags[@]}" scripts/lib/web-screenshots.mjs "$out/web" >/dev/null
echo "Screenshots in $out/: $(find "$out" -name '*.png' | wc -l) (qt/, win32/, web/)"
