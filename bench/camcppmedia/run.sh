#!/usr/bin/env bash
# Digests and media of the object interface against the test server
# answering one canned reply per item (the connect outputs and that item's
# rows), timed alike by this shell, three runs of each in turn:
# zelcamcpp_probe against one curl process posting the same request bytes
# (saved by the server with --save) on one kept-alive connection, and
# against curl followed by xmllint --stream reading the replies (the floor
# of a client that parses what it gets). Requests per second, medians, as
# ratios (targets against curl).
#  - 2,000 getDigestList of an instance with five digests (one request
#    each); target: ratio >= 0.5;
#  - 20 IStorageManager::getMediaList of 500 media (the list, then one
#    media-library state per medium: 501 requests each); target: ratio >= 0.4.
. "$(dirname "$0")/../cam/fake.sh" camcppmedia "$@"
probe="$build/bin/zelcamcpp_probe"

PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import sys
from fakesoap import records, reply
work = sys.argv[1]
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"]]
digests = records.table("InstanceDigestList", name="DIGEST_LIST",
                        rows=[{"DIGEST_type": n, "DIGEST_value": "%064x" % n} for n in range(1, 6)])
open("%s/digests.xml" % work, "wb").write(reply.build("get_digest_list_from_instance",
                                                      {"out": out, "tables": [digests]}))
asked = ["MD_NODE", "MD_NAME", "MD_TYPE", "MD_STATUS", "MD_FORMAT", "MD_STAMPS", "MD_VOLUME", "SM_NODE",
         "BQN_ONLINE", "MD_REMAINING_VOLUME", "MR_TYPE", "MUR_NODE", "A_NODE", "J_NODE"]
drop = [c for c in records.load()["Media"].columns() if c not in asked]
rows = records.filled_rows("Media", 500)
for i, r in enumerate(rows):
    r["MD_NODE"] = 1000 + i
media = records.table("Media", rows=rows, name="Media", drop=drop)
state = records.table("BQNInfoMedia", name="media", rows=[{"ONLINE": 1, "ALLOCATION": 0}],
                      drop=[c for c in records.load()["BQNInfoMedia"].columns() if c not in ("ONLINE", "ALLOCATION")])
open("%s/media.xml" % work, "wb").write(reply.build("get_media_list_v2", {"out": out, "tables": [media, state]}))
PY

# run NAME ROUNDS CHECKSUM REQUESTS: our loads, then curl posting the saved
# requests of one load (REQUESTS of them after the connection) as often.
run() {
  probe_versus_curl bench-storage "$@"
  local name="$1" rounds="$2" requests="$4"
  curl_rows "camcpp $name ($rounds loads of $requests requests)" $((rounds * requests)) "requests/s"
}

run digests "$(sized 2000 10)" 5 1
echo "target: ratio >= 0.5 (against curl)"
run media "$(sized 20 2)" 500 501
echo "target: ratio >= 0.4 (against curl)"
