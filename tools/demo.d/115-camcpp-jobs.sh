#!/usr/bin/env bash
# Object interface jobs against the test SOAP server playing the jobs
# scenario of the object interface's tests: the probe creates a job,
# refreshes it, raises its priority to 50 (shown after a refresh) and waits
# for it with an interval of 1 (the status changes come from the job's
# callback), with every wait divided by ZEL_TEST_TIME_SCALE; a second job is
# canceled; python3 prints the methods the server received.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-jobs"
mkdir -p "$d"
fakesoap_start "$d/port" "$d/fake.log" --scenario "$src/modules/CAM_cpp/tests/scenarios/jobs.json" \
  --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
quiet() { grep -v '^debug Session::'; }

echo "-- a new archiving job on archive node 3 for host srv1 (the server client's create_job)"
"$probe" --port "$port" job-create 3 srv1 1 | quiet
echo "-- refreshed"
"$probe" --port "$port" job-refresh 9001 | quiet
echo "-- priority 50: the job's copy keeps 100 until a refresh"
"$probe" --port "$port" job-priority 9001 50 | quiet
export ZEL_TEST_TIME_SCALE=50
echo "-- waiting with interval 1 (5 s between reloads), ZEL_TEST_TIME_SCALE=$ZEL_TEST_TIME_SCALE: 100 ms each"
"$probe" --port "$port" job-wait 9001 1 | quiet
unset ZEL_TEST_TIME_SCALE
echo "-- job 48 (ON_CREATION) canceled: cancel_job, then ABORTED and no longer canceled after a refresh"
"$probe" --port "$port" job-cancel 48 | quiet
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
entries = [json.loads(l) for l in open(sys.argv[1])]
print("-- methods the server received:")
for e in entries:
    print("  " + e["method"])
PY
