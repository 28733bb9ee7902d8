#!/usr/bin/env bash
# Restore agents of stored objects: 2,000 CAMSmlGetBestRestoreAgentList
# ("get_best_restore_sml_agent_list") on one connection, 100 SML ids out,
# 250 "SML_AGENT" rows and 250 "SMLID_HNODE" rows back, each row read into a
# record and handed to its callback (camcli --sml-agents-bench), against
# one curl process posting the bytes of our first round trip (kept by the
# test server's --save) 2,000 times on one connection, its output to
# /dev/null; neither sends "Expect: 100-continue". The test server answers
# a canned reply, which curl's answer is compared with once. Requests per
# second, as a ratio to curl's. Target: ratio >= 1.0.
. "$(dirname "$0")/fake.sh" camsml "$@"
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
agents = records.table("SML_AGENT", rows=records.filled_rows("SML_AGENT", 250), name="SML_AGENT")
hosts = records.table("SmlIdHNode", rows=records.filled_rows("SmlIdHNode", 250), name="SMLID_HNODE")
open(sys.argv[1] + "/canned.xml", "wb").write(
    reply.build("get_best_restore_sml_agent_list", {"tables": [agents, hosts]}))
PY
mkdir -p "$work/saved"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml" --save "$work/saved"
"$build/bin/camcli" --port "$port" --sml-agents-bench 1 >/dev/null
request="$work/saved/$(ls "$work/saved" | head -1)"
cp "$request" "$work/request.xml"
kill $fake 2>/dev/null; wait $fake 2>/dev/null || true
fake=""
rm -f "$work/port"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
curl -s -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @"$work/request.xml" \
  "http://127.0.0.1:$port/soap" -o "$work/curl-reply.xml"
cmp "$work/curl-reply.xml" "$work/canned.xml" || { echo "sml agents bench: curl's reply differs from the canned one"; exit 1; }
n=2000
for _ in $(seq 1 $n); do echo "url = \"http://127.0.0.1:$port/soap\""; done > "$work/curl.cfg"
ours=$(time_eval "\"$build/bin/camcli\" --port $port --sml-agents-bench $n")
theirs=$(time_eval "curl -s -o /dev/null -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @\"$work/request.xml\" -K \"$work/curl.cfg\"")
awk -v o="$ours" -v t="$theirs" -v n=$n 'BEGIN {
  printf "%-40s ours=%.0f/s  theirs(curl, one connection)=%.0f/s  ratio=%.2f\n",
    "cam sml agents, 250+250 rows (" n ")", n/o, n/t, t/o }'
echo "target: ratio >= 1.0"
