#!/usr/bin/env bash
# Makes the Debian package and the archive, checks what they hold, and runs the tool unpacked
# from the package; nothing is installed on the machine.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }

fail() {
  echo "$*"
  exit 1
}

architecture=$(dpkg --print-architecture)
deb=$work/wordfmt_${version}_$architecture.deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$work")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = wordfmt ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ $(field Depends) == *libc6* ]] || fail "Depends: $(field Depends)"
[[ $(field Description) == "Print each word of a file through a printf format"$'\n'* ]] ||
  fail "Description: $(field Description)"

expected_files="./usr/bin/wordfmt
./usr/share/doc/wordfmt/CHANGELOG.md
./usr/share/doc/wordfmt/LICENSE
./usr/share/doc/wordfmt/README.md
./usr/share/man/man1/wordfmt.1"
packaged_files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | LC_ALL=C sort)
[ "$packaged_files" = "$expected_files" ] ||
  fail "$(printf 'packaged files:\n%s\nexpected:\n%s' "$packaged_files" "$expected_files")"
# Files owned by root, as dpkg would unpack them.
owners=$(dpkg-deb --contents "$deb" | awk '{ print $2 }' | sort -u)
[ "$owners" = root/root ] || fail "owners: $owners"

dpkg-deb -x "$deb" "$work/root"
cmp <(printf -- '-+a.obj & \n-+b.obj & \n-+parser.obj & \n-+lexer.obj & \n') \
  <("$work/root/usr/bin/wordfmt" '-+!s & \n' "$source/examples/objlist")

archive=$(ls "$work"/wordfmt-"$version"-*.tar.gz)
archived_files=$(tar -tzf "$archive" | grep -v '/$' | sed 's|^[^/]*/||' | LC_ALL=C sort)
[ "$archived_files" = "$(sed 's|^\./usr/||' <<<"$expected_files")" ] ||
  fail "$(printf 'archived files:\n%s' "$archived_files")"
echo "checked $(basename "$deb") and $(basename "$archive")"
