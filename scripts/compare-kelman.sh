#!/usr/bin/env bash
# Runs a table of kelman commands over the demo image, the fuzz corpora and
# files made from them, with each of two kelman programs, and compares what
# they did: stdout, stderr, exit status and every file written, byte for byte.
#   scripts/compare-kelman.sh OLD_KELMAN NEW_KELMAN [WORK_FOLDER]
# A program may be a command of several words, such as
# "scripts/wine-run.sh build/windows/src/cli/kelman.exe": its words that name
# files are made absolute. kelman.exe writes the same bytes as kelman, line
# ends too; for a program whose terminal text ends its lines in CR LF,
# KEL_COMPARE_LINE_ENDS=lf drops a CR before an LF in stdout and stderr
# before the comparison. Written files are always compared byte for byte.
# Prints one line per difference and exits 1 when there is any.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: scripts/compare-kelman.sh OLD_KELMAN NEW_KELMAN [WORK_FOLDER]" >&2
    exit 2
fi
# The words of a program's command, those that name files made absolute.
program_words() {
    local word
    for word in $1; do
        if [ -e "$word" ]; then realpath "$word"; else echo "$word"; fi
    done
}
mapfile -t old < <(program_words "$1")
mapfile -t new < <(program_words "$2")
line_ends=${KEL_COMPARE_LINE_ENDS:-keep}
root=$(realpath "$(dirname "$0")/..")
work=${3:-$(mktemp -d)}
mkdir -p "$work"
work=$(realpath "$work")

