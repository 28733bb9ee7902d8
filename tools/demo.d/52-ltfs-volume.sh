#!/usr/bin/env bash
# LTFS volume on the emulated tape: format, a directory and two files added,
# an index written; then, in a new process, load and restore, compared with
# cmp; the tape's blocks listed per partition.
set -euo pipefail
build="$1"
bin="$build/bin"
tape="$DEMO_DIR/tape"
mkdir -p "$tape" "$DEMO_DIR/src" "$DEMO_DIR/out"
head -c 1300000 /dev/urandom > "$DEMO_DIR/src/photo.raw"
echo "a small note" > "$DEMO_DIR/src/note.txt"
"$bin/ltfsvol" "$tape" format mkdir /docs add "$DEMO_DIR/src/photo.raw" /docs \
  add "$DEMO_DIR/src/note.txt" /docs write-index 2>/dev/null
"$bin/ltfsvol" "$tape" load ls /docs restore /docs/photo.raw "$DEMO_DIR/out" \
  restore /docs/note.txt "$DEMO_DIR/out" 2>/dev/null | sed 's/^/  /'
for f in photo.raw note.txt; do
  cmp "$DEMO_DIR/src/$f" "$DEMO_DIR/out/$f" && echo "$f restored: identical"
done
for p in part0 part1; do
  echo "$p: $(cd "$tape/$p" && ls -v | while read -r b; do printf '%s(%s) ' "$b" "$(stat -c %s "$b")"; done)"
done
