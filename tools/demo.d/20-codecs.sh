#!/usr/bin/env bash
# Compresses a sample file with both codecs of libzelcdmm in 256 KiB pieces,
# prints the sizes and checks that each stream reads back to the same bytes.
set -euo pipefail
build="$1"
tool="$build/bin/zelcdmm_tool"
dir="$DEMO_DIR/codecs"
mkdir -p "$dir"
sample="$dir/sample"
{
  for i in $(seq 1 20000); do echo "archive object $i: volume ${i}7, block $((i * 37 % 1000))"; done
  cat "$tool"
  head -c 200000 /dev/zero
} >"$sample"
size=$(stat -c %s "$sample")
printf '%-22s %10d B\n' "sample" "$size"
for codec in 1 2; do
  name=$([ "$codec" = 1 ] && echo "LZO1X-1 (codec 1)" || echo "zlib (codec 2)")
  "$tool" compress "$codec" "$sample" "$dir/packed.$codec" 262144
  "$tool" decompress "$codec" "$dir/packed.$codec" "$dir/back.$codec" 65536
  packed=$(stat -c %s "$dir/packed.$codec")
  if cmp -s "$sample" "$dir/back.$codec"; then verdict="round trip ok"; else verdict="ROUND TRIP DIFFERS"; fi
  printf '%-22s %10d B  (%5.1f %%)  %s\n' "$name" "$packed" \
    "$(awk -v a="$packed" -v b="$size" 'BEGIN { print 100 * a / b }')" "$verdict"
  [ "$verdict" = "round trip ok" ]
done
