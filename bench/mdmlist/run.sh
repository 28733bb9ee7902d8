#!/usr/bin/env bash
# Object lists against tar, both sides timed alike by this shell (restores
# into fresh directories made before the timed run):
#   20,000 files of 1 to 16 KiB with one user attribute each:
#     mdmlist archive --flags 0x103 | cat > /dev/null
#       vs  tar --xattrs --format=pax -cf - | cat > /dev/null
#     mdmlist restore --storage 17  vs  tar --xattrs -xf
#   one 512 MiB file in the page cache: the archive the same way against tar.
# Ratios above 1 mean we are faster; medians of three runs of each side in
# turn.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
tool="$build/bin/mdmlist"
bench_workdir mdmlist
files="${MDMLIST_BENCH_FILES:-$(sized 20000 100)}"
big="${MDMLIST_BENCH_SIZE:-$(sized $((512 << 20)) $((1 << 20)))}"
runs=3
w() { echo "C:${1//\//\\}"; }

tree="$work/tree"
mkdir -p "$tree"
bytes=$(xattr_tree "$tree" "$files")

paired $runs "'$tool' archive --flags 0x103 '$tree' | cat > /dev/null" \
    "tar --xattrs --format=pax -cf - -C '$work' tree | cat > /dev/null"
report "list archive $files files of 1-16 KiB" "tar --xattrs -cf" "$bytes"

mkdir "$work/out"
"$tool" archive --flags 0x103 --as "$(w "$work/out")" "$tree" > "$work/stream" 2>/dev/null
tar --xattrs --format=pax -cf "$work/tree.tar" -C "$work" tree
paired_by time_eval $runs "rm -rf '$work/out' && mkdir '$work/out'" \
    "'$tool' restore --storage 17 < '$work/stream'" \
    "rm -rf '$work/x' && mkdir '$work/x'" \
    "tar --xattrs -xf '$work/tree.tar' -C '$work/x'"
report "list restore $files files (storage 17)" "tar --xattrs -xf" "$bytes"
rm -rf "$work/out" "$work/x" "$work/stream" "$work/tree.tar" "$tree"

mkdir "$work/one"
mixed_data "$work/one/big" "$big"
paired $runs "'$tool' archive --flags 0x103 '$work/one' | cat > /dev/null" \
    "tar --xattrs --format=pax -cf - -C '$work' one | cat > /dev/null"
report "list archive one file of $((big >> 20)) MiB" "tar --xattrs -cf" "$big"
