#!/usr/bin/env bash
# Runs the page's tests (tests/web/*.test.mjs) with node, one after another, as one step: each
# test is a node program that exits 0 when it passed, 77 when it skipped (saying why on its last
# line) and anything else when it failed. Prints the count of passed, failed and skipped tests
# as the test steps of scripts/test.sh do and adds it to the run's total; the output of every
# test is in build/logs/test-page.log (-v or --verbose shows it as well). The tests read
# KEL_WEB_PAGE (default build/web/page) and KEL_KELMAN (default build/default/src/cli/kelman).
#   scripts/web-test.sh [-v|--verbose] [NAME...]   NAME: a test's name (requests, single-file)
set -euo pipefail
cd "$(dirname "$0")/.."

# The step's own command: runs the tests, each under a heading and with a closing line of its
# own ("== result NAME passed"), which the step counts.
if [ "${1:-}" = --each ]; then
    shift
    flags=()
    if node --no-experimental-fetch -e '' 2>/dev/null; then
        flags+=(--no-experimental-fetch)
    fi
    for file in "$@"; do
        name=$(basename "$file" .test.mjs)
        echo "== test $name ($file)"
        status=0
        out=$(mktemp)
        node "${flags[@]}" "$file" 2>&1 | tee "$out" || status=${PIPESTATUS[0]}
        case $status in
        0) echo "== result $name passed" ;;
        77) echo "== result $name skipped: $(grep -v "^[[:space:]]*$" "$out" | tail -n 1 | sed -E "s/^[^:]*: skipped: //")" ;;
        *) echo "== result $name failed (exit status $status)" ;;
        esac
        rm -f "$out"
    done
    exit 0
fi

source scripts/lib/steps.sh
steps_begin "$@"
files=()
if [ ${#STEP_ARGS[@]} -eq 0 ]; then
    shopt -s nullglob
    files=(tests/web/*.test.mjs)
else
    for name in "${STEP_ARGS[@]}"; do
        if [ ! -f "tests/web/$name.test.mjs" ]; then
            echo "usage: scripts/web-test.sh [-v|--verbose] [NAME...]: no tests/web/$name.test.mjs" >&2
            exit 2
        fi
        files+=("tests/web/$name.test.mjs")
    done
fi

steps_open "page tests in the browser (web build)" test-page
status=0
steps_run "$0" --each "${files[@]}" || status=$?
if [ "$status" -ne 0 ]; then
    steps_result "FAILED (exit status $status)"
    steps_fail "$status"
fi
passed=$(grep -c '^== result [^ ]* passed$' "$steps_log" || true)
skipped=$(grep -c '^== result [^ ]* skipped: ' "$steps_log" || true)
failed=$(grep -c '^== result [^ ]* failed ' "$steps_log" || true)
echo "$passed $failed $skipped" >>"$steps_log_dir/tests.tally"
if [ "$failed" -ne 0 ] || [ ${#files[@]} -eq 0 ]; then
    if [ ${#files[@]} -eq 0 ]; then
        steps_result "FAILED: no tests/web/*.test.mjs"
    else
        steps_result "$failed of $((passed + failed + skipped)) FAILED"
        sed -nE 's/^== result ([^ ]*) failed .*/  failed: \1/p' "$steps_log"
    fi
    steps_fail 1 '^== result [^ ]* (passed|skipped)'
fi
result="$passed passed"
[ "$skipped" -eq 0 ] || result+=", $skipped skipped"
steps_result "$result$(steps_took)"
sed -nE 's/^== result ([^ ]*) skipped: (.*)/  skipped: \1: \2/p' "$steps_log"
steps_end "Page tests passed"
