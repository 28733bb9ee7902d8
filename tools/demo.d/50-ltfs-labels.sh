#!/usr/bin/env bash
# LTFS labels: the VOL1 block and the LTFS label of both partitions of one
# volume, checked with xmllint and read back.
set -euo pipefail
build="$1"
bin="$build/bin"
uuid=$(cat /proc/sys/kernel/random/uuid)
"$bin/ltfsvol1" make ABC123L5 ARCHIVE > "$DEMO_DIR/vol1.bin" 2>/dev/null
echo "VOL1 block ($(stat -c %s "$DEMO_DIR/vol1.bin") bytes): [$(cat "$DEMO_DIR/vol1.bin")]"
for p in 0 1; do
  "$bin/ltfslabel" xml --uuid "$uuid" --partition $p > "$DEMO_DIR/label$p.xml" 2>/dev/null
  xmllint --noout "$DEMO_DIR/label$p.xml"
  echo "label of partition $p: location $(xmllint --xpath 'string(/ltfslabel/location/partition)' "$DEMO_DIR/label$p.xml"), version $(xmllint --xpath 'string(/ltfslabel/@version)' "$DEMO_DIR/label$p.xml")"
  "$bin/ltfslabel" parse "$DEMO_DIR/label$p.xml" 2>/dev/null | sed 's/^/  /'
done
