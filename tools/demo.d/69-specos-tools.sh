#!/usr/bin/env bash
# Operating-system tools: a log file appended to twice, as the agent writes
# its log.
set -euo pipefail
build="$1"
dir="$DEMO_DIR/specos"
mkdir -p "$dir"
log="$dir/zel_ca.log_$$.txt"
"$build/bin/specostool" log "$log" "first run: started" "first run: done"
"$build/bin/specostool" log "$log" "second run: started" "second run: done"
echo "log file $log:"
cat "$log"
