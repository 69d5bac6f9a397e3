#!/usr/bin/env bash
# Packs the Windows programs of a build tree into BUILD/kelman-VERSION-windows-x64.zip
# (run by scripts/windows.sh); the folder it packs, BUILD/kelman-VERSION-windows-x64,
# stays for the installer.
#   scripts/lib/windows-zip.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=kelman-$version-windows-x64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage/licenses"
cp "$build/src/cli/kelman.exe" "$stage/"
if [ -f "$build/src/win32/kelmanager.exe" ]; then
    cp "$build/src/win32/kelmanager.exe" "$stage/"
fi
# The README of Windows users (the developers' README.md stays in the repository).
packaging/windows/check-readme.py packaging/windows/README.txt
cp packaging/windows/README.txt "$stage/"
# The licences of the libraries linked into the programs.
cp data/licenses/* "$stage/licenses/"
# Each program carries its icon and the build's version.
packaging/windows/check-resources.py "$version" "$stage"/*.exe
for exe in "$stage"/*.exe; do
    # Static programs: the system's DLLs only.
    if x86_64-w64-mingw32-objdump -p "$exe" | grep -i 'DLL Name:' |
        grep -viE 'kernel32|user32|gdi32|shell32|ole32|oleaut32|comdlg32|comctl32|advapi32|msvcrt|ws2_32|uuid|shlwapi|api-ms-win'; then
        echo "$exe needs a DLL that Windows does not have" >&2
        exit 1
    fi
done
(cd "$build" && rm -f "$name.zip" && python3 -m zipfile -c "$name.zip" "$name")
echo "$build/$name.zip"
