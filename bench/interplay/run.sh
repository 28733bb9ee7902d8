#!/usr/bin/env bash
# The provider's log writer against bash: 100,000 lines of a 120-byte text
# appended to one file, each line opened, appended and closed, by the
# provider's LogMessageOnExit (target 0, through a small program on its
# objects) and by bash's printf '%s\n' "$line" >> file with the same line.
# Both are timed as whole runs by this shell, in turn, median of three.
# Target: at least 1.0 of bash's lines per second.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

prog="$build/bin/interplay_logbench"
work="$(mktemp -d "${TMPDIR:-/tmp}/zel-bench-interplay.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/reg" "$work/vendor"
printf '[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n' "$work/vendor" > "$work/reg/HKLM"
chmod 0644 "$work/reg/HKLM"
export ZEL_PLATFORM_REGISTRY="$work/reg"
lines=100000
log="$work/vendor/zelinterplay.log"

# The very line the provider writes, for bash to write too.
"$prog" 1
line=$(head -n 1 "$log")
[ ${#line} -gt 120 ] || { echo "no log line written"; exit 1; }
export line lines
bash_side() { local i; for ((i = 0; i < lines; i++)); do printf '%s\n' "$line" >> "$work/bash.log"; done; }
export -f bash_side
export work

read -r ours theirs < <(paired_by time_eval 3 "rm -f '$log'" "\"$prog\" $lines" \
  "rm -f '$work/bash.log'" "bash -c bash_side")
[ "$(wc -l < "$log")" -eq $lines ] || { echo "the provider wrote $(wc -l < "$log") lines"; exit 1; }
[ "$(wc -l < "$work/bash.log")" -eq $lines ] || { echo "bash wrote $(wc -l < "$work/bash.log") lines"; exit 1; }
line=$(awk -v o="$ours" -v t="$theirs" -v n="$lines" 'BEGIN {
  printf "%-40s ours=%.0f lines/s  theirs(bash)=%.0f lines/s  ratio=%.2f", "LogMessageOnExit, one open per line", n/o, n/t, t/o }')
ratio=${line##*ratio=}
verdict=$(awk -v r="$ratio" 'BEGIN { print (r < 1.0) ? "NOT met" : "met" }')
echo "$line  (target 1.0: $verdict)"
