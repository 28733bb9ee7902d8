#!/usr/bin/env bash
# Container creation: 2,000 CAMCreateStorageManagerCont with a record of
# every member and 200 access rows of the 12 access columns (one text in
# ten holding "&"), camcli against a python3 client doing the same round
# trips (http.client keep-alive, request built with xml.sax.saxutils and
# str.join, "SMC_NODE" read with ElementTree), both against the test
# server answering a canned reply. The two requests are first compared
# parameter by parameter as the test server reads them. Commands per
# second, medians of three runs of each side in turn, as a ratio. Target: ratio >= 2.0.
. "$(dirname "$0")/fake.sh" camsmc "$@"
start_fake() {
  fakesoap_start "$work/port" "$work/fake.log" "$@"
}
# The same request from both sides.
mkdir "$work/saved"
echo '{"method":"create_storage_manager_cont","reply":{"out":[["SMC_NODE","xsd:long","612"]]}}' > "$work/script.jsonl"
start_fake --script "$work/script.jsonl" --save "$work/saved"
"$build/bin/camcli" --port "$port" --no-connect --smc-bench 1 > /dev/null
fake_stop; rm -f "$work/port"
python3 "$here/pysmc.py" "$src" --print > "$work/python.xml"
PYTHONPATH="$src/tools" python3 - "$work"/saved/request-*.xml "$work/python.xml" <<'PY'
import sys
from fakesoap import request
def params(path):
    cmd = request.parse_tree(open(path, "rb").read()).children[0].children[0]
    return cmd.name, request.normalise(cmd.children)
a, b = params(sys.argv[1]), params(sys.argv[2])
if a != b:
    sys.exit("container bench: the two requests differ")
PY
PYTHONPATH="$src/tools" python3 -c "
import sys
from fakesoap import reply
open(sys.argv[1], 'wb').write(reply.build('create_storage_manager_cont', {'out': [['SMC_NODE', 'xsd:long', '612']]}))
" "$work/canned.xml"
start_fake --canned "$work/canned.xml"
n=${ZEL_BENCH_SMC_N:-$(sized 2000 20)}
a=$("$build/bin/camcli" --port "$port" --no-connect --smc-bench 3 | sed 's/.*checksum=//')
b=$(python3 "$here/pysmc.py" "$src" "$port" 3 | sed 's/.*checksum=//')
[ "$a" = "$b" ] || { echo "container bench: checksums differ ($a, $b)"; exit 1; }
paired "$pairs" "\"$build/bin/camcli\" --port $port --no-connect --smc-bench $n" \
  "python3 \"$here/pysmc.py\" \"$src\" $port $n"
fake_stop
report_rate "cam containers, 200 access rows ($n)" "python3 http.client+ElementTree" "$n" "commands/s"
echo "target: ratio >= 2.0"
