#!/usr/bin/env bash
# Makes the Debian package and runs lintian on it: any error or warning fails.
# Usage: lintian_test.sh BUILD_DIR SOURCE_DIR VERSION; exits 77 when lintian is not installed.
set -euo pipefail
build=$1 version=$3
source "$(dirname "$0")/script_kit.sh"
require lintian lintian

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
deb=$work/wordfmt_${version}-1_$(dpkg --print-architecture).deb

# Pedantic and information tags are shown too, but only errors and warnings fail.
status=0
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
if [ "$status" != 0 ] || grep -q '^[EW]: ' "$work/lintian.log"; then
  echo "lintian found faults in $(basename "$deb") (status $status)"
  exit 1
fi
echo "lintian: no errors or warnings in $(basename "$deb")"
