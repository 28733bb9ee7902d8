#!/usr/bin/env bash
# Record readers: 100,000 rows of a 65-column "Media" table in the TAB form
# read into records (camcli read), against a python3 client fetching the
# same reply with http.client and turning each row into a dict of 65
# converted values (ElementTree, str.split, int); both against the test
# server answering the canned reply. Rows per second, as a ratio. 10,000
# rows in the item form as well. Medians of three runs of each side in
# turn. Target: ratio >= 2.0 (TAB form).
. "$(dirname "$0")/fake.sh" camrec "$@"

run() {  # FORM ROWS
  local form="$1" rows="$2"
  python3 "$here/mkrecords.py" "$src" Media "$rows" "$form" "$work/canned.xml"
  : > "$work/port"
  local port
  fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
  local a b
  a=$("$build/bin/camcli" --port "$port" --no-connect --quiet read Media | sed 's/.*checksum=//')
  b=$(python3 "$here/pyrecords.py" "$port" | sed 's/.*checksum=//')
  [ "$a" = "$b" ] || { echo "record bench: checksums differ ($a, $b)"; exit 1; }
  paired "$pairs" "\"$build/bin/camcli\" --port $port --no-connect --quiet read Media" \
    "python3 \"$here/pyrecords.py\" $port"
  report_rate "cam records Media x $rows ($form form)" "python3 ElementTree+dict" "$rows" "rows/s"
  fake_stop
}
run tab "$(sized 100000 100)"
run item "$(sized 10000 100)"
echo "target: ratio >= 2.0 (TAB form)"
