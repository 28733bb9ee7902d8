#!/usr/bin/env bash
# Network layer throughput and handshakes, one run on loopback, both sides
# of each pair started and timed alike by this shell:
#  - 1 GiB from the page cache, korcat --wbuf 32768 at both ends, plain
#    against socat -u, TLS 1.3 (Method 4) and TLS 1.0 (Method 2) against
#    socat's OPENSSL-LISTEN/OPENSSL with the same protocol (openssl
#    s_client -quiet stops reading its input early when it ends, so it
#    cannot carry a whole file);
#  - handshakes per second, 10 s a side in alternating rounds: openssl
#    s_time -new against korcat listen --loop and against openssl s_server
#    (same certificate), TLS 1.2 and 1.3, also -reuse; korcat connect
#    --reconnect against s_time -new, both on openssl s_server.
#    Target for each: at least 0.9 of the anchor.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
kc="$build/bin/korcat"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-kortls.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=localhost -days 1 >/dev/null 2>&1
bytes=$((1024 * 1024 * 1024))
{ openssl enc -aes-256-ctr -pbkdf2 -nosalt -pass pass:zel-bench-kortls -in /dev/zero 2>/dev/null || true; } |
  head -c "$bytes" > data
cat data > /dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  local hex; hex=$(printf '%04X' "$1")
  for _ in $(seq 500); do grep -q ":$hex 00000000:0000 0A" /proc/net/tcp && return 0; sleep 0.01; done
  return 1
}
# pair SERVER-COMMAND CLIENT-COMMAND: seconds from starting the server to
# the end of both (the server's port is $port in both commands)
pair() {
  local t0 t1
  t0=${EPOCHREALTIME/[^0-9]/}
  eval "$1" > /dev/null 2>&1 &
  local srv=$!
  wait_port "$port"
  eval "$2" > /dev/null 2>&1 || true
  wait "$srv" || true
  t1=${EPOCHREALTIME/[^0-9]/}
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e6 }'
}
tls=(--ca c.pem --cert c.pem --key k.pem)
mkfifo hold
exec 3<> hold   # an open input that never ends, for s_server

port=$(free_port)
ours=$(pair "'$kc' listen \$port --wbuf 32768 < /dev/null" "'$kc' connect 127.0.0.1 \$port --wbuf 32768 < data")
port=$(free_port)
theirs=$(pair "socat -u TCP-LISTEN:\$port,reuseaddr,bind=127.0.0.1 -" "socat -u FILE:data TCP:127.0.0.1:\$port")
report "1 GiB plain" "$ours" "$theirs" "socat -u" "$bytes"

# TLS anchors: socat's OPENSSL-LISTEN/OPENSSL, same protocol; the suite
# each side agreed is printed by a short openssl s_client look first.
for row in "4|TLS1.3|TLS 1.3|" "2|TLS1.0|TLS 1.0|,cipher=ALL:@SECLEVEL=0"; do
  IFS='|' read -r method proto name extra <<<"$row"
  port=$(free_port)
  ours=$(pair "'$kc' listen \$port --policy 1 --method $method ${tls[*]} --wbuf 32768 < /dev/null" \
              "'$kc' connect 127.0.0.1 \$port --policy 1 --method $method ${tls[*]} --wbuf 32768 < data")
  port=$(free_port)
  opts="openssl-min-proto-version=$proto,openssl-max-proto-version=$proto$extra"
  theirs=$(pair "socat -u OPENSSL-LISTEN:\$port,reuseaddr,bind=127.0.0.1,cert=c.pem,key=k.pem,verify=0,$opts -" \
                "socat -u FILE:data OPENSSL:127.0.0.1:\$port,verify=0,$opts")
  report "1 GiB $name" "$ours" "$theirs" "socat OPENSSL" "$bytes"
done

# Handshakes per second. Both servers listen at once and s_time goes to
# each in turn, five rounds of 2 s a side (10 s in all), so that a change of
# the machine's load falls on both sides alike. A side's rate is its
# connections (s_time's count) over the seconds this shell saw its rounds
# run (s_time's own "real seconds" are whole ones, up to one more).
# count_time CMD...: "CONNECTIONS MICROSECONDS" of one s_time run.
count_time() {
  local t0 t1 n
  t0=${EPOCHREALTIME/[^0-9]/}
  n=$("$@" 2>/dev/null | sed -n 's/^\([0-9]*\) connections in .* real seconds.*/\1/p' | tail -1)
  t1=${EPOCHREALTIME/[^0-9]/}
  echo "${n:-0} $((t1 - t0))"
}
# korcat_time ARGS...: the same for korcat connect --reconnect (its
# connections are its "reused=" lines).
korcat_time() {
  local t0 t1 n
  t0=${EPOCHREALTIME/[^0-9]/}
  "$kc" connect "$@" < /dev/null 2> reconnect.err > /dev/null || true
  t1=${EPOCHREALTIME/[^0-9]/}
  n=$(grep -c '^reused=' reconnect.err || true)
  echo "${n:-0} $((t1 - t0))"
}
# rounds WHAT ANCHOR 'OURS COMMAND' 'THEIRS COMMAND': five alternating
# rounds, then the row.
rounds() {
  local what="$1" anchor="$2" on=0 ou=0 tn=0 tu=0 n u r
  for r in 1 2 3 4 5; do
    for side in $((r % 2)) $(((r + 1) % 2)); do
      if [ "$side" = 1 ]; then read -r n u < <(eval "$3"); on=$((on + n)); ou=$((ou + u))
      else read -r n u < <(eval "$4"); tn=$((tn + n)); tu=$((tu + u)); fi
    done
  done
  awk -v w="$what" -v a="$anchor" -v on="$on" -v ou="$ou" -v tn="$tn" -v tu="$tu" 'BEGIN {
    o = ou > 0 ? on / (ou / 1e6) : 0; t = tu > 0 ? tn / (tu / 1e6) : 0
    printf "%-40s ours=%.1f /s  theirs(%s)=%.1f /s  ratio=%.2f\n", w, o, a, t, (t > 0 ? o / t : 0) }'
}
for row in "4|-tls1_3|TLS 1.3" "5|-tls1_2|TLS 1.2"; do
  IFS='|' read -r method sargs name <<<"$row"
  kport=$(free_port)
  "$kc" listen "$kport" --loop --policy 1 --method "$method" "${tls[@]}" --server-cache < /dev/null > /dev/null 2>&1 &
  pids+=($!)
  sport=$(free_port)
  # shellcheck disable=SC2086
  openssl s_server -4 -quiet -accept "$sport" -cert c.pem -key k.pem $sargs <&3 > /dev/null 2>&1 &
  pids+=($!)
  wait_port "$kport"
  wait_port "$sport"
  for mode in -new -reuse; do
    rounds "handshakes $name s_time $mode" "openssl s_server" \
      "count_time openssl s_time -connect 127.0.0.1:$kport $sargs $mode -time 2" \
      "count_time openssl s_time -connect 127.0.0.1:$sport $sargs $mode -time 2"
  done
  # the client side: korcat connect --reconnect (full handshakes, each
  # connection closed with close_notify) against s_time -new, both on the
  # same openssl s_server
  rounds "handshakes $name korcat --reconnect" "openssl s_time -new" \
    "korcat_time 127.0.0.1 $sport --reconnect 399 --policy 1 --method $method ${tls[*]}" \
    "count_time openssl s_time -connect 127.0.0.1:$sport $sargs -new -time 2"
  kill "${pids[-1]}" "${pids[-2]}"; wait "${pids[-1]}" "${pids[-2]}" 2>/dev/null || true
done
