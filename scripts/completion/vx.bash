# bash completion for vx: commands, options, profile names, serial ports and
# settings keys (asked of vx itself, so they follow what is installed).

_vx_profiles() {
  vx profiles 2>/dev/null | awk '/^$/ { exit } { print $1 }'
}

_vx_keys() {
  vx settings keys 2>/dev/null | awk '/^[a-z]/ { print $1 "=" }'
}

_vx_ports() {
  compgen -G '/dev/serial/by-id/*'
  compgen -G '/dev/ttyUSB*'
  compgen -G '/dev/ttyACM*'
  compgen -G '/dev/ttyS*'
}

_vx() {
  local cur prev cmd sub
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  cmd=${COMP_WORDS[1]}
  sub=${COMP_WORDS[2]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "send receive settings profiles ports serve status cancel log sim tape --help --version" -- "$cur"))
    return
  fi
  case $prev in
    --profile|-p) COMPREPLY=($(compgen -W "$(_vx_profiles)" -- "$cur")); return ;;
    --port|--link) COMPREPLY=($(compgen -W "$(_vx_ports)" -- "$cur")); return ;;
    --set) compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -W "$(_vx_keys)" -- "$cur")); return ;;
    --on-timeout) COMPREPLY=($(compgen -W "abort retry ignore" -- "$cur")); return ;;
    --to) COMPREPLY=($(compgen -W "toml binary" -- "$cur")); return ;;
    --wait|--rows-per-strip|--max-rows) return ;;
    --machine|-m|--since) return ;;
    --settings|-s|--texts|--output|-o|--png|--send|--config|-c|--service|--log) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  local opts=""
  case $cmd in
    send) opts="--profile --settings --set --port --wait --on-timeout --texts --batch --machine --service --help" ;;
    receive) opts="--profile --settings --set --port --wait --on-timeout --texts --batch --force --machine --service --help" ;;
    serve) opts="--config --check --help" ;;
    status) opts="--service --help" ;;
    cancel) opts="--machine --service --help" ;;
    log) opts="--machine --since --failed --json --csv --log --config --help" ;;
    tape) opts="--profile --settings --set --output --png --rows-per-strip --max-rows --force --help" ;;
    sim) opts="$(vx sim --help 2>/dev/null | grep -o -- '--[a-z-]*' | sort -u)" ;;
    profiles|ports) opts="--help" ;;
    settings)
      if [[ $COMP_CWORD -eq 2 ]]; then
        COMPREPLY=($(compgen -W "new show set convert keys --help" -- "$cur"))
        return
      fi
      case $sub in
        new) opts="--profile --settings --set --force --help" ;;
        show) opts="--profile --help" ;;
        set) [[ $COMP_CWORD -gt 3 && $cur != -* ]] && { compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -W "$(_vx_keys)" -- "$cur")); return; } ;;
        convert) opts="--to --force --help" ;;
      esac ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -o filenames -F _vx vx
