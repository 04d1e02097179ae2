#!/usr/bin/env bash
# Installs a build into a staging folder (DESTDIR) under the prefix /usr and
# checks what lands there: the file list, the desktop entry, the AppStream
# metadata, the man pages, the completions, and the installed counter run as
# an installed program (settings under XDG_CONFIG_HOME, none beside it).
#   packaging/check-install.sh BUILD_DIR WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: check-install.sh BUILD_DIR WORK_DIR}
work=${2:?usage: check-install.sh BUILD_DIR WORK_DIR}
rm -rf "$work"
mkdir -p "$work"
stage="$work/stage"
failed=0
fail() { echo "check-install: $*" >&2; failed=1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$work/install.log"

(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\.||' | LC_ALL=C sort) >"$work/files.txt"
LC_ALL=C sort "$here/installed-files.txt" >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/files.txt" >&2 || fail "installed files differ from packaging/installed-files.txt"

for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { fail "$tool is missing (bash scripts/install-deps.sh installs it)"; }
done
[ $failed -eq 0 ] || exit 1

echo "== desktop-file-validate"
desktop-file-validate "$stage"/usr/share/applications/*.desktop || fail "desktop entry"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net --pedantic "$stage"/usr/share/metainfo/*.metainfo.xml || fail "metainfo"
for page in "$stage"/usr/share/man/man1/*.1.gz; do
  echo "== man --warnings $(basename "$page")"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null) || fail "man $page"
  [ -z "$warnings" ] || { echo "$warnings" >&2; fail "man warnings in $page"; }
  zgrep -q '@PROJECT_VERSION@' "$page" && fail "version not filled in: $page"
done
grep -q '<release version="@' "$stage"/usr/share/metainfo/*.metainfo.xml && fail "metainfo version not filled in"

echo "== completions"
bash -c "source '$stage/usr/share/bash-completion/completions/tallyvane-count' && complete -p tallyvane-count" ||
  fail "bash completion"
if command -v zsh >/dev/null; then zsh -n "$stage/usr/share/zsh/vendor-completions/_tallyvane-count" || fail "zsh"; fi
if command -v fish >/dev/null; then
  fish -n "$stage/usr/share/fish/vendor_completions.d/tallyvane-count.fish" || fail "fish"
fi

echo "== installed tallyvane-count"
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" LC_ALL=C
out=$("$stage/usr/bin/tallyvane-count" --folder "$stage/usr/share/doc/tallyvane/examples/" </dev/null) ||
  fail "installed counter failed"
echo "$out"
grep -qE '^ +All files +34$' <<<"$out" || fail "the samples should hold 34 hits"
[ -f "$XDG_CONFIG_HOME/tallyvane/Tallyvane.ini" ] || fail "no settings file under XDG_CONFIG_HOME"
[ ! -e "$stage/usr/bin/Tallyvane.ini" ] || fail "a settings file beside the installed program"
[ ! -e "$stage/usr/bin/tallyvane-build-tree" ] || fail "the build-tree marker was installed"

echo "== installed crawler list"
list="$stage/usr/share/tallyvane/crawlers.txt"
grep -qvE '^[[:space:]]*(#|$)' "$list" || fail "the installed crawler list holds no signature"
grep -q $'\r' "$list" && fail "the installed crawler list has CR line ends"
# The installed counter reads the list installed beside it: with that list
# emptied it must fail naming it, not fall back to another copy.
if "$stage/usr/bin/tallyvane-count" --help 2>&1 | grep -q -- '--no-crawlers'; then
  cp "$list" "$work/crawlers.txt"
  echo '# no signature' >"$list"
  out=$("$stage/usr/bin/tallyvane-count" --no-save --no-crawlers --folder "$stage/usr/share/doc/tallyvane/examples/" \
    </dev/null 2>&1) && fail "the installed counter ran with an empty crawler list"
  grep -qF "/usr/share/tallyvane/crawlers.txt\" holds no signature" <<<"$out" ||
    { echo "$out" >&2; fail "the installed counter did not read its installed crawler list"; }
  cp "$work/crawlers.txt" "$list"
else
  echo "(tallyvane-count has no --no-crawlers yet: the crawler list's lookup is not run)"
fi

[ $failed -eq 0 ] && echo "check-install: all installed files check out"
exit $failed
