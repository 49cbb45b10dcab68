#!/usr/bin/env bash
# Checks a Windows zip, wordfmt-VERSION-win64.zip or wordfmt-VERSION-win32.zip: one folder
# wordfmt-VERSION holding wordfmt.exe, built for the machine the name gives, and its texts, the
# texts with CR LF line ends, the manual page as plain text, README.txt the Windows guide and
# objlist.txt the example list; with a Wine command, also runs the tool unzipped from it, and the
# guide's cmd.exe examples on the zip's list.
# Usage: windows_zip_test.sh ZIP SOURCE_DIR VERSION [WINE]
set -euo pipefail
zip=$1 source=$2 version=$3 wine=${4:-}
source "$(dirname "$0")/script_kit.sh"

unzip -l "$zip"
folder=wordfmt-$version
texts="CHANGELOG.txt LICENSE.txt README.txt objlist.txt wordfmt.txt"
expected="$folder/"
for name in $texts wordfmt.exe; do expected+=$'\n'"$folder/$name"; done
listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$listed" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  fail "$(printf 'zipped:\n%s\nexpected:\n%s' "$listed" "$expected")"

unzip -q "$zip" -d "$work"
# The machine field of the PE header, which starts where the 32-bit number at 0x3c says; od
# reads both in the byte order of the machine it runs on, little-endian like the PE format.
case $(basename "$zip") in
  *-win64.zip) machine=8664 ;;  # x86-64
  *-win32.zip) machine=014c ;;  # i386
  *) fail "$(basename "$zip") names neither win64 nor win32" ;;
esac
exe=$work/$folder/wordfmt.exe
header=$(od -An -j 60 -N 4 -t u4 "$exe" | tr -d ' ')
found=$(od -An -j $((header + 4)) -N 2 -t x2 "$exe" | tr -d ' ')
[ "$found" = "$machine" ] || fail "wordfmt.exe is built for machine $found, not $machine"
for name in $texts; do
  text=$work/$folder/$name
  [ -s "$text" ] || fail "$name is empty"
  # Every line ends in CR LF, the last one included.
  bare=$(LC_ALL=C grep -c -e $'[^\r]$' -e '^$' "$text" || true)
  [ "$bare" = 0 ] || fail "$name has $bare lines without CR LF"
  [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$name does not end in CR LF"
done
guide=$work/$folder/README.txt
cmp <(tr -d '\r' <"$guide") "$source/doc/windows.txt" || fail "README.txt is not doc/windows.txt"
list=$work/$folder/objlist.txt
cmp <(tr -d '\r' <"$list") "$source/examples/objlist" || fail "objlist.txt is not examples/objlist"
manual=$work/$folder/wordfmt.txt
if LC_ALL=C grep -q $'[\x08\x1b]' "$manual"; then
  fail "wordfmt.txt holds terminal escapes or overstriking"
fi
grep -q "^wordfmt $version " "$manual" || fail "wordfmt.txt does not end with version $version"
grep -q "^SYNOPSIS"$'\r'"$" "$manual" || fail "wordfmt.txt is not the rendered manual page"
# The license as the zip holds it, not where a Linux package installs it.
grep -qw 'LICENSE\.txt' "$manual" || fail "wordfmt.txt does not name LICENSE.txt"
if grep -q /usr/share "$manual"; then fail "wordfmt.txt names a Linux path"; fi

if [ -n "$wine" ]; then
  # The crlf convention, the zip's, writes CR LF.
  objlist_output=$'-+a.obj & \r\n-+b.obj & \r\n-+parser.obj & \r\n-+lexer.obj & \r\n'
  cmp <(printf %s "$objlist_output") \
    <($wine "$work/$folder/wordfmt.exe" '-+!s & \n' "$list" </dev/null) ||
    fail "wordfmt.exe from the zip wrote other bytes"
  # The guide's own cmd.exe examples, run by Wine's cmd.exe in the unzipped folder: the first,
  # and the response file its section writes with cmd.exe's >. Wine would hand `cmd /c` a line
  # in quotes with its inner quotes escaped by backslashes, which cmd.exe does not read, so each
  # line goes into a batch file, whose quotes, & and ! cmd.exe reads as at its prompt.
  guide_example() {
    tr -d '\r' <"$guide" |
      awk -v start="$1" '$0 ~ start { found = 1 }
        found && /^    wordfmt / { sub(/^ +/, ""); print; exit }'
  }
  example=$(guide_example '^In cmd\\.exe')
  [ -n "$example" ] || fail "README.txt shows no cmd.exe example"
  printf '@%s\r\n' "$example" >"$work/$folder/example.cmd"
  cmp <(printf %s "$objlist_output") <(cd "$work/$folder" && $wine cmd /c example.cmd </dev/null) ||
    fail "cmd.exe ran the guide's example, $example, to other bytes"
  example=$(guide_example '^Response files')
  response_file=${example##*> }
  [ -n "$example" ] && [ "$response_file" != "$example" ] ||
    fail "README.txt shows no response file made with cmd.exe's >"
  printf '@%s\r\n' "$example" >"$work/$folder/example.cmd"
  (cd "$work/$folder" && $wine cmd /c example.cmd </dev/null)
  cmp <(printf %s "$objlist_output") "$work/$folder/$response_file" ||
    fail "cmd.exe ran the guide's example, $example, to another response file"
fi
echo "checked $(basename "$zip")"
