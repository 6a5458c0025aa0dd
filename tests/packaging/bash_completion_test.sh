#!/bin/bash
# Runs the bash completion of quorvel in a clean shell for each case of
# completion_cases.sh and compares the candidates it offers. Also checks that
# the commands offered are those of the program's usage text.
#
# usage: bash_completion_test.sh COMPLETION_FILE QUORVEL_BIN
set -eu

completion=$(realpath "$1")
quorvel_bin=$(realpath "$2")
. "$(dirname "$0")/completion_cases.sh"

. "$(dirname "$0")/check_lib.sh"
mkdir "$tmp/cwd"
make_fake_quorvels "$tmp"

# complete_line FAKE LINE: prints the candidates for LINE, one a line. The
# words are split as bash splits them, "=" being a word of its own.
complete_line() {
    local fake=$1 line=$2
    local -a words
    line=${line//=/ = }
    read -ra words <<<"$line"
    if [[ $line == *' ' ]]; then
        words+=('')
    fi
    (cd "$tmp/cwd" && PATH="$tmp/$fake:/usr/bin:/bin" bash --norc --noprofile -c '
        set -u
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _quorvel quorvel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}"; fi
    ' complete_line "$completion" "${words[@]}")
}

while IFS='|' read -r want fake line; do
    want=$(sorted_words $want)
    if ! got=$(complete_line "$fake" "$line" 2>"$tmp/stderr"); then
        fail "$fake: '$line': the completion failed: $(cat "$tmp/stderr")"
        continue
    fi
    got=$(sorted_words $got)
    [ "$got" = "$want" ] || fail "$fake: '$line': offered '$got', want '$want'"
    [ ! -s "$tmp/stderr" ] || fail "$fake: '$line': wrote to standard error: $(cat "$tmp/stderr")"
done <<<"$completion_cases"

[ ! -e "$tmp/cwd/pwned" ] || fail "text from the nodes table was evaluated"

registered=$(bash --norc --noprofile -c 'source "$1"; complete -p quorvel' check "$completion")
[ "$registered" = "complete -F _quorvel quorvel" ] ||
    fail "the completion is registered as '$registered'"

mkdir "$tmp/home"
usage=$(env -i PATH=/usr/bin:/bin HOME="$tmp/home" "$quorvel_bin" help 2>&1 >/dev/null) || true
usage_commands=$(printf '%s\n' "$usage" | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p' | paste -sd ' ' -)
[ "$usage_commands help" = "$quorvel_commands" ] ||
    fail "the usage text lists the commands '$usage_commands', the completions '$quorvel_commands'"

finish "bash completion offers what it should"
