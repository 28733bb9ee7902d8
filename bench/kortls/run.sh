#!/usr/bin/env bash
# Network layer throughput and handshakes, one run on loopback, both sides
# of each pair started and timed alike by this shell:
#  - 1 GiB from the page cache, korcat --wbuf 32768 at both ends, plain
#    against socat -u, TLS 1.3 (Method 4) and TLS 1.0 (Method 2) against
#    socat's OPENSSL-LISTEN/OPENSSL with the same protocol (openssl
#    s_client -quiet stops reading its input early when it ends, so it
#    cannot carry a whole file);
#  - handshakes per second: openssl s_time -new -time 10 against korcat
#    listen --loop and against openssl s_server (same certificate), TLS 1.2
#    and 1.3, also -reuse; the rate is s_time's connections over this
#    shell's clock around it (s_time's "real seconds" are whole seconds, up
#    to one more than the time it ran);
#  - korcat connect --reconnect against s_time -new, both on openssl
#    s_server. Target for each: at least 0.9 of the anchor.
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

# handshakes per second: s_time's count of connections over the seconds
# this shell saw it run (its own "real seconds" are rounded up to whole ones)
rate() {
  local t0 t1 n
  t0=${EPOCHREALTIME/[^0-9]/}
  n=$(openssl s_time -connect "127.0.0.1:$port" "$@" -time 10 2>/dev/null |
      sed -n 's/^\([0-9]*\) connections in .* real seconds.*/\1/p' | tail -1)
  t1=${EPOCHREALTIME/[^0-9]/}
  awk -v n="${n:-0}" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", n / ((b - a) / 1e6) }'
}
for row in "4|-tls1_3|TLS 1.3" "5|-tls1_2|TLS 1.2"; do
  IFS='|' read -r method sargs name <<<"$row"
  for mode in -new -reuse; do
    port=$(free_port)
    "$kc" listen "$port" --loop --policy 1 --method "$method" "${tls[@]}" --server-cache < /dev/null > /dev/null 2>&1 &
    pids+=($!)
    wait_port "$port"
    # shellcheck disable=SC2086
    ours=$(rate $sargs $mode)
    kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
    port=$(free_port)
    # shellcheck disable=SC2086
    openssl s_server -4 -quiet -accept "$port" -cert c.pem -key k.pem $sargs <&3 > /dev/null 2>&1 &
    pids+=($!)
    wait_port "$port"
    # shellcheck disable=SC2086
    theirs=$(rate $sargs $mode)
    kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
    awk -v w="handshakes $name s_time $mode" -v o="$ours" -v t="$theirs" 'BEGIN {
      printf "%-40s ours=%.1f /s  theirs(openssl s_server)=%.1f /s  ratio=%.2f\n", w, o, t, (t > 0 ? o / t : 0) }'
  done
done

# The client side: korcat connect --reconnect (full handshakes, each
# connection closed with close_notify) against s_time -new, both on one
# openssl s_server. Connections counted from korcat's "reused=" lines.
for row in "4|-tls1_3|TLS 1.3" "5|-tls1_2|TLS 1.2"; do
  IFS='|' read -r method sargs name <<<"$row"
  port=$(free_port)
  # shellcheck disable=SC2086
  openssl s_server -4 -quiet -accept "$port" -cert c.pem -key k.pem $sargs <&3 > /dev/null 2>&1 &
  pids+=($!)
  wait_port "$port"
  t0=${EPOCHREALTIME/[^0-9]/}
  "$kc" connect 127.0.0.1 "$port" --reconnect 1999 --policy 1 --method "$method" "${tls[@]}" < /dev/null \
    2> reconnect.err > /dev/null || true
  t1=${EPOCHREALTIME/[^0-9]/}
  n=$(grep -c '^reused=' reconnect.err || true)
  ours=$(awk -v n="$n" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", n / ((b - a) / 1e6) }')
  # shellcheck disable=SC2086
  theirs=$(rate $sargs -new)
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
  awk -v w="handshakes $name korcat --reconnect" -v o="$ours" -v t="$theirs" 'BEGIN {
    printf "%-40s ours=%.1f /s  theirs(openssl s_time -new)=%.1f /s  ratio=%.2f\n", w, o, t, (t > 0 ? o / t : 0) }'
done
