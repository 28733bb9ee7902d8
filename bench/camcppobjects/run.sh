#!/usr/bin/env bash
# Archived objects of the object interface against the test server answering
# one canned reply per item (the connect outputs and that item's rows),
# timed alike by this shell, three runs of each in turn: zelcamcpp_probe
# against one curl process posting the same request bytes (saved by the
# server with --save) on one kept-alive connection, and against curl
# followed by xmllint --stream reading the replies (the floor of a client
# that parses what it gets); medians, targets against curl.
#  - 50 ls of a folder of 10,000 children (one request each, ten columns);
#    target: ratio of loads per second >= 0.3;
#  - 2,000 cd (two requests each: the node of the path, then the object);
#    target: ratio of requests per second >= 0.5.
. "$(dirname "$0")/../cam/fake.sh" camcppobjects "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"]]
keep = ("O_NAME", "O_LIKE_DIR", "A_NODE", "O_TYPE", "P_NODE", "O_NODE", "I_OS_SIZE", "I_BCK_DATE",
        "I_OS_MTIME", "I_NODE")
drop = [c for c in records.load()["Object"].columns() if c not in keep]
rows = [{"O_NAME": "file-%05d.txt" % i, "O_LIKE_DIR": 0, "A_NODE": 12, "O_TYPE": 1, "P_NODE": 13,
         "O_NODE": 100000 + i, "I_OS_SIZE": 1000 + i, "I_BCK_DATE": 1704067200, "I_OS_MTIME": 1700000000 + i,
         "I_NODE": 200000 + i} for i in range(10000)]
children = records.table("Object", name="Object", rows=rows, drop=drop)
open("%s/ls.xml" % work, "wb").write(reply.build("ls", {"out": out, "tables": [children]}))
one = records.table("Object", name="Object", rows=[dict(rows[0], O_NAME="docs", O_TYPE=2, O_LIKE_DIR=1,
                                                        O_NODE=77)], drop=drop)
open("%s/cd.xml" % work, "wb").write(reply.build("get_object_info", {
    "out": out + [["O_NODE", "xsd:long", "77"]], "tables": [one]}))
PY

# run NAME ROUNDS CHECKSUM REQUESTS: our rounds, then curl posting the saved
# requests of one round (REQUESTS of them after the connection) as often.
run() {
  probe_versus_curl bench-objects "$@"
  local name="$1" rounds="$2" requests="$4"
  curl_rows "camcpp $name ($rounds rounds of $requests requests)" $((rounds * requests)) "requests/s"
}

run ls "$(sized 50 2)" 10000 1
echo "target: ratio >= 0.3 (against curl)"
run cd "$(sized 2000 10)" 77 2
echo "target: ratio >= 0.5 (against curl)"
