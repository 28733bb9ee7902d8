#!/usr/bin/env bash
# Network layer throughput and handshakes on loopback, both sides of each
# pair started and timed alike by this shell, in turn, medians:
#  - 1 GiB from the page cache, korcat --wbuf 32768 at both ends, plain
#    against socat -u, TLS 1.3 (Method 4) and TLS 1.0 (Method 2) against
#    socat's OPENSSL-LISTEN/OPENSSL with the same protocol (openssl
#    s_client -quiet stops reading its input early when it ends, so it
#    cannot carry a whole file), three runs of each;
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
bench_workdir kortls
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=localhost -days 1 >/dev/null 2>&1
bytes=$(sized $((1024 * 1024 * 1024)) $((1024 * 1024)))
seeded_data data "$bytes" zel-bench-kortls
mib=$((bytes >> 20))

tls=(--ca c.pem --cert c.pem --key k.pem)
mkfifo hold
exec 3<> hold   # an open input that never ends, for s_server

paired_served 3 "'$kc' listen \$port --wbuf 32768 < /dev/null" "'$kc' connect 127.0.0.1 \$port --wbuf 32768 < data" \
  "socat -u TCP-LISTEN:\$port,reuseaddr,bind=127.0.0.1 -" "socat -u FILE:data TCP:127.0.0.1:\$port"
report "$mib MiB plain" "socat -u" "$bytes"

# TLS anchors: socat's OPENSSL-LISTEN/OPENSSL, same protocol; the suite
# each side agreed is printed by a short openssl s_client look first.
for row in "4|TLS1.3|TLS 1.3|" "2|TLS1.0|TLS 1.0|,cipher=ALL:@SECLEVEL=0"; do
  IFS='|' read -r method proto name extra <<<"$row"
  opts="openssl-min-proto-version=$proto,openssl-max-proto-version=$proto$extra"
  paired_served 3 "'$kc' listen \$port --policy 1 --method $method ${tls[*]} --wbuf 32768 < /dev/null" \
    "'$kc' connect 127.0.0.1 \$port --policy 1 --method $method ${tls[*]} --wbuf 32768 < data" \
    "socat -u OPENSSL-LISTEN:\$port,reuseaddr,bind=127.0.0.1,cert=c.pem,key=k.pem,verify=0,$opts -" \
    "socat -u FILE:data OPENSSL:127.0.0.1:\$port,verify=0,$opts"
  report "$mib MiB $name" "socat OPENSSL" "$bytes"
done

# Handshakes per second. Both servers listen at once and s_time goes to
# each in turn, five rounds of 2 s a side (10 s in all), so that a change of
# the machine's load falls on both sides alike. A round's rate is its
# connections (s_time's count) over the seconds this shell saw it run
# (s_time's own "real seconds" are whole ones, up to one more); the row
# gives the median of the five rounds of each side.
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
# per_handshake N MICROSECONDS: seconds per handshake of a round (a round
# without one counts as a very slow one).
per_handshake() { awk -v n="$1" -v u="$2" 'BEGIN { printf "%.9f", (n > 0 ? u / 1e6 / n : 1e6) }'; }
# rounds WHAT ANCHOR 'OURS COMMAND' 'THEIRS COMMAND': five alternating
# rounds, then the row.
rounds() {
  local what="$1" anchor="$2" n u r
  ours_runs=() theirs_runs=()
  for ((r = 1; r <= $(sized 5 3); r++)); do
    for side in $((r % 2)) $(((r + 1) % 2)); do
      if [ "$side" = 1 ]; then read -r n u < <(eval "$3"); ours_runs+=("$(per_handshake "$n" "$u")")
      else read -r n u < <(eval "$4"); theirs_runs+=("$(per_handshake "$n" "$u")"); fi
    done
  done
  report_rate "$what" "$anchor" 1 "/s"
}
stime=$(sized 2 1)
for row in "4|-tls1_3|TLS 1.3" "5|-tls1_2|TLS 1.2"; do
  IFS='|' read -r method sargs name <<<"$row"
  kport=$(free_port)
  "$kc" listen "$kport" --loop --policy 1 --method "$method" "${tls[@]}" --server-cache < /dev/null > /dev/null 2>&1 &
  kpid=$!
  sport=$(free_port)
  # shellcheck disable=SC2086
  openssl s_server -4 -quiet -accept "$sport" -cert c.pem -key k.pem $sargs <&3 > /dev/null 2>&1 &
  spid=$!
  wait_port "$kport"
  wait_port "$sport"
  for mode in -new -reuse; do
    rounds "handshakes $name s_time $mode" "openssl s_server" \
      "count_time openssl s_time -connect 127.0.0.1:$kport $sargs $mode -time $stime" \
      "count_time openssl s_time -connect 127.0.0.1:$sport $sargs $mode -time $stime"
  done
  # the client side: korcat connect --reconnect (full handshakes, each
  # connection closed with close_notify) against s_time -new, both on the
  # same openssl s_server
  rounds "handshakes $name korcat --reconnect" "openssl s_time -new" \
    "korcat_time 127.0.0.1 $sport --reconnect $(sized 399 4) --policy 1 --method $method ${tls[*]}" \
    "count_time openssl s_time -connect 127.0.0.1:$sport $sargs -new -time $stime"
  bench_stop "$kpid" "$spid"
done
