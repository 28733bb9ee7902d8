#!/usr/bin/env bash
# Library and host commands: 5,000 CAMGetBQNInfoMedia (the key "MD_NODE";
# one 10-column "media" row back, read into a record) and 200
# CAMGetHostList (1,000 Host rows of 47 columns back, each handed to a
# callback), camcli against a python3 client doing the same round trips
# (http.client keep-alive, request built with xml.sax.saxutils and
# str.join, reply read with ElementTree, str.split, int), both against the
# test server answering a canned reply; the checksums of both sides are
# compared first. Commands per second, medians of three runs of each side
# in turn, as a ratio. Target: ratio >= 2.0.
. "$(dirname "$0")/fake.sh" caml "$@"
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply

media = records.table("BQNInfoMedia", rows=records.filled_rows("BQNInfoMedia", 1), name="media")
open(sys.argv[1] + "/media.xml", "wb").write(reply.build("get_bqn_info_media", {"tables": [media]}))
hosts = records.table("Host", rows=records.filled_rows("Host", 1000), name="Host")
open(sys.argv[1] + "/hosts.xml", "wb").write(reply.build("get_host_list", {"tables": [hosts]}))
PY
run() { # what rounds label
  fakesoap_start "$work/port-$1" "$work/fake-$1.log" --canned "$work/$1.xml"
  flag=$1; [ "$1" = media ] && flag=bqn-media
  a=$("$build/bin/camcli" --port "$port" --no-connect --$flag-bench 3 | sed 's/.*checksum=//')
  b=$(python3 "$here/pylibrary.py" "$src" "$port" "$1" 3 | sed 's/.*checksum=//')
  [ "$a" = "$b" ] || { echo "library bench $1: checksums differ ($a, $b)"; exit 1; }
  paired "$pairs" "\"$build/bin/camcli\" --port $port --no-connect --$flag-bench $2" \
    "python3 \"$here/pylibrary.py\" \"$src\" $port $1 $2"
  fake_stop
  report_rate "$3 ($2)" "python3 http.client+ElementTree" "$2" "commands/s"
}
run media "$(sized 5000 20)" "cam media by key, one 10-column row"
run hosts "$(sized 200 4)" "cam host lists, 1000 x 47 rows"
echo "target: ratio >= 2.0"
