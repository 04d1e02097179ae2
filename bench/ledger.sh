#!/usr/bin/env bash
# New-only counting at scale, beside --all, over a folder of many small logs
# (5 Common Log Format lines each, every line distinct, written by gen-tree);
# every line is a hit (both terms empty), so every run saves. One hyperfine
# run per question, so that each ratio comes from one run:
#   1. the first save: --new-only --save (no settings file, no ledger) beside
#      --all --save (no settings file), and the peak memory of each;
#   2. six saves, each after a different 30 % of the files gained one line:
#      the time of each save and the ledger's size after it; then a
#      --new-only --no-save run beside an --all --no-save run;
#   3. --forget FILE on that ledger, restored before each timing;
#   4. the ledger's size after one save of N/10 and of N files.
# Each run's total is checked against the lines it should count.
#
#   bash bench/ledger.sh                     N=100000 RUNS=3 WARMUP=1, builds Release in build-bench/
#   bash bench/ledger.sh BUILD [OLD_BUILD]   tallyvane-count of BUILD/bin, and of OLD_BUILD/bin beside it
#   N=2000 RUNS=2 bash bench/ledger.sh       a quick check
# The logs and the state live in a folder made under ${BENCH_DATA:-${TMPDIR:-/tmp}},
# removed at the end; under a tmpfs (BENCH_DATA=/dev/shm) the ledger's fsyncs cost nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

