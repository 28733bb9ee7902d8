#!/usr/bin/env bash
# Object interface metadata: python3 writes a scenario of the archive server
# with the criterion organisations Projects and Production, a criterion of
# each type (the list box Stage of Draft, Review and Final) and an object;
# the test SOAP server plays it. The probe walks the organisations, creates
# the criterion Reviewer in Projects, puts Owner "O'Brien", Stage 2 and
# Reviewer "Zoë" on the object, reads them back and prints the search
# clause of each value; python3's sqlite3 runs every clause on a table of
# the stored values and prints the rows each one selects. The server's
# summary closes.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-metadata"
mkdir -p "$d"
python3 - "$d/scenario.json" "$(hostname)" <<'PY'
import json, sys
path, host = sys.argv[1], sys.argv[2]
json.dump({
    "server": {"product_version": "7.2.1", "name": "archive-1", "session_id": 4711},
    "hosts": [{"H_NAME": host, "H_NODE": 12, "H_TYPE_UNIX": 1, "H_HOST_IS_POOL": 0, "os_mask": 1}],
    "criterion_organisations": [
        {"CO_NODE": 11, "CO_NAME": "Projects", "CO_FATHER": None, "CO_CMT": "work in hand", "CO_STAMPS": 1700000000},
        {"CO_NODE": 12, "CO_NAME": "Production", "CO_FATHER": None, "CO_CMT": "", "CO_STAMPS": 1700000001}],
    "criteria": [
        {"C_NODE": 101, "C_NAME": "Approved", "C_TYPE": 1, "CO_NODE": 11},
        {"C_NODE": 102, "C_NAME": "Stage", "C_TYPE": 2, "C_DEFAULT": 1, "CO_NODE": 11,
         "combo": {"1": "Draft", "2": "Review", "3": "Final"}},
        {"C_NODE": 103, "C_NAME": "Owner", "C_TYPE": 3, "CO_NODE": 11},
        {"C_NODE": 104, "C_NAME": "Due", "C_TYPE": 4, "CO_NODE": 12},
        {"C_NODE": 105, "C_NAME": "Shot", "C_TYPE": 5, "CO_NODE": 12},
        {"C_NODE": 106, "C_NAME": "Frames", "C_TYPE": 6, "CO_NODE": 12},
        {"C_NODE": 107, "C_NAME": "Length", "C_TYPE": 7, "CO_NODE": 12},
        {"C_NODE": 108, "C_NAME": "Asset", "C_TYPE": 8, "CO_NODE": 12}],
    "values": [{"kind": "O_NODE", "node": 5001, "C_NODE": 106, "CO_VALUE": "1 OR 1=1"},
               {"kind": "O_NODE", "node": 5002, "C_NODE": 103, "CO_VALUE": "O'Brien"},
               {"kind": "O_NODE", "node": 5003, "C_NODE": 102, "CO_VALUE": "3"}],
}, open(path, "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
run() { "$probe" --port "$port" "$@" | grep -v '^debug'; }

echo "-- the organisations from the root, then below Projects"
run metadata-orgs Projects
echo "-- the criterion Reviewer created in Projects"
run metadata-create Projects -- Reviewer 3
echo "-- Owner, Stage and Reviewer put on object 5001, stored and read back"
run metadata-item object 5001 "Owner=O'Brien" Stage=2 "Reviewer=Zoë" | tee "$d/item.txt"
echo "-- the search clause of each value of object 5001"
run metadata-sql object 5001 | tee "$d/clauses.txt"
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/journal.jsonl" "$d/clauses.txt" <<'PY'
import json, sqlite3, sys
journal, clauses = sys.argv[1], sys.argv[2]
values = {}
for e in map(json.loads, open(journal)):
    c = e.get("change")
    if c and "kind" in c:
        key = (c["kind"], c["node"], c["C_NODE"])
        if c["Opcode"] == "3":
            values.pop(key, None)
        else:
            values[key] = c["CO_VALUE"]
print("-- changes the server journaled:", sorted((k[1], k[2], v) for k, v in values.items()))
db = sqlite3.connect(":memory:")
db.execute("CREATE TABLE t (CO_VALUE TEXT)")
stored = ["O'Brien", "2", "Zoë", "1 OR 1=1", "3", "1", "0"]
db.executemany("INSERT INTO t VALUES (?)", [(v,) for v in stored])
print("-- sqlite3 on a table of", stored)
for clause in open(clauses).read().splitlines():
    rows = [r[0] for r in db.execute("SELECT CO_VALUE FROM t WHERE " + clause)]
    print("  %-28s selects %s" % (clause, rows))
PY
grep '^SUMMARY' "$d/fake.log"
