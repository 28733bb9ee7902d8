#!/usr/bin/env bash
# Stream multiplexer: a sample framed with two tags into the native block
# stream, its blocks listed, read back and compared; then a session of three
# objects in one stream.
set -euo pipefail
build="$1"
pipe="$build/bin/mdmpipe"
d="$DEMO_DIR/mdm"
mkdir -p "$d/out"
seq 1 30000 > "$d/data"
printf 'alternate stream of the sample' > "$d/alt"
"$pipe" mux -b 65536 -i 7 -t 110="$d/data" -t 100="$d/alt" > "$d/stream" 2>/dev/null
echo "input: $(stat -c %s "$d/data") + $(stat -c %s "$d/alt") bytes; stream: $(stat -c %s "$d/stream") bytes"
blocks() {
  python3 - "$1" <<'PY'
import struct, sys
names = {1: "start stream", 2: "start object", 3: "start data", 4: "data", 5: "end data",
         6: "end tag", 7: "end object", 8: "end stream"}
data, pos = open(sys.argv[1], "rb").read(), 0
while pos < len(data):
    bid, value = struct.unpack_from(">II", data, pos)
    n = value if bid == 4 else 0
    print("  %d %-12s value=%-8d payload=%d" % (bid, names.get(bid, "?"), value, n))
    pos += 8 + n
PY
}
blocks "$d/stream"
"$pipe" demux -o "$d/out" < "$d/stream" 2>/dev/null
cmp "$d/data" "$d/out/7.110" && cmp "$d/alt" "$d/out/7.100" && echo "demultiplexed back: both tags identical"
"$pipe" mux -i 1 -n 3 -t 0="$d/alt" > "$d/session" 2>/dev/null
echo "three-object session:"
blocks "$d/session" | awk '{ print } $1 == 1 { s++ } $1 == 8 { e++ } END { printf "  start blocks: %d, end blocks: %d\n", s, e }'
