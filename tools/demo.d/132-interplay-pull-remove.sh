#!/usr/bin/env bash
# The media-host provider's pull and remove requests, end to end: the driver
# runs libzelinterplay.so against a test SOAP server playing an archive
# server whose archive "Media" holds the bundle /Projects/Show/Clip1
# (clip1_v.mxf of 1 MiB, clip1_a.mxf, Clip1.aaf; MOB IDs made here), and
# the web-services stand-in. Both servers are test fakes.
#  - -retrieve of clip1_v.mxf as two byte ranges (0 to 65536 into
#    part1.bin, 131072 to 196608 into part2.bin): the restitution classes
#    the retrieval job got, then the job followed to its end;
#  - -delete of both media files: the archived objects removed, in order
#    (the media files, then the AAF file and the bundle left without media).
set -euo pipefail
build="$1"
tools="$(cd "$(dirname "$0")/.." && pwd)"
d="$DEMO_DIR/interplay-pull-remove"
mkdir -p "$d/reg" "$d/vendor"
cp "$build/bin/zel_interplay_driver" "$d/vendor/"
python3 - "$d" <<'PY'
import json, os, sys, uuid
d = sys.argv[1]
# MOB IDs as the media host writes them, made from the names.
def mob(name):
    return "060a2b340101010101010f00-13-00-" + uuid.uuid5(uuid.NAMESPACE_URL, "demo:" + name).hex
ids = {n: mob(n) for n in ("Clip1", "clip1_v.mxf", "clip1_a.mxf")}
key = "K-0001234"
scenario = {
    "server": {"name": "archive-1", "server_id": "S1", "application_keys": [key], "session_id": 4711},
    "interplay": [{"APP_KEY": key, "IN_NODE": 4, "IN_NAME": "ip1", "IN_SERVER": "127.0.0.1:@WSPORT@",
                   "IN_USER": "wsuser", "IN_PASSWORD": "ws-demo-pw", "IN_WORKGROUP": "WG1", "APP_NODE": 7}],
    "media_archives": [{"A_NODE": 12, "A_NAME": "Media", "O_NODE": 13,
                        "bundles": [{"path": "/Projects/Show/Clip1", "mob": ids["Clip1"],
                                     "files": [{"name": "clip1_v.mxf", "mob": ids["clip1_v.mxf"], "size": 1048576},
                                               {"name": "clip1_a.mxf", "mob": ids["clip1_a.mxf"], "size": 262144},
                                               {"name": "Clip1.aaf", "size": 4096}]}]}],
    "media_hosts": {"srv": 31},
    "new_job": {"first_node": 9001, "script": [8, 128],
                "columns": {"_J_VOLUME_EXPECTED": 131072, "_J_VOLUME_DISPLAY": 131072, "_J_PROGRESSION": 10000}},
}
json.dump(scenario, open(os.path.join(d, "soap.json"), "w"))
json.dump({"user": "wsuser", "password": "ws-demo-pw", "default_workgroup": "WG1"}, open(os.path.join(d, "ws.json"), "w"))
head = ('<?xml version="1.0" encoding="UTF-8"?>\n<DET>\n  <DETVendorParams><Velnor><ZEL>\n'
        '    <SERVER Name="127.0.0.1" Port="@PORT@"><DB Default="true" Name="db1" ServerID="S1" AppKey="%s"/></SERVER>\n'
        '    <Trace>0</Trace>\n  </ZEL></Velnor></DETVendorParams>\n  <SessionID>S-1</SessionID><JobID>%s</JobID>\n'
        '  <Metadata><Name>Clip1</Name><ID>%s</ID></Metadata>\n  <Filelist>\n')
clip = ids["Clip1"]
pull = head % (key, "J-PULL", clip)
pull += ('    <File ClipID="%s"><ID>%s</ID><Filename>\\\\srv\\media\\Clip1\\clip1_v.mxf</Filename>\n'
         '      <Segments>\n'
         '        <Segment><StartOffset>0</StartOffset><EndOffset>65536</EndOffset>'
         '<PartialFilename>D:\\restore\\part1.bin</PartialFilename></Segment>\n'
         '        <Segment><StartOffset>131072</StartOffset><EndOffset>196608</EndOffset>'
         '<PartialFilename>D:\\restore\\part2.bin</PartialFilename></Segment>\n'
         '      </Segments>\n    </File>\n  </Filelist>\n</DET>\n') % (clip, ids["clip1_v.mxf"])
