#!/usr/bin/env bash
# Object interface archiving jobs: a tree made on the fly (nested
# directories, files of known content, one "x.tmp", one "old.vrs", a link
# to a file); archive "Demo" with SHA-256 on select and the file exclude
# expression ".*\.tmp". The probe adds the tree in mode 0 and closes it;
# python3 prints the rows of the one add request beside find, stat and
# sha256sum. A class-automation job then shows nothing sent until close.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-archive"
rm -rf "$d"
mkdir -p "$d/tree/docs/2024" "$d/tree/clips" "$d/other"
printf 'minutes' > "$d/tree/docs/2024/minutes.txt"
printf 'notes\n' > "$d/tree/docs/readme.txt"
head -c 200000 /dev/zero | tr '\0' 'c' > "$d/tree/clips/a.bin"
printf 'scratch' > "$d/tree/x.tmp"
printf 'stub' > "$d/tree/old.vrs"
ln -s docs/readme.txt "$d/tree/latest.txt"
printf 'one' > "$d/other/one"
printf 'two' > "$d/other/two"
python3 - "$d" <<'PY'
import json, os, socket, sys
d = sys.argv[1]
json.dump({
    "hosts": [{"H_NAME": socket.gethostname(), "H_NODE": 12, "os_mask": 1}],
    "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2,
                  "capacities": {"26": "3", "4": "purge", "10": "", "8": ".*\\.tmp", "34": "", "33": "",
                                 "66": "0"}}],
    "archive_trees": [{"A_NODE": 12, "root": 13, "objects": [
        {"O_NODE": 20, "O_NAME": "in", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13}]}],
    "host_capacities": {"45": {"12": "0"}},
    "jobs": [], "new_job": {"first_node": 9001},
}, open(os.path.join(d, "scenario.json"), "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
run() { "$probe" --port "$port" "$@" | grep -v '^debug'; }

echo "-- the tree added in mode 0 ('old.vrs' is a stub, 'x.tmp' excluded by the expression), then closed"
run archive-job Demo --mode 0 add "$d/tree" /in excluded close
echo "-- a class-automation job: two sources of one directory; nothing is sent before close"
before=$(wc -l < "$d/journal.jsonl")
run archive-job Demo ca 1 add "$d/other/one" /in add "$d/other/two" /in
after=$(wc -l < "$d/journal.jsonl")
python3 - "$d/journal.jsonl" "$before" "$after" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):int(sys.argv[3])]
sent = [json.loads(l).get("method") for l in lines]
print("class sends before close:", sum(1 for m in sent if m in ("create_queue_archive_class",
                                                                 "add_object_on_job_archive")))
PY
echo "-- the same with close: one queue archive class, two add requests, then the job closed"
before=$(wc -l < "$d/journal.jsonl")
run archive-job Demo ca 1 add "$d/other/one" /in add "$d/other/two" /in close
python3 - "$d/journal.jsonl" "$before" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):]
wanted = ("create_queue_archive_class", "add_object_on_job_archive", "close_job")
print(" ".join(m for m in (json.loads(l).get("method") for l in lines) if m in wanted))
PY
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "-- the rows of the first add beside find, stat -L and sha256sum"
python3 - "$d/journal.jsonl" "$d/tree" <<'PY'
import hashlib, json, os, subprocess, sys
journal, tree = sys.argv[1], sys.argv[2]
adds = [json.loads(l)["change"]["archive_objects"] for l in open(journal)
        if "archive_objects" in json.loads(l).get("change", {})]
rows = adds[0]["rows"]
found = subprocess.run(["find", tree, "-mindepth", "1", "-printf", "%P %y\n"], capture_output=True, text=True,
                       check=True).stdout.split("\n")
want = {"": "d"}
for line in filter(None, found):
    rel, kind = line.rsplit(" ", 1)
    if rel in ("x.tmp", "old.vrs"):
        continue
    want[rel.replace("/", "\\")] = kind
agree = 0
for r in rows:
    # a null text comes through the server as one newline
    r = {k: (None if v == "\n" else v) for k, v in r.items()}
    rel = r["QAD_RELATIVE_DEST_PATH"] or ""
    path = os.path.join(tree, rel.replace("\\", "/")) if rel else tree
    size, mtime = subprocess.run(["stat", "-L", "-c", "%s %Y", path], capture_output=True, text=True,
                                 check=True).stdout.split()
    digest = None
    if r["O_TYPE"] == "1":
        digest = subprocess.run(["sha256sum", path], capture_output=True, text=True,
                                check=True).stdout.split()[0].upper()
    ok = rel in want and r["I_OS_MTIME"] == mtime and (r["O_TYPE"] != "1" or (r["I_OS_SIZE"] == size
                                                                              and r["I_DIGEST_VALUE"] == digest))
    agree += ok
    print("%-24s type=%s size=%-7s mtime=%s digest=%s %s" % (rel or "(source)", r["O_TYPE"], r["I_OS_SIZE"],
                                                           r["I_OS_MTIME"], (r["I_DIGEST_VALUE"] or "-")[:16],
                                                           "ok" if ok else "DIFFERS"))
if agree == len(rows) == len(want):
    print("all %d rows agree" % agree)
else:
    print("%d of %d rows agree, find lists %d" % (agree, len(rows), len(want)))
PY
