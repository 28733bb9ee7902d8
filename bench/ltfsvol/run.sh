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

best() { # best of three runs; $1 is a set-up command run before each
  local b="" t setup="$1"
  shift
  for _ in 1 2 3; do
    eval "$setup"
    sync
    t=$(time_cmd "$@")
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN{exit !(t<b)}'; then b=$t; fi
  done
  echo "$b"
}

fmt=$(best "rm -rf '$work/tape'; mkdir '$work/tape'" "$vol" "$work/tape" format)
dd_t=$(best "rm -f '$work/dd.bin'" dd if="$src" of="$work/dd.bin" bs=512k)
add_t=$(best "rm -rf '$work/tape'; mkdir '$work/tape'; '$vol' '$work/tape' format >/dev/null 2>&1" \
  "$vol" "$work/tape" load add "$src" / write-index)
rm -f "$work/dd.bin"
restore_t=$(best "rm -f '$work/out/src.bin'" "$vol" "$work/tape" load restore src.bin "$work/out")
cmp "$src" "$work/out/src.bin"
rm -rf "$work/tape" "$work/out"
report "ltfs add 512 MiB (with write-index)" "$add_t" "$dd_t" "dd bs=512k" "$bytes"
report "ltfs restore 512 MiB" "$restore_t" "$dd_t" "dd bs=512k" "$bytes"
echo "ltfs format: $fmt s"

mkdir -p "$work/big"
"$build/bin/ltfsvol_bench" populate "$work/big" 100000 | sed 's/^/100k entries: /'
for _ in 1 2; do
  "$build/bin/ltfsvol_bench" reindex "$work/big" | sed 's/^/100k entries: /'
done
echo "targets: add and restore ratios >= 0.70"
