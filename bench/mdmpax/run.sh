#!/usr/bin/env bash
# The PAX writer against tar and bsdtar, all timed alike by this shell:
#   20,000 files of 1 to 16 KiB with one user attribute each, and one
#   512 MiB file in the page cache:
#     mdmlist archive --flags 0x103 T | mdmpax --block 10240 > a.tar
#       vs  tar --format=pax --xattrs -cf b.tar T
#       and bsdtar --format pax -cf c.tar T (reported only)
# Ratios above 1 mean we are faster.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
list="$build/bin/mdmlist"
pax="$build/bin/mdmpax"
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-mdmpax.XXXXXX")"
trap 'rm -rf "$work"' EXIT
files="${MDMPAX_BENCH_FILES:-20000}"
big="${MDMPAX_BENCH_SIZE:-$((512 << 20))}"
runs=3

tree="$work/tree"
mkdir -p "$tree"
bytes=$(xattr_tree "$tree" "$files")
ours="'$list' archive --flags 0x103 '$tree' 2>/dev/null | '$pax' --block 10240 > '$work/a.tar' 2>/dev/null"
t=$(paired $runs "$ours" "tar --format=pax --xattrs -cf '$work/b.tar' -C '$work' tree")
report "pax writer, $files files of 1-16 KiB" "${t% *}" "${t#* }" "tar --format=pax --xattrs" "$bytes"
t=$(paired 1 "$ours" "bsdtar --format pax -cf '$work/c.tar' -C '$work' tree")
report "  (reported only)" "${t% *}" "${t#* }" "bsdtar --format pax" "$bytes"
rm -rf "$tree" "$work"/*.tar

mkdir "$work/one"
mixed_data "$work/one/big" "$big"
ours="'$list' archive --flags 0x103 '$work/one' 2>/dev/null | '$pax' --block 10240 > '$work/a.tar' 2>/dev/null"
t=$(paired $runs "$ours" "tar --format=pax --xattrs -cf '$work/b.tar' -C '$work' one")
report "pax writer, one file of $((big >> 20)) MiB" "${t% *}" "${t#* }" "tar --format=pax --xattrs" "$big"
t=$(paired 1 "$ours" "bsdtar --format pax -cf '$work/c.tar' -C '$work' one")
report "  (reported only)" "${t% *}" "${t#* }" "bsdtar --format pax" "$big"
