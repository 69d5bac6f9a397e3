# shellcheck shell=bash
# Steps of the set-up scripts (run.sh, test.sh, fuzz.sh source this file from the top of the tree).
# Each step runs with its whole output in a log under build/logs and prints one line saying what
# it did. A failing step prints the end of its log and the log's path, and ends the script with
# the step's exit status. With -v, --verbose or KEL_VERBOSE=1 every output is shown as well.
#
#   steps_begin "$@"                  reads -v and --verbose; the other arguments go to STEP_ARGS
#   steps_no_arguments USAGE          ends the script with USAGE when STEP_ARGS is not empty
#   step TITLE LOG COMMAND...         any command: "TITLE: done"
#   configure_step TITLE LOG CMD...   a CMake configure: shows its CMake warnings
#   build_step TITLE LOG COMMAND...   a build: shows its compiler warnings and counts them
#   test_step TITLE LOG COMMAND...    a ctest run: counts passed, failed and skipped tests
#   packages_step                     the Debian packages of scripts/deps.sh
#   steps_end MESSAGE                 the total of the tests, "MESSAGE in 3 min 12 s"
#
# LOG is a name (build-default); the file is build/logs/build-default.log. COMMAND is one program,
# not a shell function, so that its own "set -e" holds. A script run by another script's step
# (test.sh runs fuzz.sh) prints its steps the same way; the outermost one prints the total.

steps_log_dir=build/logs
steps_tail_lines=40

steps_begin() {
    STEP_ARGS=()
    local arg
    for arg in "$@"; do
        case $arg in
        -v | --verbose) KEL_VERBOSE=1 ;;
        *) STEP_ARGS+=("$arg") ;;
        esac
    done
    export KEL_VERBOSE=${KEL_VERBOSE:-0}
    mkdir -p "$steps_log_dir"
    if [ -z "${KEL_STEPS_START:-}" ]; then
        KEL_STEPS_START=$(date +%s)
        export KEL_STEPS_START
        : >"$steps_log_dir/tests.tally"
        steps_outermost=1
    else
        steps_outermost=0
    fi
}

steps_no_arguments() {
    if [ ${#STEP_ARGS[@]} -ne 0 ]; then
        echo "usage: $1" >&2
        exit 2
    fi
}

# "45 s", "3 min 12 s"
steps_duration() {
    local s=$1
    if [ "$s" -ge 60 ]; then
        echo "$((s / 60)) min $((s % 60)) s"
    else
        echo "$s s"
    fi
}

# " (45 s)" for a step that took a second or more.
steps_took() {
    local s=$(($(date +%s) - steps_step_start))
    [ "$s" -gt 0 ] && echo " ($(steps_duration "$s"))"
    return 0
}

# Starts the step's line; the result follows on the same line when the step ends.
steps_open() {
    steps_title=$1
    steps_log=$steps_log_dir/$2.log
    steps_step_start=$(date +%s)
    if [ "$KEL_VERBOSE" = 1 ]; then
        echo "==> $steps_title (log $steps_log)"
    else
        printf '%s: ' "$steps_title"
    fi
}

# Part of the step's line (when the output is shown, after the step's title).
steps_say() {
    if [ "$KEL_VERBOSE" = 1 ]; then
        echo "$steps_title: $1"
    else
        printf '%s' "$1"
    fi
}

# The end of the step's line.
steps_result() {
    if [ "$KEL_VERBOSE" = 1 ]; then
        echo "$steps_title: $1"
    else
        echo "$1"
    fi
}

# Runs COMMAND with its output in the step's log; returns its exit status.
steps_run() {
    if [ "$KEL_VERBOSE" = 1 ]; then
        "$@" 2>&1 | tee "$steps_log"
    else
        "$@" >"$steps_log" 2>&1
    fi
}

# Ends the script for a failed step: the end of its log (less the lines that match SKIP, when
# given), its path and the step's name.
steps_fail() {
    local status=$1 skip=${2:-} less=""
    if [ "$KEL_VERBOSE" != 1 ]; then
        [ -z "$skip" ] || less=", less the tests that passed"
        echo "---- last $steps_tail_lines lines of $steps_log$less ----"
        if [ -n "$skip" ]; then
            grep -Ev "$skip" "$steps_log" | tail -n "$steps_tail_lines" || true
        else
            tail -n "$steps_tail_lines" "$steps_log"
        fi
        echo "----"
    fi
    echo "Full log: $steps_log"
    echo "FAILED: $steps_title, after $(steps_duration $(($(date +%s) - KEL_STEPS_START)))"
    exit "$status"
}

# Lines of the log that match PATTERN, each once, indented, at most 40 of them.
steps_show_lines() {
    local pattern=$1 count=$2
    awk -v pattern="$pattern" '$0 ~ pattern && !seen[$0]++ { print "  " $0 }' "$steps_log" |
        head -n "$steps_tail_lines" || true
    if [ "$count" -gt "$steps_tail_lines" ]; then
        echo "  ... and $((count - steps_tail_lines)) more in $steps_log"
    fi
}

steps_count_lines() {
    awk -v pattern="$1" '$0 ~ pattern && !seen[$0]++ { n++ } END { print n + 0 }' "$steps_log"
}

# "1 warning", "3 warnings"
steps_plural() {
    if [ "$1" -eq 1 ]; then echo "1 $2"; else echo "$1 $2s"; fi
}

step() {
    steps_open "$1" "$2"
    shift 2
    local status=0
    steps_run "$@" || status=$?
    if [ "$status" -ne 0 ]; then
        steps_result "FAILED (exit status $status)"
        steps_fail "$status"
    fi
    steps_result "done$(steps_took)"
}

configure_step() {
    steps_open "$1" "$2"
    shift 2
    local status=0 warnings
    steps_run "$@" || status=$?
    warnings=$(grep -c '^CMake.* Warning' "$steps_log" || true)
    if [ "$status" -ne 0 ]; then
        steps_result "FAILED (exit status $status)"
        steps_fail "$status"
    fi
    if [ "$warnings" -eq 0 ]; then
        steps_result "done$(steps_took)"
        return
    fi
    steps_result "done, $(steps_plural "$warnings" warning)$(steps_took)"
    # A CMake warning is its heading and the lines up to the next empty one.
    awk '/^CMake.* Warning/ { on = 1 } on && /^$/ { on = 0 } on { print "  " $0 }' "$steps_log" |
        head -n "$steps_tail_lines" || true
}

build_step() {
    steps_open "$1" "$2"
    shift 2
    local status=0 warnings state="done"
    steps_run "$@" || status=$?
    warnings=$(steps_count_lines 'warning:')
    if [ "$status" -ne 0 ]; then
        steps_result "FAILED (exit status $status), $(steps_plural "$warnings" warning)"
        steps_fail "$status"
    fi
    grep -q '^ninja: no work to do' "$steps_log" && state="up to date"
    steps_result "$state, $(steps_plural "$warnings" warning)$(steps_took)"
    [ "$warnings" -eq 0 ] || steps_show_lines 'warning:' "$warnings"
}

# The tests that ctest listed under HEADING ("FAILED", "did not run"), one a line.
steps_ctest_listed() {
    awk -v heading="The following tests $1:" '
        $0 == heading { on = 1; next }
        on && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+/, ""); print; next }
        { on = 0 }' "$steps_log"
}

