#!/usr/bin/env bash
# Server client: stored objects of the SML agents, a media library's
# properties, a task launched and its windows. Three files are made on the
# fly; their sha256sum digests are the SML ids. Against the test SOAP
# server camcli asks CAMSmlGetBestRestoreAgentList for them (the agent rows,
# then the host rows), CAMSmlGetObjectStatus for one (its status and
# storage-manager list, from a reply written by Perl's SOAP::Lite),
# CAMSmlDeleteObjectList for all (their return codes);
# CAMSetBqnLibraryProperties sends two records (python3 prints the
# "properties" table as the server decoded it); CAMLaunchTask gives the job
# node; CAMUpdateTaskWindows sends two windows. python3 prints the
# "smlIdList" the server decoded beside sha256sum, then the test server's
# summary.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-sml-tables"
rm -rf "$d"
mkdir -p "$d/files" "$d/requests"
printf 'first object\n' > "$d/files/one.txt"
printf 'second object, a little longer\n' > "$d/files/two words.txt"
head -c 65536 /dev/urandom > "$d/files/three.bin"
(cd "$d/files" && sha256sum -- * > "$d/sha256.txt")
# The status reply as SOAP::Serializer writes it.
printf '%s\n' '{"method": "sml_get_object_status", "out": [["STATUS", "xsd:int", "2"]], "tables": [{"name": "SM_LST", "columns": ["0", "1"], "types": ["xsd:string", "xsd:string"], "rows": [["31", "32"]]}]}' |
  perl "$src/modules/CAM/tests/soaplite.pl" reply > "$d/status-reply.json"
python3 - "$d" <<'PY'
import json, os, sys
d = sys.argv[1]
ids = [l.split()[0] for l in open(os.path.join(d, "sha256.txt"))]
agents = {"name": "SML_AGENT", "columns": ["CnxType", "H_NAME", "H_NODE", "SMC_NODE", "SS_SIZE", "DD_DIGEST_TYPE", "CompressionType"],
          "types": ["xsd:int", "xsd:string", "xsd:long", "xsd:long", "xsd:long", "xsd:int", "xsd:int"],
          "rows": [[1, "agent-a", 7001, 31, 1 << 30, 3, 0], [2, "agent-b", 7002, 32, 1 << 29, 3, 1]]}
sizes = {l.split(None, 1)[0]: os.path.getsize(os.path.join(d, "files", l.split(None, 1)[1].strip())) for l in open(os.path.join(d, "sha256.txt"))}
hosts = {"name": "SMLID_HNODE", "columns": ["SS_SIZE", "SMLID", "H_NODE"], "types": ["xsd:long", "xsd:string", "xsd:long"],
         "rows": [[sizes[i], i, 7001 + n % 2] for n, i in enumerate(ids)]}
steps = [
    {"method": "get_best_restore_sml_agent_list", "reply": {"tables": [agents, hosts]}},
    {"method": "sml_get_object_status", "reply": {"raw": json.load(open(os.path.join(d, "status-reply.json")))}},
    {"method": "sml_delete_object_list", "reply": {"tables": [{"name": "RETLIST", "columns": ["0", "1", "2"], "rows": [["0", "368", "0"]]}]}},
    {"method": "set_bqn_library_properties"},
    {"method": "launch_task", "reply": {"out": [["J_NODE", "xsd:long", "9000000101"]]}},
    {"method": "update_task_windows"},
]
with open(os.path.join(d, "script.jsonl"), "w") as f:
    for s in steps:
        f.write(json.dumps(s) + "\n")
