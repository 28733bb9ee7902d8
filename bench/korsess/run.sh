#!/usr/bin/env bash
# Client session store: addSslSession then getSslSession of a real TLS 1.3
# session (from openssl s_client -sess_out at start) against the TLS
# library's own i2d_SSL_SESSION then d2i_SSL_SESSION of it, the work the
# store cannot avoid (target: at least 0.9 of its rate). Then the cost of
# a log line below its level, in nanoseconds (no target).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-korsess.XXXXXX")"
srv=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$srv" ] && { kill "$srv" 2>/dev/null || true; wait "$srv" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=localhost -days 1 >/dev/null 2>&1
mkfifo server.in client.in
openssl s_server -4 -accept 0 -tls1_3 -cert c.pem -key k.pem < server.in > server.log 2>&1 &
srv=$!
exec 3> server.in
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' server.log)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "s_server did not start"; exit 1; }
openssl s_client -connect "127.0.0.1:$port" -tls1_3 -sess_out s.pem < client.in > client.log 2>&1 &
cli=$!
exec 4> client.in
for _ in $(seq 200); do [ -s s.pem ] && break; sleep 0.05; done
exec 4>&-
wait $cli || true
openssl sess_id -in s.pem -outform DER -out s.der

"$build/bin/korsess_bench" s.der --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null > out.csv
ns() { awk -F, -v n="\"$1\"" '$1 == n { print $4 }' out.csv; }
ours=$(ns BM_StoreThenFetch)
theirs=$(ns BM_EncodeThenDecode)
awk -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "%-40s ours=%.0f /s  theirs(i2d+d2i)=%.0f /s  ratio=%.2f\n", "session store then fetch (TLS 1.3)", 1e9/o, 1e9/t, t/o }'
printf '%-40s %.2f ns per line (library logger)\n' "log line below its level" "$(ns BM_LibraryLineFilteredOut)"
printf '%-40s %.2f ns per line (per-object logger)\n' "log line below its level" "$(ns BM_ObjectLineFilteredOut)"
