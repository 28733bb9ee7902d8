#!/usr/bin/env bash
# LTFS volume on the emulated tape, all on one file system: adding a 512 MiB
# host file from the page cache (1 GiB tape) and restoring it, each against
# `dd bs=512k` of the same file (targets: ratio >= 0.7 each); format, and
# load plus write-index of a 100,000-entry index, in seconds. Medians of
# runs in turn.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

bench_workdir ltfsvol
vol="$build/bin/ltfsvol"
src="$work/src.bin"
bytes=$(sized $((512 * 1024 * 1024)) $((1024 * 1024)))
head -c "$bytes" /dev/urandom >"$src"
cat "$src" >/dev/null
mkdir -p "$work/tape" "$work/out"

# Rounds interleave the commands, so that each sees the same load of the
# machine: format, dd, add, restore, five times; medians, the ratios of dd's
# time of a round over ours.
fmt=() dd_t=() add_t=() restore_t=()
for _ in 1 2 3 4 5; do
  rm -rf "$work/tape" "$work/dd.bin" "$work/out/src.bin"
  mkdir "$work/tape"
  sync
  fmt+=("$(time_eval "'$vol' '$work/tape' format")")
  sync
  dd_t+=("$(time_eval "dd if='$src' of='$work/dd.bin' bs=512k")")
  sync
  add_t+=("$(time_eval "'$vol' '$work/tape' load add '$src' / write-index")")
  sync
  restore_t+=("$(time_eval "'$vol' '$work/tape' load restore src.bin '$work/out'")")
  cmp "$src" "$work/out/src.bin"
done
rm -rf "$work/tape" "$work/out" "$work/dd.bin"
theirs_runs=("${dd_t[@]}")
ours_runs=("${add_t[@]}")
report "ltfs add $((bytes >> 20)) MiB (with write-index)" "dd bs=512k" "$bytes"
ours_runs=("${restore_t[@]}")
report "ltfs restore $((bytes >> 20)) MiB" "dd bs=512k" "$bytes"
ours_runs=("${fmt[@]}")
report_alone "ltfs format"

# The index of 100,000 entries: written once, then loaded, changed and
# written again three times.
entries=$(sized 100000 1000)
mkdir -p "$work/big"
"$build/bin/ltfsvol_bench" populate "$work/big" "$entries" | sed -n "s/^\(.* seconds=\)/$entries entries, once: \1/p"
load=() write=()
for _ in 1 2 3; do
  "$build/bin/ltfsvol_bench" reindex "$work/big" > "$work/reindex"
  load+=("$(sed -n 's/^load seconds=//p' "$work/reindex")")
  write+=("$(sed -n 's/^write-index seconds=//p' "$work/reindex")")
done
ours_runs=("${load[@]}")
report_alone "$entries entries: load"
ours_runs=("${write[@]}")
report_alone "$entries entries: write-index after a change"
echo "targets: add and restore ratios >= 0.70"
