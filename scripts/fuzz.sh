#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, starting from its
# committed corpus, and prints one line per target. New inputs go to the build
# folder, never into the checkout; a failing input is kept in
# BUILD/fuzz-findings/ and ends the script with status 1.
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
done
exit $failed
