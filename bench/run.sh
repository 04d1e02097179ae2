#!/usr/bin/env bash
# Builds Release, writes the benchmark logs and times tallyvane-count beside
# ripgrep, GNU grep and a plain memchr line-feed count, side by side with
# hyperfine; then measures peak memory. Prints one table of medians and ratios.
# tallyvane-count runs with --jobs 1, so that it is compared one thread against
# one; its default (every core) is timed beside it for reference.
#
#   bash bench/run.sh             RUNS=10, data in ${TMPDIR:-/tmp}/tallyvane-bench, removed afterwards
#   KEEP_DATA=1 bash bench/run.sh keeps (and reuses) the generated logs
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-10}
jobs=${JOBS:-8}
build=${BENCH_BUILD_DIR:-build-bench}
data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_BENCH=ON \
  -DTALLYVANE_BUILD_UI=OFF -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null
bin=$PWD/$build/bin
out=$PWD/$build/bench-results
mkdir -p "$out"
ini=$out/Tallyvane.ini  # keeps the benchmark away from the settings file beside the program
count() { "$bin/tallyvane-count" --no-save --ini "$ini" "$@"; }

[ -n "${KEEP_DATA:-}" ] || trap 'rm -rf "$data"' EXIT
mkdir -p "$data"/lf "$data"/crlf "$data"/many "$data"/line
gib=$((1 << 30))
[ -f "$data/lf/access.log" ] || "$bin/gen-clf" --bytes $gib "$data/lf/access.log"
[ -f "$data/crlf/access.log" ] || "$bin/gen-clf" --crlf --bytes $gib "$data/crlf/access.log"
[ -f "$data/many/access-1999.log" ] || "$bin/gen-clf" --bytes 200000 --files 2000 "$data/many"
[ -f "$data/line/one.log" ] || "$bin/gen-clf" --one-line --bytes $((2 * gib)) "$data/line/one.log"

sparse='vadevid.exe/ HTTP'
dense='GET /'
cases=(
  "lf|$sparse" "crlf|$sparse" "many|$sparse"
  "lf|$dense" "crlf|$dense" "many|$dense"
  "lf|" "crlf|" "many|"
)

median() { jq -r ".results[$2].median" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.0f", a * 1000 }'; }

rows=()
for c in "${cases[@]}"; do
  set_name=${c%%|*}
  term=${c#*|}
  dir=$data/$set_name
  # Each peer in its fastest mode: ripgrep is given the file itself where the
  # set is one file, since a folder costs it a directory walk.
  rgpath=$dir
  [ "$set_name" = many ] || rgpath=$dir/access.log
  cat "$dir"/*.log >/dev/null  # from the page cache for everyone
  json=$out/$set_name-$(echo "${term:-empty}" | tr -c 'A-Za-z0-9\n' '_').json
  hyperfine --style basic --output=pipe --warmup 1 --runs "$runs" --export-json "$json" \
    -n tallyvane "'$bin/tallyvane-count' --no-save --ini '$ini' --jobs 1 --folder '$dir/' --match1 '$term' --match2 ''" \
    -n tallyvane-jobs "'$bin/tallyvane-count' --no-save --ini '$ini' --folder '$dir/' --match1 '$term' --match2 ''" \
    -n rg "rg -j1 -c -i -F -- '$term' '$rgpath'" \
    -n grep "LC_ALL=C grep -c -i -F -- '$term' '$dir'/*.log" \
    -n lfcount "'$bin/lfcount' '$dir'/*.log" >/dev/null
  tv=$(median "$json" 0) tvj=$(median "$json" 1) rg=$(median "$json" 2) gr=$(median "$json" 3) lf=$(median "$json" 4)
  rgr=$(ratio "$rg" "$tv")
  lfr=$(ratio "$lf" "$tv")
  if [ -z "$term" ]; then
    met=$(awk -v r="$rgr" -v l="$lfr" 'BEGIN { print (r >= 1 && l >= 0.5) ? "yes" : "NO" }')
  else
    met=$(awk -v r="$rgr" 'BEGIN { print (r >= 1) ? "yes" : "NO" }')
  fi
  # The same hits as ripgrep, or the timing means nothing.
  tvn=$(count --jobs 1 --folder "$dir/" --match1 "$term" --match2 '' | awk '/All files/ { print $NF }')
  rgn=$(rg -j1 -c -i -F -- "$term" "$rgpath" | awk -F: '{ s += $NF } END { print s + 0 }')
  rows+=("$(printf '| %-5s | %-19s | %7s | %7s | %7s | %7s | %7s | %5s | %5s | %5s | %-4s | %-3s |' "$set_name" "'$term'" \
    "$(ms "$tv")" "$(ms "$tvj")" "$(ms "$rg")" "$(ms "$gr")" "$(ms "$lf")" "$rgr" "$(ratio "$gr" "$tv")" "$lfr" \
    "$([ "$tvn" = "$rgn" ] && echo yes || echo "NO ($tvn/$rgn)")" "$met")")
done

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
mem=()
for c in "lf|$sparse" "lf|" "many|$sparse" "line|$sparse" "line|"; do
  set_name=${c%%|*}
  term=${c#*|}
  kib=$(peak "$bin/tallyvane-count" --no-save --ini "$ini" --jobs 1 --folder "$data/$set_name/" --match1 "$term" --match2 '')
  limit=$([ "$set_name" = line ] && echo 65536 || echo 16384)
  mem+=("$(printf '| %-5s | %-19s | %8s | %8s | %-3s |' "$set_name" "'$term'" "$kib" "$limit" \
    "$([ "$kib" -lt "$limit" ] && echo yes || echo NO)")")
done

echo
echo "Medians of $runs runs (ms); ratios are their time over tallyvane's (above 1: tallyvane is faster)."
echo "uptime: $(uptime)"
echo "tv: tallyvane-count --jobs 1; tv-N: tallyvane-count with its default jobs (not in the ratios); rg: rg -j1 -c -i -F; grep: LC_ALL=C grep -c -i -F; lf: memchr line-feed count."
echo "Target: rg/tv >= 1 everywhere; with both terms empty also lf/tv >= 0.5. hits: same total as rg."
echo
echo "| set   | term                |   tv ms | tv-N ms |   rg ms | grep ms |   lf ms | rg/tv | gr/tv | lf/tv | hits | met |"
echo "|-------|---------------------|---------|---------|---------|---------|---------|-------|-------|-------|------|-----|"
printf '%s\n' "${rows[@]}"
echo
echo "Peak resident memory of tallyvane-count --jobs 1 (KiB)."
echo
echo "| set   | term                | peak KiB | limit KiB | met |"
echo "|-------|---------------------|----------|-----------|-----|"
printf '%s\n' "${mem[@]}"
echo
echo "lf: one 1 GiB log, LF; crlf: the same with CRLF; many: 2,000 logs of 200 KB; line: one 2 GiB line, no LF."
