#!/usr/bin/env bash
# The agent program's road through the flat functions, one run on loopback:
# a writer does KorWrite of 4, 4 and 131,072 bytes per block with a 32,768-
# byte write buffer and KorFlush per block; a reader waits with
# KorReadPending/KorSelect and does KorRead of 4, 4 and 131,072 bytes
# (korcat --agent-blocks at both ends). 1 GiB, plain (policy 0) against
# socat -u, and TLS 1.0 (policy 3 granted "E", Method 2) against socat's
# OPENSSL at TLS 1.0. Target: at least 0.9 of each anchor.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
kc="$build/bin/korcat"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-korflat.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=localhost -days 1 >/dev/null 2>&1
bytes=$((1024 * 1024 * 1024))
{ openssl enc -aes-256-ctr -pbkdf2 -nosalt -pass pass:zel-bench-korflat -in /dev/zero 2>/dev/null || true; } |
  head -c "$bytes" > data
cat data > /dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  local hex; hex=$(printf '%04X' "$1")
  for _ in $(seq 500); do grep -q ":$hex 00000000:0000 0A" /proc/net/tcp && return 0; sleep 0.01; done
  return 1
}
pair() {
  local t0 t1
  t0=${EPOCHREALTIME/[^0-9]/}
  eval "$1" &
  local srv=$!
  wait_port "$port"
  eval "$2" > /dev/null 2>&1 || true
  wait "$srv" || true
  t1=${EPOCHREALTIME/[^0-9]/}
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e6 }'
}
tls="--ca c.pem --cert c.pem --key k.pem"

port=$(free_port)
ours=$(pair "'$kc' listen \$port --agent-blocks < /dev/null > received 2>/dev/null" \
            "'$kc' connect 127.0.0.1 \$port --agent-blocks --wbuf 32768 < data")
cmp -s data received || { echo "plain: received data differ"; exit 1; }
port=$(free_port)
theirs=$(pair "socat -u TCP-LISTEN:\$port,reuseaddr,bind=127.0.0.1 - > /dev/null" "socat -u FILE:data TCP:127.0.0.1:\$port")
report "1 GiB agent blocks, plain" "$ours" "$theirs" "socat -u" "$bytes"

port=$(free_port)
ours=$(pair "'$kc' listen \$port --policy 3 --method 2 $tls --agent-blocks < /dev/null > received 2>/dev/null" \
            "'$kc' connect 127.0.0.1 \$port --policy 3 --method 2 $tls --mode E --agent-blocks --wbuf 32768 < data")
cmp -s data received || { echo "TLS 1.0: received data differ"; exit 1; }
port=$(free_port)
opts="openssl-min-proto-version=TLS1.0,openssl-max-proto-version=TLS1.0,cipher=ALL:@SECLEVEL=0"
theirs=$(pair "socat -u OPENSSL-LISTEN:\$port,reuseaddr,bind=127.0.0.1,cert=c.pem,key=k.pem,verify=0,$opts - > /dev/null" \
              "socat -u FILE:data OPENSSL:127.0.0.1:\$port,verify=0,$opts")
report "1 GiB agent blocks, TLS 1.0 (policy 3)" "$ours" "$theirs" "socat OPENSSL" "$bytes"
