#!/usr/bin/env bash
# Configures the project with the CXXFLAGS of each row and asks the compiler, with the tool's own
# command line, which _FORTIFY_SOURCE level it builds with: the builder's level when it gives
# one, in each of the forms distributions use, and 2 when it gives none.
# Usage: build_flags_test.sh SOURCE_DIR CXX_COMPILER; exits 77 without python3, which reads
# compile_commands.json.
set -euo pipefail
source=$1 compiler=$2
source "$(dirname "$0")/script_kit.sh"
require python3 python3

# The expected level, CXXFLAGS, and the flags of the Release configuration alone.
rows=(
  "2||"
  "3|-O2 -D_FORTIFY_SOURCE=3|"
  "3|-O2 -Wp,-D_FORTIFY_SOURCE=3|"
  "3|-O2 -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3|"
  "1|-O2 -D_FORTIFY_SOURCE=1|"
  "3||-O2 -DNDEBUG -D_FORTIFY_SOURCE=3"
)
for row in "${rows[@]}"; do
  IFS='|' read -r expected flags release_flags <<<"$row"
  build=$work/build-$RANDOM
  release=()
  [ -z "$release_flags" ] || release=(-DCMAKE_CXX_FLAGS_RELEASE="$release_flags")
  CXXFLAGS=$flags cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${release[@]}" \
    >"$build.log" 2>&1 || { cat "$build.log"; fail "could not configure with CXXFLAGS '$flags'"; }
  # The driver's command, with its output turned into the list of macros it defines.
  level=$(python3 - "$build/compile_commands.json" <<'PYTHON'
import json, shlex, subprocess, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("src/main.cpp") and "/wordfmt.dir/" in entry["command"]:
        words = shlex.split(entry["command"])
        at = words.index("-o")
        del words[at:at + 2]
        words = [word for word in words if word != "-c"] + ["-dM", "-E"]
        macros = subprocess.run(words, cwd=entry["directory"], check=True,
                                capture_output=True, text=True).stdout
        print(next((line.split()[2] for line in macros.splitlines()
                    if line.startswith("#define _FORTIFY_SOURCE ")), "none"))
        break
PYTHON
  )
  [ "$level" = "$expected" ] ||
    fail "with CXXFLAGS '$flags' ('$release_flags' for Release) the tool builds with" \
      "_FORTIFY_SOURCE $level, not $expected"
  echo "CXXFLAGS '$flags' ('$release_flags' for Release): _FORTIFY_SOURCE $level"
done
