#!/bin/sh
# Writes the manual page of kelman with help2man: the program's help gives the
# synopsis, the description and the options; a section COMMANDS follows with
# the help of every command as 'kelman help COMMAND' prints it.
#   manual.sh KELMAN HELP2MAN OUT COMPLETION
# COMPLETION is where the bash completion script is installed.
set -eu
kelman=$1
help2man=$2
out=$3
completion=$4
include=$out.h2m

{
    echo '[COMMANDS]'
    "$kelman" --help | awk '/^Commands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }' |
        while read -r command; do
            printf '.SS "%s"\n.nf\n' "$command"
            # Backslashes and leading dots or quotes would be read as roff.
            "$kelman" help "$command" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
            printf '.fi\n'
        done
    echo '[FILES]'
    echo 'The bash completion script is installed as'
    echo ".IR $completion ;"
    echo '.B kelman completion bash'
    echo 'prints it.'
} >"$include"

# help2man runs the program through the shell: by a name without spaces.
cd "$(dirname "$kelman")"
"$help2man" --no-info --no-discard-stderr \
    --name='show, check and change the flash images of old Nokia phones' \
    --include="$include" --output="$out" "./$(basename "$kelman")"
rm -f "$include"
