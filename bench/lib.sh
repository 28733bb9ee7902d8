# Helpers for bench/<topic>/run.sh scripts (and bench/run), sourced near
# the top of each.
#
# Processes. Sourcing this file adds a word of this script's own to
# ZEL_BENCH_TAGS, exported, so that every program the script starts from
# then on carries it in its environment, and sets the script's traps: when
# the script ends, whatever the cause (an error under errexit, Ctrl-C,
# SIGTERM, SIGHUP, its output pipe closed under it), bench/reap.py stops
# every process carrying that word or still below the script (its
# subshells), SIGTERM then SIGKILL after a bounded wait, before the
# commands of bench_at_exit run (the work directory's removal). A server
# whose process id a subshell kept to itself is stopped as surely as one
# in $fake. A script sets no trap of its own: it registers what to undo
# with bench_at_exit and makes its directory with bench_workdir.
# A SIGTERM that reaches the script alone waits for the command running
# in the foreground to end (bash runs traps between commands); bench/run,
# which stops every process of the script at once, ends it at once.

if [ -z "${bench_token:-}" ]; then
  bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  # The system's interpreter for the helpers: a version manager's shim
  # in front of python3 would add its own start-up to every timed run.
  bench_py=/usr/bin/python3
  [ -x "$bench_py" ] || bench_py=python3
  bench_token="zb$$-${EPOCHREALTIME/[^0-9]/}"
  export ZEL_BENCH_TAGS="${ZEL_BENCH_TAGS:+$ZEL_BENCH_TAGS }$bench_token"
  bench_exit=()
  bench_finish() {
    local rc=$? c
    trap '' INT TERM HUP PIPE
    trap - EXIT
    set +e
    "$bench_py" "$bench_dir/reap.py" "$bench_token" --root $$
    for c in "${bench_exit[@]}"; do eval "$c"; done
    exit "$rc"
  }
  trap bench_finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  trap 'exit 141' PIPE
fi

# bench_at_exit 'COMMAND LINE': run (eval) when the script ends, after its
# processes are stopped.
bench_at_exit() { bench_exit+=("$1"); }

# bench_workdir NAME: sets work, a new directory under ${TMPDIR:-/tmp},
# removed when the script ends.
bench_workdir() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-$1.XXXXXX")"
  bench_at_exit "rm -rf '$work'"
}

