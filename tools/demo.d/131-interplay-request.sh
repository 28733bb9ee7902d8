#!/usr/bin/env bash
# The media-host provider end to end: the driver runs libzelinterplay.so on
# a request, against two test SOAP servers playing two archive-server
# environments and the web-services stand-in (all three are test fakes).
# A remove of a MOB ID archived nowhere, with Trace 2: the first server
# answers another server id than the request names and is skipped; the
# second is searched, finds nothing, and the remove succeeds with nothing
# to do. The trace copy of the request shows each application key masked.
set -euo pipefail
build="$1"
tools="$(cd "$(dirname "$0")/.." && pwd)"
d="$DEMO_DIR/interplay-request"
mkdir -p "$d/reg" "$d/vendor"
cp "$build/bin/zel_interplay_driver" "$d/vendor/"
python3 - "$d" <<'PY'
import json, os, sys
d = sys.argv[1]
def soap(server_id, key):
    return {"server": {"name": "archive-" + server_id, "server_id": server_id, "application_keys": [key]},
            "interplay": [{"IN_NODE": 4, "IN_NAME": "ip1", "IN_SERVER": "127.0.0.1:@WSPORT@", "IN_USER": "wsuser",
                           "IN_PASSWORD": "ws-demo-pw", "IN_WORKGROUP": "WG1", "APP_NODE": 7, "APP_KEY": key}],
            "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2, "AO_NODE": None}],
            "criteria": [{"C_NODE": 300, "C_NAME": "MOB ID", "C_TYPE": 3, "C_DEFAULT": 0, "CO_NODE": None,
                          "C_DISPLAY": "MOB ID", "APP_NODE": 1}],
            "values": []}
json.dump(soap("S9", "K-0001234"), open(os.path.join(d, "soap1.json"), "w"))
json.dump(soap("S2", "K-0005678"), open(os.path.join(d, "soap2.json"), "w"))
json.dump({"user": "wsuser", "password": "ws-demo-pw", "default_workgroup": "WG1"}, open(os.path.join(d, "ws.json"), "w"))
with open(os.path.join(d, "reg", "HKLM"), "w") as f:
    f.write("[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n" % os.path.join(d, "vendor"))
os.chmod(os.path.join(d, "reg", "HKLM"), 0o644)
PY
. "$tools/fakesoap/start.sh"
trap fake_peers_stop EXIT
fake_peer_start "$d" ws fakeavidws --scenario "$d/ws.json" --journal "$d/ws-journal.jsonl"
wsport=$port
sed -i "s/@WSPORT@/$wsport/" "$d/soap1.json" "$d/soap2.json"
fake_peer_start "$d" soap1 fakesoap --scenario "$d/soap1.json" --journal "$d/soap1-journal.jsonl" --log "$d/soap1.log"
port1=$port
fake_peer_start "$d" soap2 fakesoap --scenario "$d/soap2.json" --journal "$d/soap2-journal.jsonl" --log "$d/soap2.log"
port2=$port
cat > "$d/IN.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<DET>
  <DETVendorParams><Velnor><ZEL>
    <SERVER Name="127.0.0.1" Port="$port1"><DB Default="true" Name="db1" ServerID="S1" AppKey="K-0001234"/></SERVER>
    <SERVER Name="127.0.0.1" Port="$port2"><DB Name="db2" ServerID="S2" AppKey="K-0005678"/></SERVER>
    <Trace>2</Trace>
  </ZEL></Velnor></DETVendorParams>
  <SessionID>S-1</SessionID><JobID>J1</JobID>
  <Metadata><Name>Clip one</Name><ID>M1</ID></Metadata>
  <Filelist>
    <File ClipID="M1"><ID>F1</ID><Filename>C:\\media\\clip1.mxf</Filename></File>
    <File ClipID="M1"><ID>F2</ID><Filename>C:\\media\\clip1.wav</Filename></File>
  </Filelist>
