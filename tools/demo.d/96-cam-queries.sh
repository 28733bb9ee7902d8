#!/usr/bin/env bash
# Server client queries against the test SOAP server: capacity lists for the
# kinds "Q" and "" (python3's xml.sax reads the seven "value" parameters of
# each request back), a criterion with its offered values and archives, the
# database monitor with three of its eight callbacks, a media list asking for
# four members only (the others stay unset), and a queue with its result line
# and report flag; then the server's summary.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-queries"
mkdir -p "$d/requests"
cat > "$d/script.jsonl" <<'JSON'
{"method": "get_capacity_list", "reply": {"tables": [{"records": "Capacity", "rows": 2}]}}
{"method": "get_capacity_list", "reply": {"tables": [{"records": "Capacity", "rows": 1, "form": "item"}]}}
{"method": "get_criterion_info", "reply": {"tables": [{"records": "Criterion", "rows": 1}, {"records": "CriterionCombo", "rows": 2}, {"records": "CriterionArchive", "rows": 2}]}}
{"method": "get_db_monitor_info", "reply": {"tables": [{"records": "DBInfo_General", "name": "DBMON_GENERAL", "rows": 1}, {"records": "DBInfo_Log", "name": "DBMON_LOG", "rows": 2}, {"records": "DBInfo_HssNodes", "name": "DBMON_HSS_NODES", "rows": 1}]}}
{"method": "get_media_list_v2", "reply": {"tables": [{"records": "Media", "name": "Media", "rows": 2, "shuffle": 3}]}}
{"method": "get_queue_info", "reply": {"out": [["GEN_REPORT", "xsd:int", "1"]], "tables": [{"records": "Queue", "rows": 1}, {"name": "RESULT", "columns": ["CODE", "TEXT"], "types": ["xsd:int", "xsd:string"], "rows": [[0, "queue done"]]}]}}
JSON
cb='{"cb": "collect"}'
ud='{"udata": 1}'
none='{"cb": null}, {"udata": null}'
cat > "$d/calls.jsonl" <<JSON
{"call": "CAMGetCapacityList", "args": [{"str": "Q"}, $cb, {"fields": null}, $ud], "rowtype": "Capacity"}
{"call": "CAMGetCapacityList", "args": [{"str": ""}, $cb, {"fields": null}, $ud], "rowtype": "Capacity"}
{"call": "CAMGetCriterionInfo", "args": [{"str": "C_NAME"}, {"str": "size"}, {"str": "4"}, {"records": {"type": "Criterion", "rows": [{}]}}, {"fields": [3, 5, "end"]}, $cb, $ud, $cb, $ud], "rowtype": ["CriterionCombo", "CriterionArchive"]}
{"call": "CAMGetDBMonitorInfo", "args": [{"crit": null}, $cb, $ud, $none, $cb, $ud, $none, $none, $none, $none, $cb, $ud], "rowtype": ["DBInfo_General", "DBInfo_DataFiles", "DBInfo_Log", "DBInfo_Param", "DBInfo_BackupHist", "DBInfo_Cache", "DBInfo_HotStanby", "DBInfo_HssNodes"]}
{"call": "CAMGetMediaListV2", "args": [{"crit": [["MD_TYPE", "2"]]}, {"fields": [1, 3, 0, 60, "end"]}, $cb, $ud], "rowtype": "Media"}
{"call": "CAMGetQueueInfo", "args": [{"i64": 55}, {"fields": [0, 1, "end"]}, {"records": {"type": "Queue", "rows": [{}]}}, {"out": "cells"}, {"out": "u32"}, {"out": "bool"}]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict --save "$d/requests"
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camcli" --port "$port" call < "$d/calls.jsonl" > "$d/answers.jsonl"
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/calls.jsonl" "$d/answers.jsonl" "$d/requests" <<'PY'
import json, os, sys, xml.sax

class Values(xml.sax.ContentHandler):
    """The "value" parameters of a request, in order (nil or their text)."""
    def __init__(self):
        super().__init__()
        self.depth, self.values, self.text, self.method = 0, [], "", None
    def startElement(self, name, attrs):
        self.depth += 1
        if self.depth == 3:
            self.method = name
        if self.depth == 4 and name == "value":
            self.values.append("nil" if attrs.get("xsi:nil") else None)
            self.text = ""
    def characters(self, c):
        self.text += c
    def endElement(self, name):
        if self.depth == 4 and name == "value" and self.values[-1] is None:
            self.values[-1] = self.text
        self.depth -= 1

calls = [json.loads(l) for l in open(sys.argv[1])]
answers = [json.loads(l) for l in open(sys.argv[2])]
folder = sys.argv[3]
requests = sorted((f for f in os.listdir(folder) if f.startswith("request-")),
                  key=lambda f: int(f.split("-")[1].split(".")[0]))
for call, answer in zip(calls, answers):
    print("%s -> %s" % (call["call"], answer.get("result", answer.get("error"))))
for f in requests:
    h = Values()
    xml.sax.parse(os.path.join(folder, f), h)
    if h.method == "get_capacity_list":
        print("  %s values %s" % (h.method, h.values))
cap_q, cap_all, crit, dbmon, media, queue = answers
print("  capacities for Q: %d rows, first CY_NODE %s" % (len(cap_q["rows"]), [m for m in cap_q["rows"][0] if m.startswith("CY_NODE=")]))
print("  capacities for '': %d rows" % len(cap_all["rows"]))
print("  criterion record: %s" % [m for m in crit["records"][0] if m.startswith(("C_NAME=", "C_NODE="))])
print("  criterion rows: %d offered values, then %d archives"
      % (sum(r[0].startswith("CC_ORDER=") for r in crit["rows"]), sum(r[0].startswith("A_NODE=") for r in crit["rows"])))
print("  monitor rows, tables 1, 3 and 8: %s" % [r[0].split("=")[0] for r in dbmon["rows"]])
for row in media["rows"]:
    print("  media row: %d of 65 members set, %s; the rest unset" % (len(row), [m.split("=")[0] for m in row]))
print("  queue record members: %d; RESULT %s (count %s); GEN_REPORT %s"
      % (len(queue["records"][0]), queue["outs"][0], queue["outs"][1], queue["outs"][2]))
PY
grep SUMMARY "$d/fake.log"
