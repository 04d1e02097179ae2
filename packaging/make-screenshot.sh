#!/usr/bin/env bash
# Makes the AppStream screenshot packaging/screenshot-main-window.png: the
# built window under Xvfb, over the sample logs, after "Count hits" answered
# Yes to "Save new values?". The program runs from a copy in a folder of its
# own, beside a copy of the samples, so no settings file of the build changes.
#   packaging/make-screenshot.sh [BUILD_DIR [OUT_PNG]]
# Needs Xvfb, xdotool and ImageMagick's import (bash scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-$here/screenshot-main-window.png}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "make-screenshot: $tool is missing (bash scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$build/bin/Tallyvane2" ] || { echo "make-screenshot: no $build/bin/Tallyvane2; build first" >&2; exit 1; }

work=$(mktemp -d)
app=$(mktemp -d /tmp/brackenfold.XXXXXX)
xvfb_pid=
window_pid=
finish() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work" "$app"
}
trap finish EXIT

# A portable copy: the build-tree marker keeps its settings beside it, and the
# window starts on its own folder, where the samples lie and nothing else.
cp "$build/bin/Tallyvane2" "$build/bin/tallyvane-build-tree" "$here"/../samples/*.log "$app/"

display=150
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Waits up to 10 s for a window whose title matches, and prints its id.
wait_window() {
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "make-screenshot: no window \"$1\" appeared" >&2
  return 1
}

"$app/Tallyvane2" >"$work/window.log" 2>&1 &
window_pid=$!
main=$(wait_window '^Tallyvane V')
sleep 1
# "Count hits", then Return for the question's default button, Yes.
xdotool mousemove --window "$main" 184 316 click 1
question=$(wait_window '^Confirm$')
sleep 0.5
xdotool windowfocus --sync "$question" key Return
for _ in $(seq 100); do xdotool search --onlyvisible --name '^Confirm$' >/dev/null 2>&1 || break; sleep 0.1; done
sleep 1
# No time stamps in the file: the same window gives the same bytes.
import -window "$main" -strip -define png:exclude-chunks=date,time "$out"
grep -q 'Savecount=34' "$app/Tallyvane.ini" || { echo "make-screenshot: the count was not saved as expected" >&2; exit 1; }
echo "$out"
