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

# time_eval 'COMMAND LINE': elapsed seconds of one command line, run by this
# shell itself (eval), so that redirections cost no extra shell: time it the
# same way on both sides of a comparison. Output is discarded.
# The clock is bash's own (no date process inside the timed span), read as
# microseconds whatever the locale's decimal sign.
time_eval() {
  local t0 t1
  t0=${EPOCHREALTIME/[^0-9]/}
  eval "$1" >/dev/null 2>&1
  t1=${EPOCHREALTIME/[^0-9]/}
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e6 }'
}

# median X...: the median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) printf "%.6f", v[(NR + 1) / 2]; else printf "%.6f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# seeded_data FILE SIZE PHRASE: SIZE seeded pseudo-random bytes (the AES-CTR
# keystream of a fixed pass phrase), left in the page cache; fails when the
# file could not be made. (openssl ends on a broken pipe once head has its
# bytes.)
seeded_data() {
  { openssl enc -aes-256-ctr -pbkdf2 -nosalt -pass "pass:$3" -in /dev/zero 2>/dev/null || true; } |
    head -c "$2" > "$1"
  [ "$(stat -c %s "$1")" -eq "$2" ] || { echo "could not make the data file $1"; return 1; }
  cat "$1" > /dev/null
}

# mixed_data FILE SIZE: SIZE bytes of half text, half random bytes, repeated
# from a 16 MiB piece: compressible but not trivial. Left in the page cache.
mixed_data() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
path, size = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
words = [b"alpha ", b"beta ", b"gamma ", b"archive ", b"block\n", b"\x00\x01"]
chunk = bytearray()
while len(chunk) < (16 << 20):
    chunk += rnd.choice(words)
    if rnd.random() < 0.3:
        chunk += os.urandom(rnd.randint(1, 12))
chunk = bytes(chunk[:16 << 20])
with open(path, "wb") as out:
    left = size
    while left > 0:
        out.write(chunk[:left])
        left -= len(chunk)
PY
  cat "$1" >/dev/null
}

# reported_seconds 'COMMAND LINE': runs it (eval) and prints the seconds the
# program reports for its own transfer on standard error: dd's
# "N bytes (...) copied, S s, R GB/s" or our tools' "N bytes, S s". This is
# the throughput of the data path, without the process's start-up and exit.
reported_seconds() {
  eval "$1" 2>&1 >/dev/null | awk '{ for (i = 2; i <= NF; i++) if ($i == "s," || $i == "s") t = $(i - 1) }
    END { if (t == "") exit 1; print t }'
}

# paired_by MEASURE N 'SETUP_OURS' 'OURS' 'SETUP_THEIRS' 'THEIRS': runs the two
# command lines in turn (ours, theirs, ours, ...) N times, so that both see
# the same load on a shared machine, each after its own setup command line
# (not timed; may be empty), and prints "median_ours median_theirs" in
# seconds as MEASURE gives them: time_eval (the whole process) or
# reported_seconds (the transfer as the program reports it).
paired_by() {
  local measure="$1" n="$2" i a=() b=()
  for ((i = 0; i < n; i++)); do
    [ -z "$3" ] || eval "$3" >/dev/null 2>&1
    a+=("$("$measure" "$4")")
    [ -z "$5" ] || eval "$5" >/dev/null 2>&1
    b+=("$("$measure" "$6")")
  done
  echo "$(median "${a[@]}") $(median "${b[@]}")"
}

# paired N 'OURS' 'THEIRS': whole processes, no setup.
paired() { paired_by time_eval "$1" "" "$2" "" "$3"; }

# paired_reported N 'OURS' 'THEIRS': transfers as reported, no setup.
paired_reported() { paired_by reported_seconds "$1" "" "$2" "" "$3"; }

# xattr_tree DIR N: N files of 1 to 16 KiB (half random, half text) in
# directories of 200, each with one user attribute; prints their bytes.
xattr_tree() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rnd, total = random.Random(7), 0
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 200))
    if i % 200 == 0:
        os.mkdir(d)
    p = os.path.join(d, "f%05d" % i)
    size = rnd.randint(1024, 16384)
    with open(p, "wb") as f:
        f.write(os.urandom(size // 2) + b"t" * (size - size // 2))
    os.setxattr(p, "user.note", b"file %d" % i)
    total += size
print(total)
PY
}
