#!/usr/bin/env bash
# A push of a sequence with 200 master clips (two media files each, on a
# scratch directory declared as the share \\mediasrv\media) through
# zel_interplay_driver and libzelinterplay.so against a fresh test SOAP
# server and a fresh web-services stand-in (ZEL_TEST_TIME_SCALE=1000, the
# job terminated at its first poll), both saving the requests they get
# (--save), against curl replaying each fake's saved requests in order to a
# fresh fake of the same scenario (one curl process per fake, each on one
# kept-alive connection as far as the fake keeps it: the web-services
# stand-in closes after each answer). Three runs of each side in turn, each
# against fresh fakes (started before the timed run), timed alike by this
# shell; requests per second, medians.
# Target: at least 0.5 of curl's requests per second.
#   bench/interplay/push.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"
. "$src/tools/fakesoap/start.sh"

bench_workdir interplay-push
fake=""
clips=$(sized 200 2)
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

export ZEL_PLATFORM_REGISTRY="$work/reg" ZEL_TEST_TIME_SCALE=1000 ZEL_PLATFORM_LOCK_DIR="$work/locks"
export ZEL_PLATFORM_SHARES="mediasrv\\media=$work/share"
cp "$work/scenario.json" "$work/scenario.in.json"

# stop_fakes: both fakes of a run.
stop_fakes() {
  [ -z "$fake" ] || bench_stop "$fake"
  fake=""
  fake_peers_stop
}
# Ours: the driver against fresh fakes, which keep the requests they get
# (those of the first run are curl's).
ours_setup() {
  stop_fakes
  rm -rf "$work/saved-soap" "$work/saved-ws" "$work/OUT.xml"
  mkdir "$work/saved-soap" "$work/saved-ws"
  fake_peer_start "$work" ws fakeavidws --scenario "$work/ws.json" --save "$work/saved-ws"
  sed "s/@WSPORT@/$port/" "$work/scenario.in.json" > "$work/scenario.json"
  fakesoap_start "$work/port" "$work/fake.log" --scenario "$work/scenario.json" --save "$work/saved-soap"
  sed "s/@PORT@/$port/" "$work/request.xml" > "$work/IN.xml"
}
# Theirs: curl replaying each fake's saved requests in order to fresh fakes
# of the same scenarios.
theirs_setup() {
  stop_fakes
  [ -d "$work/replay-soap" ] || { cp -r "$work/saved-soap" "$work/replay-soap"; cp -r "$work/saved-ws" "$work/replay-ws"; }
  fake_peer_start "$work" ws2 fakeavidws --scenario "$work/ws.json"
  wsport=$port
  fakesoap_start "$work/port" "$work/fake2.log" --scenario "$work/scenario.json"
  # (Headers are options of each transfer: after "next" they are given
  # again; a last "next" would leave curl a transfer without a URL.)
  ls "$work/replay-soap" | sort | while read -r f; do
    printf 'url = "http://127.0.0.1:%s/soap"\nheader = "Content-Type: text/xml"\nheader = "Expect:"\n' "$port"
    printf 'data-binary = "@%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\nnext\n' "$work/replay-soap/$f"
  done | sed '${/^next$/d}' > "$work/soap.cfg"
  ls "$work/replay-ws" | sort -t- -k2 -n | while read -r f; do
    printf 'url = "http://127.0.0.1:%s/avidws"\nheader = "Content-Type: text/xml"\nheader = "Expect:"\n' "$wsport"
    printf 'user = "wsuser:ws-Secret-1"\ndata-binary = "@%s"\noutput = "/dev/null"\n' "$work/replay-ws/$f"
    printf 'write-out = "%%{http_code}\\n"\nnext\n'
  done | sed '${/^next$/d}' > "$work/ws.cfg"
}
paired_by time_eval 3 ours_setup "\"$build/bin/zel_interplay_driver\" -archive -detvendor_lib \
  \"$build/lib/libzelinterplay.so\" -xml_in_file \"$work/IN.xml\" -xml_out_file \"$work/OUT.xml\"" \
  theirs_setup "curl -s -K \"$work/soap.cfg\" > \"$work/soap.status\"; curl -s -K \"$work/ws.cfg\" > \"$work/ws.status\""
stop_fakes
files=$((clips * 2))
done_files=$(xmllint --xpath 'count(//File[Status="1"])' "$work/OUT.xml" 2>/dev/null || echo 0)
[ "$done_files" = "$files" ] || { echo "push: $done_files of $files files done"; tail -5 "$work/vendor/zelinterplay.log"; exit 1; }
added=$(grep -l "add_object_on_job_archive" "$work/replay-soap"/* | wc -l)
[ "$added" -eq "$files" ] || { echo "push: $added files added to the job, want $files"; exit 1; }
requests=$(( $(ls "$work/replay-soap" | wc -l) + $(ls "$work/replay-ws" | wc -l) ))
answered=$(( $(grep -c '^200$' "$work/soap.status" || true) + $(grep -c '^200$' "$work/ws.status" || true) ))
[ "$answered" -eq "$requests" ] || { echo "push: the replay was answered 200 on $answered of $requests requests"; exit 1; }

row_target=0.5
report_rate "push of $clips clips, 2 files each ($requests requests)" "curl" "$requests" "requests/s"
