#!/usr/bin/env bash
# What the hit rules cost a count run. In one hyperfine run per case, over the
# 1 GiB log and the 2,000 logs of bench/run.sh (Combined lines from gen-clf),
# with the rare term, one thread and every core, side by side:
#   before  the program built from an earlier commit (by default the last one
#           before the rules),
#   now     this tree's program with no rule on,
#   rules   this tree's program with all four rules on,
# with the ratios now / before (the target is at most 1.05: no rule on costs
# nothing) and rules / now. Then the peak memory of the once-a-day rule over a
# log of a million visitors on one day, beside the same count without it.
# Nothing is saved: every run has --no-save and a settings file of its own.
#
#   bash bench/rules.sh               BEFORE=2f7f47a RUNS=10
#   BEFORE=v1.2 bash bench/rules.sh   any commit or tag
#   KEEP_DATA=1 bash bench/rules.sh   keeps (and reuses) the generated logs
#   QUICK=1 bash bench/rules.sh       64 MiB, 200 logs, 100,000 visitors, 3 runs, in a folder of
#                                     its own: a check that the script works
#   RULES='--status 2xx' bash bench/rules.sh   other rules for the third column
set -euo pipefail
cd "$(dirname "$0")/.."

before=${BEFORE:-2f7f47a}
build=${BENCH_BUILD_DIR:-build-bench}
if [ -n "${QUICK:-}" ]; then
  runs=${RUNS:-3} bytes=$((64 << 20)) files=200 visitors=100000
  data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench-quick}
else
  runs=${RUNS:-10} bytes=$((1 << 30)) files=2000 visitors=1000000
  data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench}
fi
# The exclude text is on no line, so that every hit meets all four rules.
read -r -a rules <<<"${RULES:---status 200,206 --exclude staging.example.com --no-crawlers --once-a-day}"
# shellcheck source=bench/before-and-now.sh
. bench/before-and-now.sh

[ -n "${KEEP_DATA:-}" ] || trap 'rm -rf "$data"' EXIT
mkdir -p "$data"/lf "$data"/many "$data"/visitors
[ -f "$data/lf/access.log" ] || "$PWD/$build/bin/gen-clf" --bytes "$bytes" "$data/lf/access.log"
[ -f "$data/many/access-$(printf %04d $((files - 1))).log" ] ||
  "$PWD/$build/bin/gen-clf" --bytes 200000 --files "$files" "$data/many"
