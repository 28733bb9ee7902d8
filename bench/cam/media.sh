#!/usr/bin/env bash
# Media lists: 2,000 round trips of CAMGetMediaListV2 with three criteria and
# a field list of 8 of the 65 Media members, answered with a 500-row x
# 65-column Media table, each row read into a record (only the listed
# members) and handed to a callback, camcli against a python3 client doing
# the same (http.client keep-alive, xml.sax.saxutils, ElementTree, reading
# the same 8 members); the same with no field list (every member, both
# sides) beside it. Commands per second, medians of three runs of each side
# in turn, as ratios. Target: ratio >= 2.0,
# and the requested field list not slower than every member.
. "$(dirname "$0")/fake.sh" camm "$@"
PYTHONPATH="$src/tools" python3 - "$work/canned.xml" <<'PY'
import sys
from fakesoap import records, reply
rows = records.filled_rows("Media", 500)
table = records.table("Media", rows=rows, name="Media")
open(sys.argv[1], "wb").write(reply.build("get_media_list_v2", {"tables": [table]}))
PY
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
n=${MEDIA_ROUNDS:-$(sized 2000 20)}
for mode in fields all; do
  flag=""; py=""
  [ $mode = all ] && { flag="--media-all"; py="all"; }
  a=$("$build/bin/camcli" --port "$port" --no-connect --media-bench 3 $flag | sed 's/.*checksum=//')
  b=$(python3 "$here/pymedia.py" "$src" "$port" 3 $py | sed 's/.*checksum=//')
  [ "$a" = "$b" ] || { echo "media bench ($mode): checksums differ ($a, $b)"; exit 1; }
  paired "$pairs" "\"$build/bin/camcli\" --port $port --no-connect --media-bench $n $flag" \
    "python3 \"$here/pymedia.py\" \"$src\" $port $n $py"
  members="8 members"
  [ $mode = fields ] || members="every member"
  report_rate "cam media lists, 500 rows, $members ($n)" "python3 http.client+ElementTree" "$n" "commands/s"
done
fake_stop
echo "target: ratio >= 2.0; the 8-member list not slower than every member"
