#!/usr/bin/env bash
# Object interface against the test server answering one canned reply (the
# connect outputs, a "Host" table of the columns the look-ups ask for, and
# "OS_MASK"), one run each side, timed alike by this shell:
# zelcamcpp_probe's Session look-ups against one curl process posting the
# same request bytes (saved by the server with --save) on one kept-alive
# connection. Requests per second, as a ratio.
#  - 2,000 getHostInfo (a one-row reply); target: ratio >= 0.5;
#  - 20 getArchivingPlatformList of 200 hosts (the host list and 200 OS
#    masks: 201 requests each); target: ratio >= 0.4.
. "$(dirname "$0")/../cam/fake.sh" camcpp "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"], ["OS_MASK", "xsd:int", "3"]]
# The columns a platform list asks for (a server sends those alone).
asked = ["H_NAME", "H_NODE", "H_HOST_IS_POOL", "H_AGT_VRS_WINDOWS", "H_AGT_VRS_UNIX", "H_TYPE_WINDOWS",
         "H_TYPE_UNIX", "H_USE_GATEWAY", "H_GATEWAY_WINDOWS", "H_GATEWAY_UNIX", "H_NAS_TYPE", "H_HOST_TYPE",
         "HA_NAME"]
drop = [c for c in records.load()["Host"].columns() if c not in asked]
for name, n in (("one", 1), ("hosts", 200)):
    rows = records.filled_rows("Host", n)
    for i, r in enumerate(rows):
        r["H_NODE"] = 1000 + i
    table = records.table("Host", rows=rows, name="Host", drop=drop)
    open("%s/%s.xml" % (work, name), "wb").write(reply.build("get_host_list", {"out": out, "tables": [table]}))
PY

# run NAME CANNED WHAT ROUNDS REQUESTS LABEL: our rounds, then curl posting the
# requests of one round (saved from a first run) as many times.
run() {
  local name="$1" canned="$2" what="$3" rounds="$4" per="$5" label="$6"
  mkdir -p "$work/save-$name"
  : > "$work/port"
  fakesoap_start "$work/port" "$work/fake-$name.log" --canned "$work/$canned.xml" --save "$work/save-$name"
  "$probe" --port "$port" bench "$what" 1 >/dev/null
  # request-0001 is the connection; the round's requests follow it.
  ls "$work/save-$name" | sort | sed -n "2,$((per + 1))p" > "$work/list-$name"
  [ "$(wc -l < "$work/list-$name")" -eq "$per" ] || { echo "$name: $per requests expected per round"; exit 1; }
  : > "$work/curl-$name.cfg"
  for _ in $(seq 1 "$rounds"); do
    while read -r f; do
      curl_post "$port" "$work/save-$name/$f"
    done < "$work/list-$name"
  done >> "$work/curl-$name.cfg"
  ours=$(time_eval "\"$probe\" --port $port bench $what $rounds")
  curl_replay "$work/curl-$name.cfg"
  kill $fake; wait $fake 2>/dev/null || true
  fake=""
  awk -v o="$ours" -v t="$theirs" -v n=$((rounds * per)) -v l="$label" 'BEGIN {
    printf "%-44s ours=%.0f requests/s  theirs(curl, one connection)=%.0f/s  ratio=%.2f\n", l, n/o, n/t, t/o }'
}

run host-info one host-info 2000 1 "camcpp getHostInfo (2000)"
echo "target: ratio >= 0.5"
run platforms hosts platforms 20 201 "camcpp getArchivingPlatformList of 200 (20)"
echo "target: ratio >= 0.4"
