#!/usr/bin/env bash
# The LTFS writer onto a volume of the emulated tape (formatted before each
# run, the index written at the end) against a plain copy keeping the
# extended attributes, both timed alike by this shell, each after removing
# what its previous run left (not timed):
#   20,000 files of 1 to 16 KiB with one user attribute each, and one
#   512 MiB file in the page cache:
#     mdmlist archive --flags 0x103 T | mdmltfs --tape D --format
#       vs  cp -r --preserve=xattr T D2
# Ratios above 1 mean we are faster; medians of three runs of each side in
# turn.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
list="$build/bin/mdmlist"
ltfs="$build/bin/mdmltfs"
bench_workdir mdmltfs
files="${MDMLTFS_BENCH_FILES:-$(sized 20000 100)}"
big="${MDMLTFS_BENCH_SIZE:-$(sized $((512 << 20)) $((1 << 20)))}"
runs=3

tree="$work/tree"
mkdir -p "$tree"
bytes=$(xattr_tree "$tree" "$files")

# compare LABEL SOURCE BYTES
compare() {
  local ours theirs
  ours="'$list' archive --flags 0x103 '$2' 2>/dev/null | '$ltfs' --tape '$work/tape' --format 2>/dev/null"
  theirs="cp -r --preserve=xattr '$2' '$work/copy'"
  paired_by time_eval $runs "rm -rf '$work/tape' && mkdir '$work/tape'" "$ours" \
    "rm -rf '$work/copy'" "$theirs"
  report "$1" "cp -r --preserve=xattr" "$3"
  rm -rf "$work/tape" "$work/copy"
}

compare "ltfs writer, $files files of 1-16 KiB" "$tree" "$bytes"
rm -rf "$tree"
mkdir "$work/one"
mixed_data "$work/one/big" "$big"
compare "ltfs writer, one file of $((big >> 20)) MiB" "$work/one" "$big"
