#!/usr/bin/env bash
# Network layer: a real TLS session from openssl s_client, kept in a
# profile's client session store under its peer key, fetched back
# identical, then aged past its time-out and gone.
set -euo pipefail
build="$(cd "$1" && pwd)"
kp="$build/bin/korprofile"
d="$DEMO_DIR/kor-sessions"
mkdir -p "$d"
cd "$d"
q() { "$@" > /dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=zel demo CA" -days 1
q openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
q openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1
echo "CA and server certificate made in $d"

# The server's standard input stays open (a FIFO this script holds) until
# the script ends.
mkfifo server.in
openssl s_server -4 -accept 0 -cert server.pem -key server.key < server.in > server.log 2>&1 &
srv=$!
exec 3> server.in
trap 'exec 3>&-; kill $srv 2>/dev/null || true; wait $srv 2>/dev/null || true' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' server.log)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "s_server did not start"; exit 1; }

# The client's input stays open until its session is written (a TLS 1.3
# session comes after the handshake), then ends the connection.
mkfifo client.in
openssl s_client -connect "127.0.0.1:$port" -CAfile ca.pem -sess_out s.pem < client.in > client.log 2>&1 &
cli=$!
exec 4> client.in
for _ in $(seq 200); do [ -s s.pem ] && break; sleep 0.05; done
exec 4>&-
wait $cli
openssl sess_id -in s.pem -outform DER -out s.der
openssl sess_id -in s.pem -noout -text > s.txt
echo "session: $(sed -n 's/^ *Protocol *: *//p' s.txt), id $(sed -n 's/^ *Session-ID: *//p' s.txt | cut -c1-16)..."

key=$("$kp" key 127.0.0.1 "$port")
echo "peer key of the connection: $key"
"$kp" store "$key" s.der fetch "$key" > back.der
cmp s.der back.der && echo "stored under $key and fetched back: identical to openssl sess_id -outform DER ($(stat -c %s s.der) bytes)"
timeout_s=$(sed -n 's/^ *Timeout *: *\([0-9]*\).*/\1/p' s.txt)
"$kp" store "$key" s.der age "$key" $((timeout_s + 60)) fetch "$key" count 2> aged.err > aged.out
echo "aged by $((timeout_s + 60)) s (time-out $timeout_s s): fetch says '$(cat aged.err)', sessions left: $(cat aged.out)"
