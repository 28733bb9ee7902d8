#!/usr/bin/env bash
# A pull of 2,000 whole files (one clip, 2,000 MOB IDs, one host) through
# zel_interplay_driver and libzelinterplay.so against a fresh test SOAP
# server playing a scenario made here (ZEL_TEST_TIME_SCALE=1000, the job
# terminated at its first poll), against one curl process replaying the
# requests that run saved (--save), in order, on one kept-alive connection
# to a fresh server of the same scenario (its nodes and session numbers are
# deterministic, so the replay is answered alike). Three runs of each side
# in turn, each against its own fresh server (started before the timed
# run), timed alike by this shell; requests per second, medians.
# Target: at least 0.5 of curl's requests per second.
#   bench/interplay/pull.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"
. "$src/tools/fakesoap/start.sh"

bench_workdir interplay-pull
fake=""
files=$(sized 2000 20)
# The driver writes its own log into the current directory.
cd "$work"

# The web-services stand-in the profile check asks for the workgroup.
printf '{"user": "wsuser", "password": "ws-Secret-1", "default_workgroup": "wg1"}\n' > "$work/ws.json"
fake_peer_start "$work" ws fakeavidws --scenario "$work/ws.json"
wsport=$port

python3 - "$work" "$files" "$wsport" <<'PY'
import json, sys
work, n, wsport = sys.argv[1], int(sys.argv[2]), sys.argv[3]
key = "K-0001234"
scenario = {
    "server": {"name": "archive-1", "server_id": "S1", "application_keys": [key], "session_id": 4711},
    "interplay": [{"APP_KEY": key, "IN_NODE": 4, "IN_NAME": "ip1", "IN_SERVER": "127.0.0.1:" + wsport,
                   "IN_USER": "wsuser", "IN_PASSWORD": "ws-Secret-1", "IN_WORKGROUP": "WG1", "APP_NODE": 7}],
    "media_archives": [{"A_NODE": 12, "A_NAME": "Media", "O_NODE": 13,
                        "bundles": [{"path": "/Projects/Show/Clip1", "mob": "CLIP-1",
                                     "files": [{"name": "f%04d.mxf" % i, "mob": "MOB-%04d" % i, "size": 4096}
                                               for i in range(n)]}]}],
    "media_hosts": {"srv": 77},
    "new_job": {"first_node": 9001, "script": [128]},
}
json.dump(scenario, open(work + "/scenario.json", "w"))
s = ['<?xml version="1.0" encoding="UTF-8"?><DET><DETVendorParams><Velnor><ZEL>'
     '<SERVER Name="127.0.0.1" Port="@PORT@"><DB Default="true" Name="db1" ServerID="S1" AppKey="%s"/></SERVER>'
     '<Trace>0</Trace></ZEL></Velnor></DETVendorParams><SessionID>S-1</SessionID><JobID>J1</JobID>'
     '<Metadata><Name>Clip one</Name><ID>CLIP-1</ID></Metadata><Filelist>' % key]
for i in range(n):
    s.append('<File ClipID="CLIP-1"><ID>MOB-%04d</ID><Filename>\\\\srv\\media\\dir\\f%04d.mxf</Filename></File>'
             % (i, i))
s.append("</Filelist></DET>")
open(work + "/request.xml", "w").write("".join(s))
PY

mkdir "$work/reg" "$work/vendor" "$work/saved"
cp "$build/bin/zel_interplay_driver" "$work/vendor/"
printf '[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n' "$work/vendor" > "$work/reg/HKLM"
chmod 0644 "$work/reg/HKLM"

export ZEL_PLATFORM_REGISTRY="$work/reg" ZEL_TEST_TIME_SCALE=1000

# Ours: the driver against a fresh server, which keeps its requests (those
# of the first run are curl's).
ours_setup() {
  [ -z "$fake" ] || bench_stop "$fake"
  rm -rf "$work/saved" "$work/OUT.xml"
  mkdir "$work/saved"
  fakesoap_start "$work/port" "$work/fake.log" --scenario "$work/scenario.json" --save "$work/saved"
  sed "s/@PORT@/$port/" "$work/request.xml" > "$work/IN.xml"
}
# Theirs: curl replaying every saved request in order on one connection to a
# fresh server of the same scenario.
theirs_setup() {
  [ -z "$fake" ] || bench_stop "$fake"
  [ -s "$work/curl.cfg" ] || curl_config
  rm -f "$work/fake2.log"
  fakesoap_start "$work/port" "$work/fake2.log" --scenario "$work/scenario.json"
  sed -i "s|^url = .*|url = \"http://127.0.0.1:$port/soap\"|" "$work/curl.cfg"
}
# (Headers are options of each transfer: after "next" they are given again.)
curl_config() {
  cp -r "$work/saved" "$work/replay"
  ls "$work/replay" | sort | while read -r f; do
    printf 'url = "http://127.0.0.1:%s/soap"\nheader = "Content-Type: text/xml"\nheader = "Expect:"\n' "$port"
    printf 'data-binary = "@%s"\noutput = "/dev/null"\nnext\n' "$work/replay/$f"
  done | sed '${/^next$/d}' > "$work/curl.cfg"
}
: > "$work/curl.cfg"
paired_by time_eval 3 ours_setup "\"$build/bin/zel_interplay_driver\" -retrieve -detvendor_lib \
  \"$build/lib/libzelinterplay.so\" -xml_in_file \"$work/IN.xml\" -xml_out_file \"$work/OUT.xml\"" \
  theirs_setup "curl -s -K \"$work/curl.cfg\""
bench_stop "$fake"
fake=""
fake_peers_stop
done_files=$(xmllint --xpath 'count(//File[Status=1])' "$work/OUT.xml" 2>/dev/null || echo 0)
[ "$done_files" = "$files" ] || { echo "pull: $done_files of $files files done"; cat "$work/vendor/zelinterplay.log" | tail -5; exit 1; }
requests=$(ls "$work/replay" | wc -l)
classes=$(grep -l "create_queue_restitution_class" "$work/replay"/* | wc -l)
[ "$classes" -eq "$files" ] || { echo "pull: $classes restitution classes, want $files"; exit 1; }
# The replay was served as the run was: every request taken, none refused.
served=$(grep -c '^REQ' "$work/fake2.log" || true)
refused=$(grep -c '^ERR' "$work/fake2.log" || true)
[ "$served" -eq "$requests" ] && [ "$refused" -eq 0 ] ||
  { echo "pull: the replay served $served of $requests requests, refused $refused"; exit 1; }

row_target=0.5
report_rate "pull of $files whole files ($requests requests)" "curl, one connection" "$requests" "requests/s"
