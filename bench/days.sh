#!/usr/bin/env bash
# What keeping the hits per day costs a count run: tallyvane-count of this
# tree beside the same program built from an earlier commit (by default the
# last one before the days were kept), side by side in one hyperfine run per
# case, over the 1 GiB log and the 2,000 logs of bench/run.sh (and a log of a
# million hits on days in no order), with a rare
# term, a term on every line and both terms empty (every line a hit, the most
# days to count), one thread and every core. Prints the medians and their ratio
# (now / before; the target is at most 1.05), and, with valgrind installed, the
# instructions each run takes, which a busy machine does not blur.
#
#   bash bench/days.sh              BEFORE=aaa1932 RUNS=10
#   BEFORE=v1.2 bash bench/days.sh  any commit or tag
#   KEEP_DATA=1 bash bench/days.sh  keeps (and reuses) the generated logs
set -euo pipefail
cd "$(dirname "$0")/.."

before=${BEFORE:-aaa1932}
runs=${RUNS:-10}
build=${BENCH_BUILD_DIR:-build-bench}
data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench}
# shellcheck source=bench/before-and-now.sh
. bench/before-and-now.sh

[ -n "${KEEP_DATA:-}" ] || trap 'rm -rf "$data"' EXIT
mkdir -p "$data"/lf "$data"/many "$data"/shuffled
[ -f "$data/lf/access.log" ] || "$PWD/$build/bin/gen-clf" --bytes $((1 << 30)) "$data/lf/access.log"
[ -f "$data/many/access-1999.log" ] || "$PWD/$build/bin/gen-clf" --bytes 200000 --files 2000 "$data/many"
# A million hits, each on a day drawn at random from eight thousand years: the
# days come in no order at all, the hardest case for keeping them.
[ -f "$data/shuffled/access.log" ] || awk 'BEGIN {
    srand(7); split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", m, " ")
    for (i = 0; i < 1000000; i++)
      printf "10.0.%d.%d - - [%02d/%s/%04d:12:00:00 +0000] \"GET /vadevid.exe/ HTTP/1.1\" 200 512\n",
        i % 250, i % 199, 1 + int(rand() * 28), m[1 + int(rand() * 12)], 1000 + int(rand() * 8000)
  }' >"$data/shuffled/access.log"

median() { jq -r ".results[$2].median" "$1"; }
rows=()
for set_name in lf many shuffled; do
  for term in 'vadevid.exe/ HTTP' 'GET /' ''; do
    [ "$set_name" = shuffled ] && [ "$term" != 'vadevid.exe/ HTTP' ] && continue
    for jobs in 1 0; do
      jobarg=$([ "$jobs" = 0 ] && echo "" || echo "--jobs $jobs")
      args="--no-save --ini '$ini' $jobarg --folder '$data/$set_name/' --match1 '$term' --match2 ''"
      cat "$data/$set_name"/*.log >/dev/null
      json=$out/days-$set_name-$(echo "${term:-empty}" | tr -c 'A-Za-z0-9\n' '_')-$jobs.json
      hyperfine --style basic --output=pipe --warmup 1 --runs "$runs" --export-json "$json" \
        -n before "'$was' $args" -n now "'$now' $args" >/dev/null
      b=$(median "$json" 0) n=$(median "$json" 1)
      # The same total, or the timing means nothing.
      tb=$(eval "'$was' $args" | awk '/All files/ { print $NF }')
      tn=$(eval "'$now' $args" | awk '/All files/ { print $NF }')
      rows+=("$(awk -v s="$set_name" -v t="'$term'" -v j="$([ "$jobs" = 0 ] && echo all || echo 1)" \
        -v b="$b" -v n="$n" -v same="$([ "$tb" = "$tn" ] && echo yes || echo "NO ($tb/$tn)")" \
        'BEGIN { printf "| %-4s | %-19s | %4s | %9.0f | %9.0f | %5.3f | %-4s | %-3s |", s, t, j, b * 1000, n * 1000,
                 n / b, same, (n / b <= 1.05) ? "yes" : "NO" }')")
    done
  done
done

# Instructions, which a busy machine does not blur: under callgrind, over the
# first 64 MB of the 1 GiB log and over 200 of the 2,000 logs.
irows=()
if command -v valgrind >/dev/null; then
  slice=$out/days-slice
  rm -rf "$slice" && mkdir -p "$slice/lf" "$slice/many"
  head -c 64000000 "$data/lf/access.log" | head -n -1 >"$slice/lf/access.log"
  for f in $(ls "$data/many" | head -n 200); do cp "$data/many/$f" "$slice/many/"; done
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      awk '/Collected/ { print $NF }'
  }
  for set_name in lf many; do
    for term in 'vadevid.exe/ HTTP' 'GET /' ''; do
      args=(--no-save --ini "$ini" --jobs 1 --folder "$slice/$set_name/" --match1 "$term" --match2 '')
      b=$(instructions "$was" "${args[@]}") n=$(instructions "$now" "${args[@]}")
      irows+=("$(awk -v s="$set_name" -v t="'$term'" -v b="$b" -v n="$n" \
        'BEGIN { printf "| %-4s | %-19s | %13d | %13d | %5.3f | %-3s |", s, t, b, n, n / b, (n / b <= 1.05) ? "yes" : "NO" }')")
    done
  done
fi

echo
echo "Medians of $runs runs (ms): before = $before, now = $(git rev-parse --short HEAD); ratio now / before."
echo "uptime: $(uptime)"
echo
echo "| set  | term                | jobs | before ms |    now ms | ratio | same | met |"
echo "|------|---------------------|------|-----------|-----------|-------|------|-----|"
printf '%s\n' "${rows[@]}"
echo
echo "lf: one 1 GiB log, LF; many: 2,000 logs of 200 KB; shuffled: a million hits on random days of"
echo "eight thousand years, in no order. Target: ratio <= 1.05."
if [ ${#irows[@]} -gt 0 ]; then
  echo
  echo "Instructions of one run with --jobs 1 under callgrind (lf: the first 64 MB; many: 200 of the logs)."
  echo
  echo "| set  | term                |        before |           now | ratio | met |"
  echo "|------|---------------------|---------------|---------------|-------|-----|"
  printf '%s\n' "${irows[@]}"
fi
