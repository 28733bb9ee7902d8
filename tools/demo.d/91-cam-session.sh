#!/usr/bin/env bash
# Server client over HTTPS: a certificate made on the fly, the test SOAP
# server playing the archive server, camcli connecting while trusting that
# certificate, two commands whose replies carry scalars and a table (in the
# TAB form, then the item form), disconnecting; then the spy file, with the
# password masked, and the server's summary.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam"
mkdir -p "$d"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
  -keyout "$d/key.pem" -out "$d/cert.pem" 2>/dev/null
table='{"name":"ARCHIVES","columns":["ID","NAME","SIZE"],"types":["xsd:int","xsd:string","xsd:long"],"rows":[[1,"Projects & plans",1099511627776],[2,null,42]]'
cat > "$d/script.jsonl" <<JSON
{"method":"connect","reply":{"out":[["SES_ID","xsd:long","4711"],["PRODUCT_VERSION","xsd:string","7.2"],["SERVER","xsd:string","archive-1"]]}}
{"method":"list","expect":[["filter","xsd:string","*"]],"reply":{"out":[["COUNT","xsd:int","2"],["OWNER","xsd:string","alice"]],"tables":[$table}]}}
{"method":"list","reply":{"tables":[$table,"form":"item"}]}}
{"method":"disconnect","expect":[]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict --tls "$d/cert.pem" "$d/key.pem"
trap 'kill $fake 2>/dev/null || true' EXIT
ZEL_CAM_CA_FILE="$d/cert.pem" "$build/bin/camcli" --server 127.0.0.1 --port "$port" --https \
  --user alice --password 's3cret!' --spy "$d/spy.txt" 'list:filter=string:*' 'list:filter=string:*'
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "spy file ($(stat -c '%a' "$d/spy.txt"), $(grep -c 'Xml Request' "$d/spy.txt") requests, $(grep -c 'Xml Reply' "$d/spy.txt") replies); the login request:"
grep -o '<password[^/]*/password>' "$d/spy.txt" | head -1
grep -q 's3cret' "$d/spy.txt" && { echo "password in the spy file"; exit 1; }
grep SUMMARY "$d/fake.log"
