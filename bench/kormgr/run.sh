#!/usr/bin/env bash
# The network manager on loopback, against plain C loops on
# the same peers, Nagle's algorithm off on both sides, taking turns, medians
# of three runs each:
#  - 200,000 round trips of 64-byte messages (KorMgr_Write, KorMgr_Read)
#    against send/recv(MSG_WAITALL), with a C echo peer;
#  - 100,000 agent-shaped messages (U16 type, 40-byte string, U32, U64)
#    written with the value writers, each answered by a python3 struct peer
#    with a U16 read by KorMGr_GetCNextU16, against a C loop sending the
#    same bytes part by part as the writers do;
#  - the same messages in network-layer mode (policy 0, a flush per
#    message), reported without a target.
# Ratio = theirs / ours: above 1 means the manager is faster.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
tool="$build/bin/kormgrtool"
raw="$build/bin/kormgr_rawloop"

bench_workdir kormgr
"$build/bin/kormgr_echopeer" > "$work/echo.port" &
echo_pid=$!
python3 "$here/agentpeer.py" > "$work/agent.port" &
agent_pid=$!
# Each peer prints its port once it listens (20 s at most).
port_of() {
  for _ in $(seq 200); do [ -s "$1" ] && break; sleep 0.1; done
  head -n1 "$1"
}
echo_port=$(port_of "$work/echo.port")
agent_port=$(port_of "$work/agent.port")
[ -n "$echo_port" ] && [ -n "$agent_port" ] || { echo "a peer did not start"; exit 1; }

n=$(sized 200000 2000)
paired 3 "'$tool' connect 127.0.0.1 $echo_port echo $n 64" "'$raw' echo $echo_port $n 64"
report_rate "round trips, 64 bytes (plain)" "C loop" "$n" "msg/s"

n=$(sized 100000 1000)
paired 3 "'$tool' connect 127.0.0.1 $agent_port agent $n" "'$raw' agent $agent_port $n"
report_rate "typed values, agent messages (plain)" "C loop" "$n" "msg/s"

# Network-layer mode (policy 0, the agent's 32 KiB write buffer, a flush per
# message): reported against the same C loop, no target.
paired 3 "'$tool' --policy 0 --wbuf 32768 connect 127.0.0.1 $agent_port agent $n" "'$raw' agent $agent_port $n"
report_rate "typed values, agent messages (policy 0)" "C loop" "$n" "msg/s"
bench_stop "$echo_pid" "$agent_pid"
