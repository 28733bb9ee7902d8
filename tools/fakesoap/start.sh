# Sourced by the demo steps and benches that talk to the test SOAP server.
#
# fakesoap_start PORTFILE LOGFILE [server options...]: starts the server in
# the background with its log in LOGFILE, waits (20 s at most) for the line
# with its port in PORTFILE, and sets $fake (its process id) and $port.
fakesoap_tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

fakesoap_start() {
  local portfile="$1" log="$2"
  shift 2
  PYTHONPATH="$fakesoap_tools" python3 -m fakesoap "$@" --log "$log" > "$portfile" &
  fake=$!
  for _ in $(seq 1 400); do [ -s "$portfile" ] && break; sleep 0.05; done
  port=$(awk '{print $2}' "$portfile")
}

# fakesoap_calls BUILD DIR: the test server on DIR/script.jsonl (strict,
# every request kept in DIR/requests, its log DIR/fake.log) while camcli
# runs the calls of DIR/calls.jsonl into DIR/answers.jsonl; the server is
# stopped after, also when camcli fails.
fakesoap_calls() {
  local build="$1" d="$2"
  fakesoap_start "$d/port" "$d/fake.log" --script "$d/script.jsonl" --strict --save "$d/requests"
  trap 'kill $fake 2>/dev/null || true' EXIT
  "$build/bin/camcli" --server 127.0.0.1 --port "$port" call < "$d/calls.jsonl" > "$d/answers.jsonl"
  kill $fake; wait $fake 2>/dev/null || true
  trap - EXIT
}
