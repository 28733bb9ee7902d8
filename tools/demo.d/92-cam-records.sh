#!/usr/bin/env bash
# Server client records: the record catalogue's counts, then the test SOAP
# server answering a three-row "Queue" table in the item form and an
# "Archive" table under "archive", which camcli reads into records.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-records"
mkdir -p "$d"
python3 "$src/tools/cam-catalogue" check
connect='{"method":"connect","reply":{"out":[["SES_ID","xsd:long","4711"],["PRODUCT_VERSION","xsd:string","7.2"],["SERVER","xsd:string","archive-1"]]}}'
cat > "$d/script.jsonl" <<JSON
$connect
{"method":"read_records","reply":{"tables":[{"records":"Queue","form":"item"}]}}
{"method":"disconnect","expect":[]}
$connect
{"method":"read_records","reply":{"tables":[{"records":"Archive","rows":2,"name":"archive"}]}}
{"method":"disconnect","expect":[]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camcli" --server 127.0.0.1 --port "$port" read Queue | cut -c1-200
"$build/bin/camcli" --server 127.0.0.1 --port "$port" read Archive | cut -c1-200
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
grep SUMMARY "$d/fake.log"
