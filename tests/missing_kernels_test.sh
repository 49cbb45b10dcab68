#!/usr/bin/env bash
# Runs the tool under qemu-user with processors that lack some of its kernel sets, each set
# named by WORDFMT_KERNELS: a set the processor lacks must never run (its first instruction
# would end the tool with SIGILL), and the bytes must be those of a run on this machine.
# Usage: missing_kernels_test.sh TOOL QEMU SOURCE_DIR
set -euo pipefail
tool=$1 qemu=$2 source=$3
source "$(dirname "$0")/script_kit.sh"

# Words of every length around the vector widths, past the size where the set is asked for.
for length in $(seq 1 70); do printf '%*s\n' "$length" '' | tr ' ' x; done >"$work/words"
for round in $(seq 1 60); do cat "$work/words" "$source/examples/objlist"; done >"$work/input"
expected=$("$tool" '<!s>\n' "$work/input" | sha256sum)

# A processor model, and the sets its qemu model lacks: qemu64 has no AVX, and qemu's "max"
# no AVX-512.
for row in "qemu64|avx2 avx512" "max|avx512"; do
  IFS='|' read -r model sets <<<"$row"
  for kernels in $sets; do
    actual=$(WORDFMT_KERNELS=$kernels "$qemu" -cpu "$model" "$tool" '<!s>\n' "$work/input" \
      2>"$work/qemu.log" | sha256sum) ||
      fail "WORDFMT_KERNELS=$kernels on qemu's $model: $(tail -n 3 "$work/qemu.log")"
    [ "$actual" = "$expected" ] || fail "WORDFMT_KERNELS=$kernels on qemu's $model wrote other bytes"
    echo "WORDFMT_KERNELS=$kernels on qemu's $model: the fastest set it has, the same bytes"
  done
done
