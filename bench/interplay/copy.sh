#!/usr/bin/env bash
# CopyFileA against cp: a 1 GiB file copied to a new name on the same file
# system, page cache warm (before each side, untimed: the destination
# removed, dirty pages written back with sync so that one side's writeback
# does not fall on the other, the source read), three runs of each in turn,
# both timed alike as whole processes by this shell (time_eval), medians.
# CPU seconds (user+sys, /usr/bin/time, one run each) beside.
# Target: at least 0.9 of cp's throughput.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

prog="$build/bin/interplay_copybench"
bench_workdir copy
size=$(sized $((1 << 30)) $((1 << 20)))
seeded_data "$work/source.bin" "$size" copy-bench
src="$work/source.bin"

paired_by time_eval 3 "rm -f '$work/ours.bin' '$work/cp.bin'; sync; cat '$src' > /dev/null" \
  "\"$prog\" '$src' '$work/ours.bin'" "rm -f '$work/cp.bin'; sync; cat '$src' > /dev/null" "cp '$src' '$work/cp.bin'"
cmp -s "$src" "$work/ours.bin" || { echo "CopyFileA's copy differs from its source"; exit 1; }
cmp -s "$src" "$work/cp.bin" || { echo "cp's copy differs from its source"; exit 1; }
[ "$(stat -c %Y "$src")" = "$(stat -c %Y "$work/ours.bin")" ] ||
  { echo "CopyFileA's copy lost the modification time"; exit 1; }

cpu() { rm -f "$2"; sync; /usr/bin/time -f '%U %S' "${@:3}" 2>&1 >/dev/null | awk '{ printf "%.2f", $1 + $2 }'; }
cpu_ours=$(cpu x "$work/ours.bin" "$prog" "$src" "$work/ours.bin")
cpu_cp=$(cpu x "$work/cp.bin" cp "$src" "$work/cp.bin")

row_target=0.9
report "CopyFileA, $((size >> 20)) MiB, same file system" cp "$size"
echo "  cpu ours=${cpu_ours}s cp=${cpu_cp}s  (load $(cut -d' ' -f1-3 /proc/loadavg))"
