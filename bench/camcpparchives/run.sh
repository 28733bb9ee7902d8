#!/usr/bin/env bash
# Archives and archive organisations of the object interface against the
# test server answering one canned reply per item (the connect outputs and
# that item's rows), timed alike by this shell, three runs of each in turn:
# zelcamcpp_probe against one curl process posting the same request bytes
# (saved by the server with --save) on one kept-alive connection, and
# against curl followed by xmllint --stream reading the replies (the floor
# of a client that parses what it gets); medians.
#  - 20 getArchiveList of 100 archives (the listing, then six capacity
#    requests per archive: 601 requests each; the reply carries the
#    "Archive" rows and "CAPACITY" "0"); target: ratio of requests per
#    second >= 0.4;
#  - 200 getRootArchiveOrganisationList of a reply of 10,000 organisations
#    of which 100 are at the top (one request each, the filter in the
#    client); target: ratio of loads per second >= 0.3.
. "$(dirname "$0")/../cam/fake.sh" camcpparchives "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"]]
keep = ("A_NAME", "A_NODE", "O_NODE")
archives = records.table("Archive", name="Archive",
                         rows=[{"A_NAME": "archive-%03d" % i, "A_NODE": 1000 + i, "O_NODE": 5000 + i}
                               for i in range(100)],
                         drop=[c for c in records.load()["Archive"].columns() if c not in keep])
open("%s/list.xml" % work, "wb").write(reply.build("get_archive_list", {
    "out": out + [["CAPACITY", "xsd:string", "0"]], "tables": [archives]}))
unset = -9223372036854775807
rows = [{"AO_NODE": 10 + i, "AO_NAME": "org-%05d" % i, "AO_FATHER": unset if i % 100 == 0 else 10,
         "AO_CMT": "", "AO_STAMPS": 1700000000 + i} for i in range(10000)]
orgs = records.table("ArchiveOrganisation", name="ArchiveOrg", rows=rows)
open("%s/orgs.xml" % work, "wb").write(reply.build("get_archive_organisation_list", {"out": out, "tables": [orgs]}))
PY

# run NAME ROUNDS CHECKSUM REQUESTS: our loads, then curl posting the saved
# requests of one load (REQUESTS of them after the connection) as often.
run() {
  probe_versus_curl bench-archives "$@"
  local name="$1" rounds="$2" requests="$4"
  curl_rows "camcpp $name ($rounds loads of $requests requests)" $((rounds * requests)) "requests/s"
}

run list "$(sized 20 2)" 100 601
echo "target: ratio >= 0.4 (against curl)"
run orgs "$(sized 200 4)" 100 1
echo "target: ratio >= 0.3 (against curl)"
