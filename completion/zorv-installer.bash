# bash completion for zorv-installer, mknsh and mkefimenu

# Whole disks as lsblk lists them (sda, nvme0n1, mmcblk0, ...).
_zorv_disks()
{
    lsblk --nodeps --noheadings --output NAME,TYPE 2>/dev/null | while read -r name type; do
        [ "$type" = disk ] && printf '%s\n' "$name"
    done
}

_zorv_levels="notset error warn info debug debugext trace skip"

_zorv_installer()
{
    local cur prev words cword
    _init_completion -n = || return

    local opts="-version -h -help -c -H -u -p -r -ll -vg -defsize -repo-scope -devices -report
        -elvees -force -server -logdis -P -X -nohard -v -O -W -A -gr -check"

    # -name=value: complete the value of the option before the "=".
    if [[ $cur == -*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi
    local opt=${prev#-}
    opt=-${opt#-}

    case $opt in
        -c)
            _filedir '@(yml|yaml)'
            return
            ;;
        -report)
            _filedir
            return
            ;;
        -ll)
            COMPREPLY=($(compgen -W "$_zorv_levels" -- "$cur"))
            return
            ;;
        -repo-scope)
            COMPREPLY=($(compgen -W "public internal" -- "$cur"))
            return
            ;;
        -devices)
            # A comma-separated list: complete the last name, keep the ones before it.
            local head="" last=$cur
            if [[ $cur == *,* ]]; then
                head=${cur%,*},
                last=${cur##*,}
            fi
            COMPREPLY=($(compgen -P "$head" -W "$(_zorv_disks)" -- "$last"))
            compopt -o nospace
            return
            ;;
        -H | -u | -p | -r | -vg | -defsize)
            return
            ;;
    esac

    if [[ $cur == -* || -z $cur ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    fi
}
complete -F _zorv_installer zorv-installer

_zorv_bootmenu()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        -p)
            _filedir -d
            return
            ;;
        -ll)
            COMPREPLY=($(compgen -W "$_zorv_levels" -- "$cur"))
            return
            ;;
        -vg)
            COMPREPLY=($(compgen -W "$(vgs --noheadings -o vg_name 2>/dev/null)" -- "$cur"))
            return
            ;;
        -k | --cmdline | --label)
            return
            ;;
    esac

    local opts="-vg -k -ll --cmdline -h"
    if [[ ${words[0]##*/} == mknsh ]]; then
        opts="-p $opts"
    else
        opts="$opts -c --label"
    fi
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
}
complete -F _zorv_bootmenu mknsh mkefimenu
