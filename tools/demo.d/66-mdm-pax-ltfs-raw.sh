#!/usr/bin/env bash
# Stream multiplexer, media: a tree made on the fly archived as an object
# list and written as a PAX archive; GNU tar, bsdtar and python3 list it side
# by side; GNU tar extracts it and diff compares; then the same stream over
# two media, the second opening with GlobalHead.2 and its OFFSET_NEXT_OBJ.
# The same stream onto an LTFS volume of the emulated tape, read back by
# ltfsvol in a new process and compared with cmp, then the whole tree
# restored (the empty directory and the directory's attribute with it) and
# compared with diff -r and getfattr; and a raw medium copied
# by a duplication session, compared with cmp.
set -euo pipefail
build="$1"
list="$build/bin/mdmlist"
pax="$build/bin/mdmpax"
ltfs="$build/bin/mdmltfs"
raw="$build/bin/mdmraw"
d="$DEMO_DIR/mdm-pax"
rm -rf "$d"
mkdir -p "$d/src/tree/sub" "$d/src/tree/empty" "$d/out"
printf 'a small file\n' > "$d/src/tree/note.txt"
head -c 300000 /dev/urandom > "$d/src/tree/sub/data.bin"
ln -s note.txt "$d/src/tree/link"
setfattr -n user.colour -v blue "$d/src/tree/note.txt"
setfattr -n user.shelf -v top "$d/src/tree/sub"
"$list" archive --flags 0x103 "$d/src/tree" 2>/dev/null > "$d/stream"
"$pax" --block 10240 --barcode DEMO01 < "$d/stream" > "$d/a.tar" 2>/dev/null
echo "  GNU tar:"
tar --warning=no-unknown-keyword -tvf "$d/a.tar" | sed 's/^/    /'
echo "  bsdtar:"
bsdtar -tvf "$d/a.tar" | sed 's/^/    /'
echo "  python3 tarfile:"
python3 - "$d/a.tar" <<'PY'
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t.getmembers():
        print("    %-20s type %s size %7d mtime %s%s" % (m.name, m.type.decode(), m.size,
              m.pax_headers.get("mtime"), " -> " + m.linkname if m.issym() else ""))
PY
tar --warning=no-unknown-keyword -xf "$d/a.tar" -C "$d/out"
diff -r --no-dereference "$d/src/tree" "$d/out/tree" && echo "  tar -x then diff -r: same tree"
mkdir "$d/media"
"$pax" --block 10240 --medium 200000 --media "$d/media/m" --barcode DEMO01 < "$d/stream" 2>/dev/null
for m in "$d"/media/m.*; do
  echo "  $(basename "$m"): $(stat -c %s "$m") bytes, global header:"
  "$pax" --decode-global "$m" 2>/dev/null | sed 's/^/    /'
done

echo "  LTFS volume on the emulated tape:"
mkdir "$d/tape" "$d/restored"
"$ltfs" --tape "$d/tape" --format --barcode DEMO01 < "$d/stream" >/dev/null 2>&1
"$build/bin/ltfsvol" "$d/tape" load ls /tree ls /tree/sub restore /tree/note.txt "$d/restored" \
  restore /tree/sub/data.bin "$d/restored" 2>/dev/null | sed 's/^/    /'
cmp "$d/src/tree/note.txt" "$d/restored/note.txt" && cmp "$d/src/tree/sub/data.bin" "$d/restored/data.bin" &&
  echo "    ltfsvol load restore then cmp: same files"
mkdir "$d/whole"
"$build/bin/ltfsvol" "$d/tape" load restore /tree "$d/whole" 2>/dev/null
(cd "$d/whole/tree" && find . | sort | sed 's/^/    restored: /')
diff -r --no-dereference "$d/src/tree" "$d/whole/tree" && echo "    whole tree restored, then diff -r: same tree"
getfattr -d --absolute-names "$d/whole/tree/sub" | sed -n 's/^user/    sub: user/p'
echo "  raw duplication copy:"
head -c 30000 /dev/urandom > "$d/raw.src"
printf '1 0 1500 5 first 1 1\n2 5000 100 5 second 1 2\n3 20000 7000 5 third 1 3\n' > "$d/raw.table"
"$raw" read --session 1 --medium "$d/raw.src" --objects "$d/raw.table" 2>/dev/null |
  "$raw" write --session 1 --block 1000 --out "$d/raw.copy" 2>/dev/null
while read -r id off size _; do
  cmp <(dd if="$d/raw.src" bs=1 skip="$off" count="$size" status=none) \
    <(dd if="$d/raw.copy" bs=1 skip="$off" count="$size" status=none) &&
    echo "    object $id: $size bytes at $off, same as the source (cmp)"
done < "$d/raw.table"
