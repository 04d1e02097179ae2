# bash completion for tallyvane-count
_tallyvane_count() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  # --option=value: bash splits at "=", so the option is one word further back.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD-1]}
    cur=
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD-2]}
  fi
  case "$prev" in
    --folder) compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -d -S / -- "$cur")); return ;;
    --ini | --ledger | --forget | --report | --crawler-list | --results) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --jobs) COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur")); return ;;
    --by) COMPREPLY=($(compgen -W "day month year" -- "$cur")); return ;;
    --since | --until) COMPREPLY=($(compgen -W "$(date +%Y-%m-%d)" -- "$cur")); return ;;
    --status) COMPREPLY=($(compgen -W "2xx 200,206 200-299" -- "$cur")); return ;;
    --mask | --match1 | --match2 | --exclude | --piece) COMPREPLY=(); return ;;
    --file) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  COMPREPLY=($(compgen -W '--folder --mask --match1 --match2 --ini --save --no-save --jobs --json --stdin
    --new-only --all --new-ledger --ledger --ledger-list --forget --print-ini
    --by --csv --since --until --report --history --status --exclude --no-crawlers --crawler-list
    --once-a-day --rules-off --file --piece --list --results --help -h --version' -- "$cur"))
}
complete -F _tallyvane_count tallyvane-count
