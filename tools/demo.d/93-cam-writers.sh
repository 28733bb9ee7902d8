#!/usr/bin/env bash
# Server client request writers: against the test SOAP server, camcli
# sends one request holding a JobSearchCriteria record (its two range
# bounds, sent as the "G" and "L" columns), the Archive column list and two
# search criteria, which python3's xml.sax prints from the kept request;
# then it fills an empty monitor list from a five-column "MonitorInfo"
# reply and prints the items.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-writers"
rm -rf "$d"
mkdir -p "$d/requests"
connect='{"method":"connect","reply":{"out":[["SES_ID","xsd:long","4711"],["PRODUCT_VERSION","xsd:string","7.2"],["SERVER","xsd:string","archive-1"]]}}'
monitor='{"name":"MonitorInfo","columns":["0","2","3","37","38"],"types":["xsd:int","xsd:string","xsd:int","xsd:string","xsd:long"],"rows":[[4,"drive & robot ready",2,"LTO-9",123456]]}'
cat > "$d/script.jsonl" <<JSON
$connect
{"method":"search_jobs","reply":{"retcode":1}}
{"method":"disconnect","expect":[]}
$connect
{"method":"get_monitor_info","expect":[["monitorInfoList","array","xsd:int[0]",[]]],"reply":{"tables":[$monitor]}}
{"method":"disconnect","expect":[]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict --save "$d/requests"
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camcli" --server 127.0.0.1 --port "$port" writers
echo "the request as xml.sax reads it:"
python3 - "$d/requests/request-0002.xml" <<'PY'
import sys, xml.sax

class Show(xml.sax.ContentHandler):
    def __init__(self):
        super().__init__()
        self.text, self.path, self.items = "", [], []
    def startElement(self, name, attrs):
        self.path.append(name)
        self.text = ""
    def characters(self, content):
        self.text += content
    def endElement(self, name):
        if len(self.path) == 5 and name == "item":  # an array's item
            self.items.append(self.text)
        elif len(self.path) == 4:  # envelope, body, command, parameter
            t = " | ".join(self.items) if self.items else self.text
            t = t.replace("\t", " | ").replace("\n", "\\n")
            more = " (%d items)" % len(self.items) if self.items else ""
            print("  %-22s %s%s" % (name, t[:100], more))
            self.items = []
        self.path.pop()
        self.text = ""

p = xml.sax.make_parser()
p.setFeature(xml.sax.handler.feature_namespaces, False)
p.setContentHandler(Show())
p.parse(sys.argv[1])
PY
"$build/bin/camcli" --server 127.0.0.1 --port "$port" monitor
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
grep SUMMARY "$d/fake.log"
