# bash completion for genkwx.
#
# Options are offered up to the first file name or "--"; then file names,
# any names, dashes or not. Without --output-dir the input file and the
# output file, and nothing after them; with it, any number of inputs. After
# an option that takes a value: a folder for --output-dir, a file for
# --files0-from, nothing for --jobs and --include.

_genkwx() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=
    local names=0 options_ended=0 many=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((options_ended == 0)); then
            case $word in
                --output-dir | --files0-from | --jobs | --include | -j)
                    [[ $word == --output-dir ]] && many=1
                    if ((i + 1 == COMP_CWORD)); then
                        previous=$word
                    fi
                    i=$((i + 1))
                    continue
                    ;;
                --output-dir=*) many=1; continue ;;
                --) options_ended=1; continue ;;
                --*) continue ;;
                -j*) continue ;;
            esac
        fi
        options_ended=1
        names=$((names + 1))
    done

    COMPREPLY=()
    case $previous in
        --output-dir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
            return 0
            ;;
        --files0-from)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$current")
            return 0
            ;;
        --jobs | --include | -j) return 0 ;;
    esac
    if ((options_ended == 0)) && [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--strict --overwrite --quiet --output-dir
            --files0-from --jobs --include --help --version --' -- "$current")
        return 0
    fi
    ((many == 1 || names < 2)) || return 0
    # Quoted and marked as file names by bash: blanks, folders with a slash.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
    return 0
}

complete -F _genkwx genkwx
