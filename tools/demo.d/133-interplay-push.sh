#!/usr/bin/env bash
# The media-host provider's push (archive) request, end to end: the driver
# runs libzelinterplay.so against a test SOAP server playing an archive
# server (archive "Media", the profile "Archive Show" for /Projects/Show,
# CAPMASK 2) and the web-services stand-in (the sequence "Show Seq" with two
# master clips as relatives, their file locations, the profile "Archive
# Show" of resolution "DNxHD"). Both servers are test fakes. The media share
# \\mediasrv\media (one media file of random bytes per clip) and drive D
# (the sequence's AAF file under D:\media\ArchiveImpl\J133\) are scratch
# directories made here.
# Shown: the bundles with their types, links and metadata, the job with its
# capacities, each class with its files, MOB IDs and resolutions, the job's
# statuses, the attributes written into the media host (ZEL_APPKEY masked
# to its last four characters), the AAF copy's sha256sum beside its
# source's, the OUT document.
# Then the asset manager's push of an AAF file alone (ArchiveAAFOnly 1) for
# the master clip "Clip 3": its AAF file lies on drive D of this machine,
# which the archive server knows by its host name. Shown: its bundle, the
# job's class on this machine's host node and the job's records beside
# stat's size and modification time of the file, the exit code and OUT.
set -euo pipefail
build="$1"
tools="$(cd "$(dirname "$0")/.." && pwd)"
d="$DEMO_DIR/interplay-push"
rm -rf "$d"
mkdir -p "$d/reg" "$d/vendor" "$d/locks" "$d/share" "$d/drive-d/media/ArchiveImpl/J133" \
  "$d/drive-d/media/ArchiveImpl/J133B"
cp "$build/bin/zel_interplay_driver" "$d/vendor/"
python3 - "$d" <<'PY'
import json, os, socket, sys, uuid
d = sys.argv[1]
# MOB IDs as the media host writes them, made from the names.
def mob(name):
    return "060a2b340101010101010f00-13-00-" + uuid.uuid5(uuid.NAMESPACE_URL, "demo:" + name).hex
seq, c1, c2, c3 = mob("Show Seq"), mob("Clip 1"), mob("Clip 2"), mob("Clip 3")
f1, f2 = mob("clip1_v.mxf"), mob("clip2_v.mxf")
key = "K-DEMO-0133-7f3a"
for name in ("clip1_v.mxf", "clip2_v.mxf"):
    with open(os.path.join(d, "share", name), "wb") as f:
        f.write(os.urandom(65536))
with open(os.path.join(d, "drive-d", "media", "ArchiveImpl", "J133", "Show Seq.src.aaf"), "wb") as f:
    f.write(os.urandom(8192))
with open(os.path.join(d, "drive-d", "media", "ArchiveImpl", "J133B", "Clip 3.aaf"), "wb") as f:
    f.write(os.urandom(12288))

def clip(name, fmob, fname):
    return {"system": {"Type": "masterclip", "Path": "/Projects/Show/" + name},
            "user": {"Display Name": name},
            "files": [{"mobid": fmob, "name": fname, "path": "\\\\mediasrv\\media\\" + fname, "available": 1,
                       "resolution": "DNxHD", "size": 65536}]}
ws = {"user": "wsuser", "password": "ws-demo-pw", "default_workgroup": "WG1",
      "profiles": {"WG1": [{"name": "Archive Show", "resolution": "DNxHD"}]},
      "assets": {seq: {"system": {"Type": "sequence", "Path": "/Projects/Show/Show Seq"},
                       "user": {"Display Name": "Show Seq", "Project": "Show"}, "relatives": [c1, c2]},
                 c1: clip("Clip 1", f1, "clip1_v.mxf"), c2: clip("Clip 2", f2, "clip2_v.mxf"),
                 c3: clip("Clip 3", mob("clip3_v.mxf"), "clip3_v.mxf")}}
