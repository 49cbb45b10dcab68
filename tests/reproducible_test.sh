#!/usr/bin/env bash
# Builds the Debian package and the archive twice from the tracked files, as a source archive
# holds them, in two folders of different names and without git, and compares their bytes;
# every file must carry noon UTC of the release date, the only time such a source has.
# Usage: reproducible_test.sh SOURCE_DIR CXX_COMPILER CMAKE_GENERATOR
# Exits 77 when the source is not a git checkout, which cannot say which files are tracked.
set -euo pipefail
source=$1 compiler=$2 generator=$3
if ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  echo "$source is not a git checkout: not run"
  exit 77
fi
source "$(dirname "$0")/script_kit.sh"

# The time comes from the source alone, not from the environment of the test.
make_packages() {
  local build=$1 tree=$1-source
  mkdir -p "$tree"
  git -C "$source" ls-files -z | (cd "$source" && tar --null -T - -cf -) | tar -xf - -C "$tree"
  env -u SOURCE_DATE_EPOCH cmake -S "$tree" -B "$build" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_TESTING=OFF >"$build.log" 2>&1 &&
    cmake --build "$build" -j "$(nproc)" >>"$build.log" 2>&1 &&
    env -u SOURCE_DATE_EPOCH cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" \
      -B "$build/packages" >>"$build.log" 2>&1 ||
    { cat "$build.log"; fail "could not make the packages in $build"; }
}
first=$work/first
second=$work/second-build/in-a-folder-of-another-depth
mkdir -p "$(dirname "$second")"
make_packages "$first"
make_packages "$second"

for package in "$first"/packages/*.deb "$first"/packages/*.tar.gz; do
  name=$(basename "$package")
  other=$second/packages/$name
  [ -f "$other" ] || fail "the second build made no $name"
  if ! cmp "$package" "$other"; then
    diff <(tar -tvf "$package" 2>/dev/null || dpkg-deb --contents "$package") \
      <(tar -tvf "$other" 2>/dev/null || dpkg-deb --contents "$other") || true
    fail "$name differs between the two builds"
  fi
done

deb=$(ls "$first"/packages/*.deb)
release_date=$(sed -n 's/^set(WORDFMT_RELEASE_DATE \(.*\))$/\1/p' "$source/CMakeLists.txt")
stamp="$release_date 12:00"
times=$(dpkg-deb --contents "$deb" | awk '{ print $4, $5 }' | sort -u)
[ "$times" = "$stamp" ] || fail "$(printf 'file times in the package:\n%s\nrelease: %s' \
  "$times" "$stamp")"
echo "$(basename "$deb") and the archive are the same bytes from both builds, stamped $stamp"
