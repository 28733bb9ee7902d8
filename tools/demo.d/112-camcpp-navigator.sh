#!/usr/bin/env bash
# Object interface storage navigators: a tree made on the fly (files, a
# link, stub names a.vrs and c.vrsx, a sub-directory) browsed on this host
# through the file access layer, each entry's status beside what
# find -printf '%f %y %s' says; then a second tree served by the test SOAP
# server as a Unix platform and browsed through the server's browse
# commands, beside find of the served tree, and the server's summary with
# the browse handles it opened and closed.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-navigator"
rm -rf "$d"
mkdir -p "$d/local/sub" "$d/served/docs"
printf 'hello\n' > "$d/local/notes.txt"
printf '0123456789' > "$d/local/a.vrs"
: > "$d/local/c.vrsx"
: > "$d/local/d.vrs.txt"
ln -s notes.txt "$d/local/link"
printf 'x' > "$d/local/sub/inner"
printf 'served file\n' > "$d/served/readme"
printf 'abc' > "$d/served/docs/one"
ln -s readme "$d/served/latest"

# Name, type letter and size of the probe's status lines (the name from the
# entry line before each).
fields() {
  awk -F'\t' '
    $1 == "entry" { name = $2 }
    $1 == "stat" {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = substr($i, length(kv[1]) + 2) }
      t = v["type"] == 1 ? "f" : v["type"] == 2 ? "d" : v["type"] == 3 ? "l" : "?"
      printf "%s %s %s attr=%s link=%s\n", name, t, v["size"], v["attr"], v["link"]
    }' | sort
}

echo "-- this host: $d/local in the drive form, each entry's status (links not followed)"
"$probe" browse-local "$d/local" > "$d/local.txt"
grep -E '^navigator' "$d/local.txt" | cut -f2,3
fields < "$d/local.txt"
echo "   find -printf '%f %y %s':"
find "$d/local" -mindepth 1 -maxdepth 1 -printf '%f %y %s\n' | sort | sed 's/^/   /'
echo "   (directories and links read as size 0; a.vrs and c.vrsx carry the stub bit 0x1000, d.vrs.txt not)"

python3 - "$d/scenario.json" "$d/served" <<'PY'
import json, sys
path, root = sys.argv[1], sys.argv[2]
json.dump({"hosts": [{"H_NAME": "unix-nas", "H_NODE": 70, "H_HOST_TYPE": 1, "H_TYPE_UNIX": 1,
                      "os_mask": 1, "browse": {"root": root, "os_type": 1}}]}, open(path, "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
echo "-- the platform unix-nas (node 70), served by the test SOAP server, browsed as UNIX"
"$probe" --port "$port" browse-remote 70 UNIX > "$d/remote.txt"
grep -E '^navigator' "$d/remote.txt" | cut -f2-5
fields < "$d/remote.txt"
echo "   find -printf '%f %y %s' of the served tree:"
find "$d/served" -mindepth 1 -maxdepth 1 -printf '%f %y %s\n' | sort | sed 's/^/   /'
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "-- what the server received, and its summary"
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["method"].startswith("br_"):
        shown = [p for p in e["params"] if p[0] in ("brType", "param1", "hd", "path", "fullPath", "brPath")]
        print("  ", e["method"], " ".join("%s=%s" % (p[0], p[2] if len(p) > 2 else "nil") for p in shown))
PY
grep '^SUMMARY' "$d/fake.log"
