#!/usr/bin/env bash
# Metadata lists against the test server answering one canned reply (the
# connect outputs, a "CRITERION" table of string criteria with every column
# and an empty "COMBO"), one run each side, timed alike by this shell:
# zelcamcpp_probe loading the Session's getMetadataList (one request, every
# row made into an element of the list) against one curl process posting
# the same request bytes (saved by the server with --save) on one
# kept-alive connection. Loads per second, as a ratio.
#  - 2,000 criteria loaded 200 times; target: ratio >= 0.3;
#  - 20,000 criteria loaded 20 times, as time per criterion beside the
#    2,000 case (no target; above 1.5 times the 2,000 case's time per
#    criterion the load is no longer linear).
. "$(dirname "$0")/../cam/fake.sh" camcppmeta "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"]]
for n in (2000, 20000):
    rows = records.filled_rows("Criterion", n)
    for r in rows:
        r["C_TYPE"] = 3  # strings: no list box asks for its entries
    crit = records.table("Criterion", rows=rows, name="CRITERION")
    combo = records.table("CriterionCombo", rows=[], name="COMBO")
    open("%s/crit-%d.xml" % (work, n), "wb").write(
        reply.build("get_criterion_list", {"out": out, "tables": [crit, combo]}))
PY

# run N ROUNDS: our loads, then curl posting the saved request as often.
run() {
  local n="$1" rounds="$2"
  mkdir -p "$work/save-$n"
  : > "$work/port"
  fakesoap_start "$work/port" "$work/fake-$n.log" --canned "$work/crit-$n.xml" --save "$work/save-$n"
  "$probe" --port "$port" bench metadata 1 | grep -q "checksum=$n" || { echo "$n: the list does not hold $n"; exit 1; }
  # request-0001 is the connection, the list request follows it.
  req="$work/save-$n/$(ls "$work/save-$n" | sort | sed -n 2p)"
  for _ in $(seq 1 "$rounds"); do
    curl_post "$port" "$req"
  done > "$work/curl-$n.cfg"
  ours=$(time_eval "\"$probe\" --port $port bench metadata $rounds")
  curl_replay "$work/curl-$n.cfg"
  kill $fake; wait $fake 2>/dev/null || true
  fake=""
  awk -v o="$ours" -v t="$theirs" -v r="$rounds" -v n="$n" 'BEGIN {
    printf "camcpp getMetadataList of %-6d (%3d loads)  ours=%.1f loads/s  theirs(curl, one connection)=%.1f/s  ratio=%.2f  %.2f us per criterion\n",
      n, r, r/o, r/t, t/o, o * 1e6 / (r * n) }'
  eval "per_$n=$(awk -v o="$ours" -v r="$rounds" -v n="$n" 'BEGIN { printf "%.6f", o * 1e6 / (r * n) }')"
}

run 2000 200
echo "target: ratio >= 0.3"
run 20000 20
awk -v a="$per_2000" -v b="$per_20000" 'BEGIN {
  printf "time per criterion, 20,000 against 2,000: %.2f (above 1.5: no longer linear)\n", b / a }'
