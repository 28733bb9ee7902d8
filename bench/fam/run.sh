#!/usr/bin/env bash
# FamListDirWithStat (quick and full) against find on 100,000 entries; the
# name codec and FormatPath over 1,000,000 paths against python3. Each row:
# three runs of each side in turn, medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bin="$build/bin/bench_fam"
py=/usr/bin/python3
bench_workdir fam
entries=$(sized 100000 1000)
paths=$(sized 1000000 10000)

"$py" - "$work/dir" "$entries" <<'PY'
import os, sys
d = sys.argv[1]
os.mkdir(d)
for i in range(int(sys.argv[2])):
    with open(os.path.join(d, "file-%06d.dat" % i), "wb") as f:
        if i % 10 == 0:
            f.write(b"x" * (i % 4096))
PY
wdir="C:${work//\//\\}\\dir"
# Warm the caches once for everyone.
find "$work/dir" -maxdepth 1 -printf '%s %T@\n' >/dev/null
"$bin" list "$wdir" full >/dev/null

find="find '$work/dir' -maxdepth 1 -printf '%s %T@\\n'"
paired 3 "'$bin' list '$wdir' quick" "$find"
report_rate "list $entries quick vs find -printf" "find" "$entries" "entries/s"
paired 3 "'$bin' list '$wdir' full" "$find"
report_rate "list $entries full vs find -printf" "find" "$entries" "entries/s"

"$py" - "$work/paths" "$paths" <<'PY'
import sys, random
random.seed(7)
words = ["data", "caf\u00e9", "r\u00e9sum\u00e9", "projects", "2024", "..", ".", "final report", "\u00fcber", "x"]
with open(sys.argv[1], "wb") as f:
    for i in range(int(sys.argv[2])):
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
paired 3 "'$bin' codec '$work/paths'" "'$py' '$work/codec.py' '$work/paths'"
report_rate "name codec $paths paths vs python3" "python3" "$paths" "paths/s"
paired 3 "'$bin' format '$work/paths'" "'$py' '$work/format.py' '$work/paths'"
report_rate "FormatPath $paths paths vs python3 ntpath" "python3" "$paths" "paths/s"
