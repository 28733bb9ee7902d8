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
