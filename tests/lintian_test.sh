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

check_lintian "$deb"
