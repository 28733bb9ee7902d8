#!/usr/bin/env bash
# Codec throughput of libzelcdmm (in memory, 256 KiB pieces) against the
# command-line tools a user would pick: gzip -1 for zlib, lzop -1 for LZO.
# Each row: three runs of each side in turn, medians; ours is the seconds
# the sample takes at the benchmark's throughput (one benchmark run, in
# memory), theirs the whole process.
# Usage: run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bench_workdir codecs

# A 48 MiB sample: word text, bytes of a binary, noise and zero runs.
sample="$work/sample"
/usr/bin/python3 - "$sample" "$(sized 48 1)" <<'PY'
import random, sys
rnd = random.Random(11)
mib = int(sys.argv[2])
words = [b"archive ", b"volume ", b"stream ", b"block\n", b"0042 ", b"the ", b"restore "]
out = bytearray()
while len(out) < mib << 20:
    out += b"".join(rnd.choice(words) for _ in range(20000))
    out += bytes(rnd.randrange(64) for _ in range(40000))  # binary-like, low entropy
    out += rnd.randbytes(20000)
    out += bytes(30000)
open(sys.argv[1], "wb").write(out[:mib << 20])
PY
bytes=$(stat -c %s "$sample")

# ours NAME: a command line printing the seconds our library takes for the
# whole sample in the benchmark NAME (and its packed size into $work/packed).
ours() {
  echo "CDMM_BENCH_FILE='$sample' '$build/bin/bench_codecs' --benchmark_filter='^$1\$' \
    --benchmark_min_time=$(sized 1 0.01) --benchmark_format=json 2>/dev/null |
    '$bench_py' -c 'import json, sys
b = json.load(sys.stdin)[\"benchmarks\"][0]
open(sys.argv[2], \"w\").write(\"%d\" % b.get(\"packed_bytes\", 0))
print(\"%.6f\" % (int(sys.argv[1]) / b[\"bytes_per_second\"]))' $bytes '$work/packed'"
}
echo "sample: $bytes B; ratio = their time / our time (above 1: we are faster)"
for pair in "2 gzip" "1 lzop"; do
  set -- $pair
  codec=$1 tool=$2
  name=$([ "$codec" = 2 ] && echo "zlib (codec 2)" || echo "LZO1X-1 (codec 1)")
  "$tool" -1 -c "$sample" >"$work/sample.$tool"
  paired_by printed_seconds 3 "" "$(ours "BM_Compress/$codec")" "" "time_eval \"$tool -1 -c '$sample'\""
  report "$name compress" "$tool -1" "$bytes"
  packed=$(cat "$work/packed")
  paired_by printed_seconds 3 "" "$(ours "BM_Decompress/$codec")" "" "time_eval \"$tool -d -c '$work/sample.$tool'\""
  report "$name decompress" "$tool -1 -d" "$bytes"
  printf '%-40s ours %d B, %s %d B\n' "$name compressed size" "$packed" "$tool -1" \
    "$(stat -c %s "$work/sample.$tool")"
done
