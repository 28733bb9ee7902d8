#!/usr/bin/env bash
# FamStatObjMB (flags 0x1|0x2|0x4|0x20|0x40|0x80|0x100) over a tree of
# 10,000 files against find -printf of the same facts; system calls per
# object from strace -c beside the ratio. Three runs of each side in turn,
# medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bin="$build/bin/bench_famstat"
bench_workdir famstat
side=$(sized 100 10)   # directories of as many files
files=$((side * side))

/usr/bin/python3 - "$work/tree" "$work/list" "$side" <<'PY'
import os, sys
root, listing, side = sys.argv[1], sys.argv[2], int(sys.argv[3])
paths = []
for d in range(side):
    sub = os.path.join(root, "d%03d" % d)
    os.makedirs(sub)
    for i in range(side):
        p = os.path.join(sub, "f%03d.dat" % i)
        with open(p, "wb") as f:
            f.write(b"x" * (i * 37))
        paths.append("C:" + p.replace("/", "\\"))
with open(listing, "w") as f:
    f.write("\n".join(paths) + "\n")
PY
flags=0x1E7
find "$work/tree" -printf '%u %g %s %A@ %T@ %i %n\n' >/dev/null
"$bin" tree "$work/list" $flags >/dev/null

paired 3 "'$bin' tree '$work/list' $flags" "find '$work/tree' -printf '%u %g %s %A@ %T@ %i %n\\n'"
report_rate "stat $files files (flags 0x1e7) vs find" "find" "$files" "files/s"
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  calls=$(strace -f -c -o "$work/sc" "$bin" tree "$work/list" $flags >/dev/null 2>&1;
          awk '$NF=="total" {print $4}' "$work/sc")
  fcalls=$(strace -f -c -o "$work/sf" find "$work/tree" -printf '%u %g %s %A@ %T@ %i %n\n' >/dev/null 2>&1;
           awk '$NF=="total" {print $4}' "$work/sf")
  awk -v c="$calls" -v f="$fcalls" -v n="$files" -v d="$side" 'BEGIN {
    printf "%-40s ours=%.1f  find=%.1f system calls per object\n", "system calls per object", c/n, f/(n + d) }'
else
  echo "system calls per object: strace unavailable"
fi
