#!/usr/bin/env bash
# The archiving agent against the test agent service: a plain run and a run
# with the negotiated plain policy. Each prints the decoded identification,
# the messages on both connections, the log lines received and the exit
# status.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
for nego in 0 1; do
    dir="$DEMO_DIR/car-$nego"
    mkdir -p "$dir"
    echo "== zel_car, tcpNegoType $nego"
    (cd "$dir" && python3 "$src/modules/CAR/tests/agentpeer.py" "$build/bin/zel_car" "$nego")
done
