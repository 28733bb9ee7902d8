#!/usr/bin/env bash
# Client session store: addSslSession then getSslSession of a real TLS 1.3
# session (from openssl s_client -sess_out at start) against the TLS
# library's own i2d_SSL_SESSION then d2i_SSL_SESSION of it, the work the
# store cannot avoid (target: at least 0.9 of its rate). Then the cost of
# a log line below its level, in nanoseconds (no target). Three repetitions
# of each, interleaved; medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bench_workdir korsess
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
bench_stop "$cli"
exec 3>&-
bench_stop "$srv"
openssl sess_id -in s.pem -outform DER -out s.der

# Three repetitions of every case, the cases in a random order within each
# (so that a change of the machine's load falls on both sides of the pair);
# one line per case: its name and its nanoseconds per iteration in each
# repetition.
"$build/bin/korsess_bench" s.der --benchmark_min_time="$(sized 0.5 0.01)" --benchmark_repetitions=3 \
  --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null |
  "$bench_py" -c 'import json, sys
runs = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b["run_type"] == "iteration":
        runs.setdefault(b["run_name"], []).append(b["real_time"])
for name, ns in runs.items():
    print(name, *ns)' > out.txt
ns() { sed -n "s/^$1 //p" out.txt; }
read -ra ours_runs <<< "$(ns BM_StoreThenFetch)"
read -ra theirs_runs <<< "$(ns BM_EncodeThenDecode)"
report_rate "session store then fetch (TLS 1.3)" "i2d+d2i" 1e9 "/s"
read -ra ours_runs <<< "$(ns BM_LibraryLineFilteredOut)"
report_alone "log line below its level (library logger)" "ns per line"
read -ra ours_runs <<< "$(ns BM_ObjectLineFilteredOut)"
report_alone "log line below its level (per-object logger)" "ns per line"
