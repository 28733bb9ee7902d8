#!/usr/bin/env bash
# LTFS volume on the emulated tape, all on one file system: adding a 512 MiB
# host file from the page cache (1 GiB tape) and restoring it, each against
# `dd bs=512k` of the same file (targets: ratio >= 0.7 each); format, and
# load plus write-index of a 100,000-entry index, in seconds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

work="$(mktemp -d /tmp/zel-bench-ltfsvol.XXXXXX)"
trap 'rm -rf "$work"' EXIT
vol="$build/bin/ltfsvol"
src="$work/src.bin"
bytes=$((512 * 1024 * 1024))
head -c "$bytes" /dev/urandom >"$src"
cat "$src" >/dev/null
mkdir -p "$work/tape" "$work/out"

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# Rounds interleave the three commands, so that each sees the same load of
# the machine; the best time of each counts.
fmt="" dd_t="" add_t="" restore_t=""
for _ in 1 2 3 4 5; do
  rm -rf "$work/tape" "$work/dd.bin" "$work/out/src.bin"
  mkdir "$work/tape"
  sync
  fmt=$(min "$(time_cmd "$vol" "$work/tape" format)" "$fmt")
  sync
  dd_t=$(min "$(time_cmd dd if="$src" of="$work/dd.bin" bs=512k)" "$dd_t")
  sync
  add_t=$(min "$(time_cmd "$vol" "$work/tape" load add "$src" / write-index)" "$add_t")
  sync
  restore_t=$(min "$(time_cmd "$vol" "$work/tape" load restore src.bin "$work/out")" "$restore_t")
  cmp "$src" "$work/out/src.bin"
done
rm -rf "$work/tape" "$work/out" "$work/dd.bin"
report "ltfs add 512 MiB (with write-index)" "$add_t" "$dd_t" "dd bs=512k" "$bytes"
report "ltfs restore 512 MiB" "$restore_t" "$dd_t" "dd bs=512k" "$bytes"
echo "ltfs format: $fmt s"

mkdir -p "$work/big"
"$build/bin/ltfsvol_bench" populate "$work/big" 100000 | sed 's/^/100k entries: /'
for _ in 1 2; do
  "$build/bin/ltfsvol_bench" reindex "$work/big" | sed 's/^/100k entries: /'
done
echo "targets: add and restore ratios >= 0.70"
