#!/usr/bin/env bash
# Settings read once per process, in child processes: the forced-mount-point
# message appears once however many contexts parse it, and the privilege
# path without capabilities reports and goes on.
set -euo pipefail
tool="$ZEL_BIN/zel_famtool"
fail() { echo "env oracle: $*"; exit 1; }
out=$(FAM_REPLACE_MOUNT_POINT='D:\|7|VOLUME1' "$tool" init 3 0 2>&1)
n=$(echo "$out" | grep -c 'File system mounted on "D:\\" forced to type 7, mounted volume=VOLUME1' || true)
[ "$n" = 1 ] || fail "forced mount point message $n times: $out"
[ "$(echo "$out" | grep -c '^init 0$')" = 3 ] || fail "contexts: $out"
# Root runs the tool with every capability dropped (setpriv, from
# util-linux); any other user has none to drop.
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || fail "setpriv (util-linux) is missing"
  nocaps=(setpriv --inh-caps=-all --bounding-set=-all)
else
  nocaps=()
fi
out=$("${nocaps[@]}" "$tool" init 1 1 2>&1) || fail "run without capabilities: $out"
grep -q "Unable to adjust current process' privileges (continuing)" <<<"$out" ||
  fail "privileges: $out"
grep -q '^init 0$' <<<"$out" || fail "creation must go on: $out"
# A directory read that fails midway (fault armed through the environment)
# is reported, never taken for a complete listing.
d=$(mktemp -d /tmp/zelfam-env.XXXXXX)
trap 'rm -rf "$d"' EXIT
touch "$d/a" "$d/b" "$d/c"
w="C:${d//\//\\}"
if out=$(ZEL_WIN_FAULTS='FindNextFileW=1117@2' "$tool" list "$w" 2>&1); then
  fail "a failed directory read was reported complete: $out"
fi
grep -q 'list: 2147483647' <<<"$out" || fail "listing error: $out"
[ "$("$tool" list "$w" | wc -l)" = 3 ] || fail "listing without the fault"
echo "env oracle: ok"
