#!/usr/bin/env bash
# The agent's value stream on loopback: 1 GiB as strings of 65,535 bytes
# (one flush each) through the agent's own socket set-up into a socat sink,
# against socat sending the same amount into the same sink, three runs of
# each in turn, medians. Reported without targets (medians of three runs):
# U16 values per second, and the time from start to server mode against
# the test agent service for tcpNegoType 0 and 2.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"

bench_workdir carstream
size=$(sized $((1 << 30)) $((1 << 20)))
shorts=$(sized 1000000 10000)

# start_sink: a sink on a free port ($port) that takes one connection and
# discards it, started before a timed run; its end is told on the FIFO
# $work/end, which the timed side reads last. Returns once the port listens.
start_sink() {
  port=$(free_port)
  rm -f "$work/end"
  mkfifo "$work/end"
  ( socat -u TCP-LISTEN:"$port",reuseaddr OPEN:/dev/null; echo end > "$work/end" ) &
  wait_port "$port"
}

paired_by time_eval 3 start_sink "'$build/bin/carstream_drv' strings 127.0.0.1 \$port $size; read -r _ < '$work/end'" \
  start_sink "head -c $size /dev/zero | socat -u - TCP:127.0.0.1:\$port; read -r _ < '$work/end'"
report "$((size >> 20)) MiB as 64 KiB strings, flush each" "socat" "$size"

# shorts: the seconds the driver reports for the U16 values.
shorts() {
  start_sink
  "$build/bin/carstream_drv" shorts 127.0.0.1 "$port" "$shorts" | sed 's/.*seconds=//'
  read -r _ < "$work/end"
}
repeated 3 shorts printed_seconds
report_alone "U16 values, flush each (no target)" "values/s" "$shorts"

# Start to server mode, through the test agent service.
certs="$work/pki"
mkdir -p "$certs"
python3 - "$build/bin/zel_car" "$src/modules/CAR/tests" "$certs" > "$work/start.txt" <<'PY'
import os, sys, time, shutil, subprocess
exe, tests, root = sys.argv[1:4]
sys.path.insert(0, tests)
import agentpeer, car_scenarios
car_scenarios.make_pki(root)
env = dict(os.environ, ZEL_CAR_KEY_PASSPHRASE_FILE=os.path.join(root, "phrase"))
for nego in (0, 2):
    runs = []
    for _ in range(3):
        cwd = os.path.join(root, "run%d" % nego)
        shutil.rmtree(cwd, ignore_errors=True)
        os.makedirs(os.path.join(cwd, "Certificates"))
        for a, b in (("productca.pem", "caroot.pem"), ("agent.pem", "serverchain.pem"), ("agent.key", "serverssl.key")):
            shutil.copy(os.path.join(root, a), os.path.join(cwd, "Certificates", b))
        marks = {}
        def at_server_mode(wire, peer):
            marks["t"] = time.perf_counter()
            wire.send(agentpeer.Wire.u16(4) + agentpeer.Wire.u16(0))
        sc = agentpeer.Scenario(nego=nego, requests=at_server_mode,
                                tls_server=(os.path.join(root, "service.pem"), os.path.join(root, "service.key")))
        peer = agentpeer.AgentPeer(exe, sc, cwd=cwd, env=env)
        t0 = time.perf_counter()
        peer.run()
        if "t" not in marks:
            sys.exit("tcpNegoType %d: no server mode (status %s)" % (nego, peer.status))
        runs.append(marks["t"] - t0)
    print(nego, *("%.6f" % t for t in runs))
PY
while read -r nego times; do
  read -ra ours_runs <<< "$times"
  report_alone "start to server mode, tcpNegoType $nego (no target)"
done < "$work/start.txt"