json.dump(ws, open(os.path.join(d, "ws.json"), "w"))
capacities = {"26": "0", "4": "1", "10": "", "8": "", "34": "", "33": "", "66": "0"}
soap = {
    "server": {"name": "archive-1", "server_id": "S1", "application_keys": [key], "session_id": 4711},
    "interplay": [{"APP_KEY": key, "IN_NODE": 4, "IN_NAME": "ip1", "IN_SERVER": "127.0.0.1:@WSPORT@",
                   "IN_USER": "wsuser", "IN_PASSWORD": "ws-demo-pw", "IN_WORKGROUP": "WG1", "APP_NODE": 7}],
    "archives": [{"A_NODE": 12, "A_NAME": "Media", "O_NODE": 13, "A_TYPE": 2, "AO_NODE": None,
                  "capacities": capacities}],
    "archive_trees": [{"A_NODE": 12, "root": 13, "objects": []}],
    "criterion_organisations": [{"CO_NODE": 50, "CO_NAME": "Avid Interplay", "CO_FATHER": None, "CO_CMT": "",
                                 "CO_STAMPS": 0},
                                {"CO_NODE": 51, "CO_NAME": "ip1", "CO_FATHER": 50, "CO_CMT": "", "CO_STAMPS": 0}],
    "criteria": [{"C_NODE": 300, "C_NAME": "MOB ID", "C_TYPE": 3, "C_DEFAULT": 0, "CO_NODE": 51,
                  "C_DISPLAY": "MOB ID", "APP_NODE": 1}],
    "values": [],
    "interplay_profiles": [{"IP_NODE": 1, "IP_NAME": "Archive Show", "IN_NODE": 4,
                            "IP_DESTINATION_PATH": "/Projects/Show", "A_NODE": 12, "IP_CAPMASK": 2,
                            "IP_STATUS": 0}],
    # The media server, the archive server itself and this machine.
    "hosts": [{"H_NAME": "mediasrv", "H_NODE": 77, "os_mask": 2}, {"H_NAME": "127.0.0.1", "H_NODE": 5, "os_mask": 2},
              {"H_NAME": socket.gethostname(), "H_NODE": 90, "os_mask": 2}],
    "new_job": {"first_node": 9001, "script": [
        {"J_STATUS": 8, "_J_VOLUME_EXPECTED": 139264, "_J_VOLUME_DISPLAY": 65536, "_J_PROGRESSION": 4700},
        {"J_STATUS": 128, "_J_VOLUME_EXPECTED": 139264, "_J_VOLUME_DISPLAY": 139264, "_J_PROGRESSION": 10000}]},
}
json.dump(soap, open(os.path.join(d, "soap.json"), "w"))
request = ('<?xml version="1.0" encoding="UTF-8"?>\n<DET>\n  <DETVendorParams><Velnor><ZEL>\n'
           '    <SERVER Name="127.0.0.1" Port="@PORT@"><DB Default="true" Name="db1" ServerID="S1" AppKey="%s"/></SERVER>\n'
           '    <Trace>0</Trace>\n  </ZEL></Velnor></DETVendorParams>\n  <SessionID>S-133</SessionID><JobID>J133</JobID>\n'
           '  <Metadata><Name>Show Seq</Name><ID>%s</ID></Metadata>\n  <Filelist>\n' % (key, seq))
for cid, fmob, fname in ((c1, f1, "clip1_v.mxf"), (c2, f2, "clip2_v.mxf")):
    request += ('    <File ClipID="%s"><ID>%s</ID><Resolution>DNxHD</Resolution>'
                '<Filename>\\\\mediasrv\\media\\%s</Filename></File>\n' % (cid, fmob, fname))
request += ('    <File ClipID="%s"><ID>%s</ID><Resolution>Metadata</Resolution>'
            '<Filename>D:\\media\\ArchiveImpl\\J133\\Show Seq.src.aaf</Filename></File>\n' % (seq, seq))
