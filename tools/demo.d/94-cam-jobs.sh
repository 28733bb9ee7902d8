#!/usr/bin/env bash
# Server client job road and browse: against the test SOAP server, camjob
# creates a job with two capacities, adds one object row per file of a
# small tree made here (relative path, size, modification time, digest
# type 3 and its SHA-256), closes the job (answered EXECUTE 1 and two
# arguments) and prints the job node and the arguments; then it opens a
# browse, lists a path and closes it. python3 prints the object rows as
# the server decoded them beside stat and sha256sum of the tree, and the
# server's summary.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
d="$DEMO_DIR/cam-jobs"
rm -rf "$d"
mkdir -p "$d/requests" "$d/tree/docs"
printf 'hello\n' > "$d/tree/hello.txt"
: > "$d/tree/empty"
head -c 300000 /dev/urandom > "$d/tree/docs/random.bin"
printf 'caf\xc3\xa9 & "tea"\n' > "$d/tree/docs/"$'caf\xc3\xa9 & tea.txt'
truncate -s 64M "$d/tree/sparse.img"

connect='{"method":"connect","reply":{"out":[["SES_ID","xsd:long","4711"],["PRODUCT_VERSION","xsd:string","7.2"],["SERVER","xsd:string","archive-1"]]}}'
argv='{"name":"ARGV","columns":["0","1"],"rows":[["--job","9000000001"]]}'
listing='{"name":"object","columns":["NAME","LIKE_DIR","SIZE"],"types":["xsd:string","xsd:int","xsd:long"],"rows":[["docs",1,0],["hello.txt",0,6],["sparse.img",0,67108864]]}'
cat > "$d/script.jsonl" <<JSON
$connect
{"method":"create_job","reply":{"out":[["J_NODE","xsd:long","9000000001"]]}}
{"method":"add_object_on_job_archive"}
{"method":"close_job","expect":[["J_NODE","xsd:long","9000000001"]],"reply":{"out":[["EXECUTE","xsd:int","1"]],"tables":[$argv]}}
{"method":"disconnect","expect":[]}
$connect
{"method":"br_open","reply":{"out":[["BR_HD","xsd:string","br-1"],["ROOT","xsd:string","/archive"],["NODE","xsd:long","1"]]}}
{"method":"br_chdir_ls","reply":{"tables":[$listing]}}
{"method":"br_close","expect":[["hd","xsd:string","br-1"]]}
{"method":"disconnect","expect":[]}
JSON
fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict --save "$d/requests"
trap 'kill $fake 2>/dev/null || true' EXIT
"$build/bin/camjob" --port "$port" "$d/tree"
"$build/bin/camjob" --port "$port" --browse /archive
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "the object rows as the server decoded them, beside stat and sha256sum:"
PYTHONPATH="$src/tools" python3 - "$d/requests" "$d/tree" <<'PY'
import glob, os, subprocess, sys
from fakesoap import request

for path in sorted(glob.glob(os.path.join(sys.argv[1], "request-*.xml"))):
    with open(path, "rb") as f:
        method, params, _ = request.read_request(f.read(), "SOAP_Agent")
    if method != "add_object_on_job_archive":
        continue
    table = params[1]  # ["table", columns, lines, [[column, cells], ...]]
    cells = dict((c, v) for c, v in table[3])
    for i in range(table[2]):
        rel = cells["QAD_RELATIVE_DEST_PATH"][i]
        full = os.path.join(sys.argv[2], rel)
        size, mtime = subprocess.run(["stat", "-c", "%s %Y", full], check=True,
                                     capture_output=True, text=True).stdout.split()
        with open(full, "rb") as data:
            digest = subprocess.run(["sha256sum"], stdin=data, check=True, capture_output=True,
                                    text=True).stdout.split()[0]
        same = (cells["I_OS_SIZE"][i], cells["I_OS_MTIME"][i], cells["I_DIGEST_VALUE"][i]) == \
            (size, mtime, digest)
        print("  %-20s size %-10s mtime %s type %s sha256 %s..  %s"
              % (rel, cells["I_OS_SIZE"][i], cells["I_OS_MTIME"][i], cells["I_DIGEST_TYPE"][i],
                 cells["I_DIGEST_VALUE"][i][:16], "= stat, sha256sum" if same else "DIFFERS"))
        if not same:
            sys.exit("row %d differs from stat/sha256sum: %s %s %s" % (i, size, mtime, digest))
PY
grep SUMMARY "$d/fake.log"
