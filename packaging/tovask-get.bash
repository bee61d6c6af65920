# bash completion for tovask-get
_tovask_get() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        -o|--output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        -O|--output|--output-document|-i|--input-file)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        -j|--threads|-l|--level|-t|--tries|-s|--split|-k|--min-split-size|-H|--header|-d|--post|--limit-rate|-T|--timeout|--connect-timeout|-U|--user-agent|--max-redirect)
            COMPREPLY=()
            return ;;
        --proxy)
            COMPREPLY=($(compgen -W "http://" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "-o --output-dir -O --output -i --input-file -j --threads
            -c --resume -N --timestamping --limit-rate -t --tries -s --split -k --min-split-size
            -H --header -d --post
            --no-traverse -l --level --insecure --proxy --no-proxy
            --no-content-disposition --content-disposition --xattr-full --keep-listings
            -p --page-requisites -T --timeout --connect-timeout -U --user-agent --max-redirect
            --continue --output-document --no-check-certificate -q --quiet
            -h --help -V --version" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "http:// https://" -- "$cur"))
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _tovask_get tovask-get
