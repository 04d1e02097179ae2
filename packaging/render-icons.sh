#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG with rsvg-convert
# (Debian: librsvg2-bin). The PNGs are committed, so that neither the build
# nor the package needs the renderer; packaging.icons_current checks that
# they are still what this script makes.
#   packaging/render-icons.sh [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/icons}
mkdir -p "$out"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$out/org.example.tallyvane-$size.png" "$here/icons/org.example.tallyvane.svg"
done
