#!/usr/bin/env bash
# One entry for a new machine: installs what is missing, builds, then
#   run   opens the window program beside its sample logs
#   test  runs every test
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-run}
case "$what" in run|test|build) ;; *) echo "usage: scripts/dev.sh [run|test|build]" >&2; exit 2 ;; esac

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${TALLYVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$jobs"

case "$what" in
  build) ;;
  run)
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "dev.sh run: no display; start an X server first (e.g. Xvfb :99 & export DISPLAY=:99)" >&2
      exit 1
    fi
    exec "$build/bin/Tallyvane2"
    ;;
  test)
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900
    ;;
esac
