#!/usr/bin/env bash
# The PAX writer against tar and bsdtar, all timed alike by this shell:
#   20,000 files of 1 to 16 KiB with one user attribute each, and one
#   512 MiB file in the page cache:
#     mdmlist archive --flags 0x103 T | mdmpax --block 10240 > a.tar
#       vs  tar --format=pax --xattrs -cf b.tar T
#       and bsdtar --format pax -cf c.tar T (reported only)
# Ratios above 1 mean we are faster; medians of three runs of each in
# turn.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
list="$build/bin/mdmlist"
pax="$build/bin/mdmpax"
bench_workdir mdmpax
files="${MDMPAX_BENCH_FILES:-$(sized 20000 100)}"
big="${MDMPAX_BENCH_SIZE:-$(sized $((512 << 20)) $((1 << 20)))}"
runs=3

tree="$work/tree"
mkdir -p "$tree"
bytes=$(xattr_tree "$tree" "$files")
ours="'$list' archive --flags 0x103 '$tree' 2>/dev/null | '$pax' --block 10240 > '$work/a.tar' 2>/dev/null"
paired $runs "$ours" "tar --format=pax --xattrs -cf '$work/b.tar' -C '$work' tree" \
  "bsdtar --format pax -cf '$work/c.tar' -C '$work' tree"
report "pax writer, $files files of 1-16 KiB" "tar --format=pax --xattrs" "$bytes"
theirs_runs=("${extra_runs[@]}")
report "  (reported only)" "bsdtar --format pax" "$bytes"
rm -rf "$tree" "$work"/*.tar

mkdir "$work/one"
mixed_data "$work/one/big" "$big"
ours="'$list' archive --flags 0x103 '$work/one' 2>/dev/null | '$pax' --block 10240 > '$work/a.tar' 2>/dev/null"
paired $runs "$ours" "tar --format=pax --xattrs -cf '$work/b.tar' -C '$work' one" \
  "bsdtar --format pax -cf '$work/c.tar' -C '$work' one"
report "pax writer, one file of $((big >> 20)) MiB" "tar --format=pax --xattrs" "$big"
theirs_runs=("${extra_runs[@]}")
report "  (reported only)" "bsdtar --format pax" "$big"
