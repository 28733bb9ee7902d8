#!/usr/bin/env bash
# Codec throughput of libzelcdmm (in memory, 256 KiB pieces) against the
# command-line tools a user would pick: gzip -1 for zlib, lzop -1 for LZO.
# Usage: run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
work="$(mktemp -d /tmp/zel-bench-codecs.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# A 48 MiB sample: word text, bytes of a binary, noise and zero runs.
sample="$work/sample"
/usr/bin/python3 - "$sample" <<'PY'
import random, sys
rnd = random.Random(11)
words = [b"archive ", b"volume ", b"stream ", b"block\n", b"0042 ", b"the ", b"restore "]
out = bytearray()
while len(out) < 48 << 20:
    out += b"".join(rnd.choice(words) for _ in range(20000))
    out += bytes(rnd.randrange(64) for _ in range(40000))  # binary-like, low entropy
    out += rnd.randbytes(20000)
    out += bytes(30000)
open(sys.argv[1], "wb").write(out[:48 << 20])
PY
bytes=$(stat -c %s "$sample")

CDMM_BENCH_FILE="$sample" "$build/bin/bench_codecs" --benchmark_min_time=1 \
  --benchmark_format=json >"$work/ours.json" 2>/dev/null
# ours_seconds NAME: seconds our library takes for the whole sample.
ours_seconds() {
  /usr/bin/python3 - "$work/ours.json" "$1" "$bytes" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
b = next(x for x in data["benchmarks"] if x["name"] == sys.argv[2])
print("%.6f" % (int(sys.argv[3]) / b["bytes_per_second"]))
PY
}
ours_packed() {
  /usr/bin/python3 - "$work/ours.json" "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
print(int(next(x for x in data["benchmarks"] if x["name"] == sys.argv[2])["packed_bytes"]))
PY
}
echo "sample: $bytes B; ratio = their time / our time (above 1: we are faster)"
for pair in "2 gzip" "1 lzop"; do
  set -- $pair
  codec=$1 tool=$2
  name=$([ "$codec" = 2 ] && echo "zlib (codec 2)" || echo "LZO1X-1 (codec 1)")
  "$tool" -1 -c "$sample" >"$work/sample.$tool"
  their_c=$(best sh -c "$tool -1 -c '$sample' >/dev/null")
  their_d=$(best sh -c "$tool -d -c '$work/sample.$tool' >/dev/null")
  report "$name compress" "$(ours_seconds "BM_Compress/$codec")" "$their_c" "$tool -1" "$bytes"
  report "$name decompress" "$(ours_seconds "BM_Decompress/$codec")" "$their_d" "$tool -1 -d" "$bytes"
  printf '%-40s ours=%d B  theirs(%s)=%d B\n' "$name compressed size" \
    "$(ours_packed "BM_Compress/$codec")" "$tool -1" "$(stat -c %s "$work/sample.$tool")"
done
