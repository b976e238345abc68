# bash completion for genkwx.
#
# Options are offered up to the first file name or "--"; then the input file
# and the output file, any names, dashes or not. Nothing after the output
# file counts, so nothing is offered there.

_genkwx() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local names=0 options_ended=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((options_ended == 0)) && [[ $word == --* ]]; then
            [[ $word == -- ]] && options_ended=1
            continue
        fi
        options_ended=1
        names=$((names + 1))
    done

    COMPREPLY=()
    if ((options_ended == 0)) && [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--strict --overwrite --help --version --' -- "$current")
        return 0
    fi
    ((names < 2)) || return 0
    # Quoted and marked as file names by bash: blanks, folders with a slash.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
    return 0
}

complete -F _genkwx genkwx
