#!/usr/bin/env bash
# Backup handles against tar and dd: records and data of 10,000 files of
# 1 KiB with two user xattrs each (flags 0x4|0x20) against
# tar --xattrs -cf - | cat, restoring them against tar --xattrs -xf, and
# standard data of a 1 GiB file in 1 MiB blocks against dd (read from the
# page cache, and write). System calls per object from strace -c.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
. "$here/../lib.sh"
bin="$build/bin/bench_fambar"
work=$(mktemp -d /tmp/zel-bench-fambar.XXXXXX)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import os, sys
w = sys.argv[1]
src, paths, targets = os.path.join(w, "tree"), [], []
for d in range(100):
    sub = os.path.join(src, "d%03d" % d)
    os.makedirs(sub)
    for i in range(100):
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
for d in range(100):
    os.makedirs(os.path.join(dst, "d%03d" % d))
with open(os.path.join(w, "targets"), "w") as f:
    f.write("\n".join(win(dst + p[len(src):]) for p in paths) + "\n")
PY

tarc() { tar --xattrs -C "$work/tree" -cf - . | cat >/dev/null; }
ours=$(best "$bin" dump "$work/list" 0x24)
theirs=$(best tarc)
report "dump 10k files with xattrs vs tar -c" "$ours" "$theirs" "tar"

"$bin" dump "$work/list" 0x25 >"$work/seq"
tar --xattrs -C "$work/tree" -cf "$work/tree.tar" .
restore_ours() { "$bin" restore "$work/targets" <"$work/seq"; }
restore_tar() { rm -rf "$work/tx"; mkdir "$work/tx"; tar --xattrs --xattrs-include='user.*' -C "$work/tx" -xf "$work/tree.tar"; }
ours=$(best restore_ours)
theirs=$(best restore_tar)
report "restore 10k files with xattrs vs tar -x" "$ours" "$theirs" "tar"

if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  calls=$(strace -f -c -o "$work/sc" "$bin" dump "$work/list" 0x24 >/dev/null 2>&1; awk '$NF=="total" {print $4}' "$work/sc")
  rcalls=$(strace -f -c -o "$work/sr" "$bin" restore "$work/targets" <"$work/seq" >/dev/null 2>&1; awk '$NF=="total" {print $4}' "$work/sr")
  awk -v c="$calls" -v r="$rcalls" 'BEGIN { printf "%-40s dump=%.1f  restore=%.1f system calls per object\n", "system calls per object", c/10000, r/10000 }'
fi

big="$work/big"
dd if=/dev/zero of="$big" bs=1M count=1024 status=none
cat "$big" >/dev/null
bytes=$((1024 * 1024 * 1024))
ours=$(best "$bin" read "C:${big//\//\\}")
theirs=$(best dd if="$big" of=/dev/null bs=1M)
report "read 1 GiB (page cache) vs dd" "$ours" "$theirs" "dd" "$bytes"
# The same with each program's start-up taken off (the same command on an
# empty file): our process loads the character-set libraries and sets up a
# context, some 30 ms that are no part of the data path.
: >"$work/empty"
s_ours=$(best "$bin" read "C:${work//\//\\}\\empty")
s_dd=$(best dd if="$work/empty" of=/dev/null bs=1M)
net() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0.000001) d = 0.000001; printf "%.6f", d }'; }
report "read 1 GiB, start-up taken off" "$(net "$ours" "$s_ours")" "$(net "$theirs" "$s_dd")" "dd" "$bytes"
ours=$(best "$bin" write "C:${work//\//\\}\\g1" 1024)
theirs=$(best dd if=/dev/zero of="$work/g2" bs=1M count=1024)
report "write 1 GiB vs dd" "$ours" "$theirs" "dd" "$bytes"
s_ours=$(best "$bin" write "C:${work//\//\\}\\g0" 0)
s_dd=$(best dd if=/dev/zero of="$work/g3" bs=1M count=0)
report "write 1 GiB, start-up taken off" "$(net "$ours" "$s_ours")" "$(net "$theirs" "$s_dd")" "dd" "$bytes"
