#!/usr/bin/env bash
# Server client benchmarks. Request building: 200 requests, each a 1,000 x 10 table
# (ints, doubles, texts with 10% '&') and a 1 MiB text with 10% '&', built
# and serialised (camreq's bench case), against python3 building the same
# text with xml.sax.saxutils.escape and str.join. The outputs are compared
# once. Target: ratio >= 1.0. The 1 MiB text alone shows that escaping is
# linear.
. "$(dirname "$0")/fake.sh" cam "$@"
camreq="$build/bin/camreq"
n=200

"$camreq" bench 1 > "$work/ours.xml"
python3 "$here/pyreq.py" 1 > "$work/theirs.xml"
cmp "$work/ours.xml" "$work/theirs.xml" || { echo "cam request bench: outputs differ"; exit 1; }
"$camreq" bench-text 1 > "$work/ours-text.xml"
python3 "$here/pyreq.py" 1 text > "$work/theirs-text.xml"
cmp "$work/ours-text.xml" "$work/theirs-text.xml" || { echo "cam request bench: text outputs differ"; exit 1; }
bytes=$(( $(stat -c %s "$work/ours.xml") * n ))
tbytes=$(( $(stat -c %s "$work/ours-text.xml") * n ))

ours=$(time_eval "\"$camreq\" bench $n")
theirs=$(time_eval "python3 \"$here/pyreq.py\" $n")
report "cam request 1000x10 table + 1 MiB text" "$ours" "$theirs" "python3 saxutils" "$bytes"
ours=$(time_eval "\"$camreq\" bench-text $n")
theirs=$(time_eval "python3 \"$here/pyreq.py\" $n text")
report "cam request 1 MiB text alone" "$ours" "$theirs" "python3 saxutils" "$tbytes"
echo "target: ratio >= 1.0"

# Round trips: 2,000 on one connection against the test server answering a
# canned reply (five out parameters and a 200 x 10 table, every cell read),
# camcli's bench mode against a python3 client; curl posting the same
# request 2,000 times on one connection shows the transport alone.
python3 "$here/mkreplies.py" "$src" "$work"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
rounds=2000
"$build/bin/camcli" --port "$port" --bench 10 >/dev/null
python3 "$here/pyclient.py" "$port" 10 >/dev/null
python3 "$here/pyclient.py" --request "$work/request.xml"
for _ in $(seq 1 $rounds); do echo "url = \"http://127.0.0.1:$port/soap\""; done > "$work/curl.cfg"
ours=$(time_eval "\"$build/bin/camcli\" --port $port --bench $rounds")
theirs=$(time_eval "python3 \"$here/pyclient.py\" $port $rounds")
curlt=$(time_eval "curl -s -o /dev/null -H 'Content-Type: text/xml' --data-binary @\"$work/request.xml\" -K \"$work/curl.cfg\"")
awk -v o="$ours" -v t="$theirs" -v c="$curlt" -v n=$rounds 'BEGIN {
  printf "%-40s ours=%.0f/s  theirs(python3 http.client+ElementTree)=%.0f/s  ratio=%.2f\n", "cam round trips (2000, one connection)", n/o, n/t, t/o;
  printf "%-40s curl=%.0f/s (transport alone, same server)\n", "", n/c }'
echo "target: ratio >= 2.0"
kill $fake 2>/dev/null; wait $fake 2>/dev/null || true

# Parsing a 67 x 10,000 table and reading every cell, in both forms,
# against xmllint --noout on the same file; python3 xml.sax beside it.
for form in tab item; do
  f="$work/big-$form.xml"
  bytes=$(stat -c %s "$f")
  "$build/bin/camcli" --parse "$f" >/dev/null
  ours=$(best "$build/bin/camcli" --parse "$f")
  theirs=$(best xmllint --noout "$f")
  sax=$(best python3 -c "import sys, xml.sax; xml.sax.parse(sys.argv[1], xml.sax.ContentHandler())" "$f")
  report "cam parse 67x10000 ($form form)" "$ours" "$theirs" "xmllint --noout" "$bytes"
  report "  beside python3 xml.sax ($form form)" "$ours" "$sax" "xml.sax" "$bytes"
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
