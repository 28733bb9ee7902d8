#!/usr/bin/env bash
# The file access layer states, creates and deletes objects through the
# Windows layer: a stat record, a link made from a record, a tree deleted
# with statistics, and the mount lookup of the demo directory.
set -euo pipefail
build="$1"
tool="$build/bin/zel_famobjtool"
d="$DEMO_DIR/fam-objects"
mkdir -p "$d/tree/sub"
printf 'hello' > "$d/tree/a.txt"
printf 'world!' > "$d/tree/sub/b.txt"
w="C:${d//\//\\}"
echo "FamStatObjMB $w\\tree\\a.txt (flags 0x1F7):"
"$tool" stat 0x1F7 "$w\\tree\\a.txt" | grep -E '^(rc|type|size|owner|group|fsType|linkCount)=' | sed 's/^/  /'
echo "FamCreateObjectMB link -> tree\\sub:"
"$tool" create 3 "$w\\tree\\link" 'sub' 0x80 | sed 's/^/  /'
echo "  readlink: $(readlink "$d/tree/link")"
echo "FamGetMountInfoMB $w:"
"$tool" mount "$w" | sed 's/^/  /'
echo "FamDeleteObjMB $w\\tree (recursive, with statistics):"
"$tool" delete "$w\\tree" 1 0 | sed 's/^/  /'
