#!/usr/bin/env bash
# Rename and hard-link effects seen through stat -c '%i %h'.
set -euo pipefail
tool="$ZEL_BIN/zel_famtool"
d=$(mktemp -d /tmp/zelfam-links.XXXXXX)
trap 'rm -rf "$d"' EXIT
w="C:${d//\//\\}"
echo a > "$d/a"; echo b > "$d/b"
ino=$(stat -c '%i' "$d/a")
fail() { echo "links oracle: $*"; exit 1; }
[ "$("$tool" rename "$w\\a" "$w\\b")" = 14 ] || fail "rename onto an existing name must give 14"
[ "$(cat "$d/b")" = b ] || fail "the existing target was replaced"
[ "$("$tool" rename "$w\\a" "$w\\c")" = 0 ] || fail "rename failed"
[ "$(stat -c '%i %h' "$d/c")" = "$ino 1" ] || fail "rename changed the inode"
[ ! -e "$d/a" ] || fail "old name still there"
[ "$("$tool" link "$w\\h" "$w\\c")" = 0 ] || fail "link failed"
[ "$(stat -c '%i %h' "$d/h")" = "$ino 2" ] || fail "hard link: $(stat -c '%i %h' "$d/h")"
[ "$(stat -c '%i %h' "$d/c")" = "$ino 2" ] || fail "link count of the source"
# Across file systems: /dev/shm is a tmpfs when /tmp is not.
if [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$d")" ]; then
  out=$("$tool" link "C:\\dev\\shm\\zelfam-x$$" "$w\\c" 2>&1)
  echo "$out" | grep -q 'Hard link creation error (OS error=17, FAM error=2147483647) ' ||
    fail "cross-device link message: $out"
  echo "$out" | tail -1 | grep -qx 2147483647 || fail "cross-device link code: $out"
fi
echo "links oracle: ok"
