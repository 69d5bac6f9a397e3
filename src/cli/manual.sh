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
    "$kelman" --help | awk '/^Commands:$/ { on = 1; next } on && /^$/ { exit } on && /^  [^ ]/ { print $1 }' |
        while read -r command; do
            printf '.SS "%s"\n.nf\n' "$command"
            # Backslashes and leading dots or quotes would be read as roff.
            "$kelman" help "$command" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
            printf '.fi\n'
        done
    echo '[EXIT STATUS]'
    echo '.TP'
    echo '.B 0'
    echo 'the command did what it says'
    echo '.TP'
    echo '.B 1'
    echo 'the image cannot be opened, the operation or the save failed, verify found a stale or'
    echo 'invalid checksum, check-text or check-po found something, diff found a difference'
    echo '(one line on stderr, or one per mistake, beginning with the failure text)'
    echo '.TP'
    echo '.B 2'
    echo 'usage error (what is wrong and the synopsis on stderr); for diff and check-po, also'
    echo 'an image or a file that cannot be read, or output that cannot be written'
    echo '.PP'
    echo 'Output that cannot be written (a full disk, a closed standard output) makes the status'
    echo '1, except after a changing command saved its change or a command wrote its files: a'
    echo 'line on stderr says so and the status stays 0, so that a retrying script does not do'
    echo 'the work twice.'
    echo '.PP'
    echo 'Out of memory, including under a small address-space limit (ulimit -v), is a failure'
    echo 'with the line "Out of memory.".'
    echo '[EXAMPLES]'
    echo 'Translate the demo image into a new language in the place of its third:'
    echo '.PP'
    echo '.nf'
    echo 'kelman demo demo.fls'
    echo 'kelman export-pot demo.fls demo.pot'
    echo 'msginit --no-translator \-l sv_SE \-i demo.pot \-o sv.po'
    echo '(translate sv.po in Poedit or a text editor)'
    echo 'kelman check-po demo.fls sv.po \-\-language 3'
    echo 'kelman import-po demo.fls sv.po \-\-language 3 \-\-name Sven \-o sv.fls \-\-update-crcs'
    echo 'kelman verify sv.fls'
    echo 'kelman diff demo.fls sv.fls'
    echo '.fi'
    echo '.PP'
    echo 'Carry a translation made for an older image over to a newer one:'
    echo '.PP'
    echo '.nf'
    echo 'kelman export-pot newer.fls newer.pot'
    echo 'msgmerge \-o Deut.merged.po old/Deut.po newer.pot'
    echo 'kelman import-po newer.fls Deut.merged.po \-o out.fls \-\-update-crcs'
    echo '.fi'
    echo '[FILES]'
    echo 'The bash completion script is installed as'
    echo ".IR $completion ;"
    echo '.B kelman completion bash'
    echo 'prints it.'
    echo '[SEE ALSO]'
    echo '.BR kelmanager (1),'
    echo '.BR msgfmt (1),'
    echo '.BR msginit (1),'
    echo '.BR msgmerge (1),'
    echo '.BR msgcat (1),'
    echo '.BR po2csv (1)'
} >"$include"

# help2man runs the program through the shell: by a name without spaces.
cd "$(dirname "$kelman")"
"$help2man" --no-info --no-discard-stderr \
    --name='show, check and change the flash images of old Nokia phones' \
    --include="$include" --output="$out" "./$(basename "$kelman")"
rm -f "$include"
