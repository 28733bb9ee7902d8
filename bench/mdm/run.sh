#!/usr/bin/env bash
# Stream multiplexer against dd, on a 1 GiB file in the page cache with a
# 128 KiB buffer; every side piped into `cat > /dev/null` by the same shell:
#   mdmpipe mux < f          vs dd if=f bs=128k
#   mdmpipe demux < stream   vs dd if=stream bs=128k
# Ratios above 1 mean we are faster; medians of five runs of each side in
# turn. Then the system calls each side makes per data block (strace -c).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
pipe="$build/bin/mdmpipe"
bench_workdir mdm
f="$work/data"
size="${MDM_BENCH_SIZE:-$(sized $((1 << 30)) $((1 << 20)))}"   # override for a quick try (bytes)
buf=131072
runs=5

mixed_data "$f" "$size"
"$pipe" mux -b $buf < "$f" > "$work/stream" 2>/dev/null
cat "$work/stream" > /dev/null
"$pipe" demux -b $buf < "$work/stream" 2>/dev/null | cmp -s - "$f" || { echo "mdmpipe: round trip differs" >&2; exit 1; }

row() {
  paired $runs "$2" "$3"
  report "$1" "$4" "$size"
}
row "mdmpipe mux (buffer 128 KiB)" "'$pipe' mux -b $buf < '$f' | cat > /dev/null" \
    "dd if='$f' bs=128k | cat > /dev/null" "dd bs=128k"
row "mdmpipe demux (buffer 128 KiB)" "'$pipe' demux -b $buf < '$work/stream' | cat > /dev/null" \
    "dd if='$work/stream' bs=128k | cat > /dev/null" "dd bs=128k"

# System calls per data block.
blocks=$(( (size + buf - 1) / buf ))
calls() { # FILE-OF-STRACE-OUTPUT
  awk '/^-+ / { n++; next } n == 1 && $NF != "total" && NF >= 5 { s += $4 } END { print s + 0 }' "$1"
}
strace -c -o "$work/s1" "$pipe" mux -b $buf < "$f" > /dev/null 2>&1
strace -c -o "$work/s2" "$pipe" demux -b $buf < "$work/stream" > /dev/null 2>&1
strace -c -o "$work/s3" dd if="$f" of=/dev/null bs=128k 2>/dev/null
for k in "mux s1" "demux s2" "dd s3"; do
  set -- $k
  awk -v w="$1" -v c="$(calls "$work/$2")" -v b="$blocks" \
    'BEGIN { printf "%-40s %.2f system calls per data block (%d calls, %d blocks)\n", w, c / b, c, b }'
done
