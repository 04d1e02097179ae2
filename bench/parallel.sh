#!/usr/bin/env bash
# The count run with every core beside ripgrep: 2,000 files of 200 KB and one
# 1 GiB file (LF and CRLF), a rare term, a dense term and both terms empty,
# side by side with hyperfine; the 1 GiB file also beside `rg -j1` and a
# parallel pread line-feed count (the ceiling for one file). Prints one table
# of medians and ratios, the hit totals against ripgrep's and peak memory.
#
#   bash bench/parallel.sh             RUNS=10
#   KEEP_DATA=1 bash bench/parallel.sh keeps (and reuses) the generated logs
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-10}
build=${BENCH_BUILD_DIR:-build-bench}
data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_BENCH=ON \
  -DTALLYVANE_BUILD_UI=OFF -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 8 >/dev/null
bin=$PWD/$build/bin
out=$PWD/$build/bench-results
mkdir -p "$out"
ini=$out/Tallyvane.ini

[ -n "${KEEP_DATA:-}" ] || trap 'rm -rf "$data"' EXIT
mkdir -p "$data"/lf "$data"/crlf "$data"/many
gib=$((1 << 30))
[ -f "$data/lf/access.log" ] || "$bin/gen-clf" --bytes $gib "$data/lf/access.log"
[ -f "$data/crlf/access.log" ] || "$bin/gen-clf" --crlf --bytes $gib "$data/crlf/access.log"
[ -f "$data/many/access-1999.log" ] || "$bin/gen-clf" --bytes 200000 --files 2000 "$data/many"

sparse='vadevid.exe/ HTTP'
dense='GET /'
median() { jq -r ".results[$2].median" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1f", a * 1000 }'; }

hits() { awk '/All files/ { print $NF }'; }
rgsum() { awk -F: '{ s += $NF } END { print s + 0 }'; }
rows=()
for set_name in many lf crlf; do
  for term in "$sparse" "$dense" ""; do
    dir=$data/$set_name
    cat "$dir"/*.log >/dev/null
    # The line-feed count is the ceiling for one file split across the cores;
    # over 2,000 files it would start its threads 2,000 times.
    ceiling=()
    [ "$set_name" = many ] || ceiling=(-n lfcount-parallel "'$bin/lfcount-parallel' '$dir'/*.log")
    json=$out/par-$set_name-$(echo "${term:-empty}" | tr -c 'A-Za-z0-9\n' '_').json
    hyperfine --style basic --output=pipe --warmup 2 --runs "$runs" --export-json "$json" \
      -n tallyvane "'$bin/tallyvane-count' --no-save --ini '$ini' --folder '$dir/' --match1 '$term' --match2 ''" \
      -n rg "rg -c -i -F -- '$term' '$dir'" \
      -n rg-j1 "rg -j1 -c -i -F -- '$term' '$dir'" \
      "${ceiling[@]}" >/dev/null
    tv=$(median "$json" 0) rg=$(median "$json" 1) rg1=$(median "$json" 2)
    rgr=$(ratio "$rg" "$tv") rg1r=$(ratio "$rg1" "$tv") lf=- lfr=-
    if [ "$set_name" != many ]; then lf=$(median "$json" 3) lfr=$(ratio "$lf" "$tv"); fi
    if [ "$set_name" = many ]; then
      met=$(awk -v r="$rgr" 'BEGIN { print (r >= 1.2) ? "yes" : "NO" }')
    else
      met=$(awk -v r="$rg1r" -v l="$lfr" 'BEGIN { print (r >= 2 && l >= 0.7) ? "yes" : "NO" }')
    fi
    # The same hits as ripgrep, or the timing means nothing.
    tvn=$("$bin/tallyvane-count" --no-save --ini "$ini" --folder "$dir/" --match1 "$term" --match2 '' | hits)
    rgn=$(rg -c -i -F -- "$term" "$dir" | rgsum)
    rows+=("$(printf '| %-5s | %-19s | %8s | %8s | %8s | %8s | %5s | %7s | %8s | %-4s | %-3s |' "$set_name" "'$term'" \
      "$(ms "$tv")" "$(ms "$rg")" "$(ms "$rg1")" "$([ "$lf" = - ] && echo - || ms "$lf")" "$rgr" "$rg1r" "$lfr" \
      "$([ "$tvn" = "$rgn" ] && echo yes || echo "NO ($tvn/$rgn)")" "$met")")
  done
done

# Bounded memory: 16 MiB plus 2 MiB per worker.
workers=$(nproc)
limit=$((16384 + 2048 * workers))
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
mem=()
for c in "many|$sparse" "many|" "lf|$sparse" "lf|" "crlf|$dense"; do
  set_name=${c%%|*}
  term=${c#*|}
  kib=$(peak "$bin/tallyvane-count" --no-save --ini "$ini" --folder "$data/$set_name/" --match1 "$term" --match2 '')
  mem+=("$(printf '| %-5s | %-19s | %8s | %9s | %-3s |' "$set_name" "'$term'" "$kib" "$limit" \
    "$([ "$kib" -lt "$limit" ] && echo yes || echo NO)")")
done

echo
echo "Medians of $runs runs (ms); ratios are the peer's time over tallyvane's (above 1: tallyvane is faster)."
echo "uptime: $(uptime)"
echo "tv: tallyvane-count (default jobs: $workers cores); rg: rg -c -i -F (its own threads); rg-j1: rg -j1;"
echo "lfpar: parallel pread line-feed count. Targets: rg/tv >= 1.2 on many; rgj1/tv >= 2 and lfpar/tv >= 0.7 on lf, crlf."
echo
echo "| set   | term                |    tv ms |    rg ms | rgj1 ms | lfpar ms | rg/tv | rgj1/tv | lfpar/tv | hits | met |"
echo "|-------|---------------------|----------|----------|----------|----------|-------|---------|----------|------|-----|"
printf '%s\n' "${rows[@]}"
echo
echo "Peak resident memory of tallyvane-count (KiB), limit 16 MiB + 2 MiB per worker."
echo
echo "| set   | term                | peak KiB | limit KiB | met |"
echo "|-------|---------------------|----------|-----------|-----|"
printf '%s\n' "${mem[@]}"
echo
echo "many: 2,000 logs of 200 KB; lf: one 1 GiB log, LF; crlf: the same with CRLF."
