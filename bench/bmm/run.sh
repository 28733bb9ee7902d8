#!/usr/bin/env bash
# Block buffer pipeline against the tools a user would pick instead, on a
# 1 GiB file in the page cache, block sizes 64 KiB and 1 MiB:
#   bmmpipe -a none            vs dd bs=1M
#   bmmpipe -a deflate/inflate vs gzip -1 -c / gzip -dc   (zlib level 1)
#   bmmpipe -c minilzo         vs lzop -1 -c / lzop -dc
# The pipeline runs with rings of 8 read and 8 write blocks: the ring stays in
# the caches as the tools' single buffers do. Ratios above 1 mean we are
# faster.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
pipe="$build/bin/bmmpipe"
ring="--rb 8 --wb 8"
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-bmm.XXXXXX")"
trap 'rm -rf "$work"' EXIT
f="$work/data"
size=$((1 << 30))

# Half text, half random bytes, in 1 MiB pieces: compressible but not trivial.
python3 - "$f" "$size" <<'PY'
import os, random, sys
path, size = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
words = [b"alpha ", b"beta ", b"gamma ", b"archive ", b"block\n", b"\x00\x01"]
chunk = bytearray()
while len(chunk) < (16 << 20):
    chunk += rnd.choice(words)
    if rnd.random() < 0.3:
        chunk += os.urandom(rnd.randint(1, 12))
chunk = bytes(chunk[:16 << 20])
with open(path, "wb") as out:
    for _ in range(size // len(chunk)):
        out.write(chunk)
PY
cat "$f" > /dev/null   # into the page cache

# Best of three runs, against the noise of a shared machine.
best_of3() {
  local best="" t
  for _ in 1 2 3; do
    t=$(time_cmd "$@")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

gzip -1 -c "$f" > "$f.gz"
lzop -1 -c "$f" > "$f.lzo"
theirs_dd=$(best_of3 dd if="$f" of=/dev/null bs=1M)
theirs_gz=$(best_of3 gzip -1 -c "$f")
theirs_gunz=$(best_of3 gzip -dc "$f.gz")
theirs_lzo=$(best_of3 lzop -1 -c "$f")
theirs_unlzo=$(best_of3 lzop -dc "$f.lzo")

for bs in 65536 1048576; do
  ours=$(best_of3 bash -c "'$pipe' -b $bs $ring < '$f' > /dev/null")
  report "bmmpipe -a none (block $bs)" "$ours" "$theirs_dd" "dd bs=1M" "$size"
  "$pipe" -a deflate -c zlib -b "$bs" $ring < "$f" > "$f.z" 2>/dev/null
  ours=$(best_of3 bash -c "'$pipe' -a deflate -c zlib -b $bs $ring < '$f' > /dev/null")
  report "bmmpipe -a deflate zlib (block $bs)" "$ours" "$theirs_gz" "gzip -1 -c" "$size"
  ours=$(best_of3 bash -c "'$pipe' -a inflate -c zlib -b $bs $ring < '$f.z' > /dev/null")
  report "bmmpipe -a inflate zlib (block $bs)" "$ours" "$theirs_gunz" "gzip -dc" "$size"
  "$pipe" -a deflate -c minilzo -b "$bs" $ring < "$f" > "$f.m" 2>/dev/null
  ours=$(best_of3 bash -c "'$pipe' -a deflate -c minilzo -b $bs $ring < '$f' > /dev/null")
  report "bmmpipe -a deflate minilzo (block $bs)" "$ours" "$theirs_lzo" "lzop -1 -c" "$size"
  ours=$(best_of3 bash -c "'$pipe' -a inflate -c minilzo -b $bs $ring < '$f.m' > /dev/null")
  report "bmmpipe -a inflate minilzo (block $bs)" "$ours" "$theirs_unlzo" "lzop -dc" "$size"
  rm -f "$f.z" "$f.m"
done
