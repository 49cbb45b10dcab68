#!/usr/bin/env bash
# Runs the manual page's response-file examples, as the page renders them, with the built tool and
# GNU ar, and checks that each command writes what the page shows after it: the failure of a name
# with a backslash, and its way through. The README must show the same commands and output.
# Usage: response_file_example_test.sh MAN_PAGE GROFF WORDFMT AR README
set -euo pipefail
page=$1 groff=$2 tool=$3 ar=$4 readme=$5
source "$(dirname "$0")/script_kit.sh"
"$ar" --version 2>/dev/null | grep -q '^GNU ar' || { echo "$ar is not GNU ar: not run"; exit 77; }

# The example lines of a section, one command (`$ ` and what follows) or output line to a line.
page_examples() {
  "$groff" -man -Tascii -P-c -P-b -P-u -P-o "$page" 2>/dev/null |
    awk '/^   Response files$/ { inside = 1; next } inside && /^   [^ ]/ { exit }
      inside && /^              / { sub(/^ +/, ""); sub(/ +$/, ""); print }' |
    grep -v '^PS> '
}
readme_examples() {
  awk '/^### Response files$/ { inside = 1; next } inside && /^#/ { exit }
    inside && /^    +\$ / { code = 1 } inside && code && /^ *$/ { code = 0 }
    inside && code { sub(/^ +/, ""); print }' "$readme"
}
examples=$(page_examples)
[ -n "$examples" ] || fail "the manual page shows no response-file examples"
cmp <(echo "$examples") <(readme_examples) ||
  fail "$(printf 'the README shows other response-file examples than the manual page:\n'
    diff <(echo "$examples") <(readme_examples) || true)"

# The tools under the names the page gives them, and the object file it starts from.
mkdir "$work/bin" "$work/run"
ln -s "$(realpath "$tool")" "$work/bin/wordfmt"
ln -s "$(realpath "$ar")" "$work/bin/ar"
echo 'not linked, only archived' >"$work/run/sub\\alpha.o"

# Each command runs in the same folder, in order, its standard output and error compared, less
# blanks at line ends, with the lines the page shows under it.
run_command() {
  [ -n "${command:-}" ] || return 0
  local output
  output=$(cd "$work/run" && PATH=$work/bin:$PATH bash -c "$command" 2>&1 | sed 's/ *$//') || true
  [ "$output" = "$expected" ] ||
    fail "$(printf '$ %s\nwrote:\n%s\nwhere the page shows:\n%s' "$command" "$output" "$expected")"
  echo "\$ $command: as the page shows"
}
command="" expected=""
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    run_command
    command=${line#'$ '} expected=""
  else
    expected+=${expected:+$'\n'}$line
  fi
done <<<"$examples"
run_command
