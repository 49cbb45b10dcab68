#!/usr/bin/env bash
# packaging/release refuses, before it builds anything, a changelog whose top entry is not the
# version and release date of CMakeLists.txt, and packaging files that lag behind them. Each row
# changes one thing in a copy of the source made consistent first; that copy itself passes these
# checks and is refused only for not being a git checkout.
# Usage: release_refusal_test.sh SOURCE_DIR
set -euo pipefail
source=$1
source "$(dirname "$0")/script_kit.sh"

version=$(cmake -DPRINT_VERSION=ON -P "$source/cmake/release_files.cmake")
date=$(sed -n 's/^set(WORDFMT_RELEASE_DATE \(.*\))$/\1/p' "$source/CMakeLists.txt")
consistent=$work/consistent
mkdir "$consistent"
cp -R "$source"/{CMakeLists.txt,CHANGELOG.md,LICENSE,cmake,debian,packaging} "$consistent/"
# The top heading made this release's, whatever the changelog holds now.
sed -i "0,/^## .*/s//## [$version] - $date/" "$consistent/CHANGELOG.md"
cmake -P "$consistent/cmake/release_files.cmake" >/dev/null

rows=(
  "nothing|true|is not a git checkout"
  "an unreleased top entry|sed -i '0,/^## .*/s//## [Unreleased]\n\n&/' CHANGELOG.md|top entry of CHANGELOG.md is '## [Unreleased]'"
  "another version on top|sed -i '0,/^## .*/s//## [9.9.9] - $date/' CHANGELOG.md|top entry of CHANGELOG.md is '## [9.9.9] - $date'"
  "another release date|sed -i 's/^set(WORDFMT_RELEASE_DATE .*)/set(WORDFMT_RELEASE_DATE 2001-02-03)/' CMakeLists.txt|says version $version of 2001-02-03"
  "a stale Debian changelog|sed -i '1s/.*/wordfmt (0.1-1) unstable; urgency=medium/' debian/changelog|Out of date with CMakeLists.txt and CHANGELOG.md: debian/changelog"
  "a stale RPM recipe|sed -i 's/^Version: .*/Version: 0.1/' packaging/rpm/*|Out of date with CMakeLists.txt and CHANGELOG.md: packaging/rpm/"
  "a stale PKGBUILD|sed -i 's/^pkgver=.*/pkgver=0.1/' packaging/arch/PKGBUILD|Out of date with CMakeLists.txt and CHANGELOG.md: packaging/arch/PKGBUILD"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what change expected <<<"$row"
  tree=$work/tree
  rm -rf "$tree"
  cp -R "$consistent" "$tree"
  (cd "$tree" && eval "$change")
  status=0
  bash "$tree/packaging/release" "$work/out" >"$work/log" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "with $what: status $status, not 1: $(cat "$work/log")"
  # CMake wraps its messages: compared with blanks and line breaks made single blanks.
  tr -s ' \n' '  ' <"$work/log" | grep -qF "$expected" ||
    fail "with $what the refusal does not say '$expected': $(cat "$work/log")"
  [ -z "$(ls -A "$work/out")" ] || fail "with $what the release wrote $(ls "$work/out")"
  echo "$what: refused"
done