open(os.path.join(d, "pull.xml"), "w").write(pull)
remove = head % (key, "J-REMOVE", clip)
for name in ("clip1_v.mxf", "clip1_a.mxf"):
    remove += ('    <File ClipID="%s"><ID>%s</ID><Filename>\\\\srv\\media\\Clip1\\%s</Filename></File>\n'
               % (clip, ids[name], name))
remove += "  </Filelist>\n</DET>\n"
open(os.path.join(d, "remove.xml"), "w").write(remove)
with open(os.path.join(d, "reg", "HKLM"), "w") as f:
    f.write("[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n" % os.path.join(d, "vendor"))
os.chmod(os.path.join(d, "reg", "HKLM"), 0o644)
PY
. "$tools/fakesoap/start.sh"
trap fake_peers_stop EXIT
fake_peer_start "$d" ws fakeavidws --scenario "$d/ws.json"
sed -i "s/@WSPORT@/$port/" "$d/soap.json"
fake_peer_start "$d" soap fakesoap --scenario "$d/soap.json" --journal "$d/journal.jsonl" --log "$d/soap.log"
sed -i "s/@PORT@/$port/" "$d/pull.xml" "$d/remove.xml"
export ZEL_PLATFORM_REGISTRY="$d/reg"
export ZEL_TEST_TIME_SCALE=1000
echo "-- test fakes: archive server on port $port (archive Media, bundle /Projects/Show/Clip1), web services"
echo "-- ZEL_TEST_TIME_SCALE=1000: the 20,000 ms job polls take 20 ms"

run() { # run VERB IN OUT
  local code=0
  (cd "$d" && "$build/bin/zel_interplay_driver" "$1" -detvendor_lib "$build/lib/libzelinterplay.so" \
    -xml_in_file "$d/$2" -xml_out_file "$d/$3" -log_level 3) || code=$?
  echo
  echo "-- exit code: $code"
  echo "-- xmllint --format $3:"
  xmllint --format "$d/$3"
}

echo "-- zel_interplay_driver -retrieve ... pull.xml: clip1_v.mxf, bytes 0-65536 and 131072-196608"
run -retrieve pull.xml OUT-pull.xml
echo "-- the restitution classes of the retrieval job (from the server's journal):"
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("method") == "create_queue_restitution_class":
        for p in e["params"]:
            if p[0] == "table":
                row = {name: cells[0] for name, (_, cells) in zip(p[1], p[3])}
                print("   QRC_PR_TYPE=%s QRC_PR_START=%s QRC_PR_STOP=%s I_SRC_FULL_PATH=%s" %
                      tuple(row.get(k) for k in ("QRC_PR_TYPE", "QRC_PR_START", "QRC_PR_STOP", "I_SRC_FULL_PATH")))
PY
echo "-- the provider's log:"
grep -E "retrieveObject|has been added" "$d/vendor/zelinterplay.log" | sed 's/^\[[^]]*\] /   /'
echo "-- the fake server plays the retrieval job: it reports the job's states and volumes, no bytes move"

echo "-- zel_interplay_driver -delete ... remove.xml: clip1_v.mxf and clip1_a.mxf"
run -delete remove.xml OUT-remove.xml
echo "-- the deletions, in order (from the server's journal; names from the scenario's tree):"
PYTHONPATH="$tools" python3 - "$d/journal.jsonl" "$d/soap.json" <<'PY'
import json, sys
from fakesoap.scenario_interplay import expand_media
model = expand_media(json.load(open(sys.argv[2])))
names = {o["O_NODE"]: o["O_NAME"] for t in model["archive_trees"] for o in t["objects"]}
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("method") == "delete_object":
        p = {q[0]: q[-1] for q in e["params"] if len(q) >= 3}
        print("   delete_object node=%s (%s) below %s (%s)" % (p.get("node"), names.get(int(p.get("node", 0))),
                                                                p.get("pNode"), names.get(int(p.get("pNode", 0)))))
PY
fake_peers_stop
trap - EXIT
