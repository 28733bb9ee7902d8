#!/usr/bin/env bash
# Job, archive and browse commands: camjob's round trips against a python3
# client doing the same ones (bench/cam/pyjobs.py: http.client keep-alive,
# requests built with xml.sax.saxutils and str.join, replies read with
# ElementTree, str.split, int), both against the test server answering one
# canned reply per bench, timed alike by this shell:
# - 2,000 CAMGetArchiveList (3 criteria and the 27-column list out; 100
#   rows x 27 columns back in TAB form, each row read into a record and
#   handed to a callback);
# - 500 job roads (CAMCreateJob with a full Job record and two capacities,
#   CAMAddObjectOnJobArchive with 1,000 object rows and 3 metadata rows,
#   CAMCloseJob; one canned reply carries J_NODE, EXECUTE 1 and a
#   three-column ARGV, so it serves all three);
# - 2,000 CAMBrGetObjectListByPath answered with 500 entries of 18 columns.
# The checksums of both sides are compared first. Commands per second,
# medians of three runs of each side in turn, as a ratio. Target: ratio >=
# 2.0, each.
. "$(dirname "$0")/fake.sh" camj "$@"
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import os, sys
from fakesoap import records, reply
# Every reply also answers the connection (session id, version, server).
session = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
           ["SERVER", "xsd:string", "archive-1"]]

def write(name, method, desc):
    desc["out"] = session + desc.get("out", [])
    open(os.path.join(sys.argv[1], name), "wb").write(reply.build(method, desc))

write("archives.xml", "get_archive_list",
      {"tables": [records.table("Archive", rows=records.filled_rows("Archive", 100), name="Archive")]})
write("jobs.xml", "create_job",
      {"out": [["J_NODE", "xsd:long", "9000000001"], ["EXECUTE", "xsd:int", "1"]],
       "tables": [{"name": "ARGV", "columns": ["0", "1", "2"],
                   "rows": [["--job", "9000000001", "--mode=archive & check"]]}]})
write("browse.xml", "br_chdir_ls",
      {"tables": [records.table("BrLsObject", rows=records.filled_rows("BrLsObject", 500), name="object")]})
PY
for what in archives jobs browse; do
  case $what in
    archives) n=$(sized 2000 20); per=1 ;;
    jobs) n=$(sized 500 5); per=3 ;;
    browse) n=$(sized 2000 20); per=1 ;;
  esac
  : > "$work/port"
  fakesoap_start "$work/port" "$work/fake.log" --canned "$work/$what.xml"
  a=$("$build/bin/camjob" --port "$port" --bench $what 3 | sed 's/.*checksum=//')
  b=$(python3 "$here/pyjobs.py" "$src" "$port" $what 3 | sed 's/.*checksum=//')
  [ "$a" = "$b" ] || { echo "$what bench: checksums differ ($a, $b)"; exit 1; }
  paired "$pairs" "\"$build/bin/camjob\" --port $port --bench $what $n" \
    "python3 \"$here/pyjobs.py\" \"$src\" $port $what $n"
  fake_stop
  report_rate "cam $what ($n rounds)" "python3 http.client+ElementTree" $((n * per)) "commands/s"
done
echo "target: ratio >= 2.0, each"
