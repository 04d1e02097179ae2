#!/usr/bin/env bash
# The committed PNG icons are what render-icons.sh makes from the SVG.
# Exit 77 (skipped) without rsvg-convert.
#   packaging/check-icons.sh WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: check-icons.sh WORK_DIR}
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: skipped"; exit 77; }
rm -rf "$work"
bash "$here/render-icons.sh" "$work"
status=0
for png in "$work"/*.png; do
  cmp -s "$png" "$here/icons/$(basename "$png")" || {
    echo "$(basename "$png") is stale: run packaging/render-icons.sh" >&2
    status=1
  }
done
exit $status
