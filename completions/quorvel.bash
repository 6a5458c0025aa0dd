# bash completion for quorvel(1)
#
# Works without the bash-completion package. Candidates are filtered by
# prefix here rather than with `compgen -W`, because compgen expands its word
# list: node ids come from the service, and must never be evaluated.

# Appends to COMPREPLY each of the remaining arguments that begins with $1.
_quorvel_add_matching()
{
    local prefix=$1 candidate
    shift
    for candidate in "$@"; do
        if [[ $candidate == "$prefix"* ]]; then
            COMPREPLY+=("$candidate")
        fi
    done
}

# Prints the node ids of the `nodes` table, one a line. Prints nothing when
# the command fails (signed out, service unreachable).
_quorvel_node_ids()
{
    local program=$1 table line id
    table=$("$program" nodes </dev/null 2>/dev/null) || return 0
    {
        read -r line # the header
        while read -r id line; do
            if [[ $id =~ ^[0-9]+$ ]]; then
                printf '%s\n' "$id"
            fi
        done
    } <<<"$table"
}

_quorvel()
{
    local program=${1:-quorvel}
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        if [[ $cur == -* ]]; then
            _quorvel_add_matching "$cur" -h --help
        else
            _quorvel_add_matching "$cur" signin signout status nodes \
                select-node connect disconnect help
        fi
        return 0
    fi

    case ${COMP_WORDS[1]} in
    signin)
        case $prev in
        --email | -email | --password | -password | --server | -server | =)
            # A value is expected; there is nothing to suggest.
            return 0
            ;;
        esac
        _quorvel_add_matching "$cur" --email --password --server
        ;;
    select-node)
        if ((COMP_CWORD == 2)); then
            local -a ids
            mapfile -t ids < <(_quorvel_node_ids "$program")
            _quorvel_add_matching "$cur" "${ids[@]}"
        fi
        ;;
    esac
    return 0
}

complete -F _quorvel quorvel
