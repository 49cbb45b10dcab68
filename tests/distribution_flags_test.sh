#!/usr/bin/env bash
# Builds the tool with the compile and link flags of distributions that ask more of a build than
# Debian does, and checks that it still links with the C library alone and runs. Fedora's and
# Arch's turn on the standard library's checks (_GLIBCXX_ASSERTIONS), whose failure handler
# lives in libstdc++, and link-time optimization.
# Usage: distribution_flags_test.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
source=$1 compiler=$2
source "$(dirname "$0")/script_kit.sh"

# A name, CXXFLAGS and LDFLAGS: each distribution's own, less the files only it has.
rows=(
  "fedora|-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer|-Wl,-z,relro -Wl,--as-needed -Wl,-z,now -flto=auto"
  "arch|-march=x86-64 -mtune=generic -O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer -Wp,-D_GLIBCXX_ASSERTIONS|-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name flags link_flags <<<"$row"
  # -march and -fcf-protection are x86's; elsewhere the rest of the row still applies.
  [ "$(uname -m)" = x86_64 ] ||
    flags=$(sed 's/-march=[^ ]*//; s/-mtune=[^ ]*//; s/-fcf-protection//' <<<"$flags")
  build=$work/$name
  CXXFLAGS=$flags LDFLAGS=$link_flags cmake -S "$source" -B "$build" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=None >"$build.log" 2>&1 ||
    { cat "$build.log"; fail "could not configure with $name's flags"; }
  cmake --build "$build" --target wordfmt -j 4 >>"$build.log" 2>&1 ||
    { tail -n 30 "$build.log"; fail "the tool does not build with $name's flags"; }
  output=$("$build/wordfmt" '<!s>' "$source/examples/objlist")
  [ "$output" = "<a.obj><b.obj><parser.obj><lexer.obj>" ] ||
    fail "the tool built with $name's flags writes other bytes"
  needed=$(readelf -d "$build/wordfmt" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -v '^ld-linux' | sort | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "the tool built with $name's flags needs $needed"
  echo "$name's flags: builds, runs, needs $needed"
done
