#!/usr/bin/env bash
# Index walk with the library's XML reader against `xmllint --stream --noout`
# on the same generated document (100,000 extended attributes, ~50 MB),
# three runs of each in turn, medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

bench_workdir ltfs
doc="$work/index.xml"
xattrs=$(sized 100000 1000)
/usr/bin/python3 -B "$here/gen_index.py" "$doc" "$xattrs"
bytes=$(stat -c %s "$doc")

# Both must accept the document before they are timed.
"$build/bin/ltfs_xml_walk" "$doc" >/dev/null
xmllint --stream --noout "$doc"

paired 3 "'$build/bin/ltfs_xml_walk' '$doc'" "xmllint --stream --noout '$doc'"
report "ltfs index walk ($xattrs xattrs)" "xmllint --stream" "$bytes"
