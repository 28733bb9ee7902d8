#!/usr/bin/env bash
# Object interface session: python3 writes a scenario of the archive server
# (this machine, under its hostname, as a Unix platform; a pool of two; a
# Windows platform; a proxy from "cifs@\\nas\media" to "/export/media"; an
# application key), the test SOAP server plays it; the probe connects
# without and with the key, lists the platforms, resolves a proxy path and
# a share path declared with ZEL_PLATFORM_SHARES through the storage-class
# service, and logs one line to the server; python3 prints the methods the
# server received and the decoded log package beside hostname and the
# probe's pid.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-session"
mkdir -p "$d/share"
python3 - "$d/scenario.json" "$(hostname)" <<'PY'
import json, sys
path, host = sys.argv[1], sys.argv[2]
json.dump({
    "server": {"product_version": "7.2.1", "name": "archive-1", "session_id": 4711,
               "application_keys": ["K-demo"]},
    "hosts": [
        {"H_NAME": host, "H_NODE": 12, "H_TYPE_UNIX": 1, "H_HOST_IS_POOL": 0, "os_mask": 1},
        {"H_NAME": "pool1", "H_NODE": 20, "H_HOST_IS_POOL": 1, "members": ["m1", "m2"], "os_mask": 3},
        {"H_NAME": "m1", "H_NODE": 21, "H_HOST_IS_POOL": 0, "os_mask": 1},
        {"H_NAME": "m2", "H_NODE": 22, "H_HOST_IS_POOL": 0, "os_mask": 2},
        {"H_NAME": "win1", "H_NODE": 30, "H_TYPE_WINDOWS": 1, "H_HOST_IS_POOL": 0, "os_mask": 2},
        {"H_NAME": "srv", "H_NODE": 40, "platform": False}],
    "proxies": [{"host": None, "ROOT_PATH": "cifs@\\\\nas\\media", "H_NODE_TARGET": 12,
                 "ROOT_PATH_TARGET": "/export/media", "H_OS_TYPE_TARGET": 1}],
}, open(path, "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT

echo "-- connect, then with the application key (debug lines left out)"
"$probe" --port "$port" connect | grep -v '^debug'
"$probe" --port "$port" --key K-demo connect | grep -E '^(is-application|toString)'
echo "-- platforms (browse flags from each OS mask)"
"$probe" --port "$port" platforms | grep -v '^debug' | sed 's/ agent-windows=.*//'
echo "-- the storage-class service: a proxy path, a share path, a local path"
"$probe" --port "$port" resolve-proxy 'cifs@\\NAS\media\clip.mxf' /tmp | grep '^resolve'
ZEL_PLATFORM_SHARES="srv\\share=$d/share" "$probe" --port "$port" resolve-remote '\\srv\share\d\f' | grep '^resolve'
echo "-- one line into the server's log"
"$probe" --port "$port" session init connect log 2 hello 77 disconnect close delete > "$d/log.txt" &
pid=$!
wait $pid
grep -E '^(log|disconnect)' "$d/log.txt"
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/journal.jsonl" "$(hostname)" "$pid" <<'PY'
import json, sys
journal, host, pid = sys.argv[1], sys.argv[2], sys.argv[3]
entries = [json.loads(l) for l in open(journal)]
runs = []
for e in entries:
    if runs and runs[-1][0] == e["method"]:
        runs[-1][1] += 1
    else:
        runs.append([e["method"], 1])
print("-- methods the server received, in order (xN: N in a row):")
line = "  "
for m, n in runs:
    word = m if n == 1 else "%s x%d" % (m, n)
    if len(line) + len(word) > 100:
        print(line)
        line = "  "
    line += word + ", "
print(line.rstrip(", "))
pkg = [e for e in entries if e["method"] == "log_event_pkg"][0]
values = {p[0]: (p[2] if len(p) > 2 and p[1] not in ("array",) else [t for _, t in p[3]] if p[1] == "array" else None)
          for p in pkg["params"]}
print("-- log_event_pkg:", ", ".join("%s=%s" % (k, values.get(k)) for k in
      ("ClientHostName", "pid", "tid", "severity", "message", "attach_key", "J_NODES")))
print("   hostname=%s probe pid=%s" % (host, pid))
PY
