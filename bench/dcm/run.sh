#!/usr/bin/env bash
# Digest throughput over 1 GiB of seeded random data warmed into the page
# cache: `dcmtool stream -p 131072` against the tools a user would pick
# (openssl dgst, xxhsum), taking turns, best of five runs each; then
# `dcmtool file` (the file access road) at read sizes 1,024, 32,768 and
# 131,072 against the same tools, best of three. Then the
# Google Benchmark of DCMWrite per type and of the MD5/SHA-1 cores.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

dcmtool="$build/bin/dcmtool"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-dcm.XXXXXX")"
trap 'rm -rf "$work"' EXIT
file="$work/data-1g"
bytes=$((1024 * 1024 * 1024))
seeded_data "$file" "$bytes" zel-bench-dcm

lower() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# streaming type | one-shot type | name | anchor command
rows=(
  "3|3|SHA-256|openssl dgst -sha256"
  "5|5|SHA-512|openssl dgst -sha512"
  "10|12|SHA3-256|openssl dgst -sha3-256"
  "1|1|MD5|openssl dgst -md5"
  "2|2|SHA-1|openssl dgst -sha1"
  "8|15|XXH64|xxhsum -H1"
)
for row in "${rows[@]}"; do
  IFS='|' read -r type _ name anchor <<<"$row"
  # same digest from both sides first
  ours_hex=$("$dcmtool" stream -t "$type" -f 4 -p 131072 "$file")
  case "$ours_hex" in
    "") echo "dcmtool failed for $name"; exit 1 ;;
  esac
  if ! $anchor "$file" 2>/dev/null | grep -qi "$ours_hex"; then
    echo "digest mismatch for $name: $ours_hex"; exit 1
  fi
  # ours and theirs in turn, best of five each, so that a busy machine
  # weighs on both alike
  ours="" theirs=""
  for _ in 1 2 3 4 5; do
    ours=$(lower "$(time_cmd "$dcmtool" stream -t "$type" -f 1 -p 131072 "$file")" "$ours")
    # shellcheck disable=SC2086
    theirs=$(lower "$(time_cmd $anchor "$file")" "$theirs")
  done
  report "stream $name (-p 131072)" "$ours" "$theirs" "${anchor% *}" "$bytes"
done

# The file access road: DCMMComputeFileDigest at the read sizes its callers
# use (1,024 shows the cost per read; 32,768 and 131,072 are the targets).
for row in "${rows[@]}"; do
  IFS='|' read -r _ otype name anchor <<<"$row"
  ours_hex=$("$dcmtool" file -t "$otype" -f 4 -r 131072 "$file")
  if [ -z "$ours_hex" ] || ! $anchor "$file" 2>/dev/null | grep -qi "$ours_hex"; then
    echo "file digest mismatch for $name: $ours_hex"; exit 1
  fi
  for rs in 1024 32768 131072; do
    ours="" theirs=""
    for _ in 1 2 3; do
      ours=$(lower "$(time_cmd "$dcmtool" file -t "$otype" -f 1 -r "$rs" "$file")" "$ours")
      # shellcheck disable=SC2086
      theirs=$(lower "$(time_cmd $anchor "$file")" "$theirs")
    done
    report "file $name (-r $rs)" "$ours" "$theirs" "${anchor% *}" "$bytes"
  done
done

echo "-- DCMWrite per type and MD5/SHA-1 cores (Google Benchmark)"
"$build/bin/dcm_bench" --benchmark_min_time=0.3 2>/dev/null | grep '^BM_'
