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
