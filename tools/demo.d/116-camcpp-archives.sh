#!/usr/bin/env bash
# Object interface archives: a small tree made on the fly (files,
# directories, a link); python3 writes a scenario of the archive server:
# the organisations Projects (with 2024) and Legal, the archives Demo,
# Media, Mail (type 2) and Old (type 1), Demo's expressions "(?:^.*\.mxf$)"
# and "tmp", its post-archive policy and its statistics counted from the
# tree. The probe lists the archives, prints Demo's statistics beside what
# find counts, its expressions, cross-link answer and opening, walks
# Projects/2024, creates Projects/2025 and finds it again; python3 prints
# the requests of the journal.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-archives"
rm -rf "$d"
mkdir -p "$d/tree/clips/2024" "$d/tree/docs" "$d/tree/tmp"
head -c 300000 /dev/urandom > "$d/tree/clips/2024/a.mxf"
head -c 120000 /dev/urandom > "$d/tree/clips/b.mxf"
echo "notes" > "$d/tree/docs/readme.txt"
echo "scratch" > "$d/tree/tmp/scratch.tmp"
ln -s ../clips/b.mxf "$d/tree/docs/latest.mxf"
files=$(find "$d/tree" -type f | wc -l)
dirs=$(find "$d/tree" -type d | wc -l)
links=$(find "$d/tree" -type l | wc -l)
bytes=$(find "$d/tree" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
python3 - "$d" "$files" "$dirs" "$links" "$bytes" <<'PY'
import json, os, sys
d, files, dirs, links, volume = sys.argv[1], *map(int, sys.argv[2:])
none = {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": "", "66": "0"}
json.dump({
    "archives": [
        {"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2, "AO_NODE": 6,
         "capacities": dict(none, **{"26": "1", "4": "verify-after-archive", "10": "(?:^.*\\.mxf$)", "8": "tmp",
                                     "66": "0"}),
         "stat": {"PRS_NB_FILE": files, "PRS_NB_DIR": dirs, "PRS_NB_FOLDER": 0, "PRS_NB_LINK": links,
                  "PRS_VOLUME": volume}},
        {"A_NODE": 14, "A_NAME": "Media", "O_NODE": 15, "A_TYPE": 2, "AO_NODE": 4, "capacities": none},
        {"A_NODE": 16, "A_NAME": "Mail", "O_NODE": 17, "A_TYPE": 2, "AO_NODE": 5, "capacities": none},
        {"A_NODE": 18, "A_NAME": "Old", "O_NODE": 19, "A_TYPE": 1, "AO_NODE": None, "capacities": none}],
    "archive_organisations": [
        {"AO_NODE": 4, "AO_NAME": "Projects", "AO_FATHER": None, "AO_CMT": "", "AO_STAMPS": 1700000000},
        {"AO_NODE": 5, "AO_NAME": "Legal", "AO_FATHER": None, "AO_CMT": "", "AO_STAMPS": 1700000000},
        {"AO_NODE": 6, "AO_NAME": "2024", "AO_FATHER": 4, "AO_CMT": "", "AO_STAMPS": 1704067200}],
}, open(os.path.join(d, "scenario.json"), "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
run() { "$probe" --port "$port" "$@" | grep -v '^debug'; }

echo "-- the archives of type 2, each with its four expressions (file in, file out, directory in, out)"
run archives
echo "-- Demo's statistics, then what find counts in the tree"
run archive Demo stats | grep '^stats'
echo "find: files=$files dirs=$dirs links=$links volume=$bytes"
echo "-- Demo's cross-link answer (capacity 66 is 0: even, so links are crossed) and its opening"
run archive Demo crosslink open | grep '^crosslink\|^open'
echo "-- the organisations from the top: Projects, then 2024"
run archive-orgs Projects 2024 archives
echo "-- Projects/2025 made, then found again without a creation"
run archive-orgs Projects 2025+ | grep 'AO_NAME=2025'
run archive-orgs Projects 2025 | grep 'AO_NAME=2025'
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "-- the requests the server received (connections aside)"
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
skip = {"connect", "get_host_info", "get_proxyio_list", "get_host_list", "get_host_ostype", "disconnect"}
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if "method" in entry and entry["method"] not in skip:
        print(entry["method"])
PY