calls = [
    {"call": "CAMSmlGetBestRestoreAgentList", "args": [{"strs": ids}, {"u32": len(ids)}, {"str": "demo-host"}, {"cb": "collect"}, {"udata": 1}, {"cb": "collect"}, {"udata": 1}],
     "rowtype": ["SML_AGENT", "SmlIdHNode"]},
    {"call": "CAMSmlGetObjectStatus", "args": [{"str": ids[0]}, {"u64": 18446744073709551615}, {"out": "i32"}, {"out": "i32s"}, {"out": "u32"}]},
    {"call": "CAMSmlDeleteObjectList", "args": [{"strs": ids}, {"u32": len(ids)}, {"u64": 18446744073709551615}, {"out": "i32s"}, {"out": "u32"}]},
    {"call": "CAMSetBqnLibraryProperties", "args": [{"i64": 12}, {"str": "LIB1"}, {"fields": [3, 5, 2, "end"]},
     {"records": {"type": "BQNLibrariesPropertiesEdit", "rows": [{"ALIAS": "left & front", "MAINTENANCETIMEOUT": 30, "CARTRIDGEGROUPNAME": "grp1"},
                                                                {"ALIAS": "right", "MAINTENANCETIMEOUT": 45, "CARTRIDGEGROUPNAME": "grp2"}]}}, {"u32": 2}, {"bool": 1}]},
    {"call": "CAMLaunchTask", "args": [{"i64": 501}, {"bool": 1}, {"i32": 0}, {"out": "i64"}]},
    {"call": "CAMUpdateTaskWindows", "args": [{"records": {"type": "TaskWindows", "rows": [{"TASKW_NAME": "nights", "TW_NODE": 88}]}}, {"fields": [0, 1, "end"]}, {"fields": [0, "end"]},
     {"records": {"type": "TASKWD", "rows": [{"TASKWD_DAY": "mon", "TASKWD_HOUR": "22", "TASKWD_MIN": "0", "TASKWD_TYPE": 1},
                                             {"TASKWD_DAY": "sat", "TASKWD_HOUR": "8", "TASKWD_MIN": "30", "TASKWD_TYPE": 2}]}}, {"u32": 2}, {"fields": [3, 5, 1, 2, "end"]}]},
]
with open(os.path.join(d, "calls.jsonl"), "w") as f:
    for c in calls:
        f.write(json.dumps(c) + "\n")
PY
fakesoap_calls "$build" "$d"
PYTHONPATH="$src/tools" python3 - "$d" <<'PY'
import json, os, sys
from fakesoap import request
d = sys.argv[1]
answers = [json.loads(l) for l in open(os.path.join(d, "answers.jsonl"))]
agents, status, delete, library, launch, windows = answers
saved = sorted(os.listdir(os.path.join(d, "requests")))
def read(i):
    with open(os.path.join(d, "requests", saved[i]), "rb") as f:
        return request.read_request(f.read(), "SOAP_Agent")[1]
print("CAMSmlGetBestRestoreAgentList -> %s: agent rows, then host rows (indexes %s)" % (agents["result"], agents["indexes"]))
for row in agents["rows"]:
    print("  " + ", ".join(row))
print("CAMSmlGetObjectStatus -> %s (reply written by SOAP::Lite): status %s, storage managers %s (%s)"
      % (status["result"], status["outs"][0], status["outs"][1], status["outs"][2]))
print("CAMSmlDeleteObjectList -> %s: return codes %s (%s)" % (delete["result"], delete["outs"][0], delete["outs"][1]))
print("CAMSetBqnLibraryProperties -> %s; the \"properties\" table the server read:" % library["result"])
for p in read(3):
    if p[0] == "table":
        for col, cells in p[3]:
            print("  %-20s %s" % (col, cells))
print("CAMLaunchTask -> %s: job node %s" % (launch["result"], launch["outs"][0]))
print("CAMUpdateTaskWindows -> %s; the windows the server read:" % windows["result"])
tables = [p for p in read(5) if p[0] == "table"]
for col, cells in tables[-1][3]:
    print("  %-20s %s" % (col, cells))
print("\"smlIdList\" the server read, beside sha256sum:")
ids = [p for p in read(0) if p[0] == "smlIdList"][0][3]
for (_, sml), line in zip(ids, open(os.path.join(d, "sha256.txt"))):
    digest, name = line.split(None, 1)
    print("  %s  %s  %s" % (sml, "==" if sml == digest else "!=", name.strip()))
PY
grep SUMMARY "$d/fake.log"
