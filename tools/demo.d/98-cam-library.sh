#!/usr/bin/env bash
# Server client media-library and host commands: against the test SOAP
# server, camcli prints an application's library tree (its libraries,
# drives and hosts), mounts two media and prints the job node, runs a drive
# measurement with no job address, prints a host with its aliases, proxy
# rows and pools, the Interplay profile chosen for a path, the FCS status
# with its devices, and the 55 of a restore agent answered with server
# error 368; then the test server's summary.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-library"
rm -rf "$d"
mkdir -p "$d"
cat > "$d/script.jsonl" <<'JSON'
{"method": "get_bqn_global_tree_as_admin", "expect": [["appNode", "xsd:long", "12"]], "reply": {"tables": [{"name": "LIBRARY_LIST", "columns": ["LIBRARY_NAME", "STATUS", "SLOT_NUMBER", "FREE_SLOT_NUMBER"], "types": ["xsd:string", "xsd:int", "xsd:long", "xsd:long"], "rows": [["LIB-EAST", 1, 400, 37], ["LIB-WEST", 2, 120, 0]]}, {"name": "DRIVE_LIST", "columns": ["DRIVE_NAME", "STATUS", "MEDIA"], "types": ["xsd:string", "xsd:int", "xsd:string"], "rows": [["LTO9-A", 1, "VOL001"], ["LTO9-B", 0, null]]}, {"name": "HOST_LIST", "columns": ["HOST_NAME", "MATCH_WITH_ZEL", "TYPE"], "types": ["xsd:string", "xsd:boolean", "xsd:string"], "rows": [["mover-1", 1, "linux"]]}]}}
{"method": "Tpl_mount_media", "expect": [["appNode", "xsd:long", "12"], ["driveName", "xsd:string", "LTO9-A"], ["dmName", "xsd:string", "DM-1"], ["mdNames", "array", "xsd:string[2]", [["xsd:string", "VOL002"], ["xsd:string", "VOL003"]]]], "reply": {"out": [["J_NODE", "xsd:long", "80001"]]}}
{"method": "bqn_drive_perf", "reply": {"out": [["JOB_NODE", "xsd:long", "80002"]]}}
{"method": "get_host_info", "reply": {"tables": [{"name": "Host", "columns": ["H_NAME", "H_NODE", "H_CMT"], "types": ["xsd:string", "xsd:long", "xsd:string"], "rows": [["mover-1", 31, "media mover"]]}, {"name": "alias", "columns": ["a1", "a2"], "rows": [["mover-1.lan", "mm1"]]}, {"name": "proxy_io", "columns": ["ROOT_PATH", "ROOT_PATH_TARGET", "PIO_NODE"], "types": ["xsd:string", "xsd:string", "xsd:long"], "rows": [["/mnt/media", "\\\\nas\\media", 5], ["/mnt/proxy", "\\\\nas\\proxy", 6]]}, {"name": "host_pool", "columns": ["p1", "p2"], "types": ["xsd:string", "xsd:int"], "rows": [["pool-gold", 2]]}]}}
{"method": "get_best_interplay_profile", "expect": [["path", "xsd:string", "/media/news/clip 0412.mxf"]], "reply": {"tables": [{"name": "profile", "columns": ["IP_NODE", "IP_NAME", "IP_DESTINATION_PATH"], "types": ["xsd:long", "xsd:string", "xsd:string"], "rows": [[7, "news-gold", "/archive/news"]]}]}}
{"method": "fcs_get_device_list", "reply": {"out": [["FCS_PLATFORM_SUPPORTED", "xsd:int", "1"], ["FCS_INSTALLED", "xsd:int", "1"], ["FCS_RET_CODE", "xsd:int", "19"]], "tables": [{"name": "FCS_DEVICE_LST", "columns": ["ID", "NAME", "ROOTPATH"], "rows": [["dev-1", "Library", "/fcs/lib"], ["dev-2", "Proxies", "/fcs/proxy"]]}]}}
{"method": "get_best_restore_sml_agent", "reply": {"retcode": 368, "faultstring": "unknown object key"}}
JSON
cat > "$d/calls.jsonl" <<'JSON'
{"call": "CAMGetBQNGlobalTreeAsAdmin", "args": [{"i64": 12}, {"cb": "collect"}, {"cb": "collect"}, {"cb": "collect"}, {"udata": 1}], "rowtype": ["BqnInfoLibrary", "BqnInfoDrive", "BqnInfoHost"]}
{"call": "CAMBqnMountMedia", "args": [{"i64": 12}, {"str": "LTO9-A"}, {"str": "DM-1"}, {"strs": ["VOL002", "VOL003"]}, {"u32": 2}, {"out": "i64"}]}
{"call": "CAMBqnDrivePerf", "args": [{"i64": 12}, {"str": "mover-1"}, {"strs": ["LTO9-B"]}, {"u32": 1}, {"i64": 262144}, {"i64": 1073741824}, {"i64": 2}, {"i32": 1}, {"out": null}]}
{"call": "CAMGetHostInfo", "args": [{"str": "H_NAME"}, {"str": "mover-1"}, {"fields": [7, 11, 4, "end"]}, {"records": {"type": "Host", "rows": [{}]}}, {"out": "texts"}, {"out": "u32"}, {"cb": "collect"}, {"udata": 1}, {"out": "texts"}, {"out": "u32"}], "rowtype": "ProxyIo"}
{"call": "CAMGetAvidBestInterplayProfile", "args": [{"str": "/media/news/clip 0412.mxf"}, {"records": {"type": "AvidInterplayProfile", "rows": [{}]}}]}
{"call": "CAMGetFcsDeviceList", "args": [{"str": "31"}, {"str": "2"}, {"out": "i32"}, {"cb": "collect"}, {"udata": 1}], "rowtype": "FcsDevice"}
{"call": "CAMGetBestRestoreSmlAgent", "args": [{"str": "OBJ-0412"}, {"str": "mover-1"}, {"records": {"type": "SML_AGENT", "rows": [{}]}}]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camcli" --server 127.0.0.1 --port "$port" call < "$d/calls.jsonl" > "$d/answers.jsonl"
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/calls.jsonl" "$d/answers.jsonl" <<'PY'
import json, sys
calls = [json.loads(l) for l in open(sys.argv[1])]
answers = [json.loads(l) for l in open(sys.argv[2])]
for q, a in zip(calls, answers):
    print("%s -> %s" % (q["call"], a.get("result", a.get("error"))))
    if q["call"] == "CAMGetBQNGlobalTreeAsAdmin":
        parts, titles = [], ["libraries", "drives", "hosts"]
        for row, index in zip(a["rows"], a["indexes"]):
            if index == 0:
                parts.append([])
            parts[-1].append(row)
        for title, rows in zip(titles, parts):
            print("  %s:" % title)
            for row in rows:
                print("    " + ", ".join(row))
    elif q["call"] == "CAMGetHostInfo":
        print("  host: " + ", ".join(a["records"][0]))
        print("  aliases (%d): %s" % (a["outs"][1], ", ".join(a["outs"][0])))
        for row in a["rows"]:
            print("  proxy: " + ", ".join(row))
        print("  pools (%d): %s" % (a["outs"][3], ", ".join(a["outs"][2])))
    elif q["call"] == "CAMGetFcsDeviceList":
        print("  FCS status %d (3: installed, return code 9 or 19)" % a["outs"][0])
        for row in a["rows"]:
            print("  device: " + ", ".join(row))
    elif q["call"] == "CAMGetAvidBestInterplayProfile":
        print("  profile: " + ", ".join(a["records"][0]))
    elif q["call"] == "CAMBqnMountMedia":
        print("  job node %d" % a["outs"][0])
    elif q["call"] == "CAMBqnDrivePerf":
        print("  no job address given; the job node was read all the same")
    elif q["call"] == "CAMGetBestRestoreSmlAgent":
        print("  server error 368 (unknown key) reported as %d; log: %s"
              % (a["result"], a["log"][-1]))
PY
grep SUMMARY "$d/fake.log"
