#!/usr/bin/env bash
# Typed values on the wire: kormgrtool (the network manager in plain mode)
# sends one value of each tag to a python3 peer made on the fly, which
# decodes them with struct and sends its own encoding of the same values
# back; kormgrtool reads and prints them. Both dumps are printed and
# compared.
set -euo pipefail
build="$1"
d="$DEMO_DIR/kormgr"
mkdir -p "$d"
cat > "$d/peer.py" <<'PY'
import socket, struct, sys
VALUES = [("u8", 0xAB), ("u16", 0x1234), ("u32", 0x80000000), ("str", b"archive"),
          ("u64", 0x0102030405060708), ("strs", [b"C:\\data", b"", b"x"]),
          ("u16s", [1, 0xFFFF]), ("u32s", [7, 0xDEADBEEF]), ("u64s", [1 << 63])]
def enc(k, v):
    if k == "u8": return struct.pack(">BB", 1, v)
    if k == "u16": return struct.pack(">BH", 2, v)
    if k == "u32": return struct.pack(">BI", 3, v)
    if k == "str": return struct.pack(">BH", 4, len(v)) + v
    if k == "u64": return struct.pack(">BII", 5, v >> 32, v & 0xFFFFFFFF)
    if k == "strs": return struct.pack(">BH", 6, len(v)) + b"".join(struct.pack(">H", len(s)) + s for s in v)
    if k == "u16s": return struct.pack(">BH%dH" % len(v), 7, len(v), *v)
    if k == "u32s": return struct.pack(">BH%dI" % len(v), 8, len(v), *v)
    return struct.pack(">BH", 9, len(v)) + b"".join(struct.pack(">II", x >> 32, x & 0xFFFFFFFF) for x in v)
want = b"".join(enc(k, v) for k, v in VALUES)
with socket.socket() as l:
    l.bind(("127.0.0.1", 0)); l.listen(1)
    print(l.getsockname()[1], flush=True)
    c, _ = l.accept()
    got = b""
    while len(got) < len(want):
        got += c.recv(65536)
    with open(sys.argv[1], "w") as f:
        f.write("received from kormgrtool (%d bytes): %s\n" % (len(got), got.hex(" ")))
        f.write("python3 struct encoding            : %s\n" % want.hex(" "))
        f.write("identical: %s\n" % (got == want))
    c.sendall(want)
    c.recv(1)
PY
coproc PEER { exec python3 "$d/peer.py" "$d/peer.txt"; }
read -r port <&"${PEER[0]}"
"$build/bin/kormgrtool" connect 127.0.0.1 "$port" \
  put u8 0xAB put u16 0x1234 put u32 0x80000000 put str archive put u64 0x0102030405060708 \
  put strs 3 'C:\data' hex: x put u16s 2 1 0xFFFF put u32s 2 7 0xDEADBEEF put u64s 1 0x8000000000000000 \
  get u8 get u16 get u32 get str get u64 get strs get u16s get u32s get u64s > "$d/tool.txt"
wait "$PEER_PID"
cat "$d/peer.txt"
echo "kormgrtool read back python3's encoding:"
sed 's/^/  /' "$d/tool.txt"
grep -q "identical: True" "$d/peer.txt"
