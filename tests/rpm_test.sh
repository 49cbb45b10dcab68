#!/usr/bin/env bash
# Makes the RPM package and checks its header and its file list with rpm itself.
# Usage: rpm_test.sh BUILD_DIR SOURCE_DIR VERSION; exits 77 when rpmbuild is not installed.
set -euo pipefail
build=$1 source=$2 version=$3
source "$(dirname "$0")/script_kit.sh"
require rpmbuild rpm

cpack --config "$build/CPackConfig.cmake" -G RPM -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
# The name rpm itself gives a package.
rpm=$work/wordfmt-$version-1.$(rpm --eval '%{_arch}').rpm
[ -f "$rpm" ] || fail "no $rpm; made: $(ls "$work")"

rpm -qip "$rpm"
tag() { rpm -qp --queryformat "%{$1}" "$rpm"; }
[ "$(tag NAME)" = wordfmt ] || fail "Name: $(tag NAME)"
[ "$(tag VERSION)" = "$version" ] || fail "Version: $(tag VERSION)"
[ "$(tag LICENSE)" = MIT ] || fail "License: $(tag LICENSE)"
[ "$(tag SUMMARY)" = "Print each word of a file through a printf format" ] ||
  fail "Summary: $(tag SUMMARY)"
[[ $(tag DESCRIPTION) == "wordfmt reads a file word by word and writes each word through a"* ]] ||
  fail "Description: $(tag DESCRIPTION)"

# Its own files and folder only: /usr/share/man and the like belong to the system.
expected_files="/usr/bin/wordfmt
/usr/share/doc/wordfmt
/usr/share/doc/wordfmt/CHANGELOG.md
/usr/share/doc/wordfmt/README.md
/usr/share/licenses/wordfmt
/usr/share/licenses/wordfmt/LICENSE
/usr/share/man/man1/wordfmt.1.gz"
packaged_files=$(rpm -qlp "$rpm" | LC_ALL=C sort)
[ "$packaged_files" = "$expected_files" ] ||
  fail "$(printf 'packaged files:\n%s\nexpected:\n%s' "$packaged_files" "$expected_files")"
[ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/licenses/wordfmt/LICENSE ] ||
  fail "license files: $(rpm -qp --licensefiles "$rpm")"
requires=$(rpm -qpR "$rpm")
# The C library is the tool's only runtime.
[[ $requires == *"libc.so.6"* && $requires != *"libstdc++"* && $requires != *"libgcc_s"* ]] ||
  fail "Requires: $requires"
homepage=$(sed -n 's/^CMAKE_PROJECT_HOMEPAGE_URL:STATIC=//p' "$build/CMakeCache.txt")
[ "$(tag URL)" = "$homepage" ] || fail "URL: $(tag URL), not $homepage"
# The changelog of the build recipe, which follows CHANGELOG.md, newest release first.
changelog=$(rpm -qp --changelog "$rpm")
[[ $changelog == "* "*" - $version-1"$'\n'"- "* ]] ||
  fail "changelog: $(head -n 3 <<<"$changelog")"
[ "$changelog" = "$(recipe_changelog "$source")" ] || fail "the changelog is not its recipe's"
echo "checked $(basename "$rpm")"
