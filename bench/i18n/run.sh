#!/usr/bin/env bash
# Character-set library against what a user would reach for instead:
# - UTF-8 -> UTF-16 -> UTF-8 of 1 million paths of depth 8, against python3's
#   bytes.decode / str.encode on the same paths (both timed around the loop
#   only, files already in memory);
# - NFC of the same paths in NFD, against `uconv -x any-nfc` (whole runs).
# Three runs of each side in turn, medians; then the Google Benchmark cases
# (three repetitions each).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bench="$build/bin/i18n_bench"
bench_workdir i18n
tmp=$work
paths=$(sized 1000000 10000)

python3 - "$tmp" "$paths" <<'PY'
import random, sys, unicodedata
rng = random.Random(8)
n = int(sys.argv[2])
words = ["Documents", "projets", "café", "Résumé", "naïve", "Ångström", "日本語",
         "données", "Überblick", "photos 2026", "émoji 😀", "Ελληνικά", "notes", "src"]
with open(sys.argv[1] + "/paths.txt", "w", encoding="utf-8") as f:
    for i in range(n):
        f.write("C:\\" + "\\".join(rng.choice(words) for _ in range(7)) + f"\\file{i}.txt\n")
len_nfd = n // 5
with open(sys.argv[1] + "/paths.txt", encoding="utf-8") as f, \
     open(sys.argv[1] + "/nfd.txt", "w", encoding="utf-8") as g:
    for n, line in enumerate(f):
        if n == len_nfd:
            break
        g.write(unicodedata.normalize("NFD", line))
PY

cat > "$tmp/roundtrip.py" <<'PY'
import sys, time
paths = open(sys.argv[1], "rb").read().splitlines()
t0 = time.perf_counter()
for p in paths:
    p.decode("utf-8").encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass").encode("utf-8", "surrogatepass")
print(f"{time.perf_counter() - t0:.6f}")
PY
paired_by printed_seconds 3 "" "'$bench' roundtrip '$tmp/paths.txt'" "" "python3 '$tmp/roundtrip.py' '$tmp/paths.txt'"
bytes=$(stat -c %s "$tmp/paths.txt")
report "utf8->utf16->utf8 $paths paths depth 8" "python3 codecs" "$bytes"

uconv -f utf-8 -t utf-8 -x any-nfc -o "$tmp/uconv.out" "$tmp/nfd.txt"
"$bench" nfc "$tmp/nfd.txt" | cmp -s - "$tmp/uconv.out" || { echo "NFC results differ from uconv"; exit 1; }
paired 3 "'$bench' nfc '$tmp/nfd.txt'" "uconv -f utf-8 -t utf-8 -x any-nfc -o '$tmp/uconv.out' '$tmp/nfd.txt'"
bytes=$(stat -c %s "$tmp/nfd.txt")
report "NFC of $((paths / 5)) NFD paths" "uconv -x any-nfc" "$bytes"

gbench "$bench" --benchmark_min_time="$(sized 0.2 0.001)"
