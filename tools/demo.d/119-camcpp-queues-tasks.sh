#!/usr/bin/env bash
# Object interface queues, applications, tasks and snapshots: python3
# builds a scenario from a small tree made here (a backup job with one
# queue, one archive class and one detail per file, with stat's size and
# modification time), two tasks (one of family 42), three snapshots of that
# task (one of the kind the server keeps) and three applications; the test
# SOAP server plays it. The probe prints the queue's figures and its details
# beside stat's, the applications, runs the family-42 task with backup type
# 2 and follows the new job to TERMINATED, duplicates the task, lists its
# snapshots, removes one and is refused the kept one; python3 prints the
# server's journal as method lines.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-queues-tasks"
rm -rf "$d"
mkdir -p "$d/tree/sub"
printf 'first file\n' > "$d/tree/a.txt"
head -c 4097 /dev/zero > "$d/tree/sub/b.bin"
printf 'x' > "$d/tree/sub/c"
python3 - "$d/tree" "$d/scenario.json" <<'PY'
import json, os, sys
tree, out = sys.argv[1], sys.argv[2]
files = sorted(os.path.join(r, f) for r, _, fs in os.walk(tree) for f in fs)
details = [{"QAD_NODE": 700 + i, "I_SRC_FULL_PATH": p, "I_OS_SIZE": os.stat(p).st_size,
            "I_OS_MTIME": int(os.stat(p).st_mtime), "QAD_RELATIVE_DEST_PATH": os.path.relpath(p, tree)}
           for i, p in enumerate(files)]
total = sum(x["I_OS_SIZE"] for x in details)
json.dump({
    "jobs": [{"J_NODE": 42, "J_TYPE": 1, "J_STATUS": 8, "T_NODE": 3}],
    "new_job": {"first_node": 9001, "script": [4, 8, 128]},
    "queues": [{"Q_NODE": 44, "J_NODE": 42, "JA_ACTION": 1, "Q_STATUS": 8, "H_NAME": "agent",
                "Q_VOLUME_DISPLAY": total, "Q_NB_FILE_DISPLAY": len(files), "_Q_PROGRESSION": 4999,
                "Q_MD_STATUS": 0, "Q_STAMPS": 1700000000,
                "archive_classes": [{"QAC_NODE": 70, "O_NAME": "tree", "I_SRC_FULL_PATH": tree,
                                     "O_FULL_NAME_DEST": "/archive/tree", "O_TYPE": 2, "details": details}]}],
    "tasks": [{"T_NODE": 3, "TEMP_NAME": "nightly", "TF_NODE": 42},
              {"T_NODE": 4, "TEMP_NAME": "weekly", "TF_NODE": 7}],
    "task_families": [{"TF_NODE": 42, "TEMPD_NAME": "backup"}, {"TF_NODE": 7, "TEMPD_NAME": "other"}],
    "snapshots": [{"HS_NODE": 51, "H_NODE": 3, "T_NODE": 3, "H_SNAP_NAME": "monday", "H_SNAP_ID": "id-1",
                   "H_SNAP_TYPE": 1, "H_SNAP_GLOBAL_PATH": "filer:/snap/1"},
                  {"HS_NODE": 52, "H_NODE": 3, "T_NODE": 3, "H_SNAP_NAME": "kept", "H_SNAP_ID": "id-2",
                   "H_SNAP_TYPE": 2, "H_SNAP_GLOBAL_PATH": "filer:/snap/2"},
                  {"HS_NODE": 53, "H_NODE": 3, "T_NODE": 3, "H_SNAP_NAME": "wednesday", "H_SNAP_ID": "id-3",
                   "H_SNAP_TYPE": 1, "H_SNAP_GLOBAL_PATH": "filer:/snap/3"}],
    "applications": [{"APP_NODE": 1, "APP_NAME": "archiver", "APP_TYPE": 2, "APP_KEY": "K-1"},
                     {"APP_NODE": 2, "APP_NAME": "viewer", "APP_TYPE": 3, "APP_KEY": "K-2"},
                     {"APP_NODE": 3, "APP_NAME": "mover", "APP_TYPE": 3, "APP_KEY": "K-3"}]},
    open(out, "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
quiet() { grep -v '^debug '; }

echo "-- the backup job's queue and its details"
"$probe" --port "$port" queues 42 --classes | quiet
echo "-- stat -c '%n %s %Y' of the same files"
find "$d/tree" -type f | sort | xargs stat -c '%n %s %Y'
echo "-- the applications"
"$probe" --port "$port" apps | quiet
echo "-- run the family-42 task with backup type 2 and follow its job (ZEL_TEST_TIME_SCALE=50)"
ZEL_TEST_TIME_SCALE=50 "$probe" --port "$port" task-run nightly 1 2 --follow | quiet
echo "-- duplicate the task"
"$probe" --port "$port" task-dup nightly nightly-copy | quiet
echo "-- the task's snapshots; remove the first, then try the kept one"
"$probe" --port "$port" snapshots task nightly rm-index 0 rm-id id-2 | quiet
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
print("-- methods the server received:")
for line in open(sys.argv[1]):
    e = json.loads(line)
    if "method" in e:
        print("  " + e["method"])
PY