</DET>
XML
export ZEL_PLATFORM_REGISTRY="$d/reg"
export ZEL_TEST_TIME_SCALE=1000
echo "-- test fakes: archive servers on ports $port1 (server id S9) and $port2 (S2), web services on $wsport"
echo "-- zel_interplay_driver -delete -detvendor_lib libzelinterplay.so -xml_in_file IN.xml -xml_out_file OUT.xml"
code=0
(cd "$d" && "$build/bin/zel_interplay_driver" -delete -detvendor_lib "$build/lib/libzelinterplay.so" \
  -xml_in_file "$d/IN.xml" -xml_out_file "$d/OUT.xml" -log_level 3) || code=$?
echo "-- exit code: $code"
echo "-- string(//File[1]/Status) of OUT.xml: $(xmllint --xpath 'string(//File[1]/Status)' "$d/OUT.xml")"
echo "-- the request's log (VendorDirectory/Trace/M1.log):"
grep -E "ServerID mismatch|make a search|not found on" "$d/vendor/Trace/M1.log"
echo "-- what the second server got in its log:"
python3 - "$d/soap2-journal.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("method") == "log_event_pkg":
        print("   " + next(p[-1] for p in e["params"] if p[0] == "message"))
PY
echo "-- the trace copy (VendorDirectory/Trace/M1.xml), keys masked:"
grep -o 'AppKey="[^"]*"' "$d/vendor/Trace/M1.xml"

# A pull of a MOB ID archived nowhere, handed on to another vendor library:
# the request's Dispatcher names the fake vendor library (a test stand-in
# that answers every file with status 1) and its VendorXML template. The
# provider writes the files it could not find to alternate_XML/IN_J2.xml,
# runs the driver copied into the vendor directory on the fake, and merges
# the fake's OUT_J2.xml into its own result.
cp "$build/lib/libfake_vendor.so" "$d/libfake_vendor.so"
cat > "$d/template.xml" <<'XML'
<?xml version="1.0"?><DET><DETVendorParams><Target pool="p1">tape &amp; disk</Target></DETVendorParams></DET>
XML
cat > "$d/fake-vendor.json" <<JSON
{"result": "echo", "echo_status": 1, "request_copy": "$d/vendor-got.xml",
 "statuses": [{"state": 5, "result": 0, "severity": 1, "total": 100, "done": 100, "percent": 100, "fileCount": 2}]}
JSON
sed -e 's#<JobID>J1</JobID>#<JobID>J2</JobID>#' -e 's#<Trace>2</Trace>#<Trace>0</Trace>#' \
  -e "s#</Velnor>#</Velnor><Dispatcher><VendorDLL>$d/libfake_vendor.so</VendorDLL><VendorXML>$d/template.xml</VendorXML><VendorArchitecture>64</VendorArchitecture></Dispatcher>#" \
  "$d/IN.xml" > "$d/IN-retrieve.xml"
echo "-- zel_interplay_driver -retrieve ... with a Dispatcher naming the fake vendor library (a test stand-in)"
rcode=0
(cd "$d" && ZEL_FAKE_VENDOR_SCENARIO="$d/fake-vendor.json" "$build/bin/zel_interplay_driver" -retrieve \
  -detvendor_lib "$build/lib/libzelinterplay.so" -xml_in_file "$d/IN-retrieve.xml" \
  -xml_out_file "$d/OUT-retrieve.xml" -log_level 3) || rcode=$?
echo "-- exit code: $rcode"
echo "-- the provider's log (VendorDirectory/zelinterplay.log):"
grep -E "Run command line|Return CODE=" "$d/vendor/zelinterplay.log" | sed "s#$d#DEMO#g"
echo "-- the request the fake vendor got (IN_J2.xml):"
xmllint --format "$d/vendor-got.xml" | sed "s#$d#DEMO#g"
echo "-- the merged result (OUT-retrieve.xml):"
xmllint --format "$d/OUT-retrieve.xml"
echo "-- alternate_XML after the run: [$(ls "$d/vendor/alternate_XML")]"
fake_peers_stop
trap - EXIT
[ "$code" -eq 0 ] && [ "$rcode" -eq 0 ] && [ -z "$(ls "$d/vendor/alternate_XML")" ]
