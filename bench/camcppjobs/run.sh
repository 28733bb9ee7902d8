#!/usr/bin/env bash
# Jobs against the test server answering one canned reply, one run each
# side, timed alike by this shell: zelcamcpp_probe (the server client alone
# connected) against one curl process posting the same request bytes (saved
# by the server with --save) on one kept-alive connection. Requests per
# second, as a ratio; target for each: ratio >= 0.5.
#  - 2,000 reloads of a job (one "get_job_info", its 24 columns back);
#  - 200 job-list loads of 333 jobs of 24 columns (the list's LIMIT).
. "$(dirname "$0")/../cam/fake.sh" camcppjobs "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
columns = ["U_NAME", "J_UPDATE_STAMPS", "J_VOLUME", "J_NB_DIR", "J_NB_FILE_EXPECTED", "J_STATUS",
           "J_STAMPS", "J_TYPE", "J_NB_DIR_EXPECTED", "U_ACTIVE", "J_VOLUME_EXPECTED", "A_NODE",
           "J_NODE", "J_PRIORITY", "A_NAME", "J_HOST", "J_NB_FILE", "J_CAPMASK", "JA_ACTION",
           "Q_NODE_FATHER", "_J_VOLUME_DISPLAY", "_J_VOLUME_EXPECTED", "_J_PROGRESSION",
           "J_RESTARTABLE"]
rec = records.load()["Job"]
drop = [c for _, _, c, _ in rec.fields if c not in columns]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"]]
for name, n in (("refresh", 1), ("list", 333)):
    rows = records.filled_rows("Job", n)
    table = records.table("Job", rows=rows, name="Job", drop=drop)
    open("%s/%s.xml" % (work, name), "wb").write(
        reply.build("get_job_info" if n == 1 else "get_job_list", {"out": out, "tables": [table]}))
PY

# run WHAT ROUNDS CHECK: our rounds, then curl posting the saved request as often.
run() {
  local what="$1" rounds="$2" check="$3"
  mkdir -p "$work/save-$what"
  : > "$work/port"
  fakesoap_start "$work/port" "$work/fake-$what.log" --canned "$work/$what.xml" --save "$work/save-$what"
  "$probe" --port "$port" bench-jobs "$what" 1 | grep -q "checksum=$check" ||
    { echo "$what: the reply was not read as $check"; exit 1; }
  # request-0001 is the connection, the job request follows it.
  req="$work/save-$what/$(ls "$work/save-$what" | sort | sed -n 2p)"
  for _ in $(seq 1 "$rounds"); do
    curl_post "$port" "$req"
  done > "$work/curl-$what.cfg"
  ours=$(time_eval "\"$probe\" --port $port bench-jobs $what $rounds")
  curl_replay "$work/curl-$what.cfg"
  kill $fake; wait $fake 2>/dev/null || true
  fake=""
  awk -v o="$ours" -v t="$theirs" -v r="$rounds" -v w="$what" 'BEGIN {
    printf "camcpp jobs %-8s (%4d rounds)  ours=%.1f/s  theirs(curl, one connection)=%.1f/s  ratio=%.2f\n",
      w, r, r/o, r/t, t/o }'
}

run refresh 2000 36000
run list 200 333
echo "target: ratio >= 0.5 each"
