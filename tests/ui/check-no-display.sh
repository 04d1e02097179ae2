#!/usr/bin/env bash
# Tallyvane2 without a display it can reach says so in one line on stderr and
# exits with status 1; asked for the offscreen platform, it opens the window.
#   tests/ui/check-no-display.sh PROGRAM WORK_DIR
set -uo pipefail
program=${1:?usage: check-no-display.sh PROGRAM WORK_DIR}
work=${2:?usage: check-no-display.sh PROGRAM WORK_DIR}
rm -rf "$work"
mkdir -p "$work/config" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
# A copy away from the build tree's marker runs as installed: its settings go
# under XDG_CONFIG_HOME, none beside the program.
cp "$program" "$work/Tallyvane2"
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" LC_ALL=C
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failed=0

# An X display number with no server.
free=150
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done

# NAME, the one line expected, then the environment and the arguments as
# "VAR=value" or "-option" words.
expect_failure() {
  local name=$1 expected=$2
  shift 2
  local vars=() args=()
  for word in "$@"; do
    case "$word" in -*) args+=("$word") ;; *) [ ${#args[@]} -gt 0 ] && args+=("$word") || vars+=("$word") ;; esac
  done
  env "${vars[@]}" "$work/Tallyvane2" "${args[@]}" >"$work/out" 2>"$work/err"
  local status=$?
  local lines
  lines=$(wc -l <"$work/err")
  if [ $status -ne 1 ] || [ "$lines" -ne 1 ] || [ "$(cat "$work/err")" != "$expected" ]; then
    echo "FAIL $name: exit status $status (expected 1), stderr:" >&2
    sed 's/^/  | /' "$work/err" >&2
    echo "  expected the one line: $expected" >&2
    failed=1
  else
    echo "ok   $name"
  fi
}

unset_line="Tallyvane2: no display found (DISPLAY and WAYLAND_DISPLAY are not set)"
expect_failure "nothing set" "$unset_line"
expect_failure "QT_QPA_PLATFORM=xcb" "$unset_line" QT_QPA_PLATFORM=xcb
expect_failure "-platform xcb" "$unset_line" -platform xcb
expect_failure "DISPLAY without a server" "Tallyvane2: no display found (cannot connect to :$free)" "DISPLAY=:$free"
expect_failure "-display without a server" "Tallyvane2: no display found (cannot connect to :$free)" -display ":$free"
expect_failure "platform not installed" \
  'Tallyvane2: cannot open the window: Could not find the Qt platform plugin "no-such-platform" in ""' \
  QT_QPA_PLATFORM=no-such-platform

# Still running after two seconds: the window is open.
expect_window() {
  local name=$1
  shift
  local vars=() args=()
  for word in "$@"; do
    case "$word" in -*) args+=("$word") ;; *) [ ${#args[@]} -gt 0 ] && args+=("$word") || vars+=("$word") ;; esac
  done
  env "${vars[@]}" timeout 2 "$work/Tallyvane2" "${args[@]}" >"$work/out" 2>"$work/err"
  local status=$?
  if [ $status -ne 124 ] || grep -q '^Tallyvane2:' "$work/err"; then
    echo "FAIL $name: exit status $status (expected to be still running), stderr:" >&2
    sed 's/^/  | /' "$work/err" >&2
    failed=1
  else
    echo "ok   $name"
  fi
}
expect_window "QT_QPA_PLATFORM=offscreen" QT_QPA_PLATFORM=offscreen
expect_window "-platform offscreen" -platform offscreen
expect_window "xcb, else offscreen" "QT_QPA_PLATFORM=xcb;offscreen"

[ -e "$work/Tallyvane.ini" ] && { echo "FAIL a settings file beside the copied program" >&2; failed=1; }
exit $failed
