#!/usr/bin/env bash
# Makes the Debian package and the archive, checks what they hold, and runs the tool unpacked
# from the package; nothing is installed on the machine.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
source "$(dirname "$0")/script_kit.sh"

cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }

architecture=$(dpkg --print-architecture)
deb=$work/wordfmt_${version}-1_$architecture.deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$work")"

maintainer=$(sed -n 's/^WORDFMT_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = wordfmt ] || fail "Package: $(field Package)"
# The revision of the Debian source, debian/, which builds the same package.
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer)"
# The C library is the tool's only runtime.
[[ $(field Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends: $(field Depends)"
homepage=$(sed -n 's/^CMAKE_PROJECT_HOMEPAGE_URL:STATIC=//p' "$build/CMakeCache.txt")
[ "$(field Homepage)" = "$homepage" ] || fail "Homepage: $(field Homepage), not $homepage"
[[ $(field Description) == "Print each word of a file through a printf format"$'\n'* ]] ||
  fail "Description: $(field Description)"

check_debian_files "$deb"
# Files owned by root, as dpkg would unpack them.
owners=$(dpkg-deb --contents "$deb" | awk '{ print $2 }' | sort -u)
[ "$owners" = root/root ] || fail "owners: $owners"

root=$work/root
dpkg-deb -x "$deb" "$root"
cmp <(printf -- '-+a.obj & \n-+b.obj & \n-+parser.obj & \n-+lexer.obj & \n') \
  <("$root/usr/bin/wordfmt" '-+!s & \n' "$source/examples/objlist")

# Stripped, and hardened as dpkg-buildflags would: PIE, full RELRO, stack protector.
binary=$root/usr/bin/wordfmt
[[ $(file -b "$binary") == *", stripped"* ]] || fail "not stripped: $(file -b "$binary")"
elf=$(readelf --file-header --program-headers --dynamic --dyn-syms -W "$binary")
grep -q 'Type: *DYN' <<<"$elf" || fail "not a position-independent executable"
grep -q GNU_RELRO <<<"$elf" || fail "no RELRO segment"
grep -q 'FLAGS.*BIND_NOW' <<<"$elf" || fail "relocations are not bound at start"
grep -q __stack_chk_fail <<<"$elf" || fail "no stack protector"

doc=$root/usr/share/doc/wordfmt
cmp <(gzip -dc "$doc/changelog.gz") "$source/CHANGELOG.md" ||
  fail "changelog.gz is not CHANGELOG.md"
cmp <(gzip -dc "$doc/README.md.gz") "$source/README.md" || fail "README.md.gz is not README.md"
changelog=$work/changelog
gzip -dc "$doc/changelog.Debian.gz" >"$changelog"
[ "$(dpkg-parsechangelog -l "$changelog" -S Version 2>"$work/parse.log")" = "$version-1" ] ||
  fail "the Debian changelog's latest entry is not $version-1: $(head -n 1 "$changelog")"
[ ! -s "$work/parse.log" ] || fail "dpkg-parsechangelog: $(cat "$work/parse.log")"
[ "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" = "$maintainer" ] ||
  fail "the Debian changelog is not signed by $maintainer"

copyright=$doc/copyright
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format: $(head -n 1 "$copyright")"
# The terms of LICENSE, word for word, as the License field's continuation lines.
terms=$(sed -n '/^Permission/,$p' "$source/LICENSE")
copied_terms=$(awk '/^License:/ { n++ }
  n == 2 && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$copyright")
[ "$copied_terms" = "$terms" ] || fail "copyright does not hold the terms of LICENSE"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$copyright" ||
  fail "copyright does not name the holders of LICENSE"

page=$(gzip -dc "$root/usr/share/man/man1/wordfmt.1.gz")
grep -q "^\.TH WORDFMT 1 .*\"wordfmt $version\"" <<<"$page" ||
  fail "the packaged manual page does not name version $version"

# The archive is the installation as it stands, LICENSE included and no Debian files, named
# with the machine it runs on.
archive=$work/wordfmt-$version-linux-$(uname -m).tar.gz
[ -f "$archive" ] || fail "no $archive; made: $(ls "$work")"
archived_files=$(tar -tzf "$archive" | grep -v '/$' | sed 's|^[^/]*/||' | LC_ALL=C sort)
expected_archive="bin/wordfmt
share/doc/wordfmt/CHANGELOG.md
share/doc/wordfmt/README.md
share/licenses/wordfmt/LICENSE
share/man/man1/wordfmt.1.gz"
[ "$archived_files" = "$expected_archive" ] ||
  fail "$(printf 'archived files:\n%s\nexpected:\n%s' "$archived_files" "$expected_archive")"
mkdir "$work/archive"
tar -xzf "$archive" -C "$work/archive" --strip-components=1
[[ $(file -b "$work/archive/bin/wordfmt") == *", stripped"* ]] ||
  fail "not stripped in the archive: $(file -b "$work/archive/bin/wordfmt")"
# A source archive is packaging/release's: CPack's would hold the whole source folder, builds
# and packages included.
if cpack --config "$build/CPackSourceConfig.cmake" -B "$work/source" >"$work/source.log" 2>&1
then
  fail "cpack made a source archive: $(ls "$work/source")"
fi
grep -q 'packaging/release' "$work/source.log" || fail "cpack's refusal: $(cat "$work/source.log")"
[ -z "$(find "$work/source" -type f 2>/dev/null)" ] || fail "cpack wrote $(ls -R "$work/source")"
echo "checked $(basename "$deb") and $(basename "$archive")"
