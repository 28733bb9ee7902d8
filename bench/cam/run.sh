#!/usr/bin/env bash
# Server client benchmarks. Request building: 200 requests, each a 1,000 x 10 table
# (ints, doubles, texts with 10% '&') and a 1 MiB text with 10% '&', built
# and serialised (camreq's bench case), against python3 building the same
# text with xml.sax.saxutils.escape and str.join. The outputs are compared
# once. Target: ratio >= 1.0. The 1 MiB text alone shows that escaping is
# linear. Each row: medians of three runs of each side in turn.
. "$(dirname "$0")/fake.sh" cam "$@"
camreq="$build/bin/camreq"
n=$(sized 200 2)

"$camreq" bench 1 > "$work/ours.xml"
python3 "$here/pyreq.py" 1 > "$work/theirs.xml"
cmp "$work/ours.xml" "$work/theirs.xml" || { echo "cam request bench: outputs differ"; exit 1; }
"$camreq" bench-text 1 > "$work/ours-text.xml"
python3 "$here/pyreq.py" 1 text > "$work/theirs-text.xml"
cmp "$work/ours-text.xml" "$work/theirs-text.xml" || { echo "cam request bench: text outputs differ"; exit 1; }
bytes=$(( $(stat -c %s "$work/ours.xml") * n ))
tbytes=$(( $(stat -c %s "$work/ours-text.xml") * n ))

paired "$pairs" "\"$camreq\" bench $n" "python3 \"$here/pyreq.py\" $n"
report "cam request 1000x10 table + 1 MiB text" "python3 saxutils" "$bytes"
paired "$pairs" "\"$camreq\" bench-text $n" "python3 \"$here/pyreq.py\" $n text"
report "cam request 1 MiB text alone" "python3 saxutils" "$tbytes"
echo "target: ratio >= 1.0"

# Round trips: 2,000 on one connection against the test server answering a
# canned reply (five out parameters and a 200 x 10 table, every cell read),
# camcli's bench mode against a python3 client; curl posting the same
# request 2,000 times on one connection shows the transport alone, and
# xmllint --stream reading the reply as often after it the floor of a
# client that parses what it gets.
python3 "$here/mkreplies.py" "$src" "$work" "$(sized 10000 100)"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
rounds=$(sized 2000 20)
"$build/bin/camcli" --port "$port" --bench 10 >/dev/null
python3 "$here/pyclient.py" "$port" 10 >/dev/null
python3 "$here/pyclient.py" --request "$work/request.xml"
reply_check "$port" "$work/request.xml" "$work/canned.xml" "cam round trips"
for _ in $(seq 1 "$rounds"); do echo "url = \"http://127.0.0.1:$port/soap\""; done > "$work/curl.cfg"
ours="\"$build/bin/camcli\" --port $port --bench $rounds"
paired "$pairs" "$ours" "python3 \"$here/pyclient.py\" $port $rounds"
report_rate "cam round trips ($rounds, one connection)" "python3 http.client+ElementTree" "$rounds" "round trips/s"
echo "target: ratio >= 2.0"
paired "$pairs" "$ours" \
  "curl -s -o /dev/null -H 'Content-Type: text/xml' --data-binary @\"$work/request.xml\" -K \"$work/curl.cfg\"" \
  "$(xmllint_reads "$work/canned.xml" "$rounds")"
curl_rows "  beside: the transport alone" "$rounds" "round trips/s"
fake_stop

# Parsing a 67 x 10,000 table and reading every cell, in both forms,
# against xmllint --noout on the same file; python3 xml.sax beside it.
for form in tab item; do
  f="$work/big-$form.xml"
  bytes=$(stat -c %s "$f")
  "$build/bin/camcli" --parse "$f" >/dev/null
  paired "$pairs" "\"$build/bin/camcli\" --parse \"$f\"" "xmllint --noout \"$f\"" \
    "python3 -c 'import sys, xml.sax; xml.sax.parse(sys.argv[1], xml.sax.ContentHandler())' \"$f\""
  report "cam parse 67x$(sized 10000 100) ($form form)" "xmllint --noout" "$bytes"
  theirs_runs=("${extra_runs[@]}")
  report "  beside python3 xml.sax ($form form)" "xml.sax" "$bytes"
done
echo "target: ratio >= 0.33 against xmllint, each form"

# Record readers (rows into records).
"$here/records.sh" "$build"

# Monitor information (one request per fill of a 74-type list).
"$here/monitor.sh" "$build"
"$here/queue.sh" "$build"
"$here/media.sh" "$build"
"$here/library.sh" "$build"
"$here/smc.sh" "$build"
"$here/jobs.sh" "$build"
"$here/storage.sh" "$build"
"$here/objlist.sh" "$build"
"$here/smlagents.sh" "$build"
