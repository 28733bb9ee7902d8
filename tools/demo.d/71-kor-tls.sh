#!/usr/bin/env bash
# Network layer: a file over TLS 1.3 and over TLS 1.0 (Method 2, as the
# agent uses) between two korcat, and openssl s_client -reconnect against a
# korcat server with a session directory: New, then Reused, with the
# session file named by the Session-ID.
set -euo pipefail
build="$(cd "$1" && pwd)"
kc="$build/bin/korcat"
d="$DEMO_DIR/kor-tls"
mkdir -p "$d/sessions"
cd "$d"
q() { "$@" > /dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=zel demo CA" -days 1
q openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
q openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1
head -c 3000000 /dev/urandom > file
tls=(--ca ca.pem --cert server.pem --key server.key)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do grep -q ":$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp && return 0; sleep 0.02; done; return 1; }
for row in "4 TLS 1.3" "2 TLS 1.0"; do
  set -- $row
  port=$(free_port)
  "$kc" listen "$port" --policy 1 --method "$1" "${tls[@]}" < /dev/null > received 2> server.err &
  srv=$!
  wait_port "$port"
  "$kc" connect 127.0.0.1 "$port" --policy 1 --method "$1" "${tls[@]}" --wbuf 32768 < file > /dev/null 2> client.err
  wait $srv
  cmp file received && echo "$2 $3 (Method $1): $(stat -c %s file) bytes received identical"
done
port=$(free_port)
"$kc" listen "$port" --policy 1 --method 5 "${tls[@]}" --server-cache --session-dir "$d/sessions" --count 6 \
  < /dev/null > /dev/null 2> server.err &
srv=$!
wait_port "$port"
openssl s_client -connect "127.0.0.1:$port" -tls1_2 -no_ticket -reconnect -sess_out s.pem < /dev/null 2> /dev/null |
  grep -E "^(New|Reused), " | head -2 | sed 's/^/s_client: /'
wait $srv || true
sid=$(openssl sess_id -in s.pem -noout -text | sed -n 's/^ *Session-ID: *//p')
echo "Session-ID: $sid"
echo "session file: $(ls sessions) (mode $(stat -c %a sessions/*))"
