#!/usr/bin/env bash
# Queue requests: 2,000 round trips of a test-only command row (a Queue
# record of 67 members, the Queue column list and 20 criteria out; a
# 100-row x 67-column Queue table back, each row read into a record and
# handed to a callback), camcli against a python3 client doing the same
# round trips (http.client keep-alive, request built with
# xml.sax.saxutils and str.join, reply read with ElementTree, str.split,
# int), both against the test server answering a canned reply. Commands
# per second, medians of three runs of each side in turn, as a ratio.
# Target: ratio >= 2.0.
. "$(dirname "$0")/fake.sh" camq "$@"
PYTHONPATH="$src/tools" python3 - "$work/canned.xml" <<'PY'
import sys
from fakesoap import records, reply
rows = records.filled_rows("Queue", 100)
table = records.table("Queue", rows=rows, name="Queue")
open(sys.argv[1], "wb").write(reply.build("test_queue", {"tables": [table]}))
PY
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
n=$(sized 2000 20)
a=$("$build/bin/camcli" --port "$port" --no-connect --queue-bench 3 | sed 's/.*checksum=//')
b=$(python3 "$here/pyqueue.py" "$src" "$port" 3 | sed 's/.*checksum=//')
[ "$a" = "$b" ] || { echo "queue bench: checksums differ ($a, $b)"; exit 1; }
paired "$pairs" "\"$build/bin/camcli\" --port $port --no-connect --queue-bench $n" \
  "python3 \"$here/pyqueue.py\" \"$src\" $port $n"
fake_stop
report_rate "cam Queue requests, 100 rows back ($n)" "python3 http.client+ElementTree" "$n" "commands/s"
echo "target: ratio >= 2.0"
