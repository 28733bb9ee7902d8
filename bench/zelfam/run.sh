#!/usr/bin/env bash
# The global-path layer's name converters over 1,000,000 paths against
# python3 doing the same work, with the share of the time spent in the
# character-set library; its checked listing of 100,000 entries against ls.
# Three runs of each side in turn, medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bin="$build/bin/bench_zelfam"
py=/usr/bin/python3
bench_workdir zelfam
paths=$(sized 1000000 10000)
entries=$(sized 100000 1000)

# Paths of depth 8 whose names repeat as in a tree: mostly ASCII, 5 % of
# the elements in NFD, 1 % raw names (Latin-1 characters and the marker the
# Windows layer gives them).
"$py" - "$work/paths" "$paths" <<'PY'
import random, sys, unicodedata
random.seed(11)
def element(level, i):
    r = random.random()
    base = "%s-%d" % (("data", "projects", "src", "docs", "archive", "build", "user", "misc")[level], i)
    if r < 0.05:
        return unicodedata.normalize("NFD", "r\u00e9sum\u00e9-%d" % i)
    if r < 0.06:
        return "n\u00e9-%d\uf1f1" % i
    return base
pools = [[element(l, i) for i in range(8 << l)] for l in range(8)]
with open(sys.argv[1], "wb") as f:
    for n in range(int(sys.argv[2])):
        parts = [pools[l][(n >> (2 * (7 - l))) % len(pools[l])] for l in range(8)]
        f.write(("C:\\" + "\\".join(parts) + "\n").encode("utf-16-le"))
PY
cat > "$work/convert.py" <<'PY'
import sys, unicodedata
text = open(sys.argv[1], "rb").read().decode("utf-16-le")
total = 0
for s in text.split("\n")[:-1]:
    b = s.encode("utf-8")
    for e in s.split("\\"):
        unicodedata.is_normalized("NFC", e)
    total += len(b) + 2 * (len(b.decode("utf-8")) + 1)
print(total)
PY
paired 3 "'$bin' convert '$work/paths'" "'$py' '$work/convert.py' '$work/paths'"
# The line reads as the others: above 1 we are faster.
report_rate "converters $paths paths vs python3" "python3" "$paths" "paths/s"
if perf record -q -o "$work/perf.data" -- "$bin" convert "$work/paths" >/dev/null 2>&1; then
  share=$(perf report -q -i "$work/perf.data" --sort dso 2>/dev/null |
          awk '/libzeli18n/ { gsub("%", "", $1); s += $1 } END { printf "%.1f", s }')
  echo "converters: share of the time in libzeli18n=${share}%"
else
  echo "converters: share of the time in libzeli18n=n/a (perf unavailable)"
fi

"$py" - "$work/dir" "$entries" <<'PY'
import os, sys
d = sys.argv[1]
os.mkdir(d)
for i in range(int(sys.argv[2])):
    open(os.path.join(d, "entry-%06d.dat" % i), "wb").close()
PY
wdir="C:${work//\//\\}\\dir"
ls -f "$work/dir" >/dev/null
"$bin" list "$wdir" >/dev/null
paired 3 "'$bin' list '$wdir'" "ls -f '$work/dir'"
report_rate "ZelFamListDirMB $entries vs ls -f" "ls -f" "$entries" "entries/s"
