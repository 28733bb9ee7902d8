#!/usr/bin/env bash
# Block buffer pipeline against the tools a user would pick instead, on a
# 1 GiB file in the page cache, block sizes 64 KiB and 1 MiB:
#   bmmpipe -a none            vs dd bs=1M
#   bmmpipe -a deflate/inflate vs gzip -1 -c / gzip -dc   (zlib level 1)
#   bmmpipe -c minilzo         vs lzop -1 -c / lzop -dc
# The pipeline runs with rings of 8 read and 8 write blocks: the ring stays in
# the caches as the tools' single buffers do. Ratios above 1 mean we are
# faster.
# Both sides are timed alike: the same file on standard input or named, the
# command run by this shell (no extra shell on one side only), in turn with
# each other, medians of the runs.
# The passthrough consumer writes each block with one call (--release); with
# 64 KiB blocks that is 16 write calls where dd makes one, so two more rows
# show the same stream with a consumer that writes runs of 4 blocks at once
# (--gather 4, keeping the blocks until written) and the release consumer
# against dd writing 64 KiB at a time. The first row times both programs on
# an empty input (start-up and exit). Each passthrough row is followed by the
# transfer as each program reports it (dd's "copied, S s"; bmmpipe --time,
# from the contexts' opening to their close): the throughput of the data
# path, without the process's start-up.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../lib.sh"
build="$(cd "${1:-build/release}" && pwd)"
pipe="$build/bin/bmmpipe"
ring="--rb 8 --wb 8"
bench_workdir bmm
f="$work/data"
size="${BMM_BENCH_SIZE:-$(sized $((1 << 30)) $((1 << 20)))}"   # override for a quick try (bytes)

mixed_data "$f" "$size"

runs=$(sized 5 3)   # passthrough rows: a fraction of a second each
cruns=3             # codec rows: several seconds each

gzip -1 -c "$f" > "$f.gz"
lzop -1 -c "$f" > "$f.lzo"

# row WHAT RUNS 'OURS' 'THEIRS' ANCHOR [transfer]
# With "transfer", a second line compares the transfers as the programs
# report them (paired_reported).
row() {
  paired "$2" "$3" "$4"
  report "$1" "$5" "$size"
  if [ "${6:-}" = transfer ]; then
    paired_reported "$2" "$3 --time" "$4"
    report "  transfer" "$5" "$size"
  fi
}

# Start-up and end of each program on an empty input: the libraries of the
# pipeline (digests, codecs, file access: OpenSSL, the C++ runtime, ICU) load
# in every run; dd loads the C library only.
: > "$work/empty"
paired "$(sized 11 3)" "'$pipe' -b 65536 $ring < '$work/empty' > /dev/null" "dd if='$work/empty' of=/dev/null bs=1M"
report "start-up (empty input)" "dd bs=1M"

dd1m="dd if='$f' of=/dev/null bs=1M"
for bs in 65536 1048576; do
  p="'$pipe' -b $bs $ring"
  "$pipe" -b "$bs" $ring < "$f" 2>/dev/null | cmp -s - "$f" || { echo "bmmpipe -a none: output differs" >&2; exit 1; }
  row "bmmpipe -a none (block $bs)" $runs "$p < '$f' > /dev/null" "$dd1m" "dd bs=1M" transfer
  if [ "$bs" = 65536 ]; then
    "$pipe" -b "$bs" $ring --gather 4 < "$f" 2>/dev/null | cmp -s - "$f" || { echo "bmmpipe --gather: output differs" >&2; exit 1; }
    row "bmmpipe -a none --gather 4 (block $bs)" $runs "$p --gather 4 < '$f' > /dev/null" \
        "$dd1m" "dd bs=1M" transfer
    row "bmmpipe -a none (block $bs)" $runs "$p < '$f' > /dev/null" \
        "dd if='$f' of=/dev/null bs=64K" "dd bs=64K" transfer
  fi
  "$pipe" -a deflate -c zlib -b "$bs" $ring < "$f" > "$f.z" 2>/dev/null
  row "bmmpipe -a deflate zlib (block $bs)" $cruns "$p -a deflate -c zlib < '$f'" \
      "gzip -1 -c '$f'" "gzip -1 -c"
  row "bmmpipe -a inflate zlib (block $bs)" $cruns "$p -a inflate -c zlib < '$f.z'" \
      "gzip -dc '$f.gz'" "gzip -dc"
  "$pipe" -a deflate -c minilzo -b "$bs" $ring < "$f" > "$f.m" 2>/dev/null
  row "bmmpipe -a deflate minilzo (block $bs)" $cruns "$p -a deflate -c minilzo < '$f'" \
      "lzop -1 -c '$f'" "lzop -1 -c"
  row "bmmpipe -a inflate minilzo (block $bs)" $cruns "$p -a inflate -c minilzo < '$f.m'" \
      "lzop -dc '$f.lzo'" "lzop -dc"
  rm -f "$f.z" "$f.m"
done
