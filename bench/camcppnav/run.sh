#!/usr/bin/env bash
# Storage navigators, one run each side, timed alike by this shell:
#  - host ls of a directory of 100,000 empty files and 1,000 sub-directories,
#    names printed (zelcamcpp_probe browse-local --names) against
#    find -mindepth 1 -maxdepth 1 -printf '%f %y\n'; target: ratio >= 0.3;
#  - the same with a status per entry (getStorageStat without following
#    links: size, time, attributes printed) against find -printf
#    '%f %y %s %T@\n', with system calls per entry from strace -c; no target;
#  - remote ls of 1,000 entries of which 100 directories (an opening, the
#    listing, an opening per directory: 102 requests a round) against the
#    test server answering one canned reply (the opening's outputs and the
#    "object" table), against curl posting the same request bytes (saved by
#    the server with --save) in order on one kept-alive connection.
#    Requests per second as a ratio; target: ratio >= 0.7.
. "$(dirname "$0")/../cam/fake.sh" camcppnav "$@"
probe="$build/bin/zelcamcpp_probe"

python3 - "$work/big" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
for i in range(100000):
    open(os.path.join(root, "f%06d" % i), "wb").close()
for i in range(1000):
    os.mkdir(os.path.join(root, "d%04d" % i))
PY
# Warm the directory's entries and inodes on both sides.
find "$work/big" -mindepth 1 -maxdepth 1 -printf '%f %y %s %T@\n' >/dev/null
"$probe" browse-local --stat "$work/big" >/dev/null

[ "$("$probe" browse-local --names "$work/big" | wc -l)" -eq 101001 ] || { echo "host ls: 101,000 names expected"; exit 1; }
ours=$(time_eval "\"$probe\" browse-local --names \"$work/big\"")
theirs=$(time_eval "find \"$work/big\" -mindepth 1 -maxdepth 1 -printf '%f %y\n'")
report "camcpp host ls of 101,000 entries (names)" "$ours" "$theirs" "find"
echo "target: ratio >= 0.3"
ours=$(time_eval "\"$probe\" browse-local --stat \"$work/big\"")
theirs=$(time_eval "find \"$work/big\" -mindepth 1 -maxdepth 1 -printf '%f %y %s %T@\n'")
report "camcpp host ls with a status per entry" "$ours" "$theirs" "find"
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  calls=$(strace -f -c -o "$work/sc" "$probe" browse-local --stat "$work/big" >/dev/null 2>&1;
          awk '$NF=="total" {print $4}' "$work/sc")
  fcalls=$(strace -f -c -o "$work/sf" find "$work/big" -mindepth 1 -maxdepth 1 -printf '%f %y %s %T@\n' \
             >/dev/null 2>&1; awk '$NF=="total" {print $4}' "$work/sf")
  awk -v c="$calls" -v f="$fcalls" 'BEGIN {
    printf "%-44s ours=%.1f  find=%.1f system calls per entry\n", "system calls per entry", c/101000, f/101000 }'
else
  echo "system calls per entry: strace unavailable"
fi
rm -rf "$work/big"

PYTHONPATH="$src/tools" python3 - "$work/listing.xml" <<'PY'
import sys
from fakesoap import reply
out = [["SES_ID", "xsd:long", "4711"], ["PRODUCT_VERSION", "xsd:string", "7.2"],
       ["SERVER", "xsd:string", "archive-1"],
       ["BR_MASK", "xsd:long", "3"], ["BR_HD", "xsd:string", "hd-bench"], ["ROOT", "xsd:string", "br:/"],
       ["ROOT_NODE", "xsd:long", "1"], ["OS_TYPE", "xsd:int", "1"], ["NAME", "xsd:string", "bench-nas"],
       ["NODE", "xsd:long", "70"]]
columns = ["TYPE", "LIKE_DIR", "BR_FULLPATH", "BR_OSTATUS", "LINK_TARGET", "SIZE", "MTIME", "ATTRIBUTES",
           "FAM_TYPE"]
types = ["xsd:int", "xsd:int", "xsd:string", "xsd:int", "xsd:string", "xsd:long", "xsd:long", "xsd:int",
         "xsd:int"]
rows = []
for i in range(1000):
    d = i % 10 == 0
    rows.append([2 if d else 1, 1 if d else 0, "br:/e%04d" % i, 0, None, 0 if d else i * 10,
                 1700000000000000 + i, 0x10 if d else 0x80, 2 if d else 1])
tables = [{"name": "FIELD", "columns": ["0", "1"], "types": ["xsd:string", "xsd:string"],
           "rows": [["NAME", "SIZE"]]},
          {"name": "object", "columns": columns, "types": types, "rows": rows}]
open(sys.argv[1], "wb").write(reply.build("br_chdir_ls", {"out": out, "tables": tables}))
PY

rounds=20
per=102
mkdir -p "$work/save"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/listing.xml" --save "$work/save"
"$probe" --port "$port" bench-navigator 1 | grep -q "entries=1000" || { echo "remote ls: 1,000 entries expected"; exit 1; }
# request-0001 is the connection; the round's requests follow it.
ls "$work/save" | sort | sed -n "2,$((per + 1))p" > "$work/list"
[ "$(wc -l < "$work/list")" -eq "$per" ] || { echo "remote ls: $per requests expected a round"; exit 1; }
for _ in $(seq 1 "$rounds"); do
  while read -r f; do
    curl_post "$port" "$work/save/$f"
  done < "$work/list"
done > "$work/curl.cfg"
ours=$(time_eval "\"$probe\" --port $port bench-navigator $rounds")
curl_replay "$work/curl.cfg"
kill $fake; wait $fake 2>/dev/null || true
fake=""
awk -v o="$ours" -v t="$theirs" -v n=$((rounds * per)) 'BEGIN {
  printf "%-44s ours=%.0f requests/s  theirs(curl, one connection)=%.0f/s  ratio=%.2f\n",
    "camcpp remote ls of 1,000 entries (20)", n/o, n/t, t/o }'
echo "target: ratio >= 0.7"
