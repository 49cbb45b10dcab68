#!/usr/bin/env bash
# Checks a release made by packaging/release: the source archive holds the commit's tracked files
# and rpmbuild -ta builds it; each Linux package holds what it should, runs, and needs the glibc
# the README names; the Debian package passes lintian --pedantic; rpmlint's report on the RPM is
# shown; the zips are checked as .ci/windows checks them.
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

# The newest GLIBC_ version the binary's symbols ask for.
glibc_needed() {
  objdump -T "$1" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1
}
# Checks that the tool in ROOT runs and needs the glibc that the README names for PACKAGE.
check_binary() {
  local package=$1 binary=$2 needed
  cmp <(echo "$expected_output") <("$binary" '-+!s & \n' "$source/examples/objlist") ||
    fail "the tool of $package wrote other bytes"
  needed=$(glibc_needed "$binary")
  echo "$package needs glibc $needed or newer"
  grep -F "| \`${package//$version/VERSION}\` |" "$source/README.md" | grep -qF "| $needed |" ||
    fail "the README does not say that $package needs glibc $needed"
}

deb=$(ls "$release"/wordfmt_"$version"-1_*.deb)
echo "== $(basename "$deb")"
dpkg-deb --info "$deb"
check_debian_files "$deb"
[[ $(dpkg-deb --field "$deb" Depends) == *libstdc++6* ]] ||
  fail "Depends: $(dpkg-deb --field "$deb" Depends)"
dpkg-deb -x "$deb" "$work/deb"
check_binary "$(basename "$deb")" "$work/deb/usr/bin/wordfmt"
check_lintian "$deb"

rpm=$(ls "$release/$name"-1.*.rpm)
echo "== $(basename "$rpm")"
rpm -qip "$rpm"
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
