#!/usr/bin/env bash
# FamListDirWithStat (quick and full) against find on 100,000 entries; the
# name codec and FormatPath over 1,000,000 paths against python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
. "$here/../lib.sh"
bin="$build/bin/bench_fam"
py=/usr/bin/python3
work=$(mktemp -d /tmp/zel-bench-fam.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$py" - "$work/dir" <<'PY'
import os, sys
d = sys.argv[1]
os.mkdir(d)
for i in range(100000):
    with open(os.path.join(d, "file-%06d.dat" % i), "wb") as f:
        if i % 10 == 0:
            f.write(b"x" * (i % 4096))
PY
wdir="C:${work//\//\\}\\dir"
# Warm the caches once for everyone.
find "$work/dir" -maxdepth 1 -printf '%s %T@\n' >/dev/null
"$bin" list "$wdir" full >/dev/null

theirs=$(best find "$work/dir" -maxdepth 1 -printf '%s %T@\n')
quick=$(best "$bin" list "$wdir" quick)
full=$(best "$bin" list "$wdir" full)
report "list 100k quick vs find -printf" "$quick" "$theirs" "find"
report "list 100k full vs find -printf" "$full" "$theirs" "find"

"$py" - "$work/paths" <<'PY'
import sys, random
random.seed(7)
words = ["data", "caf\u00e9", "r\u00e9sum\u00e9", "projects", "2024", "..", ".", "final report", "\u00fcber", "x"]
with open(sys.argv[1], "wb") as f:
    for i in range(1000000):
        parts = [random.choice(words) for _ in range(1 + i % 6)]
        line = "C:\\" + "\\".join(parts)
        b = line.encode("utf-8")
        if i % 50 == 0:
            b += b"\xe9"  # a raw byte now and then
        f.write(b + b"\n")
PY
cat > "$work/codec.py" <<'PY'
import sys
total = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        b = line[:-1]
        try:
            s = b.decode("utf-8")
            raw = False
        except UnicodeDecodeError:
            s = b.decode("latin-1") + "\uf1f1"
            raw = True
        w = s.encode("utf-16-le")
        t = w.decode("utf-16-le")
        back = t[:-1].encode("latin-1") if raw else t.encode("utf-8")
        total += len(back)
print(total)
PY
cat > "$work/format.py" <<'PY'
import ntpath, sys
total = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        p = line[:-1].decode("latin-1")
        total += len("\\\\?\\" + ntpath.normpath(p))
print(total)
PY
theirs=$(best "$py" "$work/codec.py" "$work/paths")
ours=$(best "$bin" codec "$work/paths")
report "name codec 1M paths vs python3" "$ours" "$theirs" "python3"
theirs=$(best "$py" "$work/format.py" "$work/paths")
ours=$(best "$bin" format "$work/paths")
report "FormatPath 1M paths vs python3 ntpath" "$ours" "$theirs" "python3"
