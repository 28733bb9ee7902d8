#!/usr/bin/env bash
# Index walk with the library's XML reader against `xmllint --stream --noout`
# on the same generated document (100,000 extended attributes, ~50 MB).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"

work="$(mktemp -d /tmp/zel-bench-ltfs.XXXXXX)"
trap 'rm -rf "$work"' EXIT
doc="$work/index.xml"
/usr/bin/python3 -B "$here/gen_index.py" "$doc" 100000
bytes=$(stat -c %s "$doc")

# Both must accept the document before they are timed.
"$build/bin/ltfs_xml_walk" "$doc" >/dev/null
xmllint --stream --noout "$doc"

ours=$(best "$build/bin/ltfs_xml_walk" "$doc")
theirs=$(best xmllint --stream --noout "$doc")
report "ltfs index walk (100k xattrs)" "$ours" "$theirs" "xmllint --stream" "$bytes"
