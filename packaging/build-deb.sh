#!/usr/bin/env bash
# Builds the Debian package tallyvane_<version>_<arch>.deb in build-deb/:
# installs what the build needs, makes a Release build without the tests and
# runs cpack. Prints the package's path.
#   bash packaging/build-deb.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLYVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${TALLYVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
rm -f "$build"/tallyvane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tallyvane_*.deb
