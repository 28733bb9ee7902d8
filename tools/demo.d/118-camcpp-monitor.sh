#!/usr/bin/env bash
# Object interface monitoring side: python3 writes a host serving three
# instances (two monitorable, the third refusing its monitoring connect)
# with two server processes, the test SOAP server plays it; the probe lists
# the instances without a Session, dumps the monitor of the first (every
# public value, the storage types in the monitor's order) and tries the
# refused one; the server's summary shows no session left open.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-monitor"
mkdir -p "$d"
python3 - "$d/scenario.json" <<'PY'
import json, sys
values = [[0, 1], [1, 0], [2, "running"], [3, 12], [4, 0], [5, 1], [6, "idle"], [7, 0],
          [8, 1], [9, 2], [10, "late"], [11, 4], [14, 250], [15, 3], [16, 0], [17, "queues fine"],
          [23, 5], [24, 6], [35, 9], [34, 40], [72, 0], [73, "database ok"],
          [54, 0], [55, "disk"], [52, 1], [53, "tape"], [38, 2], [39, "cloud"], [57, "no status: not listed"]]
json.dump({"server": {"session_id": 4711},
           "instance_host": {
               "db_default": "prod",
               "instances": [
                   {"Nom": "Production", "HostName": "srv-a", "DbName": "prod", "DataBaseType": "PG",
                    "Monitorable": 1, "values": values},
                   {"Nom": "Archive", "HostName": "srv-b", "DbName": "arch", "DataBaseType": "ORA",
                    "Monitorable": 1, "values": [[14, 3]]},
                   {"Nom": "Legacy", "HostName": "srv-c", "DbName": "old", "DataBaseType": "PG",
                    "Monitorable": 0, "accept": False}],
               "processes": [{"ServerName": "kvb-main", "Pid": "812"}, {"ServerName": "kvb-last", "Pid": "813"}]}},
          open(sys.argv[1], "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT

echo "-- the host's instances (no Session, no user)"
"$probe" --port "$port" server-instances
echo "-- the monitor of instance 0 (debug lines of each record left out)"
"$probe" --port "$port" monitor 0 | grep -v '^log debug'
echo "-- instance 2 refuses its monitoring connect"
"$probe" --port "$port" monitor 2
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "-- the server's summary"
grep '^SUMMARY' "$d/fake.log"
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
entries = [json.loads(l) for l in open(sys.argv[1])]
print("-- methods the server received, with each session's database:")
for e in entries:
    print("  %-18s db=%s" % (e["method"], e.get("db")))
PY
