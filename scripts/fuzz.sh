#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, starting from its
# committed corpus, and prints one line per target. Inputs that only add
# coverage stay in the build folder (BUILD/fuzz-work/). A failing input is kept
# in BUILD/fuzz-findings/ and also copied into its target's corpus folder,
# tests/fuzz/corpus/<target>/<sha1 of the input>, where the corpus test of
# the target (ctest: <target>.corpus) replays it; the script says which file it
# added and ends with status 1. Commit that file with the fix.
#   scripts/fuzz.sh BUILD [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/fuzz.sh BUILD [SECONDS]}
seconds=${2:-60}
findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=0
printf '%-14s %12s %8s %s\n' target executions corpus result
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  exe="$build/fuzz/$name"
  [ -x "$exe" ] || { echo "$name: not built in $build" >&2; failed=1; continue; }
  work="$build/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work"
  log="$build/fuzz-work/$name.log"
  started="$build/fuzz-work/$name.started"
  touch -d "@$(($(date +%s) - 1))" "$started"  # a second early: some file systems keep whole seconds
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$work" "$seeds" -type f | wc -l)
  if [ $rc -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $rc), see $log"
    failed=1
  fi
  printf '%-14s %12s %8s %s\n' "$name" "${runs:-?}" "$corpus" "$result"
  [ $rc -eq 0 ] || tail -n 30 "$log" >&2
  # libFuzzer names what it keeps crash-, leak-, timeout-, oom- or slow-unit-
  # and the input's SHA-1; the corpus files are named by the SHA-1 alone.
  find "$findings" -maxdepth 1 -type f -name "$name-*" -newer "$started" -print0 |
    while IFS= read -r -d '' found; do
      sum=$(sha1sum <"$found" | cut -c1-40)
      case "$(basename "$found")" in
        "$name-slow-unit-"*) continue ;;  # slow but correct: not a failure
      esac
      cp "$found" "$seeds$sum"
      echo "$name: added ${seeds}$sum (from $found); commit it with the fix" >&2
    done
  rm -f "$started"
done
exit $failed
