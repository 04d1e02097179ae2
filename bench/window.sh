#!/usr/bin/env bash
# The window's count run beside the command line's over 2,000 logs of 200 KB:
# under a headless X server, a real click on "Count hits" timed to the
# moment "Save new values?" is shown (window-clock), against the median of
# tallyvane-count over the same folder and term, timed by hyperfine before
# each window start. The window's first run after its start is shown apart
# from the later ones; ten starts give its median ten samples.
#
#   bash bench/window.sh               STARTS=10 window starts; RUNS=4 later clicks after
#                                      the first, and command-line runs, per start
#   KEEP_DATA=1 bash bench/window.sh   keeps (and reuses) the generated logs
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-4}
starts=${STARTS:-10}
build=${BENCH_WINDOW_BUILD_DIR:-build-bench-window}
data=${BENCH_DATA:-${TMPDIR:-/tmp}/tallyvane-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_BENCH=ON \
  -DTALLYVANE_BUILD_UI=ON -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 8 >/dev/null
bin=$PWD/$build/bin
out=$PWD/$build/bench-results
[ -x "$bin/window-clock" ] || { echo "window.sh: window-clock was not built (libx11-dev, libxtst-dev)" >&2; exit 1; }
rm -rf "$out/window"
mkdir -p "$out/window/app" "$out/window/config/tallyvane"

[ -n "${KEEP_DATA:-}" ] || trap 'rm -rf "$data"' EXIT
mkdir -p "$data/many"
[ -f "$data/many/access-1999.log" ] || "$bin/gen-clf" --bytes 200000 --files 2000 "$data/many"
term='vadevid.exe/ HTTP'  # the window's default first match text

# A copy of the window program outside the build tree runs as installed: its
# settings under XDG_CONFIG_HOME, and it starts on the folder of the last run.
cp "$bin/Tallyvane2" "$out/window/app/"
ini=$out/window/config/tallyvane/Tallyvane.ini
printf '[General]\nLastfolder=%s/\nSavedate=12/30/1899\nSaveCount=0\n' "$data/many" >"$ini"
cp "$ini" "$out/window/ini-before"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/window/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; [ -n "${KEEP_DATA:-}" ] || rm -rf "$data"' EXIT
for _ in $(seq 100); do [ -s "$out/window/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$out/window/display")

cat "$data"/many/*.log >/dev/null
clicks=$out/window/clicks
counts=$out/window/cli-times
: >"$clicks"
: >"$counts"
# Each window start follows a hyperfine run of the command line, so that both
# sides meet the machine in the same state and its drift cancels out.
for start in $(seq "$starts"); do
  json=$out/window/cli-$start.json
  hyperfine --style basic --output=pipe --warmup 2 --runs "$runs" --export-json "$json" \
    -n tallyvane-count "'$bin/tallyvane-count' --no-save --ini '$out/window/cli.ini' --folder '$data/many/' --match1 '$term' --match2 ''" \
    >/dev/null
  jq -r '.results[0].times[]' "$json" >>"$counts"
  XDG_CONFIG_HOME=$out/window/config "$out/window/app/Tallyvane2" &
  app=$!
  # "Count hits" lies at (24, 304), 321 x 25; the question is answered No.
  "$bin/window-clock" 'Tallyvane V' 184 316 Confirm Escape $((runs + 1)) | awk -v s="$start" '{ print s, NR, $1 }' >>"$clicks"
  kill $app
  wait $app 2>/dev/null || true
done
cmp -s "$ini" "$out/window/ini-before" || { echo "window.sh: the window changed its settings file" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cli=$(median <"$counts")
first=$(awk '$2 == 1 { print $3 }' "$clicks" | median)
later=$(awk '$2 > 1 { print $3 }' "$clicks" | median)
ms() { awk -v a="$1" 'BEGIN { printf "%.1f", a * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v r="$1" 'BEGIN { print (r <= 1.2) ? "yes" : "NO" }'; }

echo
echo "2,000 logs of 200 KB, term '$term'. Window: click on \"Count hits\" to \"Save new values?\" shown,"
echo "$starts window starts of $((runs + 1)) clicks each; command line: median of $runs hyperfine runs before each start."
echo "uptime: $(uptime)"
echo
echo "| run                         |  ms   | window/cli | met (<= 1.2) |"
echo "|-----------------------------|-------|------------|--------------|"
printf '| %-27s | %5s | %10s | %-12s |\n' "tallyvane-count" "$(ms "$cli")" - -
printf '| %-27s | %5s | %10s | %-12s |\n' "window, first run after start" "$(ms "$first")" "$(ratio "$first" "$cli")" "$(met "$(ratio "$first" "$cli")")"
printf '| %-27s | %5s | %10s | %-12s |\n' "window, later runs" "$(ms "$later")" "$(ratio "$later" "$cli")" "$(met "$(ratio "$later" "$cli")")"
