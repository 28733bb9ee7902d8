#!/usr/bin/env bash
# Monitoring side against the test server answering one canned reply (the
# connect outputs and a "MonitorInfo" line of the 74 categories), one run
# each side, timed alike by this shell: zelcamcpp_probe reading one monitor
# 2,000 times on one monitoring session (one "get_monitor_info" each, every
# value spread, the storage types rebuilt, no log class) against one curl
# process posting the same request bytes (saved by the server with --save)
# 2,000 times on one kept-alive connection. Requests per second, as a
# ratio; target: ratio >= 0.7.
. "$(dirname "$0")/../cam/fake.sh" camcppmon "$@"
probe="$build/bin/zelcamcpp_probe"
rounds=2000

PYTHONPATH="$src/tools" python3 - "$work/canned.xml" <<'PY'
import sys
from fakesoap import instances, reply
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"], ["SERVER_ID", "xsd:string", "1"]]
columns = [str(c) for c in range(74)]
types = ["xsd:string" if instances.text_kind(c) else "xsd:int" for c in range(74)]
cells = ["state of %d" % c if instances.text_kind(c) else str(c * 13 % 7) for c in range(74)]
table = {"name": "MonitorInfo", "columns": columns, "types": types, "rows": [cells]}
open(sys.argv[1], "wb").write(reply.build("get_monitor_info", {"out": out, "tables": [table]}))
PY

mkdir -p "$work/save"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml" --save "$work/save"
"$probe" --port "$port" monitor-bench 1 >/dev/null
# request-0001 is the connect, request-0002 the reading, then the disconnect.
request="$work/save/request-0002.xml"
grep -q "get_monitor_info" "$request" || { echo "no get_monitor_info request saved"; exit 1; }
for _ in $(seq 1 "$rounds"); do
  curl_post "$port" "$request"
done > "$work/curl.cfg"
ours=$(time_eval "\"$probe\" --port $port monitor-bench $rounds")
curl_replay "$work/curl.cfg"
kill $fake; wait $fake 2>/dev/null || true
fake=""
awk -v o="$ours" -v t="$theirs" -v n="$rounds" 'BEGIN {
  printf "%-44s ours=%.0f requests/s  theirs(curl, one connection)=%.0f/s  ratio=%.2f\n",
    "camcpp monitor initialize (2000)", n/o, n/t, t/o }'
echo "target: ratio >= 0.7"