request += "  </Filelist>\n</DET>\n"
open(os.path.join(d, "push.xml"), "w").write(request)
# The asset manager's request: the AAF file of Clip 3 alone, kept after
# its job (PostAction 2).
aaf_only = request.split("<SessionID>")[0]
aaf_only += ('<SessionID>S-133B</SessionID><JobID>J133B</JobID>\n'
             '  <Metadata><Name>Clip 3</Name><ID>%s</ID></Metadata>\n'
             '  <FromAvidAM><A_NODE>12</A_NODE><PostAction>2</PostAction><ArchiveAAFOnly>1</ArchiveAAFOnly></FromAvidAM>\n'
             '  <Filelist>\n    <File ClipID="%s"><ID>%s</ID><Resolution>Metadata</Resolution>'
             '<Filename>D:\\media\\ArchiveImpl\\J133B\\Clip 3.aaf</Filename></File>\n  </Filelist>\n</DET>\n'
             % (c3, c3, mob("Clip 3.aaf")))
open(os.path.join(d, "push-aaf.xml"), "w").write(aaf_only)
with open(os.path.join(d, "reg", "HKLM"), "w") as f:
    f.write("[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n" % os.path.join(d, "vendor"))
os.chmod(os.path.join(d, "reg", "HKLM"), 0o644)
PY
. "$tools/fakesoap/start.sh"
trap fake_peers_stop EXIT
fake_peer_start "$d" ws fakeavidws --scenario "$d/ws.json" --journal "$d/ws-journal.jsonl"
sed -i "s/@WSPORT@/$port/" "$d/soap.json"
fake_peer_start "$d" soap fakesoap --scenario "$d/soap.json" --journal "$d/journal.jsonl" --log "$d/soap.log"
sed -i "s/@PORT@/$port/" "$d/push.xml" "$d/push-aaf.xml"
export ZEL_PLATFORM_REGISTRY="$d/reg" ZEL_PLATFORM_LOCK_DIR="$d/locks"
export ZEL_PLATFORM_SHARES="mediasrv\\media=$d/share" ZEL_PLATFORM_DRIVES="C=/;D=$d/drive-d:fixed"
export ZEL_TEST_TIME_SCALE=1000
echo "-- test fakes: archive server on port $port (archive Media, profile Archive Show for /Projects/Show,"
echo "   CAPMASK 2), web services (sequence Show Seq, clips Clip 1 and Clip 2)"
echo "-- share \\\\mediasrv\\media = $d/share, drive D: = $d/drive-d"
echo "-- ZEL_TEST_TIME_SCALE=1000: the 20,000 ms job polls take 20 ms"
echo "-- zel_interplay_driver -archive ... push.xml"
code=0
(cd "$d" && "$build/bin/zel_interplay_driver" -archive -detvendor_lib "$build/lib/libzelinterplay.so" \
  -xml_in_file "$d/push.xml" -xml_out_file "$d/OUT.xml" -log_level 3) || code=$?
echo
echo "-- exit code: $code"
echo "-- from the archive server's journal:"
# The journal's lines from the given one on: bundles, links, metadata, the
# job, its classes and files.
cat > "$d/journal.py" <<'PY'
import json, sys

def scalars(e):
    return {p[0]: p[-1] for p in e.get("params", []) if len(p) == 3 and not isinstance(p[-1], list)}

def tables(e):
    out = []
    for p in e.get("params", []):
        if p[0] == "table":
            rows = [dict() for _ in range(p[2])]
            for name, cells in p[3]:
                for i, v in enumerate(cells):
                    rows[i][name] = v
            out.append(rows)
    return out

