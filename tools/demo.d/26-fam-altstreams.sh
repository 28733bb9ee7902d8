#!/usr/bin/env bash
# An object's alternate streams in one compressed buffer: read with each
# compressor, written onto a new file that then carries the same attributes,
# mode and owner, and kept in an attribute of that file.
set -euo pipefail
build="$1"
tool="$build/bin/zel_famaltbuf"
d="$DEMO_DIR/fam-altstreams"
mkdir -p "$d"
printf 'standard data\n' > "$d/src"
setfattr -n user.colour -v blue "$d/src"
setfattr -n user.notes -v "$(printf 'note %.0s' $(seq 1 80))" "$d/src"
chmod 640 "$d/src"
chown 1234:5678 "$d/src"
w() { echo "C:${1//\//\\}"; }
for type in 0 1 2; do
  "$tool" get "$(w "$d/src")" 0x24 "$type" > "$d/form$type"
  head=$(od -An -tu4 --endian=big -j36 -N12 "$d/form$type" | xargs)
  printf '  compressor %s: %6d bytes (plain length, payload length, type: %s)\n' \
    "$type" "$(stat -c %s "$d/form$type")" "$head"
done
"$tool" set "$(w "$d/copy")" 0 < "$d/form2"
echo "  source: $(stat -c '%a %u:%g' "$d/src")  $(getfattr -d -m - "$d/src" 2>/dev/null | grep -c '^user\.') attributes"
echo "  copy:   $(stat -c '%a %u:%g' "$d/copy")  $(getfattr -d -m - "$d/copy" 2>/dev/null | grep -c '^user\.') attributes"
"$tool" xwrite "$(w "$d/copy")" 0 < "$d/form2"
echo "  kept in the copy's user.Velnor.ZEL.FAM.AltStreams: $(getfattr --only-values -n user.Velnor.ZEL.FAM.AltStreams "$d/copy" 2>/dev/null | wc -c) bytes"
