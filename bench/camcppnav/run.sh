#!/usr/bin/env bash
# Storage navigators, timed alike by this shell, three runs of each side in
# turn, medians:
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
#    the server with --save) in order on one kept-alive connection, and
#    against curl followed by xmllint --stream reading the replies (the
#    floor of a client that parses what it gets). Requests per second as
#    ratios; target: ratio >= 0.7 against curl.
. "$(dirname "$0")/../cam/fake.sh" camcppnav "$@"
probe="$build/bin/zelcamcpp_probe"

files=$(sized 100000 1000)
dirs=$(sized 1000 10)
entries=$((files + dirs))
python3 - "$work/big" "$files" "$dirs" <<'PY'
import os, sys
root, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root)
for i in range(files):
    open(os.path.join(root, "f%06d" % i), "wb").close()
for i in range(dirs):
    os.mkdir(os.path.join(root, "d%04d" % i))
PY
# Warm the directory's entries and inodes on both sides.
find "$work/big" -mindepth 1 -maxdepth 1 -printf '%f %y %s %T@\n' >/dev/null
"$probe" browse-local --stat "$work/big" >/dev/null

[ "$("$probe" browse-local --names "$work/big" | wc -l)" -eq $((entries + 1)) ] ||
  { echo "host ls: $entries names expected"; exit 1; }
paired "$pairs" "\"$probe\" browse-local --names \"$work/big\"" \
  "find \"$work/big\" -mindepth 1 -maxdepth 1 -printf '%f %y\n'"
report_rate "camcpp host ls of $entries entries (names)" "find" "$entries" "entries/s"
echo "target: ratio >= 0.3"
paired "$pairs" "\"$probe\" browse-local --stat \"$work/big\"" \
  "find \"$work/big\" -mindepth 1 -maxdepth 1 -printf '%f %y %s %T@\n'"
report_rate "camcpp host ls with a status per entry" "find" "$entries" "entries/s"
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  calls=$(strace -f -c -o "$work/sc" "$probe" browse-local --stat "$work/big" >/dev/null 2>&1;
          awk '$NF=="total" {print $4}' "$work/sc")
  fcalls=$(strace -f -c -o "$work/sf" find "$work/big" -mindepth 1 -maxdepth 1 -printf '%f %y %s %T@\n' \
             >/dev/null 2>&1; awk '$NF=="total" {print $4}' "$work/sf")
  awk -v c="$calls" -v f="$fcalls" -v n="$entries" 'BEGIN {
    printf "%-44s ours=%.1f  find=%.1f system calls per entry\n", "system calls per entry", c/n, f/n }'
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

rounds=$(sized 20 2)
per=102
mkdir -p "$work/save"
fakesoap_start "$work/port" "$work/fake.log" --canned "$work/listing.xml" --save "$work/save"
"$probe" --port "$port" bench-navigator 1 | grep -q "entries=1000" || { echo "remote ls: 1,000 entries expected"; exit 1; }
# request-0001 is the connection; the round's requests follow it.
ls "$work/save" | sort | sed -n "2,$((per + 1))p" > "$work/list"
[ "$(wc -l < "$work/list")" -eq "$per" ] || { echo "remote ls: $per requests expected a round"; exit 1; }
reply_check "$port" "$work/save/$(head -1 "$work/list")" "$work/listing.xml" "remote ls"
for _ in $(seq 1 "$rounds"); do
  while read -r f; do
    curl_post "$port" "$work/save/$f"
  done < "$work/list"
done > "$work/curl.cfg"
paired "$pairs" "\"$probe\" --port $port bench-navigator $rounds" "$(curl_replay "$work/curl.cfg")" \
  "$(xmllint_reads "$work/listing.xml" $((rounds * per)))"
curl_answered "$work/curl.cfg" "$pairs"
fake_stop
curl_rows "camcpp remote ls of 1,000 entries ($rounds)" $((rounds * per)) "requests/s"
echo "target: ratio >= 0.7 (against curl)"
