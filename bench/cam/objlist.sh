#!/usr/bin/env bash
# Object listings: 2,000 CAM_GetArchiveObjectList ("ls") on one connection,
# a 22-column field list and three criteria out, 500 "Object" rows of 22
# columns back, each row read into a record and handed to a callback
# (camcli --ls-bench), against one curl process posting the bytes of our
# first round trip (kept by the test server's --save) 2,000 times on one
# connection, its output to /dev/null; neither sends "Expect:
# 100-continue". The test server answers a canned reply, which curl's
# answer is compared with once; beside it, curl followed by xmllint --stream
# reading the reply as often (the floor of a client that parses what it
# gets). Requests per second, medians of three runs of each in turn, as
# ratios.
# Target: ratio >= 1.0.
. "$(dirname "$0")/fake.sh" camls "$@"
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
rows = records.filled_rows("Object", 500)
table = records.table("Object", rows=rows, name="Object")
open(sys.argv[1] + "/canned.xml", "wb").write(reply.build("ls", {"tables": [table]}))
PY
versus_curl "cam ls, 500 rows of 22" --ls-bench
