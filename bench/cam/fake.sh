# Sourced first by the server-client benches that run against the test
# server: strict mode, the build directory (the bench's first argument),
# the bench helpers, the test server's starter, and a work directory that
# goes away on exit (bench/lib.sh stops the servers first, wherever they
# were started).
#   . "$(dirname "$0")/fake.sh" NAME "$@"
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${2:-build/release}" && pwd)"
. "$here/../lib.sh"
src="$(cd "$here/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
bench_workdir "$1"
fake=""
# Pairs of runs per row.
pairs=3

# fake_stop: stops the server started into $fake.
fake_stop() {
  [ -z "$fake" ] || bench_stop "$fake"
  fake=""
}

# xmllint_reads FILE COUNT: a command line in which xmllint --stream reads
# FILE COUNT times, in one process (the files named from their directory,
# so that the line stays short).
xmllint_reads() {
  local i line="cd '$(dirname "$1")' && xmllint --stream --noout"
  for ((i = 0; i < $2; i++)); do line+=" $(basename "$1")"; done
  echo "$line"
}

# curl_rows LABEL COUNT UNIT: the rows of the paired runs of ours, curl
# (ours_runs, theirs_runs) and xmllint --stream reading the replies curl
# got (extra_runs): COUNT per second against curl, which reads nothing,
# then against curl and xmllint together, the floor of a client that must
# parse what it receives.
curl_rows() {
  local i sum=()
  report_rate "$1" "curl, one connection" "$2" "$3"
  for i in "${!theirs_runs[@]}"; do
    sum+=("$(awk -v a="${theirs_runs[$i]}" -v b="${extra_runs[$i]}" 'BEGIN { printf "%.6f", a + b }')")
  done
  theirs_runs=("${sum[@]}")
  report_rate "  the same against curl + xmllint" "curl + xmllint --stream" "$2" "$3"
}

# reply_check PORT REQUEST CANNED LABEL: the reply to REQUEST as curl gets
# it, compared with the canned one, which xmllint --stream must read (the
# floor's parser must accept it).
reply_check() {
  curl -s -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @"$2" \
    "http://127.0.0.1:$1/soap" -o "$work/curl-reply.xml"
  cmp -s "$work/curl-reply.xml" "$3" || { echo "$4: curl's reply differs from the canned one"; exit 1; }
  xmllint --stream --noout "$3" || { echo "$4: xmllint does not read the reply"; exit 1; }
}

# versus_curl LABEL OPTION: camcli's bench OPTION against the canned reply
# $work/canned.xml, ROUNDS (2,000) on one connection, against one curl
# process posting the bytes of camcli's first round trip (kept by the test
# server's --save) as often on one connection, its output to /dev/null,
# and against that and xmllint --stream reading the reply as often; none
# sends "Expect: 100-continue". curl's answer is compared once with the
# canned reply. All are timed alike by time_eval, in turn, $pairs times;
# requests per second and their ratios are printed after LABEL.
versus_curl() {
  local label="$1" option="$2" n
  n=$(sized 2000 20)
  mkdir -p "$work/saved"
  fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml" --save "$work/saved"
  "$build/bin/camcli" --port "$port" "$option" 1 >/dev/null
  cp "$work/saved/$(ls "$work/saved" | head -1)" "$work/request.xml"
  fake_stop
  rm -f "$work/port"
  fakesoap_start "$work/port" "$work/fake.log" --canned "$work/canned.xml"
  reply_check "$port" "$work/request.xml" "$work/canned.xml" "$label"
  for _ in $(seq 1 "$n"); do echo "url = \"http://127.0.0.1:$port/soap\""; done > "$work/curl.cfg"
  paired "$pairs" "\"$build/bin/camcli\" --port $port $option $n" \
    "curl -s -o /dev/null -H 'Content-Type: text/xml' -H 'Expect:' --data-binary @\"$work/request.xml\" -K \"$work/curl.cfg\"" \
    "$(xmllint_reads "$work/canned.xml" "$n")"
  fake_stop
  curl_rows "$label ($n)" "$n" "requests/s"
  echo "target: ratio >= 1.0 (against curl)"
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

# curl_replay CONFIG: a command line for time_eval: one curl process running
# the transfers of CONFIG (written by curl_post) on one kept-alive
# connection, their statuses added to CONFIG.status. CONFIG's last "next"
# goes first: curl fails a transfer left without a URL.
curl_replay() {
  sed -i '${/^next$/d}' "$1"
  echo "curl -s -K \"$1\" >> \"$1.status\""
}

# curl_answered CONFIG RUNS: exits unless each of the RUNS replays of CONFIG
# was answered 200 on every transfer.
curl_answered() {
  local n
  n=$(( $(grep -c '^url = ' "$1") * $2 ))
  [ "$(grep -c '^200$' "$1.status")" -eq "$n" ] ||
    { echo "$1: curl was not answered 200 on all $n requests"; exit 1; }
}

# probe_versus_curl MODE NAME ROUNDS CHECKSUM REQUESTS [SKIP]: the object
# interface probe ($probe) running "MODE NAME ROUNDS" against the canned
# reply $work/NAME.xml on one connection, against one curl process posting
# the REQUESTS requests of one round ROUNDS times on one kept-alive
# connection, and against that and xmllint --stream reading the reply as
# often. The requests are the probe's own, kept by the test server
# (--save) during a first round that must print checksum=CHECKSUM: the
# connection's request first, then SKIP set-up requests, then the round's.
# Leaves the runs in ours_runs, theirs_runs and extra_runs for curl_rows.
probe_versus_curl() {
  local mode="$1" name="$2" rounds="$3" checksum="$4" requests="$5" skip="${6:-0}"
  rm -rf "$work/save-$name"
  mkdir -p "$work/save-$name"
  : > "$work/port"
  fakesoap_start "$work/port" "$work/fake-$name.log" --canned "$work/$name.xml" --save "$work/save-$name"
  "$probe" --port "$port" "$mode" "$name" 1 | grep -q "checksum=$checksum" \
    || { echo "$name: one round does not give $checksum"; exit 1; }
  ls "$work/save-$name" | sort | sed -n "$((skip + 2)),$((skip + requests + 1))p" > "$work/one-$name"
  [ "$(wc -l < "$work/one-$name")" -eq "$requests" ] || { echo "$name: not $requests requests a round"; exit 1; }
  reply_check "$port" "$work/save-$name/$(head -1 "$work/one-$name")" "$work/$name.xml" "$name"
  for _ in $(seq 1 "$rounds"); do
    while read -r f; do
      curl_post "$port" "$work/save-$name/$f"
    done < "$work/one-$name"
  done > "$work/curl-$name.cfg"
  : > "$work/curl-$name.cfg.status"
  paired "$pairs" "\"$probe\" --port $port $mode $name $rounds" "$(curl_replay "$work/curl-$name.cfg")" \
    "$(xmllint_reads "$work/$name.xml" $((rounds * requests)))"
  curl_answered "$work/curl-$name.cfg" "$pairs"
  fake_stop
}
