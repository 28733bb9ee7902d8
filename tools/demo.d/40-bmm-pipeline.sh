#!/usr/bin/env bash
# Block buffer pipeline: a file compressed and expanded again through the
# block buffers, with digests of what went in and what came out.
set -euo pipefail
build="$1"
pipe="$build/bin/bmmpipe"
f="$DEMO_DIR/bmm-sample"
seq 1 200000 > "$f"
echo "input: $(stat -c %s "$f") bytes, sha256 $(sha256sum < "$f" | cut -c1-16)..."
"$pipe" -a deflate -c zlib -b 65536 --in sha256 --out md5 < "$f" > "$f.z" 2> "$f.log"
echo "deflated (zlib): $(stat -c %s "$f.z") bytes; $(grep '^IN ' "$f.log" | cut -c1-20)...; OUT md5 $(grep '^OUT ' "$f.log" | cut -d' ' -f2)"
echo "md5sum of the compressed bytes: $(md5sum < "$f.z" | cut -d' ' -f1)"
"$pipe" -a inflate -c zlib -b 65536 --aligned --pull 20000 < "$f.z" > "$f.back" 2>/dev/null
cmp "$f" "$f.back" && echo "inflated back through pull pieces: identical"
"$pipe" -a deflate -c minilzo -b 4096 --plug --keep 3 < "$f" 2>/dev/null | cmp - "$f" && echo "minilzo through two plugged contexts: identical"
