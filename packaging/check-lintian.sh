#!/usr/bin/env bash
# Makes the Debian package from a build with cpack and checks it: lintian
# reports no error, no warning and no hardening tag at any level; the
# dependencies that no linked library names are declared; the changelog's
# latest entry is the package's version.
#   packaging/check-lintian.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=${1:?usage: check-lintian.sh BUILD_DIR WORK_DIR}
work=${2:?usage: check-lintian.sh BUILD_DIR WORK_DIR}
failed=0
fail() { echo "check-lintian: $*" >&2; failed=1; }
for tool in cpack lintian dpkg-deb dpkg-parsechangelog; do
  command -v "$tool" >/dev/null || { echo "check-lintian: $tool is missing (bash scripts/install-deps.sh installs it)" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
  exit 1
}
debs=("$work"/tallyvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single package: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "== $(basename "$deb")"

echo "== lintian --info --pedantic"
# Lintian's own exit status is left out: the tags decide.
lintian --info --pedantic --fail-on none "$deb" 2>"$work/lintian.err" | tee "$work/lintian.txt" || fail "lintian did not run"
grep -v 'running with root privileges' "$work/lintian.err" >&2 || true
grep -qE '^[EW]: ' "$work/lintian.txt" && fail "lintian reports errors or warnings"
grep -qE '^[A-Z]: [^ ]+ hardening-' "$work/lintian.txt" && fail "lintian finds programs built without hardening"

echo "== control fields"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
for package in qt6-qpa-plugins fonts-liberation2 python3:any; do
  grep -qE "(^|, )$package(,| |$)" <<<"$depends" || fail "Depends lacks $package"
done
for package in bash-completion man-db; do
  grep -qE "(^|, )$package(,| |$)" <<<"$recommends" || fail "Recommends lacks $package"
done

echo "== changelog"
mkdir -p "$work/files"
dpkg-deb -x "$deb" "$work/files"
version=$(dpkg-deb -f "$deb" Version)
logged=$(zcat "$work/files/usr/share/doc/tallyvane/changelog.gz" | dpkg-parsechangelog -l - -S Version) ||
  fail "the changelog does not parse"
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package's version $version"

[ $failed -eq 0 ] && echo "check-lintian: the package checks out"
exit $failed
