#!/usr/bin/env bash
# Jobs against the test server answering one canned reply, timed alike by
# this shell, three runs of each in turn: zelcamcpp_probe (the server
# client alone connected) against one curl process posting the same
# request bytes (saved by the server with --save) on one kept-alive
# connection, and against curl followed by xmllint --stream reading the
# replies (the floor of a client that parses what it gets). Requests per
# second, medians, as ratios; target for each: ratio >= 0.5 against curl.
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

# run WHAT ROUNDS CHECK: our rounds, curl posting the saved request as
# often, and xmllint reading the reply as often.
run() {
  probe_versus_curl bench-jobs "$1" "$2" "$3" 1
  curl_rows "camcpp jobs $1 ($2 rounds)" "$2" "requests/s"
}

run refresh "$(sized 2000 10)" 36000
run list "$(sized 200 4)" 333
echo "target: ratio >= 0.5 each (against curl)"
