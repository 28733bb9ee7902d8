#!/usr/bin/env bash
# Threaded pipeline against the tools a user would pick instead:
#   file digest:   bmmudigest <file> 3 (SHA-256, 1 MiB blocks) vs openssl dgst -sha256
#                  on the same file in the page cache (aim: ratio >= 0.9)
#   rate limiting: bmmulaunch at 10,000,000 B/s over 100 MB vs pv -q -L 10000000
#                  (wall time ratio, and each process's CPU time)
#   scaling:       bmmulaunch deflate (zlib level 1) with 1, 2 and 4 sessions
#                  vs pigz -1 -p 1/2/4 on a 1 GiB file in the page cache
# Ratios above 1 mean we are faster; for the rate limiter a ratio of 1 is
# the aim (both should take 10 s).
# BMMU_BENCH_SIZE overrides the scaling file's size (bytes).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
launch="$build/bin/bmmulaunch"
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-bmmu.XXXXXX")"
trap 'rm -rf "$work"' EXIT
size="${BMMU_BENCH_SIZE:-$((1 << 30))}"

mixed_data "$work/data" "$size"

# timed CMD...: prints "wall user sys" in seconds.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" > /dev/null 2>&1
  cat "$work/time"
}

# ---- file digest ----
digest="$build/bin/bmmudigest"
ours_sum=$("$digest" "$work/data" 3 1048576 | tr 'A-F' 'a-f')
theirs_sum=$(openssl dgst -sha256 -r "$work/data" | cut -d' ' -f1)
[ "$ours_sum" = "$theirs_sum" ] || { echo "bmmudigest: digest differs from openssl" >&2; exit 1; }
# In turn with each other, medians of five runs each.
t=$(paired 5 "'$digest' '$work/data' 3 1048576" "openssl dgst -sha256 '$work/data'")
report "bmmudigest SHA-256, 1 MiB blocks" "${t% *}" "${t#* }" "openssl dgst -sha256" "$size"

# ---- rate limiting ----
head -c 100000000 "$work/data" > "$work/rate"
read -r ow ou os < <(timed "$launch" -i "$work/rate" -o /dev/null --rs 65536 --ws 65536 \
                       --rates 10000000)
read -r tw tu ts < <(timed bash -c "pv -q -L 10000000 '$work/rate' > /dev/null")
awk -v ow="$ow" -v ou="$ou" -v os="$os" -v tw="$tw" -v tu="$tu" -v ts="$ts" 'BEGIN {
  printf "%-40s ours=%.2f s  theirs(pv -L 10000000)=%.2f s  ratio=%.3f  (within 5%%: %s)\n",
    "rate limit 10 MB/s over 100 MB", ow, tw, tw / ow, (ow <= tw * 1.05 && ow >= tw * 0.95) ? "yes" : "NO";
  printf "%-40s ours=%.2f s  theirs(pv)=%.2f s  (user+sys)\n", "  CPU time", ou + os, tu + ts;
}'

# ---- scaling ----
for n in 1 2 4; do
  part=$(( (size + n - 1) / n ))
  split -a 1 -d -b "$part" "$work/data" "$work/part$n."
  args=()
  for k in $(seq 0 $((n - 1))); do args+=(-i "$work/part$n.$k" -o /dev/null); done
  ours=$(time_cmd "$launch" -n "$n" "${args[@]}" -a deflate -c zlib --rs 1048576 --ws 1048576)
  theirs=$(time_cmd pigz -1 -p "$n" -c "$work/data")
  report "bmmulaunch deflate, $n session(s)" "$ours" "$theirs" "pigz -1 -p $n" "$size"
  rm -f "$work/part$n."*
done
