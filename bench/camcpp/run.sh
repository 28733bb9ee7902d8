#!/usr/bin/env bash
# Object interface against the test server answering one canned reply (the
# connect outputs, a "Host" table of the columns the look-ups ask for, and
# "OS_MASK"), timed alike by this shell:
# zelcamcpp_probe's Session look-ups against one curl process posting the
# same request bytes (saved by the server with --save) on one kept-alive
# connection, and against curl followed by xmllint --stream reading the
# replies (the floor of a client that parses what it gets). Requests per
# second, medians of three runs each in turn, as ratios.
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

# run NAME CANNED WHAT ROUNDS REQUESTS LABEL: our rounds, curl posting the
# requests of one round (saved from a first run) as many times, and
# xmllint reading the reply as often, in turn.
run() {
  local name="$1" canned="$2" what="$3" rounds="$4" per="$5" label="$6"
  mkdir -p "$work/save-$name"
  : > "$work/port"
  fakesoap_start "$work/port" "$work/fake-$name.log" --canned "$work/$canned.xml" --save "$work/save-$name"
  "$probe" --port "$port" bench "$what" 1 >/dev/null
  # request-0001 is the connection; the round's requests follow it.
  ls "$work/save-$name" | sort | sed -n "2,$((per + 1))p" > "$work/list-$name"
  [ "$(wc -l < "$work/list-$name")" -eq "$per" ] || { echo "$name: $per requests expected per round"; exit 1; }
  reply_check "$port" "$work/save-$name/$(head -1 "$work/list-$name")" "$work/$canned.xml" "$name"
  : > "$work/curl-$name.cfg"
  for _ in $(seq 1 "$rounds"); do
    while read -r f; do
      curl_post "$port" "$work/save-$name/$f"
    done < "$work/list-$name"
  done >> "$work/curl-$name.cfg"
  : > "$work/curl-$name.cfg.status"
  paired "$pairs" "\"$probe\" --port $port bench $what $rounds" "$(curl_replay "$work/curl-$name.cfg")" \
    "$(xmllint_reads "$work/$canned.xml" $((rounds * per)))"
  curl_answered "$work/curl-$name.cfg" "$pairs"
  fake_stop
  curl_rows "$label" $((rounds * per)) "requests/s"
}

run host-info one host-info "$(sized 2000 10)" 1 "camcpp getHostInfo ($(sized 2000 10))"
echo "target: ratio >= 0.5 (against curl)"
run platforms hosts platforms "$(sized 20 2)" 201 "camcpp getArchivingPlatformList of 200 ($(sized 20 2))"
echo "target: ratio >= 0.4 (against curl)"
