# Helpers for bench/<topic>/run.sh scripts.

# now_ns: monotonic nanoseconds.
now_ns() { date +%s%N; }

# time_cmd CMD...: runs CMD with output discarded, prints elapsed seconds.
time_cmd() {
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null 2>&1
  t1=$(now_ns)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'
}

# report WHAT OURS_S THEIRS_S ANCHOR [BYTES]: prints a throughput ratio line
# (theirs_time / ours_time: above 1 means we are faster).
report() {
  local what="$1" ours="$2" theirs="$3" anchor="$4" bytes="${5:-0}"
  awk -v w="$what" -v o="$ours" -v t="$theirs" -v a="$anchor" -v b="$bytes" 'BEGIN {
    if (b > 0)
      printf "%-40s ours=%.1f MB/s  theirs(%s)=%.1f MB/s  ratio=%.2f\n", w, b/o/1e6, a, b/t/1e6, t/o;
    else
      printf "%-40s ours=%.3f s  theirs(%s)=%.3f s  ratio=%.2f\n", w, o, a, t, t/o;
  }'
}

# best CMD...: the shortest elapsed seconds of three runs of CMD.
best() {
  local b="" t
  for _ in 1 2 3; do
    t=$(time_cmd "$@")
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN{exit !(a<b)}'; then b=$t; fi
  done
  echo "$b"
}
