#!/bin/sh
# Runs unit tests as an unprivileged user. Some file-system failures
# (unwritable directories, unreadable paths) cannot happen to root, so the
# suite skips those cases when CI runs it as root; this runs them for real.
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

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: not root; the suite itself already ran these cases unprivileged"
  exit 77
fi
command -v setpriv >/dev/null || skip "setpriv is missing (package util-linux)"
id nobody >/dev/null 2>&1 || skip "there is no user nobody"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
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

as_nobody "$bin" --gtest_filter="$filter" --gtest_brief=1
