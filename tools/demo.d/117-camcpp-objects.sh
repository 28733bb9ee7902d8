#!/usr/bin/env bash
# Object interface objects: python3 makes a small tree on the fly (text
# files of several sizes, one named "it's.TXT", a sub-directory docs, a
# symbolic link) and a scenario whose archive "Demo" holds that tree. A
# user's session with the probe: the root listed, the text files of 100
# bytes or more searched beside GNU find, a move into docs with
# every getter, folders made by path, a link, a file moved into /projects,
# another removed, the root listed again; python3 prints the requests of the
# journal.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-objects"
rm -rf "$d"
mkdir -p "$d"
python3 - "$d" <<'PY'
import json, os, sys
d = sys.argv[1]
tree = os.path.join(d, "tree")
os.makedirs(os.path.join(tree, "docs"))
for name, size in (("notes.txt", 40), ("report.txt", 2500), ("it's.TXT", 180), ("data.bin", 700),
                   ("docs/guide.txt", 1200), ("docs/todo.txt", 30)):
    with open(os.path.join(tree, name), "w") as f:
        f.write("x" * size)
os.symlink("report.txt", os.path.join(tree, "latest"))
none = {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": "", "66": "0"}
json.dump({
    "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2, "capacities": none}],
    "archive_trees": [{"A_NODE": 12, "dir": tree, "bck_date": 1704067200}],
}, open(os.path.join(d, "scenario.json"), "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
run() { "$probe" --port "$port" "$@" | grep -v '^debug'; }

echo "-- the root of Demo: path, node, type, size, modification time, backup date, like a directory"
run obj Demo ls
echo "-- a search below the root: text files of 100 bytes or more, in any case (the filter sent,"
echo "   then each result: relative path, node, type, size, backup date, ...)"
run obj Demo find -name '*.txt' -min 100 -files | grep -v '^at '
echo "-- GNU find on the tree, for comparison"
(cd "$d/tree" && find . -type f -iname '*.txt' -size +99c | sed 's|^\./||' | LC_ALL=C sort)
echo "-- into docs (a path relative to the root), and every getter there"
run obj Demo cd docs stat
echo "-- projects/2024/q1 made in one request, and the object standing on it"
run obj Demo mkdir -p projects/2024/q1 enter
echo "-- /docs linked below /projects"
run obj Demo /projects ln /docs ls
echo "-- notes.txt moved into /projects, data.bin removed (a removed object refuses its getters)"
run obj Demo /notes.txt mv /projects
run obj Demo /data.bin rm stat
echo "-- the root again"
run obj Demo ls
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "-- the requests the server received (connections and the archive's own aside)"
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
skip = {"connect", "get_host_info", "get_proxyio_list", "get_host_list", "get_host_ostype", "disconnect",
        "get_archive_info", "get_capacity_value", "get_regex_capacity_value"}
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if "method" in entry and entry["method"] not in skip:
        shown = [p[2] for p in entry["params"] if p[0] in ("objPath", "path_rel", "name") and len(p) > 2]
        filters = [p[2] for p in entry["params"] if p[0] == "SQLFilter" and len(p) > 2]
        print(" ".join([entry["method"]] + shown + ["SQLFilter=" + f for f in filters]))
PY
