#!/usr/bin/env bash
# A push of a sequence with 200 master clips (two media files each, on a
# scratch directory declared as the share \\mediasrv\media) through
# zel_interplay_driver and libzelinterplay.so against a fresh test SOAP
# server and a fresh web-services stand-in (ZEL_TEST_TIME_SCALE=1000, the
# job terminated at its first poll), both saving the requests they get
# (--save), against curl replaying each fake's saved requests in order to a
# fresh fake of the same scenario (one curl process per fake, each on one
# kept-alive connection as far as the fake keeps it: the web-services
# stand-in closes after each answer). One run each, timed alike by this
# shell; requests per second of each side.
# Target: at least 0.5 of curl's requests per second.
#   bench/interplay/push.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"
. "$src/tools/fakesoap/start.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-interplay-push.XXXXXX")"
fake=""
trap '[ -z "$fake" ] || kill $fake 2>/dev/null || true; fake_peers_stop; rm -rf "$work"' EXIT
clips=200
# The driver writes its own log into the current directory.
cd "$work"

# The scenarios and the request, from the push cases' own builders.
python3 - "$work" "$clips" "$src/modules/INTERPLAY/tests" <<'PY'
import json, os, sys
work, n, tests = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, tests)
import push_cases as pc
ids = ["C%03d" % i for i in range(n)]
assets = {"SEQ": {"system": {"Type": "sequence", "Path": "/Projects/Show/Show Seq"},
                  "user": {"Display Name": "Show Seq"}, "relatives": ids}}
files = []
os.makedirs(work + "/share")
for i, c in enumerate(ids):
    names = ["%sA" % c, "%sB" % c]
    assets[c] = pc.clip("Clip %d" % i, names)
    for f in names:
        files.append((c, f, "\\\\mediasrv\\media\\%s.mxf" % f))
        with open("%s/share/%s.mxf" % (work, f), "wb") as out:
            out.write(os.urandom(4096))
json.dump(pc.ws_model(assets), open(work + "/ws.json", "w"))
soap = pc.soap(profiles=[pc.profile("/Projects")], script=[128])
json.dump(soap, open(work + "/scenario.json", "w"))
request = pc.request(pc.ONE, files=files).replace("@PORT1@", "@PORT@")
open(work + "/request.xml", "w").write(request)
PY

mkdir "$work/reg" "$work/vendor" "$work/saved-soap" "$work/saved-ws" "$work/locks"
cp "$build/bin/zel_interplay_driver" "$work/vendor/"
printf '[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n' "$work/vendor" > "$work/reg/HKLM"
chmod 0644 "$work/reg/HKLM"

# Ours: the driver, the requests saved by both fakes.
fake_peer_start "$work" ws fakeavidws --scenario "$work/ws.json" --save "$work/saved-ws"
wsport=$port
sed -i "s/@WSPORT@/$wsport/" "$work/scenario.json"
fakesoap_start "$work/port" "$work/fake.log" --scenario "$work/scenario.json" --save "$work/saved-soap"
sed "s/@PORT@/$port/" "$work/request.xml" > "$work/IN.xml"
export ZEL_PLATFORM_REGISTRY="$work/reg" ZEL_TEST_TIME_SCALE=1000 ZEL_PLATFORM_LOCK_DIR="$work/locks"
export ZEL_PLATFORM_SHARES="mediasrv\\media=$work/share"
ours=$(time_eval "\"$build/bin/zel_interplay_driver\" -archive -detvendor_lib \"$build/lib/libzelinterplay.so\" \
  -xml_in_file \"$work/IN.xml\" -xml_out_file \"$work/OUT.xml\"")
kill $fake; wait $fake 2>/dev/null || true
fake=""
fake_peers_stop
files=$((clips * 2))
done_files=$(xmllint --xpath 'count(//File[Status="1"])' "$work/OUT.xml" 2>/dev/null || echo 0)
[ "$done_files" = "$files" ] || { echo "push: $done_files of $files files done"; tail -5 "$work/vendor/zelinterplay.log"; exit 1; }
added=$(grep -l "add_object_on_job_archive" "$work/saved-soap"/* | wc -l)
[ "$added" -eq "$files" ] || { echo "push: $added files added to the job, want $files"; exit 1; }
soap_requests=$(ls "$work/saved-soap" | wc -l)
ws_requests=$(ls "$work/saved-ws" | wc -l)
requests=$((soap_requests + ws_requests))

# Theirs: curl replaying each fake's saved requests in order to fresh fakes
# of the same scenarios.
fake_peer_start "$work" ws2 fakeavidws --scenario "$work/ws.json"
wsport=$port
: > "$work/port"
fakesoap_start "$work/port" "$work/fake2.log" --scenario "$work/scenario.json"
# (Headers are options of each transfer: after "next" they are given again.)
ls "$work/saved-soap" | sort | while read -r f; do
  printf 'url = "http://127.0.0.1:%s/soap"\nheader = "Content-Type: text/xml"\nheader = "Expect:"\n' "$port"
  printf 'data-binary = "@%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\nnext\n' "$work/saved-soap/$f"
done > "$work/soap.cfg"
ls "$work/saved-ws" | sort -t- -k2 -n | while read -r f; do
  printf 'url = "http://127.0.0.1:%s/avidws"\nheader = "Content-Type: text/xml"\nheader = "Expect:"\n' "$wsport"
  printf 'user = "wsuser:ws-Secret-1"\ndata-binary = "@%s"\noutput = "/dev/null"\n' "$work/saved-ws/$f"
  printf 'write-out = "%%{http_code}\\n"\nnext\n'
done > "$work/ws.cfg"
theirs=$(time_eval "curl -s -K \"$work/soap.cfg\" > \"$work/soap.status\"; curl -s -K \"$work/ws.cfg\" > \"$work/ws.status\"")
kill $fake; wait $fake 2>/dev/null || true
fake=""
fake_peers_stop
answered=$(( $(grep -c '^200$' "$work/soap.status" || true) + $(grep -c '^200$' "$work/ws.status" || true) ))
[ "$answered" -eq "$requests" ] || { echo "push: the replay was answered 200 on $answered of $requests requests"; exit 1; }

line=$(awk -v o="$ours" -v t="$theirs" -v q="$requests" -v n="$clips" 'BEGIN {
  printf "%-40s ours=%.1f requests/s  theirs(curl)=%.1f requests/s  ratio=%.2f",
    "push of " n " clips, 2 files each (" q " requests)", q/o, q/t, t/o }')
ratio=${line##*ratio=}
verdict=$(awk -v r="$ratio" 'BEGIN { print (r < 0.5) ? "NOT met" : "met" }')
echo "$line  (target 0.5: $verdict)"
