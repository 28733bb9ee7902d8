#!/usr/bin/env bash
# An archiving job over a tree of 100,000 files (1,000 directories of 100,
# 0 to 4 KiB) against the test server answering canned replies (one per
# method, made by the server's own model from a first run on a small tree):
# the archive with SHA-256 on select and no expressions, job mode 0.
# Ours: zelcamcpp_probe's archive, add and close (the one request of
# 101,001 rows included); anchor: find -printf '%s %T@ %p\n' then find
# -type f -print0 | xargs -0 sha256sum. Both timed alike by this shell,
# RUNS runs each in turn (the second argument, default 3, at least 3),
# medians; speed as a ratio (target >= 0.3).
# Memory: the probe's peak resident set (python3's getrusage of the child)
# adding one empty directory, 10,000 and 100,000 files, with the request's
# bytes, the median of three runs each; per file above the empty
# directory's peak, 100,000 against 10,000 (target <= 1.25).
. "$(dirname "$0")/../cam/fake.sh" camcpparchive "$@"
probe="$build/bin/zelcamcpp_probe"
runs="${2:-3}"
files=$(sized 100000 1000)

# The trees: small (for the replies), empty, 10,000 and 100,000 files.
python3 - "$work" "$(sized 100 1)" "$(sized 1000 10)" <<'PY'
import os, random, sys
work, small, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(70)
def tree(name, dirs, per):
    for d in range(dirs):
        p = os.path.join(work, name, "d%04d" % d)
        os.makedirs(p)
        for f in range(per):
            with open(os.path.join(p, "f%03d" % f), "wb") as out:
                out.write(rnd.randbytes(rnd.randint(0, 4096)))
tree("small", 2, 2)
os.makedirs(os.path.join(work, "empty"))
tree("t10k", small, 100)
tree("t100k", big, 100)
PY

# The model, and a first run on the small tree against it, every request
# kept; the model then answers the kept requests again, in order, and the
# first reply of each method becomes its canned reply.
python3 - "$work/scenario.json" <<'PY'
import json, socket, sys
json.dump({
    "hosts": [{"H_NAME": socket.gethostname(), "H_NODE": 12, "os_mask": 1}],
    "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2,
                  "capacities": {"26": "3", "4": "purge", "10": "", "8": "", "34": "", "33": "", "66": "0"}}],
    "archive_trees": [{"A_NODE": 12, "root": 13, "objects": [
        {"O_NODE": 20, "O_NAME": "in", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13}]}],
    "host_capacities": {"45": {"12": "0"}},
    "jobs": [], "new_job": {"first_node": 9001},
}, open(sys.argv[1], "w"))
PY
mkdir -p "$work/saved" "$work/canned"
fakesoap_start "$work/port" "$work/model.log" --scenario "$work/scenario.json" --save "$work/saved"
"$probe" --port "$port" archive-job Demo --mode 0 add "$work/small" /in close | grep -q "close rc=0" \
  || { echo "the first run on the small tree failed"; exit 1; }
fake_stop
PYTHONPATH="$src/tools" python3 - "$work" <<'PY'
import os, sys
from fakesoap import reply, request, scenario
work = sys.argv[1]
model = scenario.Scenario(os.path.join(work, "scenario.json"))
ses = None
for name in sorted(os.listdir(os.path.join(work, "saved"))):
    method, params, s = request.read_request(open(os.path.join(work, "saved", name), "rb").read(), "SOAP_Agent")
    desc, ses_id = model.answer(method, params, s[2] if s and len(s) > 2 else None)
    target = os.path.join(work, "canned", method + ".xml")
    if not os.path.exists(target):
        open(target, "wb").write(reply.build(method, desc))
open(os.path.join(work, "canned", "default.xml"), "wb").write(reply.build("default", {}))
PY

fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned"
# ours TREE: the probe's run, its output checked once.
ours_cmd() { echo "\"$probe\" --port $port archive-job Demo --mode 0 add \"$1\" /in close"; }
eval "$(ours_cmd "$work/t100k")" | grep -q "close rc=0" || { echo "the canned run failed"; exit 1; }
anchor_cmd="find \"$work/t100k\" -printf '%s %T@ %p\n' > /dev/null; find \"$work/t100k\" -type f -print0 | xargs -0 sha256sum"
paired_by time_eval "$runs" "" "$(ours_cmd "$work/t100k")" "" "$anchor_cmd"
fake_stop
report "camcpp archiving job of $files files" "find + sha256sum"
echo "target: ratio >= 0.3"

# Peak resident memory of the probe per tree (the median of three runs, in
# KiB), and the add request's bytes (the largest request the server kept of
# that run). Each tree's runs go to a fresh server, which keeps their
# requests.
# peak TREE: sets kib and request.
peak() {
  local runs=() i
  rm -rf "$work/saved-mem"; mkdir -p "$work/saved-mem"
  fakesoap_start "$work/port" "$work/fake-mem.log" --canned "$work/canned" --save "$work/saved-mem"
  for i in 1 2 3; do
    runs+=("$(python3 - "$probe" "$port" "$1" <<'PY'
import resource, subprocess, sys
probe, port, tree = sys.argv[1:]
subprocess.run([probe, "--port", port, "archive-job", "Demo", "--mode", "0", "add", tree, "/in", "close"],
               stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
)")
  done
  fake_stop
  kib=$(median "${runs[@]}")
  request=$(stat -c %s "$(ls -S "$work"/saved-mem/* | head -1)")
  ours_runs=("${runs[@]}")
}
peak "$work/empty"; base=$kib
report_alone "  peak memory, empty directory" KiB
peak "$work/t10k"; p10=$kib b10=$request
report_alone "  peak memory, $((files / 10)) files" KiB
peak "$work/t100k"; p100=$kib b100=$request
report_alone "  peak memory, $files files" KiB
awk -v e="$base" -v a="$p10" -v b="$p100" -v ra="$b10" -v rb="$b100" -v n="$files" 'BEGIN {
  printf "requests: %.1f MB at %d files, %.1f MB at %d files\n", ra / 1e6, n / 10, rb / 1e6, n
  pa = (a - e) / (n / 10); pb = (b - e) / n
  printf "per file above the empty directory: %.2f KiB at %d, %.2f KiB at %d, ratio %.2f\n", pa, n / 10, pb, n, pb / pa }'
echo "target: per-file ratio <= 1.25"
