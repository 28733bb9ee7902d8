#!/usr/bin/env bash
# The network manager in plain mode on loopback, against plain C loops on
# the same peers, Nagle's algorithm off on both sides, taking turns, best
# of three each:
#  - 200,000 round trips of 64-byte messages (KorMgr_Write, KorMgr_Read)
#    against send/recv(MSG_WAITALL), with a C echo peer;
#  - 100,000 agent-shaped messages (U16 type, 40-byte string, U32, U64)
#    written with the value writers, each answered by a python3 struct peer
#    with a U16 read by KorMGr_GetCNextU16, against a C loop sending the
#    same bytes part by part as the writers do.
# Ratio = theirs / ours: above 1 means the manager is faster.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
tool="$build/bin/kormgrtool"
raw="$build/bin/kormgr_rawloop"

coproc ECHO { "$build/bin/kormgr_echopeer"; }
read -r echo_port <&"${ECHO[0]}"
coproc AGENT { python3 "$here/agentpeer.py"; }
read -r agent_port <&"${AGENT[0]}"
trap 'kill "$ECHO_PID" "$AGENT_PID" 2>/dev/null || true' EXIT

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
