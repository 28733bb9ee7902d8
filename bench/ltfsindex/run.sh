#!/usr/bin/env bash
# Index of 100,000 files in one directory plus a tree of 100,000 entries:
# building and writing it, and reading it back, against
# `xmllint --stream --noout` on the written document. Targets: reading at
# least 1/3 of xmllint's throughput, building plus writing at least 1/5.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

work="$(mktemp -d /tmp/zel-bench-ltfsindex.XXXXXX)"
trap 'rm -rf "$work"' EXIT
doc="$work/index.xml"
tool="$build/bin/ltfsindex_bench"

"$tool" build "$doc" 2>"$work/build.log"
"$tool" read "$doc" 2>"$work/read.log"
xmllint --stream --huge --noout "$doc"
bytes=$(stat -c %s "$doc")

anchor=$(best xmllint --stream --huge --noout "$doc")
built=$(best "$tool" build "$work/again.xml")
readt=$(best "$tool" read "$doc")
report "ltfs index build+write (200k entries)" "$built" "$anchor" "xmllint --stream" "$bytes"
report "ltfs index read (200k entries)" "$readt" "$anchor" "xmllint --stream" "$bytes"
echo "peak memory: $(grep -o 'build+write peak_kb=[0-9]*' "$work/build.log"), $(grep -o 'read peak_kb=[0-9]*' "$work/read.log")"
echo "targets: read ratio >= 0.33, build+write ratio >= 0.20"
