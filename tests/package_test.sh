#!/usr/bin/env bash
# Installing and packaging: cmake --install, the man page, the .deb and,
# given a Windows build, the zip.
#   tests/package_test.sh [BUILD_DIR] [WINDOWS_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
windows=${2:-}
version=$(sed -n 's/^project(pallix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

echo "== cmake --install"
cmake --install "$build" --prefix "$work/prefix" > /dev/null
[ -x "$work/prefix/bin/pallix" ] || fail "bin/pallix not installed"
man_page=share/man/man1/pallix.1.gz
[ -f "$work/prefix/$man_page" ] || fail "$man_page not installed"
gzip -t "$work/prefix/$man_page" || fail "$man_page is not gzip-compressed"
cmp -s <(gzip -dc "$work/prefix/$man_page") "$build/pallix.1" ||
  fail "$man_page is not the man page made from doc/pallix.1.in"
completion=share/bash-completion/completions/pallix
[ -f "$work/prefix/$completion" ] || fail "$completion not installed"
cmp -s "$root/contrib/bash-completion/pallix" "$work/prefix/$completion" ||
  fail "the installed $completion differs from contrib/bash-completion/pallix"
[ "$(bash -c 'source "$1" && complete -p pallix' bash "$work/prefix/$completion")" = \
  "complete -F _pallix pallix" ] || fail "the installed $completion does not register pallix"
[ "$("$work/prefix/bin/pallix" --version)" = "pallix $version" ] || fail "--version is not $version"

echo "== man page"
# As `man pallix` finds it, with the install's man directory on MANPATH.
MANPATH="$work/prefix/share/man" man --warnings pallix > "$work/man.txt" 2> "$work/man.err" ||
  { cat "$work/man.err"; fail "man pallix failed"; }
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man --warnings complained"; }
[ "$(MANPATH="$work/prefix/share/man" man -w pallix)" = "$work/prefix/$man_page" ] ||
  fail "man pallix does not read the installed $man_page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" SIGNALS "LONG BATCHES" EXAMPLES \
               "SEE ALSO"; do
  grep -q "^$section" "$work/man.txt" || fail "the man page has no $section"
done
grep -q "pallix $version" "$work/man.txt" || fail "the man page does not carry version $version"

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB > /dev/null)
deb=$build/pallix_${version}_amd64.deb
[ -f "$deb" ] || fail "$deb not made"
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/pallix$' <<< "$contents" || fail "the .deb has no usr/bin/pallix"
grep -q ' \./usr/share/man/man1/pallix\.1\.gz$' <<< "$contents" ||
  fail "the .deb has no usr/share/man/man1/pallix.1.gz"
! grep -q ' \./usr/share/man/man1/pallix\.1$' <<< "$contents" ||
  fail "the .deb has an uncompressed man page"
grep -q ' \./usr/share/bash-completion/completions/pallix$' <<< "$contents" ||
  fail "the .deb has no bash completion file"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the .deb's dependencies were not worked out"
dpkg-deb -x "$deb" "$work/deb"
binary=$(file -b "$work/deb/usr/bin/pallix")
grep -q ', stripped' <<< "$binary" || fail "the .deb's usr/bin/pallix is not stripped: $binary"
gzip -t "$work/deb/usr/$man_page" || fail "the .deb's $man_page is not gzip-compressed"
[ "$("$work/deb/usr/bin/pallix" --version)" = "pallix $version" ] || fail "the packaged pallix does not run"
cmp -s "$root/contrib/bash-completion/pallix" "$work/deb/usr/$completion" ||
  fail "the .deb's $completion differs from contrib/bash-completion/pallix"
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"

if [ -n "$windows" ]; then
  echo "== cpack -G ZIP (Windows)"
  (cd "$windows" && cpack -G ZIP > /dev/null)
  zip=$(realpath "$windows")/pallix-${version}-win32.zip
  [ -f "$zip" ] || fail "$zip not made"
  listing=$(unzip -Z1 "$zip")
  for f in pallix.exe README.md LICENSE; do
    grep -q "/$f\$" <<< "$listing" || fail "the zip has no $f"
  done
  echo "$(basename "$zip"): $(echo "$listing" | tr '\n' ' ')"
fi
echo "package test: passed"
