#!/usr/bin/env bash
# Monitoring side against the test server answering one canned reply (the
# connect outputs and a "MonitorInfo" line of the 74 categories), timed
# alike by this shell, three runs of each in turn: zelcamcpp_probe reading
# one monitor 2,000 times on one monitoring session (one "get_monitor_info"
# each, every value spread, the storage types rebuilt, no log class)
# against one curl process posting the same request bytes (saved by the
# server with --save) 2,000 times on one kept-alive connection, and against
# curl followed by xmllint --stream reading the replies (the floor of a
# client that parses what it gets). Requests per second, medians, as
# ratios; target: ratio >= 0.7 against curl.
. "$(dirname "$0")/../cam/fake.sh" camcppmon "$@"
probe="$build/bin/zelcamcpp_probe"
rounds=$(sized 2000 10)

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
reply_check "$port" "$request" "$work/canned.xml" "monitor"
for _ in $(seq 1 "$rounds"); do
  curl_post "$port" "$request"
done > "$work/curl.cfg"
paired "$pairs" "\"$probe\" --port $port monitor-bench $rounds" "$(curl_replay "$work/curl.cfg")" \
  "$(xmllint_reads "$work/canned.xml" "$rounds")"
curl_answered "$work/curl.cfg" "$pairs"
fake_stop
curl_rows "camcpp monitor initialize ($rounds)" "$rounds" "requests/s"
echo "target: ratio >= 0.7 (against curl)"
