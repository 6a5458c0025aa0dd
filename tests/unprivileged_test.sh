#!/bin/sh
# Runs unit tests as an unprivileged user: as nobody when run as root, else
# as the user running it. Some file-system failures (unwritable directories,
# unreadable paths) cannot happen to root, and root would have to skip the
# cases that cause them; this runs them for real. With CI=true a case that
# still skips fails the run.
# usage: unprivileged_test.sh UNIT_TEST_BINARY GTEST_FILTER [QUORVEL_BINARY]
set -eu

bin=$1
filter=$2
quorvel=${3:-}

skip() {
  echo "SKIP: $*"
  if [ "${CI:-}" = true ]; then
    exit 1
  fi
  exit 77
}

# Fails the run with CI=true when any case skipped.
run_cases() {
  "$@" --gtest_filter="$filter" >"$tmp/output" 2>&1 || status=$?
  cat "$tmp/output"
  [ "${status:-0}" -eq 0 ] || exit "$status"
  if [ "${CI:-}" = true ] && grep -q '^\[  SKIPPED \]' "$tmp/output"; then
    echo "FAIL: cases skipped (a skip is not allowed in CI)"
    exit 1
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

if [ "$(id -u)" -ne 0 ]; then
  if [ -n "$quorvel" ]; then
    export QUORVEL_BIN="$quorvel"
  fi
  run_cases "$bin"
  exit 0
fi
command -v setpriv >/dev/null || skip "setpriv is missing (package util-linux)"
id nobody >/dev/null 2>&1 || skip "there is no user nobody"

# The build directory may sit where nobody cannot reach (under /root, say):
# run a copy of the binary from the scratch directory instead.
chmod 0755 "$tmp"
mkdir "$tmp/home"
chown nobody "$tmp/home"
cp "$bin" "$tmp/unit_tests"
chmod 0755 "$tmp/unit_tests"
bin="$tmp/unit_tests"
# The tests that run the program find it through QUORVEL_BIN.
program_env=
if [ -n "$quorvel" ]; then
  cp "$quorvel" "$tmp/quorvel"
  chmod 0755 "$tmp/quorvel"
  program_env="QUORVEL_BIN=$tmp/quorvel"
fi

as_nobody() {
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$tmp/home" TMPDIR="$tmp/home" ${program_env:+"$program_env"} "$@"
}

run_cases as_nobody "$bin"
