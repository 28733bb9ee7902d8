#!/usr/bin/env bash
# Host snapshots and applications of the object interface against the test
# server answering one canned reply per item (the connect outputs and that
# item's rows), timed alike by this shell, three runs of each in turn:
# zelcamcpp_probe against one curl process posting the same request bytes
# (saved by the server with --save) on one kept-alive connection, and
# against curl followed by xmllint --stream reading the replies (the floor
# of a client that parses what it gets). Requests per second, medians, as
# ratios (targets against curl).
#  - 200 ISnapshotList::synchronize of a task's list of 1,000 snapshots (16
#    columns; the reply also carries the one "Template" row of the task
#    look-up); target: ratio >= 0.4;
#  - 200 getApplicationList of 1,000 applications; target: ratio >= 0.4.
. "$(dirname "$0")/../cam/fake.sh" camcppqueues "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"]]
rows = records.filled_rows("HostSnapshot", 1000)
for i, r in enumerate(rows):
    r["HS_NODE"] = 1000 + i
snaps = records.table("HostSnapshot", rows=rows, name="host_snapshot")
keep = ("T_NODE", "TEMP_NAME", "TF_NODE")
task = records.table("Task", name="Template", rows=[{"T_NODE": 3, "TEMP_NAME": "nightly", "TF_NODE": 7}],
                     drop=[c for c in records.load()["Task"].columns() if c not in keep])
open("%s/snapshots.xml" % work, "wb").write(reply.build("get_host_snapshot_list",
                                                        {"out": out, "tables": [snaps, task]}))
keep = ("APP_NODE", "APP_NAME", "APP_TYPE", "APP_KEY")
apps = records.filled_rows("Sapp", 1000)
for i, r in enumerate(apps):
    r["APP_NODE"] = 1 + i
table = records.table("Sapp", rows=apps, name="Application",
                      drop=[c for c in records.load()["Sapp"].columns() if c not in keep])
open("%s/applications.xml" % work, "wb").write(reply.build("get_application_list", {"out": out, "tables": [table]}))
PY

# run NAME ROUNDS CHECKSUM REQUESTS SKIP: our loads, then curl posting the
# saved requests of one load (REQUESTS of them after the connection and
# SKIP set-up requests) as often.
run() {
  probe_versus_curl bench-tasks "$@"
  local name="$1" rounds="$2" requests="$4"
  curl_rows "camcpp $name ($rounds loads of $requests requests)" $((rounds * requests)) "requests/s"
}

run snapshots "$(sized 200 4)" 1000 1 2
echo "target: ratio >= 0.4 (against curl)"
run applications "$(sized 200 4)" 1000 1 0
echo "target: ratio >= 0.4 (against curl)"
