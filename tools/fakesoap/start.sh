# Sourced by the demo steps and benches that talk to the test SOAP server.
#
# fakesoap_start PORTFILE LOGFILE [server options...]: starts the server in
# the background with its log in LOGFILE, waits (20 s at most) for the line
# with its port in PORTFILE, and sets $fake (its process id) and $port.
fakesoap_tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

fakesoap_start() {
  local portfile="$1" log="$2"
  shift 2
  # (emptied first: the wait below must not read an earlier server's port)
  : > "$portfile"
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

# fake_peer_start DIR NAME MODULE ARGS...: starts `python3 -m MODULE ARGS`
# (a test fake under tools/ that prints "PORT <n>" first: fakesoap,
# fakeavidws) in the background, its output in DIR/NAME.port and its errors
# in DIR/NAME.err; waits (20 s at most) for the port, sets $port and adds
# the process to $fake_peers. fake_peers_stop stops every one of them.
fake_peers=()
fake_peer_start() {
  local dir="$1" name="$2" module="$3"
  shift 3
  : > "$dir/$name.port"
  PYTHONPATH="$fakesoap_tools" python3 -m "$module" "$@" > "$dir/$name.port" 2> "$dir/$name.err" &
  fake_peers+=($!)
  for _ in $(seq 1 400); do [ -s "$dir/$name.port" ] && break; sleep 0.05; done
  port=$(awk '{print $2}' "$dir/$name.port")
}

fake_peers_stop() {
  local p
  for p in "${fake_peers[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  fake_peers=()
}