# bench_stop PID...: SIGTERM to each, at most 5 s for all to end, then
# SIGKILL; the script's own children among them are reaped.
bench_stop() {
  local p i all=("$@") left=("$@") still
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null || true
  for ((i = 0; i < 100 && ${#left[@]} > 0; i++)); do
    sleep 0.05
    still=()
    for p in "${left[@]}"; do ! kill -0 "$p" 2>/dev/null || still+=("$p"); done
    left=("${still[@]}")
  done
  [ ${#left[@]} -eq 0 ] || kill -KILL "${left[@]}" 2>/dev/null || true
  for p in "${all[@]}"; do wait "$p" 2>/dev/null || true; done
}

# sized FULL TINY: prints FULL, or TINY when ZEL_BENCH_TINY is set: a run
# that checks that the scripts run through, print their rows and leave no
# process behind (bench/tests/bench_scripts.py), not their figures.
sized() { if [ -n "${ZEL_BENCH_TINY:-}" ]; then echo "$2"; else echo "$1"; fi; }

# time_eval 'COMMAND LINE': elapsed seconds of one command line, run by this
# shell itself (eval), so that redirections cost no extra shell: time it the
# same way on both sides of a comparison. Output is discarded; a command
# that fails is named on standard error and fails time_eval (a run that
# did not do its work is no figure).
# The clock is bash's own (no date process inside the timed span), read as
# microseconds whatever the locale's decimal sign.
time_eval() {
  local t0 t1 rc=0
  t0=${EPOCHREALTIME/[^0-9]/}
  eval "$1" >/dev/null 2>&1 || rc=$?
  t1=${EPOCHREALTIME/[^0-9]/}
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e6 }'
  [ $rc -eq 0 ] || { echo "failed (status $rc): $1" >&2; return 1; }
}

# reported_seconds 'COMMAND LINE': runs it (eval) and prints the seconds the
# program reports for its own transfer on standard error: dd's
# "N bytes (...) copied, S s, R GB/s" or our tools' "N bytes, S s". This is
# the throughput of the data path, without the process's start-up and exit.
reported_seconds() {
  eval "$1" 2>&1 >/dev/null | awk '{ for (i = 2; i <= NF; i++) if ($i == "s," || $i == "s") t = $(i - 1) }
    END { if (t == "") exit 1; print t }'
}

# printed_seconds 'COMMAND LINE': runs it (eval) and prints the last number
# it printed on standard output: the seconds a program or harness measured
# around the work alone.
printed_seconds() {
  eval "$1" 2>/dev/null | awk '{ t = $NF } END { if (t == "") exit 1; print t }'
}

# median X...: the median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) printf "%.6f", v[(NR + 1) / 2]; else printf "%.6f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# paired_by MEASURE N 'SETUP_OURS' 'OURS' 'SETUP_THEIRS' 'THEIRS'
#           ['SETUP_EXTRA' 'EXTRA']: runs the command lines in turn (ours,
# theirs[, extra], ours, ...) N times, at least three, so that all see the
# same load of a shared machine, each after its own setup command line
# (not timed; may be empty). The seconds of each run, as MEASURE gives
# them (time_eval: the whole process; reported_seconds: the transfer as
# the program reports it; printed_seconds: what it printed), go to the
# arrays ours_runs, theirs_runs and extra_runs, in order, for report.
paired_by() {
  local measure="$1" n="$2" i
  [ "$n" -ge 3 ] || { echo "paired_by: $n runs; a row is the median of three at least" >&2; return 1; }
  ours_runs=() theirs_runs=() extra_runs=()
  for ((i = 0; i < n; i++)); do
    [ -z "$3" ] || eval "$3" >/dev/null 2>&1
    ours_runs+=("$("$measure" "$4")")
    [ -z "$5" ] || eval "$5" >/dev/null 2>&1
    theirs_runs+=("$("$measure" "$6")")
    if [ $# -ge 8 ]; then
      [ -z "$7" ] || eval "$7" >/dev/null 2>&1
      extra_runs+=("$("$measure" "$8")")
    fi
  done
}

# paired N 'OURS' 'THEIRS' ['EXTRA']: whole processes, no setup.
paired() {
  if [ $# -ge 4 ]; then paired_by time_eval "$1" "" "$2" "" "$3" "" "$4"
  else paired_by time_eval "$1" "" "$2" "" "$3"; fi
}

# paired_reported N 'OURS' 'THEIRS': transfers as reported, no setup.
paired_reported() { paired_by reported_seconds "$1" "" "$2" "" "$3"; }

# repeated N 'COMMAND LINE' [MEASURE]: a figure with no anchor: N runs (at
# least three) into ours_runs, for report_alone.
repeated() {
  local i
  [ "$1" -ge 3 ] || { echo "repeated: $1 runs; a row is the median of three at least" >&2; return 1; }
  ours_runs=()
  for ((i = 0; i < $1; i++)); do ours_runs+=("$("${3:-time_eval}" "$2")"); done
}

# free_port: a TCP port free on 127.0.0.1 now.
free_port() { "$bench_py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wait_port PORT: returns once a socket listens on PORT (5 s at most).
wait_port() {
  local hex
  hex=$(printf '%04X' "$1")
  for _ in $(seq 500); do grep -q ":$hex 00000000:0000 0A" /proc/net/tcp && return 0; sleep 0.01; done
  return 1
}

# served 'SERVER' 'CLIENT': seconds from starting the server command line
# (in the background) to the end of both, the client run once the server
# listens on $port (a free port, set here, which both command lines name as
# \$port). The client's and the server's failures are not the figure's:
# check what they moved after.
served() {
  local t0 t1 srv
  port=$(free_port)
  t0=${EPOCHREALTIME/[^0-9]/}
  eval "$1" > /dev/null 2>&1 &
  srv=$!
  wait_port "$port"
  eval "$2" > /dev/null 2>&1 || true
  wait "$srv" || true
  t1=${EPOCHREALTIME/[^0-9]/}
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e6 }'
}

# paired_served N 'OUR SERVER' 'OUR CLIENT' 'THEIR SERVER' 'THEIR CLIENT':
# N runs of each pair in turn (served), into ours_runs and theirs_runs.
paired_served() {
  local i
  [ "$1" -ge 3 ] || { echo "paired_served: $1 runs; a row is the median of three at least" >&2; return 1; }
  ours_runs=() theirs_runs=()
  for ((i = 0; i < $1; i++)); do
    ours_runs+=("$(served "$2" "$3")")
    theirs_runs+=("$(served "$4" "$5")")
  done
}

# The rows. Each prints, for ours and the anchor, the median of the runs in
# ours_runs and theirs_runs with the minimum and maximum in brackets, then
# the ratio (the anchor's time over ours, pair by pair: above 1 we are
# faster) as the median of the pairs' ratios with theirs in brackets, and
# the number of pairs:
#   WHAT  ours=M UNIT [MIN..MAX]  theirs(ANCHOR)=M UNIT [MIN..MAX]  ratio=R [MIN..MAX]  (N pairs)
# With row_target set (a ratio), the row ends with whether the median meets
# it; row_target is then cleared. last_ratio keeps the row's ratio.
#
# report WHAT ANCHOR [BYTES]: MB/s of BYTES per run, or seconds without.
report() {
  if [ "${3:-0}" != 0 ]; then bench_row "$1" "$2" "$3" 1e6 "MB/s"; else bench_row "$1" "$2" 0 1 s; fi
}
# report_rate WHAT ANCHOR COUNT UNIT: COUNT per second (UNIT "requests/s").
report_rate() { bench_row "$1" "$2" "$3" 1 "$4"; }
# report_alone WHAT [UNIT [COUNT]]: ours_runs alone (repeated): seconds,
# or values in UNIT (memory...), or with COUNT, COUNT per second in UNIT.
report_alone() {
  awk -v w="$1" -v o="${ours_runs[*]}" -v u="${2:-s}" -v a="${3:-0}" -v scale=1 -f "$bench_dir/row.awk"
}
bench_row() {
  local line
  line=$(awk -v w="$1" -v anchor="$2" -v a="$3" -v scale="$4" -v u="$5" -v o="${ours_runs[*]}" \
             -v t="${theirs_runs[*]}" -v target="${row_target:-}" -f "$bench_dir/row.awk")
  row_target=""
  last_ratio=${line##*ratio=}
  last_ratio=${last_ratio%% *}
  echo "$line"
}

# gbench PROGRAM [ARGS...]: a Google Benchmark program run with three
# repetitions; per benchmark, the median real time per iteration with the
# minimum and maximum of the repetitions, and the same of its throughput
# when it reports one.
gbench() {
  "$@" --benchmark_repetitions="$(sized 3 3)" --benchmark_format=json 2>/dev/null |
    "$bench_py" "$bench_dir/gbench.py"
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
while len(chunk) < min(size, 16 << 20):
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
