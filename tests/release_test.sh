#!/usr/bin/env bash
# Checks a release made by packaging/release: the source archive holds the commit's tracked files
# and rpmbuild -ta builds it; each Linux package holds what it should, and its tool runs, is
# stripped, and needs the libraries and symbol versions that the README's table gives it, no
# others; the Debian package passes lintian --pedantic; rpmlint's report on the RPM is shown; the
# zips are checked as .ci/windows checks them.
# Usage: release_test.sh RELEASE_DIR SOURCE_DIR VERSION
set -euo pipefail
release=$1 source=$2 version=$3
source "$(dirname "$0")/script_kit.sh"
name=wordfmt-$version
expected_output=$(printf -- '-+a.obj & \n-+b.obj & \n-+parser.obj & \n-+lexer.obj & \n')

echo "== $name.tar.gz"
archived=$(tar -tzf "$release/$name.tar.gz" | grep -v '/$' | sed "s|^$name/||" | LC_ALL=C sort)
tracked=$(git -C "$source" ls-tree -r --name-only HEAD | LC_ALL=C sort)
[ "$archived" = "$tracked" ] ||
  fail "$(printf 'the archive differs from the tracked files:\n'; diff <(echo "$tracked") \
    <(echo "$archived") || true)"
nodeps=()
rpm -q glibc >/dev/null 2>&1 || nodeps=(--nodeps)
rpmbuild -ta "${nodeps[@]}" --define "_topdir $work/rpmbuild" "$release/$name.tar.gz" \
  >"$work/rpmbuild.log" 2>&1 || { tail -n 40 "$work/rpmbuild.log"; fail "rpmbuild -ta failed"; }
ls "$work"/rpmbuild/SRPMS/"$name"-1.src.rpm "$work"/rpmbuild/RPMS/*/"$name"-1.*.rpm

# What a binary needs, a line each: "libraries=" and the libraries it names (NEEDED), then
# "KIND=VERSION" for the newest version of each kind of versioned symbol it imports (GLIBC_,
# GLIBCXX_, CXXABI_, GCC_, ...).
binary_needs() {
  echo "libraries=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | xargs)"
  objdump -T "$1" | sed -n 's/.*\*UND\*.*(\([A-Za-z_]*_\)\([0-9][0-9.]*\)).*/\1 \2/p' |
    sort -k 1,1 -k 2,2V | awk '{ newest[$1] = $2 } END { for (kind in newest) print kind "=" newest[kind] }' |
    LC_ALL=C sort
}

# The same lines from the row of FILE (named with VERSION) in the README's table of needs, whose
# columns are the libraries, in any order, and one for each kind of symbol version; an empty cell
# is a kind the tool needs none of.
readme_needs() {
  local libraries
  awk -F '|' -v file="$1" '
    function trim(text) { gsub(/^[ \t`]+|[ \t`]+$/, "", text); return text }
    /^\| file \| libraries \|/ { for (i = 3; i < NF; i++) heading[i] = trim($i); table = 1; next }
    table && !/^\|/ { table = 0 }
    table && trim($2) == file {
      for (i = 3; i < NF; i++) if (trim($i) != "") print heading[i] "=" trim($i)
    }' "$source/README.md" >"$work/readme-needs"
  libraries=$(sed -n 's/^libraries=//p' "$work/readme-needs" | tr ', ' '\n\n' | grep . | LC_ALL=C sort | xargs)
  echo "libraries=$libraries"
  grep -v '^libraries=' "$work/readme-needs" | LC_ALL=C sort || true
}

# Checks that the tool of PACKAGE runs, is stripped, and needs what the README's table says.
check_binary() {
  local package=$1 binary=$2 kind newest
  cmp <(echo "$expected_output") <("$binary" '-+!s & \n' "$source/examples/objlist") ||
    fail "the tool of $package wrote other bytes"
  file -b "$binary" | grep -q ', stripped' || fail "the tool of $package is not stripped: $(file -b "$binary")"
  binary_needs "$binary" >"$work/needs"
  echo "$package needs:"
  while IFS='=' read -r kind newest; do
    if [ "$kind" = libraries ]; then
      echo "  $newest"
    else
      echo "  $kind$newest: $(objdump -T "$binary" | sed -n "s/.*($kind$newest) *//p" | sort | xargs)"
    fi
  done <"$work/needs"
  diff <(readme_needs "${package//$version/VERSION}") "$work/needs" >"$work/needs.diff" ||
    fail "$(printf 'the README'"'"'s table of needs (<) is not what the tool of %s needs (>):\n' \
      "$package"; cat "$work/needs.diff")"
}

