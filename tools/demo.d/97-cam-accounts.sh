#!/usr/bin/env bash
# Server client accounts and servers: against the test SOAP server, camcli
# asks the server list on a context that has not connected (three
# databases, the default marked by name), then, on a context marked
# connected, prints a user with its two domains, a task window with its
# schedule entries, a storage manager container with its file-system
# accesses and policies, the primary lines of a volume report history and
# the job node of an HSM restore answered as "J_NODE"; then the fake's
# summary.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-accounts"
rm -rf "$d"
mkdir -p "$d"
cat > "$d/script.jsonl" <<'JSON'
{"method":"get_servers_info","reply":{"out":[["db_default","xsd:string","archive_main"]],"tables":[{"name":"db_list","columns":["Nom","HostName","DbName","isDefaultDb"],"types":["xsd:string","xsd:string","xsd:string","xsd:boolean"],"rows":[["Main","db-1","archive_main",0],["Test","db-2","archive_test",0],["Old","db-3","archive_2019",null]]}]}}
{"method":"get_user_info","reply":{"tables":[{"name":"User","columns":["U_NODE","U_NAME","U_EMAIL"],"types":["xsd:long","xsd:string","xsd:string"],"rows":[[12,"ann","ann@example.org"]]},{"name":"Domain","columns":["TD_NODE","U_NODE"],"types":["xsd:long","xsd:long"],"rows":[[3,12],[5,12]]}]}}
{"method":"get_task_windows_info","reply":{"tables":[{"name":"TWINDOWS","columns":["TW_NODE","TASKW_NAME"],"types":["xsd:long","xsd:string"],"rows":[[41,"week nights"]]},{"name":"TASKWD","columns":["TW_NODE","TASKWD_DAY","TASKWD_HOUR","TASKWD_MIN"],"types":["xsd:long","xsd:string","xsd:string","xsd:string"],"rows":[[41,"1","22","00"],[41,"3","23","30"]]}]}}
{"method":"get_storage_manager_cont_info","reply":{"tables":[{"name":"StorageManagerCont","columns":["SMC_NODE","SMC_NAME"],"types":["xsd:long","xsd:string"],"rows":[[600,"nas pool"]]},{"name":"FS_ACCESS","columns":["H_NODE","FNA_FULL_PATH","H_NAME"],"types":["xsd:int","xsd:string","xsd:string"],"rows":[[3,"/srv/archive","nas-1"]]},{"name":"POLICY","columns":["AP_NODE","APC_ORDER"],"types":["xsd:long","xsd:int"],"rows":[[9,1],[10,2]]}]}}
{"method":"get_volume_report_history","reply":{"tables":[{"name":"StatList","columns":["SH_DATE","A_NODE","PRS_NB_FILE","PRS_VOLUME"],"types":["xsd:long","xsd:long","xsd:long","xsd:long"],"rows":[[1700000000,3,120,5000000000],[1700086400,3,130,5200000000]]}]}}
{"method":"hsm_restore_v1","reply":{"out":[["J_NODE","xsd:long","9001"]]}}
JSON
cat > "$d/calls.jsonl" <<'JSON'
{"call":"CAMGetServersInfo","args":[{"i32":0},{"cb":"collect"},{"udata":1},{"out":"str"}],"context":"never connected","rowtype":"db_list"}
{"call":"CAMGetUserInfo","args":[{"str":"U_NODE"},{"str":"12"},{"fields":[8,7,5,"end"]},{"records":{"type":"User","rows":[{}]}},{"fields":null},{"cb":"collect"},{"udata":1}],"rowtype":"Domain"}
{"call":"CAMGetTaskWindowsInfo","args":[{"str":"TW_NODE"},{"str":"41"},{"fields":[1,0,"end"]},{"records":{"type":"TaskWindows","rows":[{}]}},{"cb":"collect"},{"fields":[0,"end"]},{"udata":1}],"rowtype":"TASKWD"}
{"call":"CAMGetStorageManagerContInfo","args":[{"str":"SMC_NODE"},{"str":"600"},{"fields":[0,1,"end"]},{"records":{"type":"StorageManagerCont","rows":[{}]}},{"ptr":1},{"cb":"collect"},{"udata":1},{"ptr":1},{"cb":"collect"},{"udata":1}],"rowtype":["FsNasAccess","SMCAPPolicy"]}
{"call":"CAMGetVolumeReportHistory","args":[{"crit":null},{"fields":[0,4,11,15,"end"]},{"fields":null},{"strs":null},{"u32":0},{"strs":["17"]},{"u32":1},{"cb":"collect"},{"udata":1},{"cb":null},{"udata":null}],"rowtype":["StatHistory_PrimaryStat",null]}
{"call":"CAMHsmRestoreJnode","args":[{"str":"77"},{"str":"client-1"},{"str":"/data/a"},{"str":"//nas/a"},{"str":"9f86d081"},{"str":"2026-12-14"},{"out":"i64"}]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camcli" --port "$port" call < "$d/calls.jsonl" > "$d/answers.jsonl"
python3 - "$d/calls.jsonl" "$d/answers.jsonl" <<'PY'
import json, sys
calls = [json.loads(l) for l in open(sys.argv[1])]
answers = [json.loads(l) for l in open(sys.argv[2])]
for c, a in zip(calls, answers):
    print("%s: %s" % (c["call"], a.get("error", a.get("result"))))
    if c["call"] == "CAMGetServersInfo":
        print("  default database: %s, connected afterwards: %s" % (a["outs"][0], a["connected"]))
    for r in a.get("records", []):
        print("  record: " + ", ".join(r))
    for r in a.get("rows", []):
        print("  row:    " + ", ".join(r))
    if c["call"] == "CAMHsmRestoreJnode":
        print("  job node: %s" % a["outs"][0])
    if a.get("result") != 0:
        sys.exit("unexpected result")
PY
kill $fake
wait $fake 2>/dev/null || true
trap - EXIT
grep SUMMARY "$d/fake.log"
grep -q "errors=0" "$d/fake.log"
