#!/usr/bin/env bash
# Storage requests: 2,000 "get_storage_manager_info" (key "SM_NODE", four
# field ids; one StorageManager row and three "SMA_INFO" rows back, the
# rows handed to a callback), and 500 "get_session_list" answered with
# 1,000 SESSION rows of 18 columns, each row handed to a callback; camcli
# against a python3 client doing the same round trips (http.client
# keep-alive, xml.sax.saxutils, ElementTree, str.split, int), both against
# the test server answering a canned reply. Commands per second, medians
# of three runs of each side in turn, as a ratio. Target: ratio >= 2.0 each.
. "$(dirname "$0")/fake.sh" cams "$@"
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
only = ["SM_NODE", "SM_NAME", "SM_TYPE", "H_NODE"]
sm = records.table("StorageManager", name="StorageManager",
                   rows=[{k: v for k, v in row.items() if k in only}
                         for row in records.filled_rows("StorageManager", 1)],
                   drop=[c for c in records.load()["StorageManager"].columns() if c not in only])
sma = records.table("SMAInfo", rows=records.filled_rows("SMAInfo", 3), name="SMA_INFO")
open(sys.argv[1] + "/storage.xml", "wb").write(reply.build("get_storage_manager_info", {"tables": [sm, sma]}))
ses = records.table("SESSION", rows=records.filled_rows("SESSION", 1000), name="SESSION")
open(sys.argv[1] + "/sessions.xml", "wb").write(reply.build("get_session_list", {"tables": [ses]}))
PY
run() { # name canned-file camcli-option python-mode rounds
  fakesoap_start "$work/port" "$work/fake.log" --canned "$work/$2"
  a=$("$build/bin/camcli" --port "$port" "$3" 3 | sed 's/.*checksum=//')
  b=$(python3 "$here/pystorage.py" "$port" 3 "$4" | sed 's/.*checksum=//')
  [ "$a" = "$b" ] || { echo "storage bench $1: checksums differ ($a, $b)"; exit 1; }
  paired "$pairs" "\"$build/bin/camcli\" --port $port $3 $5" "python3 \"$here/pystorage.py\" $port $5 $4"
  fake_stop
  report_rate "$1 ($5)" "python3 http.client+ElementTree" "$5" "commands/s"
  rm -f "$work/port"
}
run "cam storage manager + 3 host rows" storage.xml --storage-bench storage "$(sized 2000 20)"
run "cam session list, 1000 rows of 18" sessions.xml --sessions-bench sessions "$(sized 500 5)"
echo "target: ratio >= 2.0 each"