test_step() {
    steps_open "$1" "$2"
    shift 2
    local status=0 summary total=0 failed=0 skipped disabled passed result
    steps_run "$@" || status=$?
    # "100% tests passed, 0 tests failed out of 291": skipped tests are among the 291, and the
    # "did not run" list names them, "(Skipped)", and the disabled ones, "(Disabled)".
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$steps_log" |
        tail -n 1 || true)
    if [ -n "$summary" ]; then
        total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
        failed=$(echo "$summary" | sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/')
    fi
    skipped=$(steps_ctest_listed "did not run" | grep -c ' (Skipped)$' || true)
    disabled=$(steps_ctest_listed "did not run" | grep -c ' (Disabled)$' || true)
    passed=$((total - failed - skipped))
    if [ "$status" -ne 0 ]; then
        if [ -n "$summary" ]; then
            steps_result "$failed of $total FAILED (exit status $status)"
        else
            steps_result "FAILED (exit status $status)"
        fi
        steps_ctest_listed "FAILED" | sed -E 's/^[0-9]+ - /  failed: /'
        # What ctest prints of a passing test, so that the end of the log is the failures' output.
        steps_fail "$status" '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
    fi
    if [ -z "$summary" ]; then
        steps_result "FAILED: no ctest summary in the log"
        steps_fail 1
    fi
    result="$passed passed"
    [ "$skipped" -eq 0 ] || result+=", $skipped skipped"
    [ "$disabled" -eq 0 ] || result+=", $disabled disabled"
    steps_result "$result$(steps_took)"
    steps_ctest_listed "did not run" | sed -E 's/^[0-9]+ - (.*) \((Skipped|Disabled)\)$/  \L\2\E: \1/'
    echo "$passed $failed $skipped" >>"$steps_log_dir/tests.tally"
}

# Installs the missing Debian packages (scripts/deps.sh), saying which.
packages_step() {
    local missing
    missing=$(scripts/deps.sh --missing)
    steps_open packages deps
    if [ -z "$missing" ]; then
        : >"$steps_log"
        steps_result "all present"
        return
    fi
    steps_say "installing $missing ... "
    local status=0
    steps_run scripts/deps.sh || status=$?
    if [ "$status" -ne 0 ]; then
        steps_result "FAILED (exit status $status)"
        steps_fail "$status"
    fi
    steps_result "done$(steps_took)"
}

steps_end() {
    [ "$steps_outermost" = 1 ] || return 0
    local elapsed=$(($(date +%s) - KEL_STEPS_START))
    if [ -s "$steps_log_dir/tests.tally" ]; then
        awk '{ p += $1; f += $2; s += $3 } END { printf "total: %d passed, %d failed, %d skipped\n", p, f, s }' \
            "$steps_log_dir/tests.tally"
    fi
    echo "$1 in $(steps_duration "$elapsed"); the log of each step is in $steps_log_dir/"
}
