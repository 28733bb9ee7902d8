#!/usr/bin/env bash
# The file access layer lists a directory through the Windows layer: names
# that are not UTF-8 come back in their marker form and open again.
set -euo pipefail
build="$1"
d="$DEMO_DIR/fam-list"
mkdir -p "$d"
printf 'x' > "$d/plain.txt"
printf 'x' > "$d/$(printf 'caf\xc3\xa9')"
printf 'x' > "$d/$(printf 'raw\xe9')"
printf 'x' > "$d/trailing "
w="C:${d//\//\\}"
echo "FamListDirMB $w (hex UTF-8 name, reopened):"
"$build/bin/zel_famtool" list "$w" | sort | while read -r hex state; do
  printf '  %-40s %s\n' "$hex" "$state"
done
