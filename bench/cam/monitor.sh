#!/usr/bin/env bash
# Monitor information: 5,000 CAMGetMonitorInfoList on a list of the 74
# types (a 74-item array out, a 74-column line back, every value applied),
# camcli against a python3 client doing the same round trips (http.client
# keep-alive, request built with xml.sax.saxutils and str.join, reply read
# with ElementTree, str.split, int), both against the test server answering
# a canned reply. Commands per second, medians of three runs of each side
# in turn, as a ratio. Target: ratio >= 2.0.
. "$(dirname "$0")/fake.sh" cammon "$@"
PYTHONPATH="$src/tools" python3 - "$work/canned.xml" <<'PY'
import sys
from fakesoap import reply
kinds = ([1, 1, 0, 3, 1, 1, 0, 3, 1, 1, 0, 3, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0]
         + [1] * 14 + [0 if t % 2 else 1 for t in range(37, 74)])
cols = [str(t) for t in range(74)]
types = ["xsd:string" if k == 0 else "xsd:int" for k in kinds]
row = ["state of %d & co" % t if k == 0 else t * 1000 - 7 for t, k in enumerate(kinds)]
table = {"name": "MonitorInfo", "columns": cols, "types": types, "rows": [row]}
open(sys.argv[1], "wb").write(reply.build("get_monitor_info", {"tables": [table]}))
PY
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
n=$(sized 5000 20)
a=$("$build/bin/camcli" --port "$port" --no-connect --monitor-bench 3 | sed 's/.*checksum=//')
b=$(python3 "$here/pymonitor.py" "$port" 3 | sed 's/.*checksum=//')
[ "$a" = "$b" ] || { echo "monitor bench: checksums differ ($a, $b)"; exit 1; }
paired "$pairs" "\"$build/bin/camcli\" --port $port --no-connect --monitor-bench $n" \
  "python3 \"$here/pymonitor.py\" $port $n"
fake_stop
report_rate "cam monitor list of 74 types ($n)" "python3 http.client+ElementTree" "$n" "commands/s"
echo "target: ratio >= 2.0"
