#!/usr/bin/env bash
# The single-object archive and restore against tar, both timed alike by
# this shell (restores into fresh directories made before the timed run):
#   10,000 files of 1 KiB with two user attributes each:
#     mdmfam archive | cat > /dev/null  vs  tar --xattrs -cf - | cat > /dev/null
#     mdmfam restore                    vs  tar --xattrs --xattrs-include='user.*' -xf
#   one 1 GiB file in the page cache: the same against tar -cf / tar -xf
#   reported only: format 2 against tar | gzip -1; system calls per object.
# Ratios above 1 mean we are faster; medians of three runs of each side in
# turn.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
tool="$build/bin/mdmfam"
bench_workdir mdmfam
files="${MDMFAM_BENCH_FILES:-$(sized 10000 100)}"
big="${MDMFAM_BENCH_SIZE:-$(sized $((1 << 30)) $((1 << 20)))}"
runs=3
w() { echo "C:${1//\//\\}"; }

tree="$work/tree"
mkdir -p "$tree"
python3 - "$tree" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    p = os.path.join(root, "f%05d" % i)
    with open(p, "wb") as f:
        f.write(os.urandom(512) + b"x" * 512)
    os.setxattr(p, "user.a", b"first %d" % i)
    os.setxattr(p, "user.b", b"second attribute")
PY
( cd "$tree" && ls ) | while read -r n; do w "$tree/$n"; done > "$work/list"
( cd "$tree" && ls ) | while read -r n; do w "$work/out/$n"; done > "$work/targets"
"$tool" archive -l "$work/list" > "$work/streams"
tar --xattrs -cf "$work/tree.tar" -C "$tree" .
bytes=$(( files * 1024 ))

paired $runs "'$tool' archive -l '$work/list' | cat > /dev/null" \
    "tar --xattrs -cf - -C '$tree' . | cat > /dev/null"
report "archive $files files of 1 KiB" "tar --xattrs -cf" "$bytes"
paired_by time_eval $runs "rm -rf '$work/out' && mkdir '$work/out'" \
    "'$tool' restore -l '$work/targets' < '$work/streams'" \
    "rm -rf '$work/x' && mkdir '$work/x'" \
    "tar --xattrs --xattrs-include='user.*' -xf '$work/tree.tar' -C '$work/x'"
report "restore $files files of 1 KiB" "tar --xattrs -xf" "$bytes"
n=$(ls "$work/out" | wc -l)
[ "$n" -eq "$files" ] || echo "mdmfam restore: only $n of $files objects restored" >&2

f="$work/big"
mixed_data "$f" "$big"
"$tool" archive "$(w "$f")" > "$work/big.stream"
paired $runs "'$tool' archive '$(w "$f")' | cat > /dev/null" "tar -cf - -C '$work' big | cat > /dev/null"
report "archive one file of $((big >> 20)) MiB" "tar -cf" "$big"
tar -cf "$work/big.tar" -C "$work" big
paired_by time_eval $runs "rm -rf '$work/b1' && mkdir '$work/b1'" \
    "'$tool' restore '$(w "$work/b1/big")' < '$work/big.stream'" \
    "rm -rf '$work/b2' && mkdir '$work/b2'" "tar -xf '$work/big.tar' -C '$work/b2'"
report "restore one file of $((big >> 20)) MiB" "tar -xf" "$big"
rm -f "$work/big.tar" "$work/big.stream"

paired 3 "'$tool' archive -d 2 -l '$work/list' | cat > /dev/null" \
    "tar -cf - -C '$tree' . | gzip -1 | cat > /dev/null"
report "archive format 2 (reported only)" "tar | gzip -1" "$bytes"
strace -f -c -o "$work/s" "$tool" archive -l "$work/list" > /dev/null 2>&1
awk -v n="$files" '/^-+ / { k++; next } k == 1 && $NF != "total" && NF >= 5 { s += $4 }
  END { printf "%-40s %.1f system calls per object (archive)\n", "mdmfam", s / n }' "$work/s"