deb=$(ls "$release"/wordfmt_"$version"-1_*.deb)
echo "== $(basename "$deb")"
dpkg-deb --info "$deb"
check_debian_files "$deb"
dpkg-deb -x "$deb" "$work/deb"
check_binary "$(basename "$deb")" "$work/deb/usr/bin/wordfmt"
check_lintian "$deb"

rpm=$(ls "$release/$name"-1.*.rpm)
echo "== $(basename "$rpm")"
rpm -qip "$rpm"
echo "Requires: $(rpm -qpR "$rpm" | grep -v '^rpmlib(' | xargs)"
[ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/licenses/wordfmt/LICENSE ] ||
  fail "license files: $(rpm -qp --licensefiles "$rpm")"
[ "$(rpm -qp --changelog "$rpm")" = "$(recipe_changelog "$source")" ] ||
  fail "the RPM's changelog is not its recipe's"
mkdir "$work/rpm"
(cd "$work/rpm" && rpm2cpio "$rpm" | cpio -idm --quiet)
check_binary "$(basename "$rpm")" "$work/rpm/usr/bin/wordfmt"
if command -v rpmlint >/dev/null; then
  # Shown, not judged: its checks follow one distribution's rules (signatures, bzip2 manual
  # pages, a Group tag), not every distribution's.
  rpmlint "$rpm" || true
fi

arch_package=$(ls "$release/$name"-1-*.pkg.tar.zst)
echo "== $(basename "$arch_package")"
bsdtar -xOf "$arch_package" .PKGINFO
packaged=$(bsdtar -tf "$arch_package" | grep -v '/$' | LC_ALL=C sort)
[ "$packaged" = "$(printf '%s\n' .BUILDINFO .MTREE .PKGINFO usr/bin/wordfmt \
  usr/share/doc/wordfmt/CHANGELOG.md usr/share/doc/wordfmt/README.md \
  usr/share/licenses/wordfmt/LICENSE usr/share/man/man1/wordfmt.1.gz)" ] ||
  fail "$(printf 'the Arch package holds:\n%s' "$packaged")"
grep -qx "pkgver = $version-1" <(bsdtar -xOf "$arch_package" .PKGINFO) ||
  fail "the Arch package is not version $version-1"
mkdir "$work/arch"
bsdtar -xf "$arch_package" -C "$work/arch"
cmp "$work/arch/usr/share/licenses/wordfmt/LICENSE" "$source/LICENSE" ||
  fail "the Arch package's LICENSE is not the source's"
check_binary "$(basename "$arch_package")" "$work/arch/usr/bin/wordfmt"
# A PKGBUILD lists the packages of the libraries by hand: glibc's C library, and gcc-libs'
# libstdc++ and libgcc_s, which only a tool that names them needs.
depends=$(sed -n 's/^depend = //p' <(bsdtar -xOf "$arch_package" .PKGINFO) | LC_ALL=C sort | xargs)
expected_depends=glibc
grep -q '^libraries=.*\(libstdc++\|libgcc_s\)' "$work/needs" && expected_depends="gcc-libs glibc"
[ "$depends" = "$expected_depends" ] ||
  fail "the Arch package depends on '$depends', its tool's libraries on '$expected_depends'"

archive=$(ls "$release/$name"-linux-*.tar.gz)
echo "== $(basename "$archive")"
mkdir "$work/portable"
tar -xzf "$archive" -C "$work/portable" --strip-components=1
needs=$(readelf -d "$work/portable/bin/wordfmt" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
[[ $needs != *libstdc++* && $needs != *libgcc_s* ]] ||
  fail "the portable tool needs $(echo $needs)"
[ -f "$work/portable/share/licenses/wordfmt/LICENSE" ] || fail "the portable archive has no LICENSE"
check_binary "$(basename "$archive")" "$work/portable/bin/wordfmt"

for zip in "$release/$name"-win64.zip "$release/$name"-win32.zip; do
  echo "== $(basename "$zip")"
  bash "$(dirname "$0")/windows_zip_test.sh" "$zip" "$source" "$version"
done
echo "checked the release in $release"
