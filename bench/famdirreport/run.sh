#!/usr/bin/env bash
# FamCreateDirectoryRecursiveReportMB for the parent of each of 100,000
# files, in walk order, into an empty drive, against xargs -a DIRS mkdir -p
# of the same parents. Both trees are compared with find first. Three runs
# of each side in turn, each into a fresh drive made before it, medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
bin="$build/bin/bench_famdirreport"
bench_workdir famdirreport

# 2,000 leaf directories three levels down (20 x 10 x 10), 50 files each;
# the intermediate directories hold none.
top=$(sized 20 2)
files=$((top * 100 * 50))
/usr/bin/python3 - "$work/dirs" "$work/dirs.win" "$top" <<'PY'
import sys
linux, win = open(sys.argv[1], "w"), open(sys.argv[2], "w")
for a in range(int(sys.argv[3])):
    for b in range(10):
        for c in range(10):
            rel = "d%02d/e%02d/f%02d" % (a, b, c)
            for _ in range(50):
                linux.write(rel + "\n")
                win.write("T:\\" + rel.replace("/", "\\") + "\n")
PY
export ZEL_PLATFORM_DRIVES="C=/;T=$work/t"

fresh() { rm -rf "$work/t"; mkdir "$work/t"; }

# Same tree both ways.
fresh; "$bin" mkdirs "$work/dirs.win" >/dev/null
(cd "$work/t" && find . | LC_ALL=C sort) > "$work/ours.find"
fresh; (cd "$work/t" && xargs -a "$work/dirs" mkdir -p)
(cd "$work/t" && find . | LC_ALL=C sort) > "$work/theirs.find"
cmp -s "$work/ours.find" "$work/theirs.find" || { echo "trees differ"; exit 1; }

# (time_eval runs each in a subshell: the cd stays there.)
paired_by time_eval 3 fresh "cd '$work/t' && '$bin' mkdirs '$work/dirs.win'" \
  fresh "cd '$work/t' && xargs -a '$work/dirs' mkdir -p"
report_rate "mkdir parents of $files files vs mkdir -p" "xargs mkdir -p" "$files" "files/s"
