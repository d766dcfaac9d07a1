# bash completion for pellumin-compose

_pellumin_compose_pictures() {
    local cur=$1 f
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    for f in $(compgen -f -- "$cur"); do
        if [[ -d $f ]]; then
            COMPREPLY+=("$f")
        else
            case ${f,,} in
            *.png | *.bmp | *.jpg | *.jpeg | *.tif | *.tiff | *.gif | *.ico | *.wmf | *.emf)
                COMPREPLY+=("$f") ;;
            esac
        fi
    done
}

_pellumin_compose() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local IFS=$'\n'
    COMPREPLY=()
    case $prev in
    -o)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    --out-dir)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return ;;
    --overlay)
        _pellumin_compose_pictures "$cur"
        return ;;
    --format)
        COMPREPLY=($(compgen -W $'png\njpg\ntif\nbmp' -- "$cur"))
        return ;;
    --transparency | --zoom | -x | -y | -j | --max-pixels)
        return ;; # a number
    esac

    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && {
            _pellumin_compose_pictures "$cur"
            return
        }
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W $'-o\n--transparency\n--zoom\n-x\n-y\n--max-pixels\n--overlay\n--out-dir\n--format\n-j\n--quiet\n--help\n--version\n--' -- "$cur"))
        return
    fi
    _pellumin_compose_pictures "$cur"
}
complete -F _pellumin_compose pellumin-compose