# Every visitor of one day a client of its own, with one of three browsers;
# one in ten comes twice, as the last lines.
[ -f "$data/visitors/access.log" ] || awk -v n="$visitors" 'BEGIN {
    split("Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0|" \
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36|" \
          "Mozilla/5.0 (iPhone; CPU iPhone OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148", ua, "|")
    for (i = 0; i < n + n / 10; i++) {
      v = i < n ? i : (i - n) * 10
      s = int(i * 86400 / (n + n / 10))
      printf "10.%d.%d.%d - - [10/Mar/2025:%02d:%02d:%02d +0000] \"GET /files/vadevid.exe/ HTTP/1.1\" 200 5120 \"-\" \"%s\"\n",
        int(v / 65536) % 256, int(v / 256) % 256, v % 256, s / 3600, s / 60 % 60, s % 60, ua[1 + v % 3]
    }
  }' >"$data/visitors/access.log"

term='vadevid.exe/ HTTP'
total() { "$@" | awk '/All files/ { print $NF }'; }
median() { jq -r ".results[$2].median" "$1"; }
quoted() { printf "'%s' " "$@"; }

rows=()
left=()
for set_name in lf many; do
  for jobs in 1 0; do
    jobarg=()
    [ "$jobs" = 0 ] || jobarg=(--jobs "$jobs")
    args=(--no-save --ini "$ini" "${jobarg[@]}" --folder "$data/$set_name/" --match1 "$term" --match2 '')
    # Each command once first: a run that fails, or counts other hits than
    # the earlier program, would make the timing mean nothing.
    tb=$(total "$was" "${args[@]}")
    tn=$(total "$now" "${args[@]}")
    if ! ruled=$("$now" "${args[@]}" "${rules[@]}" 2>&1); then
      echo "bench/rules.sh: the run with rules failed: $ruled" >&2
      exit 1
    fi
    tr=$(awk '/All files/ { print $NF }' <<<"$ruled")
    [ "$jobs" = 0 ] || left+=("$set_name: $tr of $tn hits; $(grep '^Left out:' <<<"$ruled" || echo 'no "Left out:" line')")
    cat "$data/$set_name"/*.log >/dev/null
    json=$out/rules-$set_name-$jobs.json
    hyperfine --style basic --output=pipe --warmup 1 --runs "$runs" --export-json "$json" \
      -n before "$(quoted "$was" "${args[@]}")" -n now "$(quoted "$now" "${args[@]}")" \
      -n rules "$(quoted "$now" "${args[@]}" "${rules[@]}")" >/dev/null
    b=$(median "$json" 0) n=$(median "$json" 1) r=$(median "$json" 2)
    rows+=("$(awk -v s="$set_name" -v j="$([ "$jobs" = 0 ] && echo all || echo 1)" -v b="$b" -v n="$n" -v r="$r" \
      -v same="$([ "$tb" = "$tn" ] && echo yes || echo "NO ($tb/$tn)")" \
      'BEGIN { printf "| %-4s | %4s | %9.0f | %9.0f | %9.0f | %10.3f | %-3s | %9.3f | %-4s |", s, j, b * 1000, n * 1000,
               r * 1000, n / b, (n / b <= 1.05) ? "yes" : "NO", r / n, same }')")
  done
done

# Peak resident memory, from /usr/bin/time -v, and the total: one hit per
# visitor with the rule.
peak() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
mem=()
vargs=(--no-save --ini "$ini" --folder "$data/visitors/" --match1 "$term" --match2 '')
for jobs in 1 0; do
  jobarg=()
  [ "$jobs" = 0 ] || jobarg=(--jobs "$jobs")
  plain=$(peak "$now" "${vargs[@]}" "${jobarg[@]}")
  if counted=$(total "$now" "${vargs[@]}" "${jobarg[@]}" --once-a-day 2>/dev/null); then
    once=$(peak "$now" "${vargs[@]}" "${jobarg[@]}" --once-a-day)
  else
    once=failed counted=failed
  fi
  mem+=("$(awk -v j="$([ "$jobs" = 0 ] && echo all || echo 1)" -v p="$plain" -v o="$once" -v c="$counted" \
    -v v="$visitors" 'BEGIN { printf "| %4s | %12d | %16s | %6s | %-12s |", j, p, o,
                              (o + 0 > 0 ? sprintf("%.2f", o / p) : "-"), (c == v) ? "yes" : "NO (" c ")" }')")
done

echo
echo "Medians of $runs runs (ms), rare term: before = $before, now = $(git rev-parse --short HEAD) without rules,"
echo "rules = now with: ${rules[*]}"
echo "uptime: $(uptime)"
echo
echo "| set  | jobs | before ms |    now ms |  rules ms | now/before | met | rules/now | same |"
echo "|------|------|-----------|-----------|-----------|------------|-----|-----------|------|"
printf '%s\n' "${rows[@]}"
echo
printf '%s\n' "${left[@]}"
echo
echo "lf: one log of $bytes bytes, LF; many: $files logs of 200 KB. Target: now/before <= 1.05;"
echo "same: the same total as before."
echo
echo "Peak resident memory (KiB) over $visitors visitors on one day (one in ten twice):"
echo
echo "| jobs | no rules KiB | --once-a-day KiB |  ratio | one hit each |"
echo "|------|--------------|------------------|--------|--------------|"
printf '%s\n' "${mem[@]}"
