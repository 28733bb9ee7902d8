#!/usr/bin/env bash
# Threaded pipeline: three files through three sessions at once, each
# compressed and expanded again in two stages, with a ring statistics file.
set -euo pipefail
build="$1"
launch="$build/bin/bmmulaunch"
d="$DEMO_DIR/bmmu"
mkdir -p "$d"
for k in 0 1 2; do seq $((k * 100000)) $(((k + 1) * 150000)) > "$d/in.$k"; done
"$launch" -n 3 -i "$d/in" -o "$d/out" -a deflate -c zlib --a2 inflate --c2 zlib \
  --s2b 8 --s2s 65536 --in sha256 --mid md5 --out sha256 \
  --stats "$d/stats.txt" --stats-lines 4 --stats-delta 2000 --per-session
for k in 0 1 2; do cmp "$d/in.$k" "$d/out.$k"; done && echo "three sessions: outputs identical to inputs"
echo "sha256sum of the last input: $(sha256sum < "$d/in.2" | cut -d' ' -f1)"
echo "statistics ring of 4 lines per session: $(stat -c %s "$d/stats.txt") bytes = (12 + 2) x 146"
sed -n 2p "$d/stats.txt"
