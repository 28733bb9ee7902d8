#!/usr/bin/env bash
# Archive and restore through the agent against tar through socat, on
# loopback, sources in the page cache, sinks and targets on one file system,
# each restore into a fresh directory made before its timed run, best of
# three, both sides timed alike by this shell:
#   archive: the test agent service with zel_car (I/O size 1 MiB, request 13
#            per object, streams stored to files) against
#            tar --xattrs -cf - | socat into a socat sink file;
#   restore: request 23 replaying the stored streams against socat feeding
#            tar --xattrs -xf.
# Trees: eight 128 MiB files with named streams (target ratio 1.0 both
# ways), 4,000 files of 16 KiB (per-request cost, no target); and requests
# 46 plus 53 over a 10,000-entry directory against find -printf (no target).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"

job="$src/modules/CAR/tests/archive_job.py"
# The system's interpreter: a version manager's shim in front of python3
# would add its own start-up to every timed run of the service.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
car="$build/bin/zel_car"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-cararchive.XXXXXX")"
sink_pid=""
trap '[ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listening() {
  for _ in $(seq 1 200); do
    ss -ltn "sport = :$1" | grep -q LISTEN && return 0
    sleep 0.01
  done
  return 1
}

tree_big() {
  mkdir -p "$1"
  for i in $(seq 1 8); do
    head -c $((128 << 20)) /dev/urandom > "$1/f$i.bin"
    setfattr -n user.note -v "stream of $i" "$1/f$i.bin"
  done
}

tree_small() {
  mkdir -p "$1"
  python3 - "$1" <<'PY'
import os, sys
d = sys.argv[1]
block = os.urandom(16384)
for i in range(4000):
    with open(os.path.join(d, "f%04d" % i), "wb") as f:
        f.write(block)
PY
}

# compare NAME TREE: archive and restore, ours against tar.
compare() {
  local name="$1" tree="$2" bytes
  bytes=$(du -sb "$tree" | cut -f1)
  cat "$(find "$tree" -type f | head -1)" > /dev/null
  local a_ours="" a_tar="" r_ours="" r_tar="" t
  for i in 1 2 3; do
    rm -rf "$work/streams" "$work/sink.tar"; mkdir -p "$work/streams"
    t=$(time_eval "'$py' '$job' '$car' '$tree' '$work/none' '$work/streams' archive")
    a_ours=$(awk -v a="$t" -v b="$a_ours" 'BEGIN { print (b == "" || a < b) ? a : b }')
    port=$(free_port)
    socat -u TCP-LISTEN:"$port",reuseaddr CREATE:"$work/sink.tar" & sink_pid=$!
    listening "$port"
    t=$(time_eval "tar --xattrs -cf - -C '$tree' . | socat -u - TCP:127.0.0.1:$port; wait $sink_pid")
    sink_pid=""
    a_tar=$(awk -v a="$t" -v b="$a_tar" 'BEGIN { print (b == "" || a < b) ? a : b }')

    rm -rf "$work/new-ours" "$work/new-tar"; mkdir -p "$work/new-ours" "$work/new-tar"
    t=$(time_eval "'$py' '$job' '$car' '$tree' '$work/new-ours' '$work/streams' restore")
    r_ours=$(awk -v a="$t" -v b="$r_ours" 'BEGIN { print (b == "" || a < b) ? a : b }')
    port=$(free_port)
    (socat -u TCP-LISTEN:"$port",reuseaddr - | tar --xattrs -xf - -C "$work/new-tar") & sink_pid=$!
    listening "$port"
    t=$(time_eval "socat -u OPEN:'$work/sink.tar' TCP:127.0.0.1:$port; wait $sink_pid")
    sink_pid=""
    r_tar=$(awk -v a="$t" -v b="$r_tar" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  cmp -s "$tree/$(ls "$tree" | head -1)" "$work/new-ours/$(ls "$tree" | head -1)" || { echo "restore differs"; exit 1; }
  report "archive, $name" "$a_ours" "$a_tar" "tar|socat" "$bytes"
  report "restore, $name" "$r_ours" "$r_tar" "socat|tar" "$bytes"
}

tree_big "$work/big"
compare "8 x 128 MiB with streams" "$work/big"
rm -rf "$work/big"
tree_small "$work/small"
compare "4,000 x 16 KiB (no target)" "$work/small"
rm -rf "$work/small"

# Listing: requests 46 and 53 over 10,000 entries against find -printf.
mkdir -p "$work/many"
python3 -c "
import os
for i in range(10000): open(os.path.join('$work/many', 'e%05d' % i), 'w').close()"
ours=$("$py" - "$car" "$work/many" "$src/modules/CAR/tests" <<'PY'
import os, sys, time, tempfile
sys.path.insert(0, sys.argv[3])
import agentpeer, archive_job
from agentpeer import Wire
car, top = sys.argv[1], sys.argv[2]
best = None
for _ in range(3):
    t = {}
    def act(wire, peer):
        t0 = time.perf_counter()
        archive_job.walk(wire, archive_job.win(top))
        t["d"] = time.perf_counter() - t0
        wire.send(Wire.u16(4) + Wire.u16(0))
    agentpeer.AgentPeer(car, agentpeer.Scenario(requests=act), cwd=tempfile.mkdtemp()).run()
    best = t["d"] if best is None else min(best, t["d"])
print("%.6f" % best)
PY
)
theirs=$(best find "$work/many" -printf '%y %s %T@ %u %g %m\n')
report "46 + 53 over 10,000 entries (no target)" "$ours" "$theirs" "find -printf"
