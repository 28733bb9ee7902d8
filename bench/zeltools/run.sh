#!/usr/bin/env bash
# DigestFile of a 1 GiB file (made here, warm in the page cache), through a
# small program that loads the library by name as a front end does, against
# the tool a user would pick: SHA-256 against sha256sum (target: at least
# 0.9 of its throughput), MD5 against md5sum and XXH64 against xxhsum -H1
# (reported). Digests are compared first; each side runs in turn, timed as
# a whole process by this shell, medians of five.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

front="$build/bin/zeltools_digest"
lib="$build/lib/libZELTools.so"
bench_workdir zeltools
file="$work/data-1g"
bytes=$(sized $((1024 * 1024 * 1024)) $((1024 * 1024)))
seeded_data "$file" "$bytes" zel-bench-zeltools
wfile="C:${file//\//\\}"

# type | name | anchor command | target ratio (empty: reported only)
rows=(
  "3|SHA-256|sha256sum|0.9"
  "1|MD5|md5sum|"
  "15|XXH64|xxhsum -H1|"
)
for row in "${rows[@]}"; do
  IFS='|' read -r type name anchor target <<<"$row"
  ours_hex=$("$front" "$lib" "$type" "$wfile")
  theirs_hex=$($anchor "$file" 2>/dev/null | awk '{ print toupper($1) }')
  if [ -z "$ours_hex" ] || [ "$ours_hex" != "$theirs_hex" ]; then
    echo "digest mismatch for $name: ours=$ours_hex theirs=$theirs_hex"; exit 1
  fi
  paired "$(sized 5 3)" "\"$front\" \"$lib\" $type '$wfile'" "$anchor '$file'"
  row_target=$target
  report "DigestFile $name (1,024-byte reads)" "${anchor%% *}" "$bytes"
done
