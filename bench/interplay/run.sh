#!/usr/bin/env bash
# The provider's log writer against bash: 100,000 lines of a 120-byte text
# appended to one file, each line opened, appended and closed, by the
# provider's LogMessageOnExit (target 0, through a small program on its
# objects) and by bash's printf '%s\n' "$line" >> file with the same line.
# Both are timed as whole runs by this shell, in turn, median of three.
# Target: at least 1.0 of bash's lines per second.
# Then the request and result XML against xmllint, and the merge of a
# forwarded result (below).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

prog="$build/bin/interplay_logbench"
bench_workdir interplay
mkdir "$work/reg" "$work/vendor"
printf '[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n' "$work/vendor" > "$work/reg/HKLM"
chmod 0644 "$work/reg/HKLM"
export ZEL_PLATFORM_REGISTRY="$work/reg"
lines=$(sized 100000 1000)
log="$work/vendor/zelinterplay.log"

# The very line the provider writes, for bash to write too.
"$prog" 1
line=$(head -n 1 "$log")
[ ${#line} -gt 120 ] || { echo "no log line written"; exit 1; }
export line lines
bash_side() { local i; for ((i = 0; i < lines; i++)); do printf '%s\n' "$line" >> "$work/bash.log"; done; }
export -f bash_side
export work

paired_by time_eval 3 "rm -f '$log'" "\"$prog\" $lines" "rm -f '$work/bash.log'" "bash -c bash_side"
[ "$(wc -l < "$log")" -eq $lines ] || { echo "the provider wrote $(wc -l < "$log") lines"; exit 1; }
[ "$(wc -l < "$work/bash.log")" -eq $lines ] || { echo "bash wrote $(wc -l < "$work/bash.log") lines"; exit 1; }
row_target=1.0
report_rate "LogMessageOnExit, one open per line" "bash" "$lines" "lines/s"

# The request and result XML against xmllint's streaming reader: a request
# of 10,000 files made here (a third with two segments, names with "&" and
# non-ASCII letters) read into the request's record, every status set and
# the result text written to a file, against `xmllint --stream --noout` over
# the same request and over that result. Median of three whole runs each.
# Target: at least 0.5 of xmllint's speed.
xmlprog="$build/bin/interplay_xmlbench"
files=$(sized 10000 100)
python3 - "$work/request.xml" "$files" <<'PY'
import sys
from xml.sax.saxutils import escape
path, n = sys.argv[1], int(sys.argv[2])
out = ['<?xml version="1.0" encoding="UTF-8"?>\n<DET><DETVendorParams><Velnor><ZEL>'
       '<SERVER Name="srv" Port="4000"><DB Default="true" Name="db" ServerID="S1" AppKey="K"/></SERVER>'
       '<Trace>0</Trace></ZEL></Velnor></DETVendorParams><SessionID>S</SessionID><JobID>J1</JobID>'
       '<Metadata><Name>Pr\u00e9sentation &amp; \u65e5\u672c</Name><ID>M1</ID></Metadata><Filelist>']
for i in range(n):
    name = escape("C:\\media\\Caf\u00e9 & Cr\u00e8me \u00c5ngstr\u00f6m %05d.mxf" % i)
    seg = ""
    if i % 3 == 0:
        seg = "<Segments>" + "".join(
            "<Segment><StartOffset>%d</StartOffset><EndOffset>%d</EndOffset>"
            "<PartialFilename>%s</PartialFilename></Segment>"
            % (k * 1000000, k * 1000000 + 999999, escape("D:\\out\\\u00e9t\u00e9 & %05d_%d.bin" % (i, k)))
            for k in range(2)) + "</Segments>"
    out.append('<File ClipID="M1"><ID>060a2b340101010101010f0013-%d</ID><Resolution>HD</Resolution>'
               '<Filename>%s</Filename>%s</File>' % (i, name, seg))
out.append("</Filelist></DET>\n")
open(path, "w", encoding="utf-8").write("".join(out))
PY
"$xmlprog" result "$work/request.xml" "$work/result.xml" || { echo "the XML bench failed"; exit 1; }
[ "$(xmllint --xpath 'count(//File[Status=1])' "$work/result.xml")" = "$files" ] ||
  { echo "the result does not hold $files done files"; exit 1; }
export xmlprog
paired_by time_eval 3 "rm -f '$work/result.xml'" \
  "\"$xmlprog\" result '$work/request.xml' '$work/result.xml'" "" \
  "xmllint --stream --noout '$work/request.xml' && xmllint --stream --noout '$work/result.xml'"
row_target=0.5
report "request read, statuses, result, $files files" "xmllint --stream"

# The merge of a forwarded result of 10,000 files into 10,000 entries at -1
# (reported, no target, three runs): reading the result file, the indexed
# merge, and the plain double loop it must match.
rd=() mg=() pl=()
for _ in 1 2 3; do
  read -r a b c < <("$xmlprog" merge "$files" "$work") || { echo "the merge bench failed"; exit 1; }
  [ -n "$c" ] || { echo "the merge bench failed"; exit 1; }
  rd+=("$a") mg+=("$b") pl+=("$c")
done
ours_runs=("${rd[@]}")
report_alone "forwarded result, $files into $files: read"
ours_runs=("${mg[@]}")
report_alone "  the indexed merge"
ours_runs=("${pl[@]}")
report_alone "  (the plain double loop)"

# A pull of 2,000 whole files through the driver against curl replaying its
# requests (bench/interplay/pull.sh).
bash "$here/pull.sh" "$build"

# A push of a sequence with 200 clips through the driver against curl
# replaying the requests of both fakes (bench/interplay/push.sh).
bash "$here/push.sh" "$build"

# CopyFileA of 1 GiB against cp (bench/interplay/copy.sh).
bash "$here/copy.sh" "$build"
