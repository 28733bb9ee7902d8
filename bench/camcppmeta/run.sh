#!/usr/bin/env bash
# Metadata lists against the test server answering one canned reply (the
# connect outputs, a "CRITERION" table of string criteria with every column
# and an empty "COMBO"), timed alike by this shell, three runs of each in
# turn: zelcamcpp_probe loading the Session's getMetadataList (one request,
# every row made into an element of the list) against one curl process
# posting the same request bytes (saved by the server with --save) on one
# kept-alive connection, and against curl followed by xmllint --stream
# reading the replies (the floor of a client that parses what it gets).
# Loads per second, medians, as ratios (the target against curl).
#  - 2,000 criteria loaded 200 times; target: ratio >= 0.3;
#  - 20,000 criteria loaded 20 times, as time per criterion beside the
#    2,000 case (no target; above 1.5 times the 2,000 case's time per
#    criterion the load is no longer linear).
. "$(dirname "$0")/../cam/fake.sh" camcppmeta "$@"
probe="$build/bin/zelcamcpp_probe"

small=$(sized 2000 200)
large=$(sized 20000 2000)
PYTHONPATH="$src/tools" python3 - "$work" "$small" "$large" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"]]
for n in (int(a) for a in sys.argv[2:]):
    rows = records.filled_rows("Criterion", n)
    for r in rows:
        r["C_TYPE"] = 3  # strings: no list box asks for its entries
    crit = records.table("Criterion", rows=rows, name="CRITERION")
    combo = records.table("CriterionCombo", rows=[], name="COMBO")
    open("%s/crit-%d.xml" % (work, n), "wb").write(
        reply.build("get_criterion_list", {"out": out, "tables": [crit, combo]}))
PY

# run N ROUNDS: our loads, curl posting the saved request as often, and
# xmllint reading the reply as often; sets per, our median microseconds
# per criterion.
run() {
  local n="$1" rounds="$2"
  ln -sf "crit-$n.xml" "$work/metadata.xml"
  probe_versus_curl bench metadata "$rounds" "$n" 1
  curl_rows "camcpp getMetadataList of $n ($rounds loads)" "$rounds" "loads/s"
  per=$(awk -v o="$(median "${ours_runs[@]}")" -v r="$rounds" -v n="$n" 'BEGIN { printf "%.4f", o * 1e6 / (r * n) }')
  echo "  ours: $per us per criterion (median)"
}

run "$small" "$(sized 200 4)"
per_small=$per
echo "target: ratio >= 0.3 (against curl)"
run "$large" "$(sized 20 2)"
awk -v a="$per_small" -v b="$per" -v s="$small" -v l="$large" 'BEGIN {
  printf "time per criterion, %d against %d: %.2f (above 1.5: no longer linear)\n", l, s, b / a }'
