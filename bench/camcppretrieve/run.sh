#!/usr/bin/env bash
# Restore jobs of the object interface against the test server answering
# one canned reply to every request (the connect outputs, J_NODE, QRC_NODE,
# EXECUTE 0, "CAPACITY" "0" and a terminated job row), the archive and its
# objects built from records (no request for them), one run each side,
# timed alike by this shell: zelcamcpp_probe against one curl process
# posting the same request bytes (saved by the server with --save) on one
# kept-alive connection.
#  - 2,000 immediate retrieveObject of one file each (one
#    "create_queue_restitution_class" each); target: ratio >= 0.5;
#  - an automatized job of 100,000 objects to one target with capacity 81
#    "1" (one class, 48 batches of 2,048 and one of 1,696, "close_job" and
#    the job's reload): the ratio, no target; and the probe's peak resident
#    memory at 10,000 and 100,000 objects (python3 resource.getrusage of the
#    child), which one batch array per group keeps flat.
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

probe_versus_curl bench-restore immediate 2000 1 1 1
awk -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "camcpp restore immediate (2000 classes)  ours=%.1f requests/s  theirs(curl, one connection)=%.1f/s  ratio=%.2f\n",
    2000/o, 2000/t, t/o }'
echo "target: ratio >= 0.5"

# The automatized job: every request of one run after the connection, posted
# by curl on one connection.
n=100000
mkdir -p "$work/save-auto"
: > "$work/port"
fakesoap_start "$work/port" "$work/fake-auto.log" --canned "$work/auto.xml" --save "$work/save-auto"
"$probe" --port "$port" bench-restore auto $n | grep -q "checksum=$((n + 1000000))" \
  || { echo "auto: the run does not give $((n + 1000000))"; exit 1; }
ls "$work/save-auto" | sort | sed -n '2,$p' > "$work/one-auto"
requests=$(wc -l < "$work/one-auto")
while read -r f; do
  printf 'url = "http://127.0.0.1:%s/soap"\ndata-binary = "@%s"\noutput = "/dev/null"\nnext\n' \
    "$port" "$work/save-auto/$f"
done < "$work/one-auto" > "$work/curl-auto.cfg"
ours=$(time_eval "\"$probe\" --port $port bench-restore auto $n")
theirs=$(time_eval "curl -s -H 'Content-Type: text/xml' -H 'Expect:' -K \"$work/curl-auto.cfg\"")
awk -v o="$ours" -v t="$theirs" -v q="$requests" -v n=$n 'BEGIN {
  printf "camcpp restore automatized (%d objects, %d requests)  ours=%.3f s  theirs(curl, one connection)=%.3f s  ratio=%.2f\n",
    n, q, o, t, t/o }'
echo "target: none (the ratio is reported)"
for count in 10000 100000; do
  python3 - "$probe" "$port" "$count" <<'PY'
import resource, subprocess, sys
probe, port, count = sys.argv[1], sys.argv[2], sys.argv[3]
subprocess.run([probe, "--port", port, "bench-restore", "auto", count], stdout=subprocess.DEVNULL, check=True)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("camcpp restore automatized peak resident memory at %s objects: %d KiB" % (count, peak))
PY
done
kill $fake; wait $fake 2>/dev/null || true
fake=""
