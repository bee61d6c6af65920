# bash completion for tovask-get
_tovask_get() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        -o|--output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        -O|--output|--output-document|-i|--input-file|--ca-certificate|--cacert|--config|--checksum-file|--digest-file)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        -j|--threads|-l|--level|-t|--tries|-s|--split|-k|--min-split-size|-H|--header|-d|--post|--limit-rate|-T|--timeout|--connect-timeout|-U|--user-agent|--max-redirect|--user|--http-user|--password|--http-password)
            COMPREPLY=()
            return ;;
        --ca-directory|--capath)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --progress)
            COMPREPLY=($(compgen -W "bar line none" -- "$cur"))
            return ;;
        --digest)
            COMPREPLY=($(compgen -W "sha256 sha512 md5" -- "$cur"))
            return ;;
        --checksum)
            COMPREPLY=($(compgen -W "sha256: sha512: md5:" -- "$cur"))
            compopt -o nospace 2>/dev/null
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
            --no-traverse -l --level --insecure --http1.1 --http2-prior-knowledge --proxy --no-proxy
            --no-content-disposition --content-disposition --xattr-full --keep-listings
            -p --page-requisites -T --timeout --connect-timeout -U --user-agent --max-redirect
            --continue --output-document --no-check-certificate -nc --no-clobber --spider
            --user --http-user --password --http-password --ask-password --no-netrc --compressed
            --ca-certificate --cacert --ca-directory --capath -4 --inet4-only -6 --inet6-only
            --progress -v --verbose -S --server-response --json --config --no-config -q --quiet
            --digest --checksum --checksum-file --digest-file --no-discover-checksum
            -h --help -V --version" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "http:// https://" -- "$cur"))
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _tovask_get tovask-get
