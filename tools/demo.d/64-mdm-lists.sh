#!/usr/bin/env bash
# Stream multiplexer, object lists: a small tree made on the fly archived as
# one list (the stream's blocks summarised per object), restored with
# storage type 17 under a new root and compared file by file; restored
# again with storage type 16 and the create-mask bit that renames a clash.
set -euo pipefail
build="$1"
tool="$build/bin/mdmlist"
d="$DEMO_DIR/mdm-lists"
rm -rf "$d"
mkdir -p "$d/tree/sub" "$d/new" "$d/again"
w() { echo "C:${1//\//\\}"; }
printf 'first file\n' > "$d/tree/report.txt"
head -c 100000 /dev/urandom > "$d/tree/data.bin"
: > "$d/tree/empty"
printf 'with an attribute\n' > "$d/tree/sub/noted"
setfattr -n user.note -v "kept with the object" "$d/tree/sub/noted"
summary() {
python3 - "$1" <<'PY'
import struct, sys
data, pos = open(sys.argv[1], "rb").read(), 0
def record(rec):
    n, p, f = struct.unpack_from(">I", rec)[0], 8, {}
    while p < n:
        fid, size = struct.unpack_from(">IH", rec, p)
        f[fid] = rec[p + 6:p + 6 + size]
        p += 6 + size
    return f
while pos < len(data):
    bid, value = struct.unpack_from(">II", data, pos)
    pos += 8
    if bid == 1:
        print("  start of stream")
    elif bid == 8:
        print("  end of stream")
    elif bid == 2:
        oid, tags, payload = value, [], b""
    elif bid == 3:
        tag, size = value, 0
    elif bid == 4:
        if tag == 50:
            payload += data[pos:pos + value]
        size += value
        pos += value
    elif bid == 6:
        tags.append("%d:%d" % (tag, size))
    elif bid == 7:
        f = record(payload)
        what = f[9][:-1].decode().rsplit("\\", 1)[-1] if 9 in f else \
            "result code %d" % struct.unpack(">I", f[27])[0]
        print("  object %d %-24s tags %s" % (oid, what, " ".join(tags)))
PY
}
"$tool" archive --flags 0x103 --as "$(w "$d/new")" --missing missing "$d/tree" > "$d/stream" 2> "$d/archive.log"
summary "$d/stream"
echo "  archive side: $(grep '^event 9 ' "$d/archive.log" | head -1) (a = 4: the missing entry)"
"$tool" restore --storage 17 < "$d/stream" 2> "$d/restore.log"
echo "  restore side: $(grep '^event 9 ' "$d/restore.log" | head -1) (a = 2)"
for f in report.txt data.bin empty sub/noted; do
  cmp "$d/tree/$f" "$d/new/tree/$f" && echo "  $f: same contents"
done
echo "  sub/noted: $(getfattr --only-values -n user.note "$d/new/tree/sub/noted" 2>/dev/null)"
# Storage type 16 and create-mask bit 30: an existing report.txt is kept and
# the restored one becomes "report (1).txt".
mkdir -p "$d/again/tree"
printf 'already there\n' > "$d/again/tree/report.txt"
"$tool" archive --flags 0x103 --as "$(w "$d/again")" --create-mask 0x40000000 "$d/tree" > "$d/stream2" 2>/dev/null
"$tool" restore --storage 16 < "$d/stream2" 2>/dev/null
echo "  clash: $(cat "$d/again/tree/report.txt" | tr -d '\n') / report (1).txt: $(cat "$d/again/tree/report (1).txt" | tr -d '\n')"
