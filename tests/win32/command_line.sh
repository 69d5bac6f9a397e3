#!/bin/sh
# kelmanager.exe's help, version and usage errors, under Wine with its output
# going to files: each opens no window and ends with its status.
#   command_line.sh KELMANAGER.exe WINE-RUN VERSION
set -eu
exe=$1 run=$2 version=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
    echo "command_line.sh: $*" >&2
    exit 1
}
"$run" "$exe" --version >"$out/version" || fail "--version ended with $?"
[ "$(cat "$out/version")" = "kelmanager (Nokia KEL Manager) $version" ] ||
    fail "--version printed: $(cat "$out/version")"
"$run" "$exe" --help >"$out/help" || fail "--help ended with $?"
[ "$(head -n 1 "$out/help")" = "Usage: kelmanager [OPTION...] [IMAGE]" ] ||
    fail "--help printed: $(head -n 1 "$out/help")"
status=0
"$run" "$exe" --bogus >"$out/out" 2>"$out/err" || status=$?
[ "$status" -eq 2 ] || fail "--bogus ended with $status"
[ "$(cat "$out/err")" = "kelmanager: unknown option '--bogus'
Usage: kelmanager [OPTION...] [IMAGE]" ] || fail "--bogus said: $(cat "$out/err")"
[ ! -s "$out/out" ] || fail "--bogus printed on stdout"
echo "kelmanager.exe: --help, --version and --bogus as a command"
