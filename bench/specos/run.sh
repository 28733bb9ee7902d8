#!/usr/bin/env bash
# Operating-system tools: log appends as the agent writes its log (200,000
# lines of 100 bytes through a stream of SpecOsOpen(0x16), a flush after
# each) against the same loop over fopen(path, "ab") in the same driver,
# taking turns, best of three each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

tool="$build/bin/specostool"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-specos.XXXXXX")"
trap 'rm -rf "$work"' EXIT

lines=200000
ours="" theirs=""
for _ in 1 2 3; do
  rm -f "$work/ours.log" "$work/theirs.log"
  t=$(time_cmd "$tool" loglines "$work/ours.log" "$lines" 100)
  ours=$(awk -v a="$t" -v b="$ours" 'BEGIN { print (b == "" || a < b) ? a : b }')
  t=$(time_cmd "$tool" fopenlines "$work/theirs.log" "$lines" 100)
  theirs=$(awk -v a="$t" -v b="$theirs" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
[ "$(stat -c %s "$work/ours.log")" -eq $((lines * 100)) ] || { echo "log size differs"; exit 1; }
report "log appends, 200k lines, flush each" "$ours" "$theirs" 'fopen "ab"' $((lines * 100))

# Pipe: 1 GiB from a python3 writer through a pipe of SpecOsCreateNamedPipe,
# read with ReadFile in 64 KiB pieces, against the same writer into a plain
# Unix socket read with read(2); one python3 harness times both sides from
# the connect to the reader's exit, taking turns, best of three.
python3 - "$tool" "$work" <<'PY'
import os, socket, subprocess, sys, time
tool, work = sys.argv[1], sys.argv[2]
size = 1 << 30
chunk = b"z" * (1 << 20)
env = dict(os.environ, ZEL_PLATFORM_PIPE_DIR=os.path.join(work, "pipes"))

def run(args, path):
    reader = subprocess.Popen([tool, *args], stdout=subprocess.PIPE, text=True, env=env)
    assert reader.stdout.readline().strip() == "listening"
    t0 = time.perf_counter()
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(path)
    left = size
    while left:
        c.sendall(chunk)
        left -= len(chunk)
    c.close()
    out = reader.stdout.read()
    reader.wait()
    t = time.perf_counter() - t0
    assert out.strip() == f"bytes={size}", out
    return t

ours = theirs = None
for _ in range(3):
    t = run(["pipedrain", "bench"], os.path.join(work, "pipes", "bench"))
    ours = t if ours is None else min(ours, t)
    sock = os.path.join(work, "plain.sock")
    t = run(["sockdrain", sock], sock)
    theirs = t if theirs is None else min(theirs, t)
print("%-40s ours=%.1f MB/s  theirs(%s)=%.1f MB/s  ratio=%.2f" % (
    "pipe, 1 GiB in 64 KiB reads", size / ours / 1e6, "unix socket + read(2)", size / theirs / 1e6, theirs / ours))
PY
