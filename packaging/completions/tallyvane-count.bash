# bash completion for tallyvane-count
_tallyvane_count() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case "$prev" in
    --folder) compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -d -S / -- "$cur")); return ;;
    --ini) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --mask | --match1 | --match2) COMPREPLY=(); return ;;
  esac
  COMPREPLY=($(compgen -W '--folder --mask --match1 --match2 --ini --save --no-save --json --stdin --print-ini --help -h --version' -- "$cur"))
}
complete -F _tallyvane_count tallyvane-count
