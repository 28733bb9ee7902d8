#!/usr/bin/env bash
# Operating-system tools: log appends as the agent writes its log (200,000
# lines of 100 bytes through a stream of SpecOsOpen(0x16), a flush after
# each) against the same loop over fopen(path, "ab") in the same driver,
# taking turns, best of three each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

tool="$build/bin/specostool"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-specos.XXXXXX")"
trap 'rm -rf "$work"' EXIT

lines=200000
ours="" theirs=""
for _ in 1 2 3; do
  rm -f "$work/ours.log" "$work/theirs.log"
  t=$(time_cmd "$tool" loglines "$work/ours.log" "$lines" 100)
  ours=$(awk -v a="$t" -v b="$ours" 'BEGIN { print (b == "" || a < b) ? a : b }')
  t=$(time_cmd "$tool" fopenlines "$work/theirs.log" "$lines" 100)
  theirs=$(awk -v a="$t" -v b="$theirs" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
[ "$(stat -c %s "$work/ours.log")" -eq $((lines * 100)) ] || { echo "log size differs"; exit 1; }
report "log appends, 200k lines, flush each" "$ours" "$theirs" 'fopen "ab"' $((lines * 100))
