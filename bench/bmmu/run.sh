#!/usr/bin/env bash
# Threaded pipeline against the tools a user would pick instead:
#   file digest:   bmmudigest <file> 3 (SHA-256, 1 MiB blocks) vs openssl dgst -sha256
#                  on the same file in the page cache (aim: ratio >= 0.9)
#   rate limiting: bmmulaunch at 10,000,000 B/s over 100 MB vs pv -q -L 10000000
#                  (wall time ratio, and each process's CPU time)
#   scaling:       bmmulaunch deflate (zlib level 1) with 1, 2 and 4 sessions
#                  vs pigz -1 -p 1/2/4 on a 1 GiB file in the page cache
# Ratios above 1 mean we are faster; for the rate limiter a ratio of 1 is
# the aim (both should take 10 s). Every row: medians of runs of each side
# in turn (five for the digest, three for the others).
# BMMU_BENCH_SIZE overrides the scaling file's size (bytes).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
launch="$build/bin/bmmulaunch"
bench_workdir bmmu
size="${BMMU_BENCH_SIZE:-$(sized $((1 << 30)) $((4 << 20)))}"

mixed_data "$work/data" "$size"

# wall_cpu 'COMMAND LINE': the wall seconds of the command run under
# /usr/bin/time (time_eval); its user+system seconds are added to the lines
# of $work/cpu.
wall_cpu() {
  time_eval "/usr/bin/time -f '%U %S' -o '$work/time' $1"
  awk '{ print $1 + $2 >> cpu }' cpu="$work/cpu" "$work/time"
}

# ---- file digest ----
digest="$build/bin/bmmudigest"
ours_sum=$("$digest" "$work/data" 3 1048576 | tr 'A-F' 'a-f')
theirs_sum=$(openssl dgst -sha256 -r "$work/data" | cut -d' ' -f1)
[ "$ours_sum" = "$theirs_sum" ] || { echo "bmmudigest: digest differs from openssl" >&2; exit 1; }
# In turn with each other, medians of five runs each.
paired 5 "'$digest' '$work/data' 3 1048576" "openssl dgst -sha256 '$work/data'"
report "bmmudigest SHA-256, 1 MiB blocks" "openssl dgst -sha256" "$size"

# ---- rate limiting ----
rate=$(sized 100000000 1000000)
head -c "$rate" "$work/data" > "$work/rate"
: > "$work/cpu"
paired_by wall_cpu 3 "" "'$launch' -i '$work/rate' -o /dev/null --rs 65536 --ws 65536 --rates 10000000" \
  "" "pv -q -L 10000000 '$work/rate'"
report "rate limit 10 MB/s over $((rate / 1000000)) MB" "pv -L 10000000"
awk -v r="$last_ratio" 'BEGIN { printf "  (wall times within 5%%: %s)\n", (r >= 0.95 && r <= 1.05) ? "yes" : "NO" }'
mapfile -t cpu < "$work/cpu"
ours_runs=() theirs_runs=()
for ((i = 0; i < ${#cpu[@]}; i += 2)); do ours_runs+=("${cpu[i]}"); theirs_runs+=("${cpu[i + 1]}"); done
report "  CPU time (user+sys)" "pv"

# ---- scaling ----
for n in 1 2 4; do
  part=$(( (size + n - 1) / n ))
  split -a 1 -d -b "$part" "$work/data" "$work/part$n."
  args=""
  for k in $(seq 0 $((n - 1))); do args+=" -i '$work/part$n.$k' -o /dev/null"; done
  paired 3 "'$launch' -n $n $args -a deflate -c zlib --rs 1048576 --ws 1048576" "pigz -1 -p $n -c '$work/data'"
  report "bmmulaunch deflate, $n session(s)" "pigz -1 -p $n" "$size"
  rm -f "$work/part$n."*
done
