#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# asking apt only for what is missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev
  # The command line's JSON output (header-only: a build dependency only).
  nlohmann-json3-dev
  # The decoders of compressed logs.
  libisal-dev libzstd-dev liblzma-dev libbz2-dev
  # Fingerprints of counted contents, SQLite for the ledger.
  libxxhash-dev libsqlite3-dev
  # The visitor sets of the once-a-day rule.
  libabsl-dev
  qt6-base-dev libgl-dev fonts-liberation2
  libbenchmark-dev hyperfine ripgrep time jq
  # The compressed-log benchmark: the decoders alone and the peers' pipes.
  isal zstd xz-utils bzip2 gzip
  # The sanitizer build and the fuzz targets.
  clang-14 libclang-rt-14-dev llvm-14
  # The format check.
  clang-format-14
  # The install check: validators for the desktop entry, the AppStream
  # metadata and the man pages; the icon renderer; dpkg-shlibdeps and file
  # for the Debian package's dependencies.
  desktop-file-utils appstream man-db groff librsvg2-bin dpkg-dev file
  # The package check.
  lintian
  # The report page's check: the page opened in a real browser, headless.
  chromium
  # The cluster driver and its tests: Dask's distributed scheduler, run by
  # Debian's own Python.
  python3 python3-distributed python3-dask
  # To drive and look at the window on a machine without a display.
  xvfb xauth imagemagick xdotool
  # The window benchmark clicks through the XTest extension.
  libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
