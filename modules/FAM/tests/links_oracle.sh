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
# Across file systems: /dev/shm is a tmpfs when /tmp is not; otherwise root
# mounts a tmpfs of its own.
other=/dev/shm
if [ "$(stat -c %d "$other")" = "$(stat -c %d "$d")" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "links oracle: skipped: no second file system, and mounting one needs root"
    exit 77
  fi
  other="$d/other"
  mkdir "$other"
  mount -t tmpfs -o size=1m zelfam-links "$other" || fail "cannot mount a tmpfs on $other"
  trap 'umount -l "$other"; rm -rf "$d"' EXIT
fi
wo="C:${other//\//\\}"
out=$("$tool" link "$wo\\zelfam-x$$" "$w\\c" 2>&1)
grep -q 'Hard link creation error (OS error=17, FAM error=2147483647) ' <<<"$out" ||
  fail "cross-device link message: $out"
tail -1 <<<"$out" | grep -qx 2147483647 || fail "cross-device link code: $out"
echo "links oracle: ok"
