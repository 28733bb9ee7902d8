#!/usr/bin/env bash
# The search by criteria ("*.txt", files, size >= 1024, no limit) over
# 100,000 files in 2,000 directories against find; the comparison of two
# directories of 100,000 entries (1 % differing) against python's
# filecmp.dircmp; the resident size of a new search context. Three runs of
# each side in turn, medians; then the Google Benchmark cases (three
# repetitions each).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bin="$build/bin/bench_famsearch"
bench_workdir famsearch
dirs=$(sized 2000 20)
entries=$(sized 100000 1000)

/usr/bin/python3 - "$work" "$dirs" "$entries" <<'PY'
import os, random, shutil, sys
work, dirs, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(5)
tree = os.path.join(work, "tree")
for d in range(dirs):
    sub = os.path.join(tree, "d%02d" % (d % 40), "e%04d" % d)
    os.makedirs(sub)
    for i in range(50):
        ext = rng.choice([".txt", ".TXT", ".dat", ".log"])
        with open(os.path.join(sub, "f%02d%s" % (i, ext)), "wb") as f:
            f.write(b"x" * rng.choice([10, 1023, 1024, 4000]))
a, b = os.path.join(work, "A"), os.path.join(work, "B")
os.mkdir(a)
for i in range(entries):
    with open(os.path.join(a, "n%06d" % i), "wb") as f:
        f.write(b"y" * (i % 7))
    os.utime(os.path.join(a, "n%06d" % i), ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))
shutil.copytree(a, b)  # copies the times
picks = rng.sample(range(entries), entries // 100)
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
paired 3 "'$bin' search '$(winpath "$root")'" "find '$root' -type f -iname '*.txt' -size +1023c"
report_rate "search $((dirs * 50)) files (*.txt, >=1024) vs find" "find" $((dirs * 50)) "files/s"

cat > "$work/dircmp.py" <<'PY'
import filecmp, sys
d = filecmp.dircmp(sys.argv[1], sys.argv[2], ignore=[])
print(len(d.left_only) + len(d.right_only) + len(d.common_funny) + len(d.diff_files))
PY
"$bin" compare "$(winpath "$work/A")" "$(winpath "$work/B")" >/dev/null
/usr/bin/python3 "$work/dircmp.py" "$work/A" "$work/B" >/dev/null
paired 3 "'$bin' compare '$(winpath "$work/A")' '$(winpath "$work/B")'" \
  "/usr/bin/python3 '$work/dircmp.py' '$work/A' '$work/B'"
report_rate "compare 2x$entries entries (1% differ) vs dircmp" "python filecmp" "$entries" "entries/s"

read -r rss vm < <("$bin" resident)
printf '%-40s resident=%d KiB  address space=%d KiB\n' "new search context (default step)" "$rss" "$vm"
gbench "$bin" --benchmark_min_time="$(sized 0.2 0.001)"
