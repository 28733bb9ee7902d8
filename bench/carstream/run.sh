#!/usr/bin/env bash
# The agent's value stream on loopback: 1 GiB as strings of 65,535 bytes
# (one flush each) through the agent's own socket set-up into a socat sink,
# against socat sending the same amount into the same sink. Reported
# without targets: U16 values per second, and the time from start to server
# mode against the test agent service for tcpNegoType 0 and 2.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-carstream.XXXXXX")"
sink_pid=""
trap '[ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"' EXIT
size=$((1 << 30))

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A sink that takes one connection and discards it.
start_sink() {
  local port="$1"
  socat -u TCP-LISTEN:"$port",reuseaddr OPEN:/dev/null &
  sink_pid=$!
  for _ in $(seq 1 100); do
    ss -ltn "sport = :$port" | grep -q LISTEN && return 0
    sleep 0.02
  done
  return 1
}

wait_sink() { wait "$sink_pid" 2>/dev/null || true; sink_pid=""; }

port=$(free_port); start_sink "$port"
ours=$(time_eval "'$build/bin/carstream_drv' strings 127.0.0.1 $port $size")
wait_sink
port=$(free_port); start_sink "$port"
theirs=$(time_eval "head -c $size /dev/zero | socat -u - TCP:127.0.0.1:$port")
wait_sink
report "1 GiB as 64 KiB strings, flush each" "$ours" "$theirs" "socat" "$size"

port=$(free_port); start_sink "$port"
"$build/bin/carstream_drv" shorts 127.0.0.1 "$port" 1000000 | awk '{
  split($1, a, "="); split($2, b, "="); printf "%-40s %.0f values/s (no target)\n", "U16 values, flush each", a[2] / b[2] }'
wait_sink

# Start to server mode, through the test agent service.
certs="$work/pki"
mkdir -p "$certs"
python3 - "$build/bin/zel_car" "$src/modules/CAR/tests" "$certs" <<'PY'
import os, sys, time, shutil, subprocess
exe, tests, root = sys.argv[1:4]
sys.path.insert(0, tests)
import agentpeer, car_scenarios
car_scenarios.make_pki(root)
env = dict(os.environ, ZEL_CAR_KEY_PASSPHRASE_FILE=os.path.join(root, "phrase"))
for nego in (0, 2):
    best = None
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
        t = marks["t"] - t0
        best = t if best is None else min(best, t)
    print("%-40s %.3f s (no target)" % ("start to server mode, tcpNegoType %d" % nego, best))
PY
