# Sourced first by the server-client benches that run against the test
# server: strict mode, the build directory (the bench's first argument),
# the bench helpers, the test server's starter, and a work directory that
# goes away on exit together with the server started into $fake.
#   . "$(dirname "$0")/fake.sh" NAME "$@"
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${2:-build/release}" && pwd)"
. "$here/../lib.sh"
src="$(cd "$here/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
work="$(mktemp -d "/tmp/zel-bench-$1.XXXXXX")"
fake=""
# (errexit holds in the trap too: a server already stopped must not keep
# the directory.)
trap '[ -z "$fake" ] || kill $fake 2>/dev/null || true; rm -rf "$work"' EXIT

# versus_curl LABEL OPTION: camcli's bench OPTION against the canned reply
# $work/canned.xml, 2,000 rounds on one connection, against one curl process
# posting the bytes of camcli's first round trip (kept by the test server's
# --save) 2,000 times on one connection, its output to /dev/null; neither
# sends "Expect: 100-continue". curl's answer is compared once with the
# canned reply. Both are timed alike by time_eval; requests per second and
# their ratio are printed after LABEL.
versus_curl() {
  local label="$1" option="$2" n=2000 ours theirs
  mkdir -p "$work/saved"
  fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml" --save "$work/saved"
  "$build/bin/camcli" --port "$port" "$option" 1 >/dev/null
  cp "$work/saved/$(ls "$work/saved" | head -1)" "$work/request.xml"
  kill $fake 2>/dev/null; wait $fake 2>/dev/null || true
  fake=""
  rm -f "$work/port"
  fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
  curl -s -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @"$work/request.xml" \
    "http://127.0.0.1:$port/soap" -o "$work/curl-reply.xml"
  cmp "$work/curl-reply.xml" "$work/canned.xml" || { echo "$label: curl's reply differs from the canned one"; exit 1; }
  for _ in $(seq 1 $n); do echo "url = \"http://127.0.0.1:$port/soap\""; done > "$work/curl.cfg"
  ours=$(time_eval "\"$build/bin/camcli\" --port $port $option $n")
  theirs=$(time_eval "curl -s -o /dev/null -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @\"$work/request.xml\" -K \"$work/curl.cfg\"")
  awk -v o="$ours" -v t="$theirs" -v n=$n -v w="$label" 'BEGIN {
    printf "%-40s ours=%.0f/s  theirs(curl, one connection)=%.0f/s  ratio=%.2f\n",
      w " (" n ")", n/o, n/t, t/o }'
  echo "target: ratio >= 1.0"
}

# curl_post PORT FILE: one transfer of a curl configuration (-K): FILE's
# bytes posted to the test server at PORT as a SOAP request, the answer
# discarded, its HTTP status written on a line of curl's output. Headers are
# options of each transfer: after "next" none given on the command line or
# to an earlier transfer holds, and the server refuses a request without its
# content type at once (400), which would time curl on refusals.
curl_post() {
  printf 'url = "http://127.0.0.1:%s/soap"\nheader = "Content-Type: text/xml"\nheader = "Expect:"\n' "$1"
  printf 'data-binary = "@%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\nnext\n' "$2"
}

# curl_replay CONFIG: sets theirs, the seconds of one curl process running
# the transfers of CONFIG (written by curl_post) on one kept-alive
# connection, timed by time_eval; exits when any transfer was not answered
# 200.
curl_replay() {
  local n
  theirs=$(time_eval "curl -s -K \"$1\" > \"$1.status\"")
  n=$(grep -c '^next$' "$1")
  [ "$(grep -c '^200$' "$1.status")" -eq "$n" ] ||
    { echo "$1: curl was not answered 200 on all $n requests"; exit 1; }
}

# probe_versus_curl MODE NAME ROUNDS CHECKSUM REQUESTS [SKIP]: the object
# interface probe ($probe) running "MODE NAME ROUNDS" against the canned
# reply $work/NAME.xml on one connection, against one curl process posting
# the REQUESTS requests of one round ROUNDS times on one kept-alive
# connection. The requests are the probe's own, kept by the test server
# (--save) during a first round that must print checksum=CHECKSUM: the
# connection's request first, then SKIP set-up requests, then the round's.
# Sets ours and theirs, the seconds of each side timed alike by time_eval.
probe_versus_curl() {
  local mode="$1" name="$2" rounds="$3" checksum="$4" requests="$5" skip="${6:-0}"
  mkdir -p "$work/save-$name"
  : > "$work/port"
  fakesoap_start "$work/port" "$work/fake-$name.log" --canned "$work/$name.xml" --save "$work/save-$name"
  "$probe" --port "$port" "$mode" "$name" 1 | grep -q "checksum=$checksum" \
    || { echo "$name: one round does not give $checksum"; exit 1; }
  ls "$work/save-$name" | sort | sed -n "$((skip + 2)),$((skip + requests + 1))p" > "$work/one-$name"
  [ "$(wc -l < "$work/one-$name")" -eq "$requests" ] || { echo "$name: not $requests requests a round"; exit 1; }
  for _ in $(seq 1 "$rounds"); do
    while read -r f; do
      curl_post "$port" "$work/save-$name/$f"
    done < "$work/one-$name"
  done > "$work/curl-$name.cfg"
  ours=$(time_eval "\"$probe\" --port $port $mode $name $rounds")
  curl_replay "$work/curl-$name.cfg"
  kill $fake; wait $fake 2>/dev/null || true
  fake=""
}