classes = {}
for line in open(sys.argv[1]).readlines()[int(sys.argv[2]):]:
    e = json.loads(line)
    m, c = e.get("method"), e.get("change") or {}
    s = scalars(e)
    if m == "create_folder":
        print("   bundle %-12r bundle type %s" % (s.get("name"), s.get("bundleType")))
    elif m == "create_object_link":
        print("   link   %s" % " ".join("%s=%s" % kv for kv in sorted(s.items())))
    elif m == "set_criterion_object_object":
        for row in tables(e)[0]:
            print("   metadata O_NODE=%s C_NODE=%s value=%r" % (row.get("O_NODE"), row.get("C_NODE"),
                                                             row.get("CO_VALUE")))
    elif m == "create_job":
        caps = tables(e)[1] if len(tables(e)) > 1 else []
        print("   create_job capacities " + ", ".join("%s=%r" % (r["CY_NODE"], r["CJ_VALUE"]) for r in caps))
    elif "queue_archive_class" in c:
        q = c["queue_archive_class"]
        classes[q["QAC_NODE"]] = q
        print("   class %s: %s into bundle node %s (host node %s)" % (q["QAC_NODE"], q["I_SRC_FULL_PATH"],
                                                                       q["P_NODE"], q["H_NODE"]))
    elif "archive_objects" in c:
        a = c["archive_objects"]
        values = [x.get("CO_VALUE") for x in a.get("criteria", [])]
        for row in a["rows"]:
            print("      file %s (%s bytes) metadata %s" % (row["QAD_RELATIVE_DEST_PATH"], row["I_OS_SIZE"], values))
    elif m == "close_job":
        print("   close_job")
PY
python3 "$d/journal.py" "$d/journal.jsonl" 0
echo "-- the job's statuses, from the provider's log and the fake's script: 8 (running, 47 %), then 128 (terminated)"
grep -E "addObjectOnJob|has been added" "$d/vendor/zelinterplay.log" | sed 's/^\[[^]]*\] /   /'
echo "-- attributes written into the media host (web services' journal; ZEL_APPKEY masked):"
python3 - "$d/ws-journal.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("op") != "SetAttributes":
        continue
    for group, name, value in e.get("attributes", []):
        if name == "ZEL_APPKEY" and not value.startswith("****"):
            value = "****" + value[-4:]
        print("   group %s  %s = %s" % (group, name, value))
PY
echo "-- sha256sum of the AAF file and of its copy (named after the bundle, CAPMASK 2 keeps it):"
(cd "$d/drive-d/media/ArchiveImpl/J133" && sha256sum -- *.aaf | sed 's/^/   /')
echo "-- xmllint --format OUT.xml:"
xmllint --format "$d/OUT.xml"

echo
echo "-- the asset manager's push of Clip 3's AAF file alone (ArchiveAAFOnly 1, PostAction 2): the file lies on"
echo "   drive D of this machine, which the archive server knows as $(hostname) (host node 90)"
echo "-- zel_interplay_driver -archive ... push-aaf.xml"
seen=$(wc -l < "$d/journal.jsonl")
code=0
(cd "$d" && "$build/bin/zel_interplay_driver" -archive -detvendor_lib "$build/lib/libzelinterplay.so" \
  -xml_in_file "$d/push-aaf.xml" -xml_out_file "$d/OUT-aaf.xml" -log_level 3) || code=$?
echo "-- exit code: $code"
echo "-- from the archive server's journal, this request's part:"
python3 "$d/journal.py" "$d/journal.jsonl" "$seen"
echo "-- the job's records as the server received them, beside stat of the file:"
aaf="$d/drive-d/media/ArchiveImpl/J133B/Clip 3.aaf"
python3 - "$d/journal.jsonl" "$seen" <<'PY'
import json, sys
for line in open(sys.argv[1]).readlines()[int(sys.argv[2]):]:
    a = (json.loads(line).get("change") or {}).get("archive_objects")
    for row in (a or {}).get("rows", []):
        print("   job %s class %s: %s, type %s, %s bytes, modified %s" % (
            a["J_NODE"], row["QAC_NODE"], row["QAD_RELATIVE_DEST_PATH"], row["O_TYPE"], row["I_OS_SIZE"],
            row["I_OS_MTIME"]))
PY
stat -c "   stat: %n, %s bytes, modified %Y" "$aaf" | sed "s|$d/drive-d/media/ArchiveImpl/J133B/||"
echo "-- xmllint --format OUT-aaf.xml:"
xmllint --format "$d/OUT-aaf.xml"
fake_peers_stop
trap - EXIT
[ "$code" -eq 0 ] || { echo "the AAF-only push ended with $code" >&2; exit 1; }
