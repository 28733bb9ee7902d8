#!/usr/bin/env bash
# Server client creation, duplication and deletion commands: against the
# test SOAP server, camcli creates an archive project with a null field
# list (the four default columns go out), a host with two proxy rows and a
# storage manager container with two access rows, duplicates a task under
# a new name, deletes an item of kind "user" and then tries the kind
# "users" (refused with 36, nothing sent). Each node read back into its
# record is printed; python3's xml.sax prints the requests as the server
# got them; the spy file shows the access password masked; the server
# counts one request fewer than calls.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-create"
rm -rf "$d"
mkdir -p "$d/requests"
cat > "$d/script.jsonl" <<'JSON'
{"method":"create_archive_projet","reply":{"out":[["A_NODE","xsd:long","1099511627783"]]}}
{"method":"create_host","reply":{"out":[["H_NODE","xsd:long","4000000017"]]}}
{"method":"create_storage_manager_cont","reply":{"out":[["SMC_NODE","xsd:long","612"]]}}
{"method":"duplicate_template","reply":{"out":[["T_NODE","xsd:long","9000000001"]]}}
{"method":"delete_user","expect":[["node","xsd:long","77"]]}
JSON
cat > "$d/calls.jsonl" <<'JSON'
{"call":"CAMCreateArchiveProjet","args":[{"fields":null},{"records":{"type":"Archive","rows":[{"A_NAME":"Projects & drafts","A_CMT":"<2026>","A_OWNER":12,"CG_NODE":3,"U_NAME":"not sent"}]}}]}
{"call":"CAMCreateHost","args":[{"fields":[7,"end"]},{"records":{"type":"Host","rows":[{"H_NAME":"nas-01"}]}},{"strs":null},{"u32":0},{"fields":[0,1,2,"end"]},{"records":{"type":"ProxyIo","rows":[{"ROOT_PATH":"/exports/a","H_NODE_TARGET":41,"ROOT_PATH_TARGET":"D:\\a"},{"ROOT_PATH":"/exports/b","H_NODE_TARGET":42}]}},{"u32":2},{"strs":null},{"u32":0}]}
{"call":"CAMCreateStorageManagerCont","args":[{"fields":[1,16,17,"end"]},{"records":{"type":"StorageManagerCont","rows":[{"SMC_NAME":"container 1","SMC_TYPE_WINDOWS":0}]}},{"records":{"type":"FsNasAccess","rows":[{"SMC_NODE":7,"H_NODE":41,"FNA_FULL_PATH":"/vol/a","FNA_USER":"svc","FNA_PASSWORD":"s3cret&1","H_TYPE_UNIX":1,"H_TYPE_WINDOWS":0},{"SMC_NODE":7,"H_NODE":42,"FNA_FULL_PATH":"\\\\nas\\b","FNA_USER":"svc","FNA_PASSWORD":"other","H_TYPE_UNIX":0,"H_TYPE_WINDOWS":1}]}},{"u32":2},{"fields":null}]}
{"call":"CAMDuplicateTask","args":[{"i64":3001},{"fields":[29,"end"]},{"records":{"type":"Task","rows":[{"TEMP_NAME":"nightly copy"}]}},{"u32":1},{"out":"i64"}]}
{"call":"CAMDeleteItemWithNode","args":[{"i64":77},{"str":"user"}]}
{"call":"CAMDeleteItemWithNode","args":[{"i64":78},{"str":"users"}]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict --save "$d/requests"
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camcli" --server 127.0.0.1 --port "$port" --spy "$d/spy.txt" call \
  < "$d/calls.jsonl" > "$d/answers.jsonl"
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/calls.jsonl" "$d/answers.jsonl" <<'PY'
import json, sys
nodes = ("A_NODE=", "H_NODE=", "SMC_NODE=")
for q, a in zip(open(sys.argv[1]), open(sys.argv[2])):
    q, a = json.loads(q), json.loads(a)
    read = [m for m in (a["records"][0] if a["records"] else []) if m.startswith(nodes)]
    outs = ["new node %s" % o for o in a["outs"]]
    print("%-28s result %-3s %s" % (q["call"], a["result"], " ".join(read + outs)))
PY
echo "the requests as xml.sax reads them:"
python3 - "$d/requests" <<'PY'
import os, sys, xml.sax

class Show(xml.sax.ContentHandler):
    def __init__(self):
        super().__init__()
        self.text, self.path = "", []
    def startElement(self, name, attrs):
        self.path.append(name)
        if len(self.path) == 3:
            print(" ", name)
        self.text = ""
    def characters(self, content):
        self.text += content
    def endElement(self, name):
        if len(self.path) == 4 and name != "SES_ID":
            t = self.text.replace("\t", " | ").replace("\n", "\\n")
            print("    %-18s %s" % (name, t[:90]))
        self.path.pop()
        self.text = ""

files = sorted(os.listdir(sys.argv[1]), key=lambda n: int(n.split("-")[1].split(".")[0]))
for n in files:
    p = xml.sax.make_parser()
    p.setFeature(xml.sax.handler.feature_namespaces, False)
    p.setContentHandler(Show())
    p.parse(os.path.join(sys.argv[1], n))
PY
echo "the password column in the spy file:"
grep -o '<FNA_PASSWORD[^<]*</FNA_PASSWORD>' "$d/spy.txt"
echo "calls: $(wc -l < "$d/calls.jsonl")"
grep SUMMARY "$d/fake.log"
