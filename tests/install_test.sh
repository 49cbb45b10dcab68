#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the tool from there.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

expected_files="bin/wordfmt
share/doc/wordfmt/CHANGELOG.md
share/doc/wordfmt/README.md
share/licenses/wordfmt/LICENSE
share/man/man1/wordfmt.1.gz"
installed_files=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed_files" != "$expected_files" ]; then
  printf 'installed files:\n%s\nexpected:\n%s\n' "$installed_files" "$expected_files"
  exit 1
fi

cmp <(printf -- '-+a.obj & \n-+b.obj & \n-+parser.obj & \n-+lexer.obj & \n') \
  <("$prefix/bin/wordfmt" '-+!s & \n' "$source/examples/objlist")
banner=$("$prefix/bin/wordfmt" | head -n 1) || true
[[ $banner == "wordfmt $version "* ]] || { echo "help banner: $banner"; exit 1; }
page=$(gzip -dc "$prefix/share/man/man1/wordfmt.1.gz")
grep -q "^\.TH WORDFMT 1 .*\"wordfmt $version\"" <<<"$page" ||
  { echo "the installed manual page does not name version $version"; exit 1; }
echo "installed and ran $prefix/bin/wordfmt"
