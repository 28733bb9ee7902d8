#!/usr/bin/env bash
# LTFS indexes, each built and written, then read back, against
# `xmllint --stream --noout` on the written document:
#   200k: 100,000 files in one directory plus a tree of 100,000 entries;
#   1M:   1,000 directories of 1,000 files, each file with one extent and
#         one extended attribute besides the writer's own.
# Ratios come from paired runs (xmllint, then ours, alternately; the median
# of the pairs' ratios), so that a load on the machine falls on both sides.
# Beside them, the peak resident memory per entry, the program's own
# baseline (its resident memory before the first entry) subtracted.
# Targets: reading at least half of xmllint's throughput, building plus
# writing at least half, at most 600 bytes of peak memory per entry.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

work="$(mktemp -d /tmp/zel-bench-ltfsindex.XXXXXX)"
trap 'rm -rf "$work"' EXIT
tool="$build/bin/ltfsindex_bench"

# paired_ratio 'THEIRS' 'OURS': median over three pairs of theirs/ours.
paired_ratio() {
  local r=() t o
  for _ in 1 2 3; do
    t=$(time_eval "$1")
    o=$(time_eval "$2")
    r+=("$(awk -v t="$t" -v o="$o" 'BEGIN { printf "%.6f", t / o }')")
  done
  median "${r[@]}"
}

# per_entry LOG WHAT: bytes of peak resident memory per entry, baseline off.
per_entry() {
  awk -v what="$2" '
    /entries=/ { for (i = 1; i <= NF; i++) if ($i ~ /^entries=/) { split($i, a, "="); n = a[2] } }
    $0 ~ what " peak_kb=" { for (i = 1; i <= NF; i++) { split($i, a, "="); v[a[1]] = a[2] } }
    END { printf "peak %d MB, baseline %d MB, %.0f bytes per entry (%d entries)",
            v["peak_kb"] / 1024, v["baseline_kb"] / 1024, (v["peak_kb"] - v["baseline_kb"]) * 1024 / n, n }' "$1"
}

row() {
  local label="$1" mode="$2" doc="$work/$2.xml"
  "$tool" "$mode" "$doc" 2>"$work/$mode.build.log"
  "$tool" read "$doc" 2>"$work/$mode.read.log"
  xmllint --stream --huge --noout "$doc"
  local anchor="xmllint --stream --huge --noout '$doc'"
  local wr rd
  wr=$(paired_ratio "$anchor" "'$tool' $mode '$work/again.xml'")
  rd=$(paired_ratio "$anchor" "'$tool' read '$doc'")
  printf '%-40s ratio=%.2f  (xmllint --stream, paired)  %s\n' "ltfs index build+write ($label)" "$wr" \
    "$(per_entry "$work/$mode.build.log" "build\\+write")"
  printf '%-40s ratio=%.2f  (xmllint --stream, paired)  %s\n' "ltfs index read ($label)" "$rd" \
    "$(per_entry "$work/$mode.read.log" "read")"
  rm -f "$doc" "$work/again.xml"
}

row "200k entries" build
row "1M entries" tree
echo "targets: read ratio >= 0.5, build+write ratio >= 0.5, at most 600 bytes per entry"
