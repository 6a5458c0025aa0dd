#!/bin/bash
# Checks the zsh completion of quorvel. Its form is checked everywhere; when
# zsh is installed, each case of completion_cases.sh is also typed into an
# interactive zsh on a pseudo-terminal and the candidates are compared.
#
# usage: zsh_completion_test.sh COMPLETION_FILE
set -eu

completion=$(realpath "$1")
. "$(dirname "$0")/completion_cases.sh"

. "$(dirname "$0")/check_lib.sh"

# The form: what compinit needs to pick the file up, syntax that parses, and
# the same commands as the program.
[ "$(head -n 1 "$completion")" = "#compdef quorvel" ] || fail "the first line is not '#compdef quorvel'"
bash -n "$completion" 2>"$tmp/syntax" || fail "the file does not parse: $(cat "$tmp/syntax")"
listed=$(sed -n "s/^ *'\([a-z-]*\):.*/\1/p" "$completion" | paste -sd ' ' -)
[ "$listed" = "$quorvel_commands" ] || fail "the file lists the commands '$listed', want '$quorvel_commands'"

command -v zsh >/dev/null || skip "zsh is not installed; only the file's form was checked"

mkdir "$tmp/cwd" "$tmp/home" "$tmp/fpath"
cp "$completion" "$tmp/fpath/_quorvel"
make_fake_quorvels "$tmp"
# Scanning every completion function takes seconds; do it once and let each
# case load the dump.
HOME="$tmp/home" zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d ~/.zcompdump' \
    init "$tmp/fpath"

# Types a command line and Tab into an interactive zsh, and prints each
# candidate that reaches compadd, one a line.
cat >"$tmp/complete_line.zsh" <<'EOF'
# usage: zsh -f complete_line.zsh FPATH_DIR PATH_DIR LINE
zmodload zsh/zpty || exit 1
zpty shell env -i HOME="$HOME" TERM=dumb PATH="$2:/usr/bin:/bin" zsh -f -i
zpty -w shell "PS1='' PS2='' RPS1=''"
zpty -w shell "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -C -d ~/.zcompdump"
# The marker is written in two pieces so that the echo of this definition
# does not carry it.
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"
  local hit; for hit in $hits; do print -r -- "CANDI""DATE:$hit"; done
}'
zpty -w shell 'completion_done() { print -r -- "COMPLETION""-DONE"; exit }'
zpty -w shell 'comppostfuncs=(completion_done)'
zpty -w shell "bindkey '^I' complete-word"
zpty -w -n shell "$3"$'\t'
zpty -r shell output '*COMPLETION-DONE*'
zpty -d shell
output=${output//$'\r'/}
# Errors of the completion functions, such as _quorvel:12: bad substitution.
print -r -- "$output" | grep '_quorvel[a-z_]*:[0-9]*:' >&2
print -r -- "$output" | grep -o 'CANDIDATE:[^ ]*' | cut -c11-
EOF

while IFS='|' read -r want fake line; do
    want=$(sorted_words $want)
    if ! got=$(cd "$tmp/cwd" && HOME="$tmp/home" timeout 30 \
        zsh -f "$tmp/complete_line.zsh" "$tmp/fpath" "$tmp/$fake" "$line" 2>"$tmp/stderr"); then
        fail "$fake: '$line': the completion did not finish: $(cat "$tmp/stderr")"
        continue
    fi
    got=$(sorted_words $got)
    [ "$got" = "$want" ] || fail "$fake: '$line': offered '$got', want '$want'"
    [ ! -s "$tmp/stderr" ] || fail "$fake: '$line': $(cat "$tmp/stderr")"
done <<<"$completion_cases"

[ ! -e "$tmp/cwd/pwned" ] || fail "text from the nodes table was evaluated"

finish "zsh completion offers what it should"
