#!/usr/bin/env bash
# Character-set library against what a user would reach for instead:
# - UTF-8 -> UTF-16 -> UTF-8 of 1 million paths of depth 8, against python3's
#   bytes.decode / str.encode on the same paths (both timed around the loop
#   only, files already in memory);
# - NFC of the same paths in NFD, against `uconv -x any-nfc` (whole runs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
. "$here/../lib.sh"
bench="$build/bin/i18n_bench"
tmp="$(mktemp -d /tmp/zel-i18n-bench.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import random, sys, unicodedata
rng = random.Random(8)
words = ["Documents", "projets", "café", "Résumé", "naïve", "Ångström", "日本語",
         "données", "Überblick", "photos 2026", "émoji 😀", "Ελληνικά", "notes", "src"]
with open(sys.argv[1] + "/paths.txt", "w", encoding="utf-8") as f:
    for i in range(1_000_000):
        f.write("C:\\" + "\\".join(rng.choice(words) for _ in range(7)) + f"\\file{i}.txt\n")
with open(sys.argv[1] + "/paths.txt", encoding="utf-8") as f, \
     open(sys.argv[1] + "/nfd.txt", "w", encoding="utf-8") as g:
    for n, line in enumerate(f):
        if n == 200_000:
            break
        g.write(unicodedata.normalize("NFD", line))
PY

ours=$("$bench" roundtrip "$tmp/paths.txt")
theirs=$(python3 - "$tmp/paths.txt" <<'PY'
import sys, time
paths = open(sys.argv[1], "rb").read().splitlines()
t0 = time.perf_counter()
for p in paths:
    p.decode("utf-8").encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass").encode("utf-8", "surrogatepass")
print(f"{time.perf_counter() - t0:.6f}")
PY
)
bytes=$(stat -c %s "$tmp/paths.txt")
report "utf8->utf16->utf8 1M paths depth 8" "$ours" "$theirs" "python3 codecs" "$bytes"

ours=$(time_cmd "$bench" nfc "$tmp/nfd.txt")
theirs=$(time_cmd uconv -f utf-8 -t utf-8 -x any-nfc -o "$tmp/uconv.out" "$tmp/nfd.txt")
"$bench" nfc "$tmp/nfd.txt" | cmp -s - "$tmp/uconv.out" || { echo "NFC results differ from uconv"; exit 1; }
bytes=$(stat -c %s "$tmp/nfd.txt")
report "NFC of 200k NFD paths" "$ours" "$theirs" "uconv -x any-nfc" "$bytes"

"$bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_'
