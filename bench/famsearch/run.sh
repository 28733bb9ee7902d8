#!/usr/bin/env bash
# The search by criteria ("*.txt", files, size >= 1024, no limit) over
# 100,000 files in 2,000 directories against find; the comparison of two
# directories of 100,000 entries (1 % differing) against python's
# filecmp.dircmp; the resident size of a new search context.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
. "$here/../lib.sh"
bin="$build/bin/bench_famsearch"
work=$(mktemp -d /tmp/zel-bench-famsearch.XXXXXX)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import os, random, shutil, sys
work = sys.argv[1]
rng = random.Random(5)
tree = os.path.join(work, "tree")
for d in range(2000):
    sub = os.path.join(tree, "d%02d" % (d % 40), "e%04d" % d)
    os.makedirs(sub)
    for i in range(50):
        ext = rng.choice([".txt", ".TXT", ".dat", ".log"])
        with open(os.path.join(sub, "f%02d%s" % (i, ext)), "wb") as f:
            f.write(b"x" * rng.choice([10, 1023, 1024, 4000]))
a, b = os.path.join(work, "A"), os.path.join(work, "B")
os.mkdir(a)
for i in range(100000):
    with open(os.path.join(a, "n%06d" % i), "wb") as f:
        f.write(b"y" * (i % 7))
    os.utime(os.path.join(a, "n%06d" % i), ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))
shutil.copytree(a, b)  # copies the times
picks = rng.sample(range(100000), 1000)
for k, i in enumerate(picks):
    p = os.path.join(b, "n%06d" % i)
    if k % 4 == 0:
        os.remove(p)                                        # left only
    elif k % 4 == 1:
        open(os.path.join(b, "m%06d" % i), "w").close()     # right only
    elif k % 4 == 2:
        with open(p, "ab") as f:
            f.write(b"z")                                   # size
        os.utime(p, ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))
    else:
        os.utime(p, ns=(1_600_000_001_000_000_000, 1_600_000_001_000_000_000))  # time
PY

winpath() { echo "C:${1//\//\\}"; }

root="$work/tree"
ours_n=$("$bin" search "$(winpath "$root")" | awk '{print $2}')
find_n=$(find "$root" -type f -iname '*.txt' -size +1023c | wc -l)
[ "$ours_n" = "$find_n" ] || { echo "search: $ours_n results, find $find_n"; exit 1; }
theirs=$(best find "$root" -type f -iname '*.txt' -size +1023c)
ours=$(best "$bin" search "$(winpath "$root")")
report "search 100k files (*.txt, >=1024) vs find" "$ours" "$theirs" "find"

cat > "$work/dircmp.py" <<'PY'
import filecmp, sys
d = filecmp.dircmp(sys.argv[1], sys.argv[2], ignore=[])
print(len(d.left_only) + len(d.right_only) + len(d.common_funny) + len(d.diff_files))
PY
"$bin" compare "$(winpath "$work/A")" "$(winpath "$work/B")" >/dev/null
/usr/bin/python3 "$work/dircmp.py" "$work/A" "$work/B" >/dev/null
theirs=$(best /usr/bin/python3 "$work/dircmp.py" "$work/A" "$work/B")
ours=$(best "$bin" compare "$(winpath "$work/A")" "$(winpath "$work/B")")
report "compare 2x100k entries (1% differ) vs dircmp" "$ours" "$theirs" "python filecmp"

read -r rss vm < <("$bin" resident)
printf '%-40s resident=%d KiB  address space=%d KiB\n' "new search context (default step)" "$rss" "$vm"
"$bin" --benchmark_min_time=0.2s 2>/dev/null | grep BM_ || true
