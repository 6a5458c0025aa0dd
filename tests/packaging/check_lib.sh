# Shared by the packaging checks: a scratch directory removed on exit,
# failures counted so that one run reports all of them, and skips.
# shellcheck shell=bash

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Ends the check for want of a tool: skipped (status 77), except with
# CI=true, where the test command has installed every tool and a skip would
# hide a check that never ran.
skip() {
    if [ "$failures" -ne 0 ]; then
        exit 1
    fi
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $* (a skip is not allowed in CI)"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

# Ends the check: status 1 after any failure, else prints `$1` and exits 0.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "$1"
    exit 0
}
