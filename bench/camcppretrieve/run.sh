#!/usr/bin/env bash
# Restore jobs of the object interface against the test server answering
# one canned reply to every request (the connect outputs, J_NODE, QRC_NODE,
# EXECUTE 0, "CAPACITY" "0" and a terminated job row), the archive and its
# objects built from records (no request for them), timed alike by this
# shell, three runs of each side in turn: zelcamcpp_probe against one curl
# process posting the same request bytes (saved by the server with --save)
# on one kept-alive connection, and against curl followed by xmllint
# --stream reading the replies (the floor of a client that parses what it
# gets); medians, targets against curl.
#  - 2,000 immediate retrieveObject of one file each (one
#    "create_queue_restitution_class" each); target: ratio >= 0.5;
#  - an automatized job of 100,000 objects to one target with capacity 81
#    "1" (one class, 48 batches of 2,048 and one of 1,696, "close_job" and
#    the job's reload): the ratio, no target; and the probe's peak resident
#    memory at 10,000 and 100,000 objects (python3 resource.getrusage of the
#    child, median of three runs), which one batch array per group keeps
#    flat.
. "$(dirname "$0")/../cam/fake.sh" camcppretrieve "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"], ["J_NODE", "xsd:long", "9001"], ["QRC_NODE", "xsd:long", "70001"],
       ["EXECUTE", "xsd:int", "0"], ["CAPACITY", "xsd:string", "0"]]
job = records.table("Job", name="Job", rows=[{"J_NODE": 9001, "J_STATUS": 128, "J_TYPE": 2, "A_NODE": 3}])
text = reply.build("create_queue_restitution_class", {"out": out, "tables": [job]})
for name in ("immediate", "auto"):
    open("%s/%s.xml" % (work, name), "wb").write(text)
PY

rounds=$(sized 2000 10)
probe_versus_curl bench-restore immediate "$rounds" 1 1 1
curl_rows "camcpp restore immediate ($rounds classes)" "$rounds" "requests/s"
echo "target: ratio >= 0.5 (against curl)"

# The automatized job: every request of one run after the connection, posted
# by curl on one connection.
n=$(sized 100000 5000)
mkdir -p "$work/save-auto"
fakesoap_start "$work/port" "$work/fake-auto.log" --canned "$work/auto.xml" --save "$work/save-auto"
"$probe" --port "$port" bench-restore auto $n | grep -q "checksum=$((n + 1000000))" \
  || { echo "auto: the run does not give $((n + 1000000))"; exit 1; }
ls "$work/save-auto" | sort | sed -n '2,$p' > "$work/one-auto"
requests=$(wc -l < "$work/one-auto")
while read -r f; do
  curl_post "$port" "$work/save-auto/$f"
done < "$work/one-auto" > "$work/curl-auto.cfg"
: > "$work/curl-auto.cfg.status"
paired "$pairs" "\"$probe\" --port $port bench-restore auto $n" "$(curl_replay "$work/curl-auto.cfg")" \
  "$(xmllint_reads "$work/auto.xml" "$requests")"
curl_answered "$work/curl-auto.cfg" "$pairs"
curl_rows "camcpp restore automatized ($n objects, $requests requests)" "$requests" "requests/s"
echo "target: none (the ratio is reported)"
for count in $((n / 10)) $n; do
  repeated 3 "python3 - '$probe' '$port' '$count' <<'PY'
import resource, subprocess, sys
probe, port, count = sys.argv[1], sys.argv[2], sys.argv[3]
subprocess.run([probe, '--port', port, 'bench-restore', 'auto', count], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY" printed_seconds
  report_alone "camcpp restore automatized peak resident memory at $count objects" KiB
done
fake_stop
