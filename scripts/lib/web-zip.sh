#!/usr/bin/env bash
# Packs the browser's page of a build tree into build/kelman-VERSION-web.zip (run by
# scripts/web.sh): the page's folder, the single-file page, README.txt and the licence texts of
# what the page holds. VERSION is the project's, as the Windows zip takes it.
#   scripts/lib/web-zip.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=kelman-$version-web
stage=$build/$name
for file in "$build/page/index.html" "$build/page/kelmanager.js" "$build/page/kelmanager.wasm" \
    "$build/kelmanager-single.html"; do
    if [ ! -f "$file" ]; then
        echo "$file is missing: build the page first (scripts/web.sh)" >&2
        exit 1
    fi
done
rm -rf "$stage" "build/$name.zip"
mkdir -p "$stage/licenses"
cp -R "$build/page" "$stage/page"
cp "$build/kelmanager-single.html" "$stage/"
packaging/windows/check-readme.py packaging/web/README.txt
cp packaging/web/README.txt "$stage/"
# The page holds emscripten's runtime and C and C++ libraries, and fflate.
cp /usr/share/doc/emscripten/copyright "$stage/licenses/emscripten.txt"
cp web/node_modules/fflate/LICENSE "$stage/licenses/fflate.txt"
(cd "$build" && python3 -m zipfile -c "../$name.zip" "$name")
rm -rf "$stage"
echo "build/$name.zip"
