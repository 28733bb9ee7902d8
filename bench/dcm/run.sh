#!/usr/bin/env bash
# Digest throughput over 1 GiB of seeded random data warmed into the page
# cache: `dcmtool stream -p 131072` against the tools a user would pick
# (openssl dgst, xxhsum), taking turns, medians of five runs each; then
# `dcmtool file` (the file access road) at read sizes 1,024, 32,768 and
# 131,072 against the same tools, medians of three. Then the
# Google Benchmark of DCMWrite per type and of the MD5/SHA-1 cores (three
# repetitions each).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

dcmtool="$build/bin/dcmtool"
bench_workdir dcm
file="$work/data-1g"
bytes=$(sized $((1024 * 1024 * 1024)) $((1024 * 1024)))
seeded_data "$file" "$bytes" zel-bench-dcm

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
  # ours and theirs in turn, so that a busy machine weighs on both alike
  paired "$(sized 5 3)" "'$dcmtool' stream -t $type -f 1 -p 131072 '$file'" "$anchor '$file'"
  report "stream $name (-p 131072)" "${anchor% *}" "$bytes"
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
    paired 3 "'$dcmtool' file -t $otype -f 1 -r $rs '$file'" "$anchor '$file'"
    report "file $name (-r $rs)" "${anchor% *}" "$bytes"
  done
done

echo "-- DCMWrite per type and MD5/SHA-1 cores (Google Benchmark)"
gbench "$build/bin/dcm_bench" --benchmark_min_time="$(sized 0.3 0.001)"
