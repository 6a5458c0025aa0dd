# Shared by the bash and zsh completion tests: fake `quorvel` programs and the
# table of command lines with the candidates each shell must offer.

# The program's commands, in the order of its usage text, then "help".
quorvel_commands="signin signout status nodes select-node connect disconnect help"

# make_fake_quorvels DIR: creates DIR/signed-in, DIR/signed-out and
# DIR/missing, each a directory to put first on PATH.
make_fake_quorvels() {
    local dir=$1
    mkdir "$dir/signed-in" "$dir/signed-out" "$dir/missing"
    # The last rows are not ids and must be neither offered nor evaluated:
    # evaluating either would create the file "pwned".
    cat >"$dir/signed-in/quorvel" <<'EOF'
#!/bin/sh
[ "$#" -eq 1 ] && [ "$1" = nodes ] || exit 2
cat <<'TABLE'
ID  REGION   NAME     STATUS       ENDPOINT        SELECTED
3   eu-west  Paris 1  online       192.0.2.10:443  
12  us-east  Ashburn  maintenance  192.0.2.20:443  *
15  us-west  Seattle  online       192.0.2.30:443  
$(touch${IFS}pwned)  x  x  x  x  
`touch${IFS}pwned`  x  x  x  x  
TABLE
EOF
    # A failing run that still writes a table: its ids are not trusted, and
    # its message must not reach the terminal.
    cat >"$dir/signed-out/quorvel" <<'EOF'
#!/bin/sh
echo 'ID  REGION   NAME     STATUS       ENDPOINT        SELECTED'
echo '7   eu-west  Paris 1  online       192.0.2.10:443  '
echo 'sign in first' >&2
exit 1
EOF
    chmod +x "$dir/signed-in/quorvel" "$dir/signed-out/quorvel"
}

# One case a line: the candidates (in any order), the fake to use, and the
# command line typed before pressing Tab; a line that ends in a space
# completes an empty word.
completion_cases="\
$quorvel_commands|signed-in|quorvel 
signin signout status select-node|signed-in|quorvel s
disconnect|signed-in|quorvel disc
-h --help|signed-in|quorvel -
--help|signed-in|quorvel --h
|signed-in|quorvel stat 
|signed-in|quorvel status 
--email --password --server|signed-in|quorvel signin 
--email --password --server|signed-in|quorvel signin --
--server|signed-in|quorvel signin --email a@example.com --s
--server|signed-in|quorvel signin --email=a@example.com --s
|signed-in|quorvel signin --email 
|signed-in|quorvel signin --password --
|signed-in|quorvel signin --server=
3 12 15|signed-in|quorvel select-node 
12 15|signed-in|quorvel select-node 1
|signed-in|quorvel select-node 4
|signed-in|quorvel select-node 3 
|signed-out|quorvel select-node 
|missing|quorvel select-node "

# sorted_words WORD...: the words sorted, joined by single spaces.
sorted_words() {
    if [ "$#" -gt 0 ]; then
        printf '%s\n' "$@" | LC_ALL=C sort | paste -sd ' ' -
    fi
}
