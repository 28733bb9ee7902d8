#!/usr/bin/env bash
# Backup handles against tar and dd: records and data of 10,000 files of
# 1 KiB with two user xattrs each (flags 0x4|0x20) against
# tar --xattrs -cf - | cat, restoring them against tar --xattrs -xf, and
# standard data of a 1 GiB file in 1 MiB blocks against dd (read from the
# page cache, and write; whole processes and the transfers as each reports
# them). System calls per object from strace -c.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bin="$build/bin/bench_fambar"
bench_workdir fambar
side=$(sized 100 10)   # directories of as many files
files=$((side * side))
mib=$(sized 1024 1)

/usr/bin/python3 - "$work" "$side" <<'PY'
import os, sys
w, side = sys.argv[1], int(sys.argv[2])
src, paths, targets = os.path.join(w, "tree"), [], []
for d in range(side):
    sub = os.path.join(src, "d%03d" % d)
    os.makedirs(sub)
    for i in range(side):
        p = os.path.join(sub, "f%03d" % i)
        with open(p, "wb") as f:
            f.write(os.urandom(1024))
        os.setxattr(p, "user.one", b"first")
        os.setxattr(p, "user.two", b"second value")
        paths.append(p)
win = lambda p: "C:" + p.replace("/", "\\")
with open(os.path.join(w, "list"), "w") as f:
    f.write("\n".join(win(p) for p in paths) + "\n")
dst = os.path.join(w, "restored")
for d in range(side):
    os.makedirs(os.path.join(dst, "d%03d" % d))
with open(os.path.join(w, "targets"), "w") as f:
    f.write("\n".join(win(dst + p[len(src):]) for p in paths) + "\n")
PY

# Both sides run by this shell in turn, medians (paired). Each restore goes
# into a fresh directory, made before the timed run on both sides: ours gets
# the 100 directories the list names, tar makes them from its archive.
paired 5 "'$bin' dump '$work/list' 0x24" "tar --xattrs -C '$work/tree' -cf - . | cat"
report_rate "dump $files files with xattrs vs tar -c" "tar" "$files" "files/s"

"$bin" dump "$work/list" 0x25 >"$work/seq"
tar --xattrs -C "$work/tree" -cf "$work/tree.tar" .
fresh_restored() {
  rm -rf "$work/restored"; mkdir "$work/restored"
  (cd "$work/restored" && mkdir $(seq -f 'd%03g' 0 $((side - 1))))
}
fresh_tx() { rm -rf "$work/tx"; mkdir "$work/tx"; }
paired_by time_eval 5 fresh_restored "'$bin' restore '$work/targets' < '$work/seq'" \
    fresh_tx "tar --xattrs --xattrs-include='user.*' -C '$work/tx' -xf '$work/tree.tar'"
report_rate "restore $files files with xattrs vs tar -x" "tar" "$files" "files/s"

if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  calls=$(strace -f -c -o "$work/sc" "$bin" dump "$work/list" 0x24 >/dev/null 2>&1; awk '$NF=="total" {print $4}' "$work/sc")
  fresh_restored
  rcalls=$(strace -f -c -o "$work/sr" "$bin" restore "$work/targets" <"$work/seq" >/dev/null 2>&1; awk '$NF=="total" {print $4}' "$work/sr")
  awk -v c="$calls" -v r="$rcalls" -v n="$files" 'BEGIN { printf "%-40s dump=%.1f  restore=%.1f system calls per object\n", "system calls per object", c/n, r/n }'
fi

big="$work/big"
dd if=/dev/zero of="$big" bs=1M count="$mib" status=none
cat "$big" >/dev/null
bytes=$((mib * 1024 * 1024))
bigw="C:${big//\//\\}"
# Standard data, 1 MiB at a time, against dd bs=1M: first the whole process
# of each side (start-up and exit included: our tool loads the C++ runtime
# and the file access libraries, dd the C library only), then the transfer
# as each program reports it (dd's "copied, S s"; ours from the open to the
# close), which is the throughput compared.
rd_ours="'$bin' read '$bigw'"
rd_dd="dd if='$big' of=/dev/null bs=1M"
paired "$(sized 11 3)" "$rd_ours" "$rd_dd"
report "read $mib MiB (page cache) vs dd, process" "dd" "$bytes"
paired_reported "$(sized 11 3)" "$rd_ours" "$rd_dd"
report "read $mib MiB (page cache) vs dd, transfer" "dd" "$bytes"
# Each write makes a new file after the earlier ones were removed and
# written back (untimed): no run waits on its predecessor's dirty pages.
wr_ours="'$bin' write 'C:${work//\//\\}\\g1' $mib"
wr_dd="dd if=/dev/zero of='$work/g2' bs=1M count=$mib"
fresh_w() { rm -f "$work/g1" "$work/g2"; sync; }
paired_by time_eval "$(sized 7 3)" fresh_w "$wr_ours" fresh_w "$wr_dd"
report "write $mib MiB vs dd, process" "dd" "$bytes"
paired_by reported_seconds "$(sized 7 3)" fresh_w "$wr_ours" fresh_w "$wr_dd"
report "write $mib MiB vs dd, transfer" "dd" "$bytes"
