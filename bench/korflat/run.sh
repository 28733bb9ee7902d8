#!/usr/bin/env bash
# The agent program's road through the flat functions on loopback:
# a writer does KorWrite of 4, 4 and 131,072 bytes per block with a 32,768-
# byte write buffer and KorFlush per block; a reader waits with
# KorReadPending/KorSelect and does KorRead of 4, 4 and 131,072 bytes
# (korcat --agent-blocks at both ends). 1 GiB, plain (policy 0) against
# socat -u, and TLS 1.0 (policy 3 granted "E", Method 2) against socat's
# OPENSSL at TLS 1.0. Three runs of each side in turn, medians. Target: at
# least 0.9 of each anchor.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
kc="$build/bin/korcat"
bench_workdir korflat
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=localhost -days 1 >/dev/null 2>&1
bytes=$(sized $((1024 * 1024 * 1024)) $((1024 * 1024)))
seeded_data data "$bytes" zel-bench-korflat
tls="--ca c.pem --cert c.pem --key k.pem"

paired_served 3 "'$kc' listen \$port --agent-blocks < /dev/null > received 2>/dev/null" \
  "'$kc' connect 127.0.0.1 \$port --agent-blocks --wbuf 32768 < data" \
  "socat -u TCP-LISTEN:\$port,reuseaddr,bind=127.0.0.1 - > /dev/null" "socat -u FILE:data TCP:127.0.0.1:\$port"
cmp -s data received || { echo "plain: received data differ"; exit 1; }
report "$((bytes >> 20)) MiB agent blocks, plain" "socat -u" "$bytes"

opts="openssl-min-proto-version=TLS1.0,openssl-max-proto-version=TLS1.0,cipher=ALL:@SECLEVEL=0"
paired_served 3 "'$kc' listen \$port --policy 3 --method 2 $tls --agent-blocks < /dev/null > received 2>/dev/null" \
  "'$kc' connect 127.0.0.1 \$port --policy 3 --method 2 $tls --mode E --agent-blocks --wbuf 32768 < data" \
  "socat -u OPENSSL-LISTEN:\$port,reuseaddr,bind=127.0.0.1,cert=c.pem,key=k.pem,verify=0,$opts - > /dev/null" \
  "socat -u FILE:data OPENSSL:127.0.0.1:\$port,verify=0,$opts"
cmp -s data received || { echo "TLS 1.0: received data differ"; exit 1; }
report "$((bytes >> 20)) MiB agent blocks, TLS 1.0 (policy 3)" "socat OPENSSL" "$bytes"
