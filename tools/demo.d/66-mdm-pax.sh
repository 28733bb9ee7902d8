#!/usr/bin/env bash
# Stream multiplexer, PAX archives: a tree made on the fly archived as an
# object list and written as a PAX archive; GNU tar, bsdtar and python3 list
# it side by side; GNU tar extracts it and diff compares; then the same
# stream over two media, the second opening with GlobalHead.2 and its
# OFFSET_NEXT_OBJ.
set -euo pipefail
build="$1"
list="$build/bin/mdmlist"
pax="$build/bin/mdmpax"
d="$DEMO_DIR/mdm-pax"
rm -rf "$d"
mkdir -p "$d/src/tree/sub" "$d/out"
printf 'a small file\n' > "$d/src/tree/note.txt"
head -c 300000 /dev/urandom > "$d/src/tree/sub/data.bin"
ln -s note.txt "$d/src/tree/link"
setfattr -n user.colour -v blue "$d/src/tree/note.txt"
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