# The inputs, made once with the new program: the demo image, every image of
# the corpus, and the strings files of the text corpus beside the demo's.
inputs=$work/inputs
rm -rf "$inputs"
mkdir -p "$inputs/images" "$inputs/texts" "$inputs/tones"
"${new[@]}" demo "$inputs/images/demo.fls" >/dev/null
cp "$root"/fuzz/corpus/fuzz_image/*.fls "$inputs/images/"
cp "$root"/fuzz/corpus/fuzz_melody/* "$inputs/tones/"
for f in "$root"/fuzz/corpus/fuzz_text_import/*.txt; do
    name=$(basename "$f" .txt)
    # The pieces of a text input: strings file, language file.
    awk -v s="$inputs/texts/$name.txt" -v p="$inputs/texts/$name.pck" '
        BEGIN { RS = "--KELPART--"; ORS = "" }
        NR == 1 { print > s } NR == 2 { print > p }' "$f"
done

# The descriptions of the exploded corpus with their part files, one folder each.
mkdir -p "$inputs/exploded"
python3 - "$root/fuzz/corpus/fuzz_exploded" "$inputs/exploded" <<'PY'
import os, sys
source, target = sys.argv[1], sys.argv[2]
keys = {"[mcu]", "[kel_header]", "[chunks]", "[crc]"}
for entry in sorted(os.listdir(source)):
    pieces = open(os.path.join(source, entry), "rb").read().split(b"--KELPART--")
    folder = os.path.join(target, os.path.splitext(entry)[0])
    os.makedirs(folder)
    open(os.path.join(folder, "d.Exploded"), "wb").write(pieces[0])
    lines = pieces[0].replace(b"\r", b"").split(b"\n")
    nxt = 1
    for i in range(0, len(lines) - 1, 2):
        name = lines[i + 1].decode("latin-1")
        if lines[i].decode("latin-1").lower() in keys and nxt < len(pieces) and name \
                and "/" not in name and "\0" not in name \
                and len(name.encode("latin-1")) < 256 and name not in (".", "..", "d.Exploded") \
                and not os.path.exists(os.path.join(folder, name)):
            open(os.path.join(folder, name), "wb").write(pieces[nxt])
            nxt += 1
PY

run_all() {
    local out=$1
    shift
    local kelman=("$@")
    rm -rf "$out"
    mkdir -p "$out"
    cp -r "$inputs" "$out/in"
    cd "$out"
    local n=0
    run() {
        n=$((n + 1))
        local tag
        tag=$(printf '%04d' "$n")
        set +e
        "${kelman[@]}" "$@" >"$tag.out" 2>"$tag.err"
        echo $? >"$tag.status"
        set -e
        if [ "$line_ends" = lf ]; then
            sed -i 's/\r$//' "$tag.out" "$tag.err"
        fi
        echo "$*" >"$tag.cmd"
    }
    # The demo image, the help texts, usage errors and the version.
    mkdir -p w
    run demo w/demo.fls
    run --help
    run -V
    run help --all
    run completion bash
    run
    run inof
    run info --jsn in/images/demo.fls
    run details in/images/demo.fls NAME
    run export-po
    # What an image without an MCU part or without a TEXT chunk gives.
    run remove-mcu in/images/demo.fls -o in/images/no-mcu.fls
    for image in in/images/*.fls; do
        b=$(basename "$image" .fls)
        mkdir -p "w/$b"
        for c in info list verify; do
            run "$c" "$image"
            run "$c" "$image" --json
        done
        for k in TEXT tone LDB plmn; do
            run details "$image" "$k"
            run details "$image" "$k" --json
        done
        run export-text "$image" "w/$b/t.txt"
        run export-po "$image" "w/$b/po"
        run export-csv "$image" "w/$b/t.csv"
        run export-tones "$image" "w/$b/tones"
        run explode "$image" "w/$b/x.fls"
        run info "w/$b/x.Exploded"
        run export-mcu "$image" "w/$b/mcu.fls"
        run export-kel "$image" "w/$b/kel.fls"
        run update-crcs "$image" -o "w/$b/crcs.fls"
        run remove-mcu "$image" -o "w/$b/nomcu.fls" --update-crcs
        run import-text "$image" "w/$b/t.txt" -o "w/$b/retext.fls"
        for t in in/texts/*.txt; do
            run check-text "$t"
            run import-text "$image" "$t" -o "w/$b/text-$(basename "$t" .txt).fls" --update-crcs
        done
        for po in "w/$b"/po/*.po; do
            [ -e "$po" ] || continue
            sed 's/^msgstr "\(..*\)"$/msgstr "\1!"/' "$po" >"$po.edited.po"
            run import-po "$image" "$po.edited.po" -o "w/$b/po-$(basename "$po" .po).fls"
        done
        if [ -e "w/$b/t.csv" ]; then
            sed 's/,"\([^"]*\)"/,"\1?"/' "w/$b/t.csv" >"w/$b/edited.csv"
            run import-csv "$image" "w/$b/edited.csv" -o "w/$b/csv.fls"
        fi
        for tone in in/tones/*; do
            run add-tones "$image" "$tone" -o "w/$b/add-$(basename "$tone").fls"
        done
        first=$(ls "w/$b"/tones.* 2>/dev/null | head -1 || true)
        [ -z "$first" ] || run import-tones "$image" "$first" -o "w/$b/retones.fls"
        run diff in/images/demo.fls "$image"
        run diff in/images/demo.fls "$image" --json
    done
    for d in in/exploded/*/d.Exploded; do
        b=x-$(basename "$(dirname "$d")")
        mkdir -p "w/$b"
        run info "$d"
        run verify "$d" --json
        run details "$d" TEXT
        run export-text "$d" "w/$b/t.txt"
        run update-crcs "$d" -o "w/$b/crcs.fls"
        run explode "$d" "w/$b/again.fls"
    done
    for f in w/*/*.fls; do
        [ -e "$f" ] || continue
        run diff in/images/demo.fls "$f"
    done
    cd - >/dev/null
}

run_all "$work/old" "${old[@]}"
run_all "$work/new" "${new[@]}"
if diff -r "$work/old" "$work/new" >"$work/differences.txt"; then
    echo "same: $(ls "$work/old"/*.cmd | wc -l) commands, $(find "$work/old/w" -type f | wc -l) files written"
    exit 0
fi
echo "different (see $work/differences.txt):"
head -40 "$work/differences.txt"
exit 1
