#!/usr/bin/env bash
# Operating-system tools: log appends as the agent writes its log (200,000
# lines of 100 bytes through a stream of SpecOsOpen(0x16), a flush after
# each) against the same loop over fopen(path, "ab") in the same driver,
# taking turns, medians of three runs each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

tool="$build/bin/specostool"
bench_workdir specos

lines=$(sized 200000 2000)
paired_by time_eval 3 "rm -f '$work/ours.log'" "'$tool' loglines '$work/ours.log' $lines 100" \
  "rm -f '$work/theirs.log'" "'$tool' fopenlines '$work/theirs.log' $lines 100"
[ "$(stat -c %s "$work/ours.log")" -eq $((lines * 100)) ] || { echo "log size differs"; exit 1; }
report "log appends, $lines lines, flush each" 'fopen "ab"' $((lines * 100))

# Pipe: 1 GiB from a python3 writer through a pipe of SpecOsCreateNamedPipe,
# read with ReadFile in 64 KiB pieces, against the same writer into a plain
# Unix socket read with read(2); one python3 harness times both sides from
# the connect to the reader's exit, taking turns, three runs each (a line
# of the two seconds per pair), medians.
size=$(sized $((1 << 30)) $((4 << 20)))
python3 - "$tool" "$work" "$size" > "$work/pipe.txt" <<'PY'
import os, socket, subprocess, sys, time
tool, work, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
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

for _ in range(3):
    ours = run(["pipedrain", "bench"], os.path.join(work, "pipes", "bench"))
    sock = os.path.join(work, "plain.sock")
    print("%.6f %.6f" % (ours, run(["sockdrain", sock], sock)))
PY
ours_runs=() theirs_runs=()
while read -r o t; do ours_runs+=("$o") theirs_runs+=("$t"); done < "$work/pipe.txt"
report "pipe, $((size >> 20)) MiB in 64 KiB reads" "unix socket + read(2)" "$size"
