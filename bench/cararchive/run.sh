#!/usr/bin/env bash
# Archive and restore through the agent against tar through socat, on
# loopback, sources in the page cache, sinks and targets on one file system,
# each restore into a fresh directory made before its timed run, three runs
# of each side in turn, medians, both sides timed alike by this shell (tar's
# from the start of the sending side to the end of the receiving one):
#   archive: the test agent service with zel_car (I/O size 1 MiB, request 13
#            per object, streams stored to files) against
#            tar --xattrs -cf - | socat into a socat sink file;
#   restore: request 23 replaying the stored streams against socat feeding
#            tar --xattrs -xf.
# Trees: eight 128 MiB files with named streams (target ratio 1.0 both
# ways), 4,000 files of 16 KiB (per-request cost, no target); and requests
# 46 plus 53 over a 10,000-entry directory against find -printf (no target;
# ours timed by the test service around the requests alone).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"

job="$src/modules/CAR/tests/archive_job.py"
# The system's interpreter: a version manager's shim in front of python3
# would add its own start-up to every timed run of the service.
py=$bench_py
car="$build/bin/zel_car"
bench_workdir cararchive

# sink 'COMMAND LINE': the receiving side of tar's runs, started before the
# timed run: the command (which listens on $port, a free port) in the
# background, its end told on the FIFO $work/end, which the timed side reads
# last; returns once the port listens.
sink() {
  port=$(free_port)
  rm -f "$work/end"
  mkfifo "$work/end"
  ( eval "$1"; echo end > "$work/end" ) &
  wait_port "$port"
}

tree_big() {
  mkdir -p "$1"
  for i in $(seq 1 8); do
    head -c "$(sized $((128 << 20)) $((64 << 10)))" /dev/urandom > "$1/f$i.bin"
    setfattr -n user.note -v "stream of $i" "$1/f$i.bin"
  done
}

tree_small() {
  mkdir -p "$1"
  python3 - "$1" "$(sized 4000 40)" <<'PY'
import os, sys
d = sys.argv[1]
block = os.urandom(16384)
for i in range(int(sys.argv[2])):
    with open(os.path.join(d, "f%04d" % i), "wb") as f:
        f.write(block)
PY
}

# compare NAME TREE: archive and restore, ours against tar.
compare() {
  local name="$1" tree="$2" bytes
  bytes=$(du -sb "$tree" | cut -f1)
  cat "$(find "$tree" -type f | head -1)" > /dev/null
  paired_by time_eval 3 \
    "rm -rf '$work/streams'; mkdir -p '$work/streams'" \
    "'$py' '$job' '$car' '$tree' '$work/none' '$work/streams' archive" \
    "rm -f '$work/sink.tar'; sink \"socat -u TCP-LISTEN:\\\$port,reuseaddr CREATE:'$work/sink.tar'\"" \
    "tar --xattrs -cf - -C '$tree' . | socat -u - TCP:127.0.0.1:\$port; read -r _ < '$work/end'"
  report "archive, $name" "tar|socat" "$bytes"
  paired_by time_eval 3 \
    "rm -rf '$work/new-ours'; mkdir -p '$work/new-ours'" \
    "'$py' '$job' '$car' '$tree' '$work/new-ours' '$work/streams' restore" \
    "rm -rf '$work/new-tar'; mkdir -p '$work/new-tar'; sink \"socat -u TCP-LISTEN:\\\$port,reuseaddr - | tar --xattrs -xf - -C '$work/new-tar'\"" \
    "socat -u OPEN:'$work/sink.tar' TCP:127.0.0.1:\$port; read -r _ < '$work/end'"
  cmp -s "$tree/$(ls "$tree" | head -1)" "$work/new-ours/$(ls "$tree" | head -1)" || { echo "restore differs"; exit 1; }
  cmp -s "$tree/$(ls "$tree" | head -1)" "$work/new-tar/$(ls "$tree" | head -1)" || { echo "tar's restore differs"; exit 1; }
  report "restore, $name" "socat|tar" "$bytes"
}

tree_big "$work/big"
compare "8 x $(sized 128 0.0625) MiB with streams" "$work/big"
rm -rf "$work/big"
tree_small "$work/small"
compare "$(sized 4,000 40) x 16 KiB (no target)" "$work/small"
rm -rf "$work/small"

# Listing: requests 46 and 53 over 10,000 entries against find -printf. Our
# side is the seconds the test service measured around the requests (a
# harness, $work/walk.py); find's is time_eval's, printed the same way.
entries=$(sized 10000 100)
mkdir -p "$work/many"
python3 -c "
import os
for i in range($entries): open(os.path.join('$work/many', 'e%05d' % i), 'w').close()"
cat > "$work/walk.py" <<'PY'
import os, sys, time, tempfile
sys.path.insert(0, sys.argv[3])
import agentpeer, archive_job
from agentpeer import Wire
car, top = sys.argv[1], sys.argv[2]
t = {}
def act(wire, peer):
    t0 = time.perf_counter()
    archive_job.walk(wire, archive_job.win(top))
    t["d"] = time.perf_counter() - t0
    wire.send(Wire.u16(4) + Wire.u16(0))
agentpeer.AgentPeer(car, agentpeer.Scenario(requests=act), cwd=tempfile.mkdtemp(dir=sys.argv[4])).run()
print("%.6f" % t["d"])
PY
paired_by printed_seconds 3 "" "'$py' '$work/walk.py' '$car' '$work/many' '$src/modules/CAR/tests' '$work'" \
  "" "time_eval \"find '$work/many' -printf '%y %s %T@ %u %g %m\\n'\""
report "46 + 53 over $entries entries (no target)" "find -printf"
