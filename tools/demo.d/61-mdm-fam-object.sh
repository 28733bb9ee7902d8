#!/usr/bin/env bash
# Stream multiplexer, the file access road: a sample tree archived object by
# object into native streams (each stream's tags and sizes listed), restored
# elsewhere and compared.
set -euo pipefail
build="$1"
tool="$build/bin/mdmfam"
d="$DEMO_DIR/mdm-fam"
mkdir -p "$d/src" "$d/dst"
w() { echo "C:${1//\//\\}"; }
printf 'a file with two attributes\n' > "$d/src/file"
setfattr -n user.colour -v blue "$d/src/file"
setfattr -n user.note -v "kept with the object" "$d/src/file"
chmod 640 "$d/src/file"
chown 1234:5678 "$d/src/file"
touch -d '2001-02-03 04:05:06' "$d/src/file"
: > "$d/src/empty"
mkdir "$d/src/dir"
ln -s file "$d/src/link"
names="file empty dir link"
src=() dst=()
for n in $names; do src+=("$(w "$d/src/$n")"); dst+=("$(w "$d/dst/$n")"); done
"$tool" archive "${src[@]}" > "$d/streams"
python3 - "$d/streams" $names <<'PY'
import struct, sys
data, names, pos, obj = open(sys.argv[1], "rb").read(), sys.argv[2:], 0, -1
while pos < len(data):
    bid, value = struct.unpack_from(">II", data, pos)
    pos += 8
    if bid == 2:
        obj += 1
        tags = []
    elif bid == 3:
        tag, size = value, 0
    elif bid == 4:
        size += value
        pos += value
    elif bid == 6:
        tags.append("tag %d: %d bytes" % (tag, size))
    elif bid == 7:
        print("  %-6s %s" % (names[obj], ", ".join(tags)))
PY
"$tool" restore "${dst[@]}" < "$d/streams"
cmp "$d/src/file" "$d/dst/file" && echo "  file: same contents"
echo "  attributes: $(getfattr -d "$d/src/file" 2>/dev/null | grep -c '^user') source, $(getfattr -d "$d/dst/file" 2>/dev/null | grep -c '^user') restored"
for n in file empty dir; do
  echo "  $n: $(stat -c '%a %u:%g %Y' "$d/src/$n") -> $(stat -c '%a %u:%g %Y' "$d/dst/$n")"
done
echo "  link: $(readlink "$d/src/link") -> $(readlink "$d/dst/link")"
