#!/usr/bin/env bash
# FamCreateDirectoryRecursiveReportMB for the parent of each of 100,000
# files, in walk order, into an empty drive, against xargs -a DIRS mkdir -p
# of the same parents. Both trees are compared with find afterwards.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
. "$here/../lib.sh"
bin="$build/bin/bench_famdirreport"
work=$(mktemp -d /tmp/zel-bench-famdirreport.XXXXXX)
trap 'rm -rf "$work"' EXIT

# 2,000 leaf directories three levels down (20 x 10 x 10), 50 files each;
# the intermediate directories hold none.
/usr/bin/python3 - "$work/dirs" "$work/dirs.win" <<'PY'
import sys
linux, win = open(sys.argv[1], "w"), open(sys.argv[2], "w")
for a in range(20):
    for b in range(10):
        for c in range(10):
            rel = "d%02d/e%02d/f%02d" % (a, b, c)
            for _ in range(50):
                linux.write(rel + "\n")
                win.write("T:\\" + rel.replace("/", "\\") + "\n")
PY
export ZEL_PLATFORM_DRIVES="C=/;T=$work/t"

fresh() { rm -rf "$work/t"; mkdir "$work/t"; }
ours_run() { fresh; (cd "$work/t" && time_cmd "$bin" mkdirs "$work/dirs.win"); }
theirs_run() { fresh; (cd "$work/t" && time_cmd xargs -a "$work/dirs" mkdir -p); }

# Same tree both ways.
fresh; "$bin" mkdirs "$work/dirs.win" >/dev/null
(cd "$work/t" && find . | LC_ALL=C sort) > "$work/ours.find"
fresh; (cd "$work/t" && xargs -a "$work/dirs" mkdir -p)
(cd "$work/t" && find . | LC_ALL=C sort) > "$work/theirs.find"
cmp -s "$work/ours.find" "$work/theirs.find" || { echo "trees differ"; exit 1; }

best() {
  local b="" t
  for _ in 1 2 3; do
    t=$("$@")
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN{exit !(a<b)}'; then b=$t; fi
  done
  echo "$b"
}
theirs=$(best theirs_run)
ours=$(best ours_run)
report "mkdir parents of 100k files vs mkdir -p" "$ours" "$theirs" "xargs mkdir -p"
