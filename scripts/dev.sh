#!/usr/bin/env bash
# One entry for a new machine: installs what is missing, builds, then
#   run       opens the window program beside its sample logs
#   test      runs every test, then builds Release in build-release/ and runs
#             every test there too (optimised code warns of other things)
#   sanitize  builds everything with Clang, AddressSanitizer and UBSan, runs every test
#   fuzz      builds as sanitize, then runs each fuzz target from its corpus
#             (TALLYVANE_FUZZ_SECONDS each, default 60)
#   format    checks that every C++ file is as clang-format leaves it
# test, sanitize and fuzz build with warnings as errors and check the format first.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-run}
case "$what" in
  run|test|build|sanitize|fuzz|format) ;;
  *) echo "usage: scripts/dev.sh [run|test|build|sanitize|fuzz|format]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
jobs=${TALLYVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

check_format() {
  local files
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.cpp' '*.h')
  else
    files=$(find . -path ./build -prune -o -path './build-*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
  fi
  # shellcheck disable=SC2086
  clang-format-14 --dry-run --Werror $files || {
    echo "dev.sh: some files are not formatted; run: clang-format-14 -i <files>" >&2
    exit 1
  }
}

werror=OFF
case "$what" in
  format) check_format; exit 0 ;;
  test|sanitize|fuzz) check_format; werror=ON ;;
esac

if [ "$what" = sanitize ] || [ "$what" = fuzz ]; then
  build=${TALLYVANE_SANITIZE_BUILD_DIR:-build-san}
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTALLYVANE_SANITIZE=ON -DTALLYVANE_BUILD_FUZZ=ON -DTALLYVANE_WERROR=$werror >/dev/null
  cmake --build "$build" --parallel "$jobs"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  if [ "$what" = sanitize ]; then
    export QT_QPA_PLATFORM=offscreen
    exec ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900
  fi
  exec bash scripts/fuzz.sh "$build" "${TALLYVANE_FUZZ_SECONDS:-60}"
fi

build=${TALLYVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYVANE_WERROR=$werror >/dev/null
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
    release=${TALLYVANE_RELEASE_BUILD_DIR:-build-release}
    cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_WERROR=ON >/dev/null
    cmake --build "$release" --parallel "$jobs"
    ctest --test-dir "$release" --output-on-failure --parallel "$jobs" --timeout 900
    ;;
esac
