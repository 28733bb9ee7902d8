#!/usr/bin/env bash
# LTFS indexes, each built and written, then read back, against
# `xmllint --stream --noout` on the written document:
#   200k: 100,000 files in one directory plus a tree of 100,000 entries;
#   1M:   1,000 directories of 1,000 files, each file with one extent and
#         one extended attribute besides the writer's own.
# Three runs of each side in turn (medians, and the median of the pairs'
# ratios), so that a load on the machine falls on both sides; throughputs
# in bytes of the document per second.
# Beside them, the peak resident memory per entry, the program's own
# baseline (its resident memory before the first entry) subtracted.
# Targets: reading at least half of xmllint's throughput, building plus
# writing at least half, at most 600 bytes of peak memory per entry.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

bench_workdir ltfsindex
tool="$build/bin/ltfsindex_bench"
divisor=$(sized 1 100)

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
  "$tool" "$mode" "$doc" "$divisor" 2>"$work/$mode.build.log"
  "$tool" read "$doc" 2>"$work/$mode.read.log"
  xmllint --stream --huge --noout "$doc"
  local anchor="xmllint --stream --huge --noout '$doc'" bytes
  bytes=$(stat -c %s "$doc")
  paired 3 "'$tool' $mode '$work/again.xml' $divisor" "$anchor"
  report "ltfs index build+write ($label)" "xmllint --stream" "$bytes"
  echo "  $(per_entry "$work/$mode.build.log" "build\\+write")"
  paired 3 "'$tool' read '$doc'" "$anchor"
  report "ltfs index read ($label)" "xmllint --stream" "$bytes"
  echo "  $(per_entry "$work/$mode.read.log" "read")"
  rm -f "$doc" "$work/again.xml"
}

row "$(sized 200k 2k) entries" build
row "$(sized 1M 10k) entries" tree
echo "targets: read ratio >= 0.5, build+write ratio >= 0.5, at most 600 bytes per entry"