n=${N:-100000}
runs=${RUNS:-3}
warmup=${WARMUP:-1}
share=30
saves=6
build=${BENCH_BUILD_DIR:-build-bench}
for v in "N=$n" "RUNS=$runs" "WARMUP=$warmup"; do
  case ${v#*=} in '' | *[!0-9]*) echo "ledger.sh: $v is not a whole number" >&2; exit 2 ;; esac
done
if [ "$n" -lt 10 ] || [ "$n" -gt 999999 ] || [ "$runs" -lt 1 ]; then
  echo "ledger.sh: N must be 10 to 999999 and RUNS at least 1" >&2
  exit 2
fi

# gen-tree always comes from this tree's Release build; tallyvane-count from
# the build dirs given, or from that build.
if [ $# -eq 0 ]; then
  bash scripts/install-deps.sh
  targets=(--target gen-tree --target tallyvane-count)
else
  targets=(--target gen-tree)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_BENCH=ON \
  -DTALLYVANE_BUILD_UI=OFF -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 8 "${targets[@]}" >/dev/null
gen=$PWD/$build/bin/gen-tree
dirs=("${@:-$build}")
[ ${#dirs[@]} -le 2 ] || { echo "usage: bash bench/ledger.sh [BUILD [OLD_BUILD]]" >&2; exit 2; }
labels=(tv tv-old)
bins=()
for d in "${dirs[@]}"; do
  tvc=$(cd "$d" && pwd)/bin/tallyvane-count
  [ -x "$tvc" ] || { echo "ledger.sh: no $tvc" >&2; exit 2; }
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$d/CMakeCache.txt" 2>/dev/null || true)
  [ "$type" = Release ] || echo "ledger.sh: warning: $d is a '${type:-unknown}' build, not Release" >&2
  bins+=("$tvc")
done
nb=${#bins[@]}

parent=${BENCH_DATA:-${TMPDIR:-/tmp}}
mkdir -p "$parent"
work=$(mktemp -d "$parent/tallyvane-ledger.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/logs
small=$work/logs-small
state=$work/state
backup=$work/backup
mkdir -p "$tree" "$small" "$state" "$backup"
"$gen" --files "$n" "$tree"
"$gen" --files $((n / 10)) "$small"

median() { jq -r ".results[$2].median" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.0f", a * 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
yes_no() { awk "BEGIN { print ($1) ? \"yes\" : \"NO\" }"; }
hits() { awk '/All files/ { print $NF }'; }
# The ledger with its write-ahead log, in bytes.
ledger_bytes() {
  local f total=0
  for f in "$1" "$1-wal"; do [ ! -f "$f" ] || total=$((total + $(stat -c %s "$f"))); done
  echo "$total"
}
# Runs a command line and prints its total; its peak resident memory (KiB) is then in $work/rss.
measured() { /usr/bin/time -f '%M' -o "$work/rss" sh -c "exec $1" | hits; }
rss() { tail -n 1 "$work/rss"; }
since() { awk -v a="$1" -v b="$(date +%s%N)" 'BEGIN { printf "%.0f", (b - a) / 1e6 }'; }

# Per build: a new-only settings file with its ledger, and one for --all.
ini_new() { echo "$state/${labels[$1]}-new.ini"; }
ledger() { echo "$state/${labels[$1]}-new.ledger"; }
ini_all() { echo "$state/${labels[$1]}-all.ini"; }
count_new() { # BUILD FOLDER ARGS...
  local b=$1 dir=$2
  shift 2
  "${bins[$b]}" --ini "$(ini_new "$b")" --ledger "$(ledger "$b")" --folder "$dir/" --mask '*.log' \
    --match1 '' --match2 '' --new-only "$@"
}
count_all() {
  local b=$1 dir=$2
  shift 2
  "${bins[$b]}" --ini "$(ini_all "$b")" --folder "$dir/" --mask '*.log' --match1 '' --match2 '' --all "$@"
}
cmd_new() { echo "'${bins[$1]}' --ini '$(ini_new "$1")' --ledger '$(ledger "$1")' --folder '$tree/' --mask '*.log' --match1 '' --match2 '' --new-only $2"; }
cmd_all() { echo "'${bins[$1]}' --ini '$(ini_all "$1")' --folder '$tree/' --mask '*.log' --match1 '' --match2 '' --all $2"; }
check() { # WHAT GOT WANT
  [ "$2" = "$3" ] || { echo "ledger.sh: $1 counted ${2:-nothing}, not $3" >&2; exit 1; }
}
fresh="rm -f '$state'/*"
hf() { hyperfine --style basic --output=pipe --warmup "$warmup" --runs "$runs" "$@" >/dev/null; }
find "$tree" -name '*.log' -exec cat {} + >/dev/null  # from the page cache for every run

# 1. The first save.
args=()
for ((b = 0; b < nb; b++)); do
  args+=(-n "${labels[$b]} new-only" "$(cmd_new $b --save)" -n "${labels[$b]} all" "$(cmd_all $b --save)")
done
json1=$work/first.json
hf --prepare "$fresh" --export-json "$json1" "${args[@]}"
q1=()
for ((b = 0; b < nb; b++)); do
  rm -f "$state"/*
  check "the first new-only save" "$(measured "$(cmd_new $b --save)")" $((5 * n))
  kn=$(rss)
  rm -f "$state"/*
  check "the first --all save" "$(measured "$(cmd_all $b --save)")" $((5 * n))
  ka=$(rss)
  tn=$(median "$json1" $((2 * b))) ta=$(median "$json1" $((2 * b + 1)))
  r=$(ratio "$tn" "$ta")
  q1+=("$(printf '| %-6s | --new-only --save | %9s | %5s | %8s | %-22s | %-3s |' "${labels[$b]}" "$(ms "$tn")" "$r" \
    "$(mib "$kn")" "<= 3x --all, < 64 MiB" "$(yes_no "$r <= 3 && $kn < 65536")")")
  q1+=("$(printf '| %-6s | --all --save      | %9s | %5s | %8s | %-22s | %-3s |' "${labels[$b]}" "$(ms "$ta")" 1.00 \
    "$(mib "$ka")" "" "")")
done

# 2. Six saves of grown files; the ledger's size after each.
rm -f "$state"/*
q2=()
first_bytes=()
row="| 0 (first) | $(printf '%6s' "$n") |"
for ((b = 0; b < nb; b++)); do
  t0=$(date +%s%N)
  check "the first save" "$(count_new $b "$tree" --save | hits)" $((5 * n))
  took=$(since "$t0")
  first_bytes[b]=$(ledger_bytes "$(ledger $b)")
  row+=" $(printf '%9s | %10s | %6s |' "$took" "$(mib $((first_bytes[b] / 1024)))" 1.00)"
done
q2+=("$row")
grown=$((n * share / 100))
for ((s = 1; s <= saves; s++)); do
  "$gen" --files "$n" --grow "$share" --round "$s" "$tree"
  row="| $(printf '%-9s' "$s") | $(printf '%6s' "$grown") |"
  for ((b = 0; b < nb; b++)); do
    t0=$(date +%s%N)
    check "save $s" "$(count_new $b "$tree" --save | hits)" "$grown"
    took=$(since "$t0")
    bytes=$(ledger_bytes "$(ledger $b)")
    row+=" $(printf '%9s | %10s | %6s |' "$took" "$(mib $((bytes / 1024)))" "$(ratio "$bytes" "${first_bytes[$b]}")")"
  done
  q2+=("$row")
done
args=()
for ((b = 0; b < nb; b++)); do
  args+=(-n "${labels[$b]} new-only" "$(cmd_new $b --no-save)" -n "${labels[$b]} all" "$(cmd_all $b --no-save)")
done
json2=$work/after.json
hf --export-json "$json2" "${args[@]}"
q2b=()
for ((b = 0; b < nb; b++)); do
  check "new-only after the saves" "$(measured "$(cmd_new $b --no-save)")" 0
  kn=$(rss)
  check "--all after the saves" "$(measured "$(cmd_all $b --no-save)")" $((5 * n + saves * grown))
  ka=$(rss)
  tn=$(median "$json2" $((2 * b))) ta=$(median "$json2" $((2 * b + 1)))
  r=$(ratio "$tn" "$ta")
  bytes=$(ledger_bytes "$(ledger $b)")
  q2b+=("$(printf '| %-6s | --new-only --no-save | %9s | %5s | %8s | %10s | %-28s | %-3s |' "${labels[$b]}" "$(ms "$tn")" \
    "$r" "$(mib "$kn")" "$(mib $((bytes / 1024)))" "<= 2x --all, ledger < 64 MiB" \
    "$(yes_no "$r <= 2 && $bytes < 67108864")")")
  q2b+=("$(printf '| %-6s | --all --no-save      | %9s | %5s | %8s | %10s | %-28s | %-3s |' "${labels[$b]}" "$(ms "$ta")" \
    1.00 "$(mib "$ka")" "" "" "")")
done

# 3. --forget on that ledger, restored before each timing.
forget=$(printf '%s/access-%06d.log' "$tree" $((n / 2)))
cp "$state"/* "$backup"/
args=()
for ((b = 0; b < nb; b++)); do
  args+=(-n "${labels[$b]} forget" "'${bins[$b]}' --ini '$(ini_new $b)' --ledger '$(ledger $b)' --forget '$forget'")
done
json3=$work/forget.json
hf --prepare "rm -f '$state'/* && cp '$backup'/* '$state'/" --export-json "$json3" "${args[@]}"
q3=()
for ((b = 0; b < nb; b++)); do
  rm -f "$state"/* && cp "$backup"/* "$state"/
  said=$("${bins[$b]}" --ini "$(ini_new $b)" --ledger "$(ledger $b)" --forget "$forget")
  case $said in Forgot\ 0\ *) echo "ledger.sh: --forget found nothing: $said" >&2; exit 1 ;; esac
  t=$(median "$json3" "$b")
  q3+=("$(printf '| %-6s | %9s | %-8s | %-3s |' "${labels[$b]}" "$(ms "$t")" "< 100 ms" "$(yes_no "$t < 0.1")")")
done

# 4. The ledger's size after one save, against the number of files.
q4=()
for ((b = 0; b < nb; b++)); do
  rm -f "$state"/*
  check "the save of $((n / 10)) files" "$(count_new $b "$small" --save | hits)" $((5 * (n / 10)))
  sb=$(ledger_bytes "$(ledger $b)")
  big=${first_bytes[$b]}
  q4+=("$(printf '| %-6s | %7s | %10s | %8s | %-17s |' "${labels[$b]}" $((n / 10)) "$(mib $((sb / 1024)))" \
    $((sb / (n / 10))) "")")
  q4+=("$(printf '| %-6s | %7s | %10s | %8s | %-17s |' "${labels[$b]}" "$n" "$(mib $((big / 1024)))" $((big / n)) \
    "$(ratio "$big" "$sb") (linear: 10)")")
done

echo
echo "$n logs of 5 Common Log Format lines, both terms empty (every line a hit). hyperfine medians in ms"
echo "(runs: $runs, warmup runs: $warmup); tallyvane-count with its default jobs ($(nproc) cores); data under $parent."
echo "uptime: $(uptime)"
for ((b = 0; b < nb; b++)); do echo "${labels[$b]}: ${bins[$b]}"; done
echo
echo "1. The first save (no settings file, no ledger before each timing); ratio: time over --all's."
echo
echo "| build  | run               | median ms | ratio | peak MiB | target                 | met |"
echo "|--------|-------------------|-----------|-------|----------|------------------------|-----|"
printf '%s\n' "${q1[@]}"
echo
echo "2. Saves after $share % of the files (a different $share % each time) gained one line: the"
echo "time of each save (one run), the ledger's size after it (with its write-ahead log) and"
echo "that size over the size after the first save (x 1st). grown: files with new lines."
echo
head="| save      | grown  |"
rule="|-----------|--------|"
for ((b = 0; b < nb; b++)); do
  head+=" $(printf '%9s | %10s | %6s |' "${labels[$b]} ms" "ledger MiB" "x 1st")"
  rule+="-----------|------------|--------|"
done
echo "$head"
echo "$rule"
printf '%s\n' "${q2[@]}"
echo
echo "After the $saves saves (nothing new to count): new-only against --all, one hyperfine run."
echo
echo "| build  | run                  | median ms | ratio | peak MiB | ledger MiB | target                       | met |"
echo "|--------|----------------------|-----------|-------|----------|------------|------------------------------|-----|"
printf '%s\n' "${q2b[@]}"
echo
echo "3. --forget $(basename "$forget") on that ledger (restored before each timing)."
echo
echo "| build  | median ms | target   | met |"
echo "|--------|-----------|----------|-----|"
printf '%s\n' "${q3[@]}"
echo
echo "4. The ledger's size after one save (with its write-ahead log)."
echo
echo "| build  |   files | ledger MiB |   B/file | size ratio        |"
echo "|--------|---------|------------|----------|-------------------|"
printf '%s\n' "${q4[@]}"
