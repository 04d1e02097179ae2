#!/usr/bin/env bash
# Times tallyvane-count on compressed logs beside ripgrep's -z, zgrep (zstdgrep,
# xzgrep for their formats) and the
# decoders alone, side by side with hyperfine, on a 1 GiB generated log packed
# with gzip -6, zstd -3 and xz -6 (and 2,000 gzip logs of 200 KB); checks the
# hit totals against the uncompressed log and measures peak memory, also for
# a compression bomb (8 GiB of lines in about 8 MiB of gzip, zstd, xz, bzip2).
#
#   bash bench/compressed.sh             RUNS=5, data in ${TMPDIR:-/tmp}/tallyvane-bench-z, removed afterwards
#   KEEP_DATA=1 bash bench/compressed.sh keeps (and reuses) the generated logs
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
jobs=${JOBS:-8}
build=${BENCH_BUILD_DIR:-build-bench}
data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench-z}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_BENCH=ON \
  -DTALLYVANE_BUILD_UI=OFF -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null
bin=$PWD/$build/bin
out=$PWD/$build/bench-results
mkdir -p "$out"
ini=$out/Tallyvane.ini
count() { "$bin/tallyvane-count" --no-save --ini "$ini" "$@"; }

[ -n "${KEEP_DATA:-}" ] || trap 'rm -rf "$data"' EXIT
mkdir -p "$data"/plain "$data"/gz "$data"/zst "$data"/xz "$data"/many "$data"/bomb
log=$data/plain/access.log
[ -f "$log" ] || "$bin/gen-clf" --bytes $((1 << 30)) "$log"
[ -f "$data/gz/access.log.gz" ] || gzip -6 -n -c "$log" >"$data/gz/access.log.gz"
[ -f "$data/zst/access.log.zst" ] || zstd -q -3 -T1 -c "$log" >"$data/zst/access.log.zst"
# One thread, one block: what logrotate's xz writes, decoded by one thread in every tool.
[ -f "$data/xz/access.log.xz" ] || xz -6 -T1 -c "$log" >"$data/xz/access.log.xz"
if [ ! -f "$data/many/access-1999.log.gz" ]; then
  "$bin/gen-clf" --bytes 200000 --files 2000 "$data/many"
  gzip -6 -n "$data"/many/*.log
fi
# The bomb: one member of 64 MiB of mostly empty lines, repeated 128 times.
if [ ! -f "$data/bomb/bomb.gz" ]; then
  chunk=$data/bomb/chunk
  { printf '192.0.2.7 - - [10/Oct/2000:13:55:36 -0700] "GET /vadevid.exe/ HTTP/1.1" 200 1\n'
    head -c $((64 << 20)) /dev/zero | tr '\0' '\n'; } >"$chunk"
  gzip -9 -n -c "$chunk" >"$data/bomb/one.gz"; zstd -q -19 -c "$chunk" >"$data/bomb/one.zst"
  xz -9 -c "$chunk" >"$data/bomb/one.xz"; bzip2 -9 -c "$chunk" >"$data/bomb/one.bz2"
  for ext in gz zst xz bz2; do
    for _ in $(seq 128); do cat "$data/bomb/one.$ext"; done >"$data/bomb/bomb.$ext"
  done
  rm -f "$chunk" "$data"/bomb/one.*
fi

term='vadevid.exe/ HTTP'
median() { jq -r ".results[$2].median" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.0f", a * 1000 }'; }
total() { awk '/All files/ { print $NF }'; }
want=$(count --folder "$data/plain/" --match1 "$term" --match2 '' | total)
wantmany=$(for f in "$data"/many/*.gz; do gzip -dc "$f"; done | LC_ALL=C grep -c -i -F -- "$term" || true)

rows=()
for c in "gz|access.log.gz|igzip -dc|zgrep" "zst|access.log.zst|zstd -dc|zstdgrep" "xz|access.log.xz|xz -dc -T1|xzgrep" \
  "many|*.gz|igzip -dc|zgrep"; do
  IFS='|' read -r set_name files decoder grepper <<<"$c"
  dir=$data/$set_name
  cat "$dir"/$files >/dev/null  # from the page cache for everyone
  json=$out/compressed-$set_name.json
  peers=()
  [ "$set_name" = xz ] || peers=(-n "rg -z" "rg -j1 -z -c -i -F -- '$term' $dir/$files")
  # -i: grep -c and rg -c exit 1 for a file without a hit.
  hyperfine -i --style basic --output=pipe --warmup 1 --runs "$runs" --export-json "$json" \
    -n tallyvane "'$bin/tallyvane-count' --no-save --ini '$ini' --folder '$dir/' --mask '$files' --match1 '$term' --match2 ''" \
    -n decoder "$decoder $dir/$files >/dev/null" \
    -n zgrep "LC_ALL=C $grepper -c -i -F -- '$term' $dir/$files" \
    "${peers[@]}" >/dev/null
  tv=$(median "$json" 0) dec=$(median "$json" 1) zg=$(median "$json" 2)
  rg=$([ "$set_name" = xz ] && echo "" || median "$json" 3)
  got=$(count --folder "$dir/" --mask "$files" --match1 "$term" --match2 '' | total)
  expect=$([ "$set_name" = many ] && echo "$wantmany" || echo "$want")
  decr=$(ratio "$dec" "$tv")
  rgr=$([ -n "$rg" ] && ratio "$rg" "$tv" || echo "-")
  # The 4x over rg -z is a gzip target; every format has the decoder one.
  gzset=$([ "$set_name" = gz ] || [ "$set_name" = many ] && echo 1 || echo 0)
  met=$(awk -v d="$decr" -v r="$rgr" -v g="$gzset" 'BEGIN { print (d >= 0.8 && (!g || r >= 4)) ? "yes" : "NO" }')
  rows+=("$(printf '| %-4s | %7s | %7s | %7s | %7s | %5s | %5s | %5s | %-4s | %-3s |' "$set_name" "$(ms "$tv")" \
    "$(ms "$dec")" "$([ -n "$rg" ] && ms "$rg" || echo -)" "$(ms "$zg")" "$decr" "$rgr" "$(ratio "$zg" "$tv")" \
    "$([ "$got" = "$expect" ] && echo yes || echo "NO ($got/$expect)")" "$met")")
done

echo
echo "Median wall time in ms ($runs runs; term '$term'); ratios are peer time / tallyvane time."
echo "uptime: $(uptime)"
echo "Targets: rg -j1 -z at least 4x slower (gzip), tallyvane at least 0.8 of the decoder alone."
echo
echo '| set  | tallyv. | decoder |  rg -z  |  zgrep  | dec/t | rg/t  | zg/t  | same | met |'
echo '|------|---------|---------|---------|---------|-------|-------|-------|------|-----|'
printf '%s\n' "${rows[@]}"

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
echo
echo '| peak memory                      |   KiB |'
echo '|----------------------------------|-------|'
for f in gz/access.log.gz zst/access.log.zst xz/access.log.xz bomb/bomb.gz bomb/bomb.zst bomb/bomb.xz bomb/bomb.bz2; do
  d=$(dirname "$f") m=$(basename "$f")
  kib=$(peak "$bin/tallyvane-count" --no-save --ini "$ini" --folder "$data/$d/" --mask "$m" --match1 "$term" --match2 '')
  printf '| %-32s | %5s |\n' "$f" "$kib"
done
echo
echo "Bomb totals (128 expected each):"
for ext in gz zst xz bz2; do
  printf '  bomb.%s: %s\n' "$ext" "$(count --folder "$data/bomb/" --mask "bomb.$ext" --match1 "$term" --match2 '' | total)"
done
