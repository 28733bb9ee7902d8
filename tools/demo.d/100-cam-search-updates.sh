#!/usr/bin/env bash
# Server client listing, search, update and log package: python3 makes a
# small tree (two ".txt" files, a 1 MiB file, a sub-directory) and writes
# the test SOAP server's script from os.stat of it. camcli lists the tree
# with CAM_GetArchiveObjectList (five columns), printed beside
# stat -c '%n %s %Y'; searches it with CAMSearchCriteriaAuto for the
# ".txt" names (the task id, the more-rows flag and the "OutputLst" rows);
# renames a file with CAMUpdateObject (python3 prints the "Object" table as
# the server decoded it); sends a log package with the attach key
# "QUEUE_ARCHIVE_" and two items through CAMSetServerLogPkg, and Perl's
# SOAP::Lite prints the method and parameter names of that saved request;
# then the test server's summary.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-search-updates"
rm -rf "$d"
mkdir -p "$d/requests"
python3 - "$d" <<'PY'
import json, os, sys
d = sys.argv[1]
tree = os.path.join(d, "tree")
os.makedirs(os.path.join(tree, "sub"))
with open(os.path.join(tree, "notes.txt"), "w") as f:
    f.write("archive me\n")
with open(os.path.join(tree, "read me.txt"), "w") as f:
    f.write("two words & more\n")
with open(os.path.join(tree, "blob.bin"), "wb") as f:
    f.write(os.urandom(1 << 20))
names = sorted(os.listdir(tree))
rows, found = [], []
for node, name in enumerate(names, 101):
    st = os.stat(os.path.join(tree, name))
    is_dir = os.path.isdir(os.path.join(tree, name))
    rows.append([name, node, 2 if is_dir else 1, 0 if is_dir else st.st_size, int(st.st_mtime)])
    if name.endswith(".txt"):
        found.append([name, node, 1, st.st_size, int(st.st_mtime), 0])
listing = {"name": "Object", "columns": ["O_NAME", "O_NODE", "O_TYPE", "I_OS_SIZE", "I_OS_MTIME"],
           "types": ["xsd:string", "xsd:long", "xsd:int", "xsd:long", "xsd:long"], "rows": rows}
search = {"name": "OutputLst", "columns": ["SRC_RELATIVE_PATH", "O_NODE", "O_TYPE", "I_OS_SIZE", "I_BCK_DATE", "O_BUNDLE_TYPE"],
          "types": ["xsd:string", "xsd:long", "xsd:int", "xsd:long", "xsd:long", "xsd:int"], "rows": found}
steps = [
    {"method": "ls", "reply": {"tables": [listing]}},
    {"method": "search_criteria_auto", "reply": {"out": [["TASKID", "xsd:long", "9000000042"], ["MOREROW", "xsd:int", "0"]], "tables": [search]}},
    {"method": "update_object"},
    {"method": "log_event_pkg"},
]
with open(os.path.join(d, "script.jsonl"), "w") as f:
    for s in steps:
        f.write(json.dumps(s) + "\n")
calls = [
    {"call": "CAM_GetArchiveObjectList", "args": [{"i64": 100}, {"fields": [0, 7, 3, 10, 15, "end"]}, {"crit": None}, {"bool": "unset"}, {"cb": "collect"}, {"udata": 1}], "rowtype": "Object"},
    {"call": "CAMSearchCriteriaAuto", "args": [{"i64": 100}, {"str": "/"}, {"str": "O_NAME like '%.txt'"}, {"strs": []}, {"u32": 0}, {"str": ""}, {"i32": 30}, {"out": "i64"}, {"out": "bool"}, {"cb": "collect"}, {"udata": 1}], "rowtype": "OutputLst"},
    {"call": "CAMUpdateObject", "args": [{"fields": [0, 7, 4, 21, "end"]}, {"fields": [0, "end"]}, {"records": {"type": "Object", "rows": [{"O_NAME": "notes (old).txt", "O_NODE": 102, "P_NODE": 100, "P_NODE_old": 100}]}}]},
    {"call": "CAMSetServerLogPkg", "args": [{"str": "demo-host"}, {"i32": os.getpid()}, {"i32": 1}, {"u64": 9000000042}, {"str": "notes.txt"}, {"str": "demo"}, {"str": "100-cam-search-updates.sh"}, {"str": "main"}, {"i32": 1}, {"i32": 1}, {"str": "renamed"},
                                            {"logpkg": {"key": "QUEUE_ARCHIVE_", "items": [[31, 0, 41, 51], [32, 0, 42, 52]], "count": 2}}]},
]
with open(os.path.join(d, "calls.jsonl"), "w") as f:
    for c in calls:
        f.write(json.dumps(c) + "\n")
PY
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict --save "$d/requests"
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camcli" --server 127.0.0.1 --port "$port" call < "$d/calls.jsonl" > "$d/answers.jsonl"
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
(cd "$d/tree" && stat -c '%n %s %Y' * | LC_ALL=C sort) > "$d/stat.txt"
PYTHONPATH="$src/tools" python3 - "$d" <<'PY'
import json, os, sys
from fakesoap import request
d = sys.argv[1]
answers = [json.loads(l) for l in open(os.path.join(d, "answers.jsonl"))]
stat = open(os.path.join(d, "stat.txt")).read().splitlines()
ls, search, update, log = answers
print("CAM_GetArchiveObjectList -> %s (five columns), beside stat -c '%%n %%s %%Y':" % ls["result"])
for row, st in zip(ls["rows"], stat):
    print("  %-70s | %s" % (", ".join(row), st))
print("CAMSearchCriteriaAuto -> %s: task id %s, more rows %s" % (search["result"], search["outs"][0], search["outs"][1]))
for row in search["rows"]:
    print("  " + ", ".join(row))
saved = sorted(os.listdir(os.path.join(d, "requests")))
print("CAMUpdateObject -> %s; the \"Object\" table the server read:" % update["result"])
with open(os.path.join(d, "requests", saved[2]), "rb") as f:
    method, params, _ = request.read_request(f.read(), "SOAP_Agent")
for p in params:
    if p[0] == "table":
        for col, cells in p[3]:
            print("  %s = %s" % (col, cells[0]))
    else:
        print("  %s %s" % (p[0], p[3] if len(p) > 3 else p[1:]))
print("CAMSetServerLogPkg -> %s" % log["result"])
open(os.path.join(d, "log_event_pkg.txt"), "w").write(os.path.join(d, "requests", saved[3]))
PY
echo "SOAP::Lite reads the saved log package request:"
perl "$src/modules/CAM/tests/soaplite.pl" read "$(cat "$d/log_event_pkg.txt")" | python3 -c '
import json, sys
r = json.loads(sys.stdin.readline())
print("  method %s (%s)" % (r["method"], r["uri"]))
print("  parameters: " + ", ".join(p[0] for p in r["params"]))'
grep SUMMARY "$d/fake.log"
