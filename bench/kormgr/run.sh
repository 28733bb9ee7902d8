#!/usr/bin/env bash
# The network manager on loopback, against plain C loops on
# the same peers, Nagle's algorithm off on both sides, taking turns, best
# of three each:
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

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-kormgr.XXXXXX")"
"$build/bin/kormgr_echopeer" > "$work/echo.port" &
echo_pid=$!
python3 "$here/agentpeer.py" > "$work/agent.port" &
agent_pid=$!
trap 'kill "$echo_pid" "$agent_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# Each peer prints its port once it listens.
port_of() { while [ ! -s "$1" ]; do sleep 0.1; done; head -n1 "$1"; }
echo_port=$(port_of "$work/echo.port")
agent_port=$(port_of "$work/agent.port")

lower() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
rate() { awk -v n="$1" -v o="$2" -v t="$3" -v w="$4" 'BEGIN {
  printf "%-44s ours=%.0f msg/s  theirs(C loop)=%.0f msg/s  ratio=%.2f\n", w, n/o, n/t, t/o }'; }

n=200000
ours="" theirs=""
for _ in 1 2 3; do
  ours=$(lower "$(time_eval "'$tool' connect 127.0.0.1 $echo_port echo $n 64")" "$ours")
  theirs=$(lower "$(time_eval "'$raw' echo $echo_port $n 64")" "$theirs")
done
rate $n "$ours" "$theirs" "round trips, 64 bytes (plain)"

n=100000
ours="" theirs=""
for _ in 1 2 3; do
  ours=$(lower "$(time_eval "'$tool' connect 127.0.0.1 $agent_port agent $n")" "$ours")
  theirs=$(lower "$(time_eval "'$raw' agent $agent_port $n")" "$theirs")
done
rate $n "$ours" "$theirs" "typed values, agent messages (plain)"

# Network-layer mode (policy 0, the agent's 32 KiB write buffer, a flush per
# message): reported against the same C loop, no target.
ours=""
for _ in 1 2 3; do
  ours=$(lower "$(time_eval "'$tool' --policy 0 --wbuf 32768 connect 127.0.0.1 $agent_port agent $n 2>/dev/null")" "$ours")
done
rate $n "$ours" "$theirs" "typed values, agent messages (policy 0)"
