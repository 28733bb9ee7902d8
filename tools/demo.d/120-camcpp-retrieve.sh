#!/usr/bin/env bash
# Object interface restore jobs: a 1 MiB file made here gives its stat size
# to the object "/clips/clip.mxf" of the archive "Demo", which also holds
# 2,500 objects in "/many"; this host is the platform of node 12; the test
# SOAP server plays the scenario. The probe restores the clip whole into a
# new directory, then its bytes 0 to 65,535 as "part.bin", is refused the
# zone whose stop is the size, closes the job and follows it to TERMINATED.
# An automatized job then restores every object of "/many": one class, two
# batches, the status callback printing 2048 and 2500. python3 prints each
# journaled request as its method and parameters; xmllint shows the saved
# request of the zone's class.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-retrieve"
rm -rf "$d"
mkdir -p "$d/target" "$d/requests"
head -c 1048576 /dev/urandom > "$d/clip.mxf"
size=$(stat -c %s "$d/clip.mxf")
python3 - "$size" "$(hostname)" "$d/scenario.json" <<'PY'
import json, sys
size, host, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
objects = [{"O_NODE": 20, "O_NAME": "clips", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 4},
           {"O_NODE": 21, "O_NAME": "clip.mxf", "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 20},
           {"O_NODE": 22, "O_NAME": "many", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 4}]
objects += [{"O_NODE": 1000 + i, "O_NAME": "f%04d" % i, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 22}
            for i in range(2500)]
json.dump({
    "server": {"product_version": "7.2.1", "name": "archive-1", "session_id": 4712},
    "hosts": [{"H_NAME": host, "H_NODE": 12, "H_TYPE_UNIX": 1, "H_HOST_IS_POOL": 0, "os_mask": 1}],
    "archives": [{"A_NODE": 3, "A_NAME": "Demo", "O_NODE": 4, "A_TYPE": 2,
                  "capacities": {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": ""}}],
    "archive_trees": [{"A_NODE": 3, "root": 4, "objects": objects}],
    "object_instances": [{"I_NODE": 8021, "O_NODE": 21, "I_OS_SIZE": size, "I_BCK_DATE": 1700000000,
                          "I_TYPE": 1}],
    "new_job": {"first_node": 9001, "script": [4, 8, 128]}},
    open(out, "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl" \
  --save "$d/requests"
trap 'kill $fake 2>/dev/null || true' EXIT
quiet() { grep -v '^debug '; }

echo "-- stat -c '%n %s' of the clip the archive holds"
stat -c '%n %s' "$d/clip.mxf"
echo "-- restore the clip whole, then bytes 0 to 65535 as part.bin, then a zone ending at the size;"
echo "   close and follow the job (ZEL_TEST_TIME_SCALE=50)"
ZEL_TEST_TIME_SCALE=50 "$probe" --port "$port" restore Demo \
  obj /clips/clip.mxf "$d/target" \
  obj /clips/clip.mxf "$d/target" --zone 2,0,65535,0 --name part.bin \
  obj /clips/clip.mxf "$d/target" --zone 2,0,"$size",0 \
  close wait | quiet
echo "-- an automatized job restores every object of /many"
"$probe" --port "$port" restore Demo auto 1 cb each /many "$d/target" close | quiet
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
print("-- requests the server received (method and parameters; tables as their row count and first row):")
for line in open(sys.argv[1]):
    e = json.loads(line)
    if "method" not in e or e["method"] in ("connect", "disconnect"):
        continue
    parts = []
    for p in e.get("params", []):
        if p[0] == "table" and len(p) > 3:
            first = ["%s=%s" % (name, (cells[0] if cells and cells != "nil" else "").strip())
                     for name, cells in p[3]]
            parts.append("table[%d]{%s}" % (p[2], " ".join(first)))
        elif len(p) >= 3 and p[1] not in ("array", "hash"):
            parts.append("%s=%s" % (p[0], p[2]))
    print("  %s %s" % (e["method"], " ".join(parts)))
PY
echo "-- the zone's create_queue_restitution_class as it was sent (xmllint --format; its note on the"
echo "   command's namespace, which the server client declares with an empty prefix, left out)"
zone=$(grep -l 'QRC_PR_STOP' "$d"/requests/*.xml | head -n 1)
xmllint --format "$zone" 2>/dev/null
