#!/bin/sh
# Writes the manual page of kelmanager with help2man: the program's help gives
# the synopsis, the description and the options.
#   manual.sh KELMANAGER HELP2MAN OUT
set -eu
kelmanager=$1
help2man=$2
out=$3
include=$out.h2m

{
    echo '[FILES]'
    echo 'The settings, among them the recent files, are kept in'
    echo '.I $XDG_CONFIG_HOME/kelmanager/kelmanager.ini'
    echo '(by default'
    echo '.IR ~/.config/kelmanager/kelmanager.ini ).'
    echo '[SEE ALSO]'
    echo '.BR kelman (1)'
} >"$include"

# help2man runs the program through the shell: by a name without spaces. The
# help needs no display.
cd "$(dirname "$kelmanager")"
ASAN_OPTIONS=detect_leaks=0 "$help2man" --no-info --no-discard-stderr \
    --name='the desktop program of Nokia KEL Manager, for the flash images of old Nokia phones' \
    --include="$include" --output="$out" "./$(basename "$kelmanager")"
rm -f "$include"
