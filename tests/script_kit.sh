# Sourced by the package tests: a scratch folder, $work, removed at exit; `fail MESSAGE`; and
# `require COMMAND PACKAGE`, which skips the test (exit 77, a skip to ctest) without the command.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$*"
  exit 1
}

require() {
  command -v "$1" >/dev/null || { echo "$1 is not installed (Debian: $2): not run"; exit 77; }
}

# The files of the Debian package, made by cpack or by dpkg-buildpackage alike: the copyright
# file stands in for LICENSE, as Debian wants a single copy of the terms, and the texts are where
# dh puts them.
check_debian_files() {
  local deb=$1 packaged expected="./usr/bin/wordfmt
./usr/share/doc/wordfmt/README.md.gz
./usr/share/doc/wordfmt/changelog.Debian.gz
./usr/share/doc/wordfmt/changelog.gz
./usr/share/doc/wordfmt/copyright
./usr/share/man/man1/wordfmt.1.gz"
  packaged=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | LC_ALL=C sort)
  [ "$packaged" = "$expected" ] ||
    fail "$(printf 'packaged files:\n%s\nexpected:\n%s' "$packaged" "$expected")"
}

# lintian --pedantic on a package: every tag is shown, but only errors and warnings fail.
check_lintian() {
  local deb=$1 status=0
  lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    status=$?
  grep -v '^running with root privileges' "$work/lintian.log" || true
  if [ "$status" != 0 ] || grep -q '^[EW]: ' "$work/lintian.log"; then
    fail "lintian found faults in $(basename "$deb") (status $status)"
  fi
  echo "lintian --pedantic: no errors or warnings in $(basename "$deb")"
}

# The changelog of the RPM build recipe at the top of SOURCE_DIR, as rpm shows it: its macros
# expanded, which turns each %% into %.
recipe_changelog() {
  sed '1,/^%changelog$/d; s/%%/%/g' "$1"/packaging/rpm/*
}
