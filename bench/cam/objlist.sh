#!/usr/bin/env bash
# Object listings: 2,000 CAM_GetArchiveObjectList ("ls") on one connection,
# a 22-column field list and three criteria out, 500 "Object" rows of 22
# columns back, each row read into a record and handed to a callback
# (camcli --ls-bench), against one curl process posting the bytes of our
# first round trip (kept by the test server's --save) 2,000 times on one
# connection, its output to /dev/null; neither sends "Expect:
# 100-continue". The test server answers a canned reply, which curl's
# answer is compared with once. Requests per second, as a ratio to curl's.
# Target: ratio >= 1.0.
. "$(dirname "$0")/fake.sh" camls "$@"
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
rows = records.filled_rows("Object", 500)
table = records.table("Object", rows=rows, name="Object")
open(sys.argv[1] + "/canned.xml", "wb").write(reply.build("ls", {"tables": [table]}))
PY
mkdir -p "$work/saved"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml" --save "$work/saved"
"$build/bin/camcli" --port "$port" --ls-bench 1 >/dev/null
request="$work/saved/$(ls "$work/saved" | head -1)"
cp "$request" "$work/request.xml"
kill $fake 2>/dev/null; wait $fake 2>/dev/null || true
fake=""
rm -f "$work/port"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
curl -s -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @"$work/request.xml" \
  "http://127.0.0.1:$port/soap" -o "$work/curl-reply.xml"
cmp "$work/curl-reply.xml" "$work/canned.xml" || { echo "ls bench: curl's reply differs from the canned one"; exit 1; }
n=2000
for _ in $(seq 1 $n); do echo "url = \"http://127.0.0.1:$port/soap\""; done > "$work/curl.cfg"
ours=$(time_eval "\"$build/bin/camcli\" --port $port --ls-bench $n")
theirs=$(time_eval "curl -s -o /dev/null -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @\"$work/request.xml\" -K \"$work/curl.cfg\"")
awk -v o="$ours" -v t="$theirs" -v n=$n 'BEGIN {
  printf "%-40s ours=%.0f/s  theirs(curl, one connection)=%.0f/s  ratio=%.2f\n",
    "cam ls, 500 rows of 22 (" n ")", n/o, n/t, t/o }'
echo "target: ratio >= 1.0"
