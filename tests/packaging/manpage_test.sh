#!/bin/bash
# Checks the manual page: it formats without a warning, man-db can index its
# NAME section, and it describes the commands of the program's usage text.
#
# usage: manpage_test.sh MAN_PAGE QUORVEL_BIN
set -eu

page=$(realpath "$1")
quorvel_bin=$(realpath "$2")

. "$(dirname "$0")/check_lib.sh"

if command -v groff >/dev/null; then
    # -ww turns on every warning; -z formats without writing the result.
    groff -man -Tutf8 -ww -z "$page" 2>"$tmp/groff" || fail "groff failed"
    [ ! -s "$tmp/groff" ] || fail "groff warns: $(cat "$tmp/groff")"
else
    echo "groff is not installed: formatting not checked"
fi

if command -v lexgrog >/dev/null; then
    lexgrog "$page" >"$tmp/lexgrog" 2>&1 || fail "man-db cannot read the NAME section: $(cat "$tmp/lexgrog")"
else
    echo "lexgrog is not installed: NAME section not checked"
fi

# The first word after each .TP of the COMMANDS section, against the commands
# of the usage text and "help".
described=$(awk '
    /^\.SH / { in_commands = ($2 == "COMMANDS") }
    in_commands && after_tp { print $2 }
    { after_tp = ($0 == ".TP") }
' "$page" | sed 's/\\-/-/g' | paste -sd ' ' -)
mkdir "$tmp/home"
usage=$(env -i PATH=/usr/bin:/bin HOME="$tmp/home" "$quorvel_bin" help 2>&1 >/dev/null) || true
usage_commands=$(printf '%s\n' "$usage" | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p' | paste -sd ' ' -)
[ "$described" = "$usage_commands help" ] ||
    fail "the manual page describes the commands '$described', the usage text lists '$usage_commands'"

finish "the manual page is sound"
