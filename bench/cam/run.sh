#!/usr/bin/env bash
# Server client request building: 200 requests, each a 1,000 x 10 table
# (ints, doubles, texts with 10% '&') and a 1 MiB text with 10% '&', built
# and serialised (camreq's bench case), against python3 building the same
# text with xml.sax.saxutils.escape and str.join. The outputs are compared
# once. Target: ratio >= 1.0. The 1 MiB text alone shows that escaping is
# linear.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

work="$(mktemp -d /tmp/zel-bench-cam.XXXXXX)"
trap 'rm -rf "$work"' EXIT
camreq="$build/bin/camreq"
n=200

"$camreq" bench 1 > "$work/ours.xml"
python3 "$here/pyreq.py" 1 > "$work/theirs.xml"
cmp "$work/ours.xml" "$work/theirs.xml" || { echo "cam request bench: outputs differ"; exit 1; }
"$camreq" bench-text 1 > "$work/ours-text.xml"
python3 "$here/pyreq.py" 1 text > "$work/theirs-text.xml"
cmp "$work/ours-text.xml" "$work/theirs-text.xml" || { echo "cam request bench: text outputs differ"; exit 1; }
bytes=$(( $(stat -c %s "$work/ours.xml") * n ))
tbytes=$(( $(stat -c %s "$work/ours-text.xml") * n ))

ours=$(time_eval "\"$camreq\" bench $n")
theirs=$(time_eval "python3 \"$here/pyreq.py\" $n")
report "cam request 1000x10 table + 1 MiB text" "$ours" "$theirs" "python3 saxutils" "$bytes"
ours=$(time_eval "\"$camreq\" bench-text $n")
theirs=$(time_eval "python3 \"$here/pyreq.py\" $n text")
report "cam request 1 MiB text alone" "$ours" "$theirs" "python3 saxutils" "$tbytes"
echo "target: ratio >= 1.0"
