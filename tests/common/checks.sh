# Checks for the shell tests, sourced by them.
#   check DESCRIPTION COMMAND...  runs COMMAND; a failure is counted and named
#   finish_checks NAME            exits 1 if any check failed, else says so

failures=0

check() {
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL: $what" >&2
        failures=$((failures + 1))
    fi
}

finish_checks() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "$1: all checks passed"
}
