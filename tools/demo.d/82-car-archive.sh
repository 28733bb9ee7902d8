#!/usr/bin/env bash
# The system's main job: the test agent service drives the archiving agent
# over a sample tree (named streams, random data, an empty and a sparse
# file, a link, modes, an owner, times, odd names, nesting), archives every
# object into stored streams and restores them into a new directory; then
# the two trees are compared with coreutils and attr.
set -euo pipefail
build="$1"
src_dir="$(cd "$(dirname "$0")/../.." && pwd)"
base="$DEMO_DIR/car-archive"
rm -rf "$base"
src="$base/source" dst="$base/restored" streams="$base/streams"
mkdir -p "$src/nested/deeper" "$streams"

head -c $((8 << 20)) /dev/urandom > "$src/random.bin"
: > "$src/empty"
truncate -s 64M "$src/sparse"
printf 'at one MiB' | dd of="$src/sparse" bs=1 seek=$((1 << 20)) conv=notrunc status=none
printf 'at forty MiB' | dd of="$src/sparse" bs=1 seek=$((40 << 20)) conv=notrunc status=none
echo "streams travel" > "$src/with-streams.txt"
setfattr -n user.comment -v "a named stream" "$src/with-streams.txt"
setfattr -n user.origin -v "demo" "$src/with-streams.txt"
ln -s with-streams.txt "$src/link"
echo private > "$src/mode-0600"; chmod 0600 "$src/mode-0600"
echo group > "$src/mode-0640"; chmod 0640 "$src/mode-0640"
echo tool > "$src/mode-0755"; chmod 0755 "$src/mode-0755"
echo owned > "$src/owned"; chown 1234:5678 "$src/owned"
echo "a b" > "$src/a b"
echo dash > "$src/-dash"
echo accents > "$src/$(printf '\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac')"
echo backslash > "$src/back\\slash"
echo raw > "$src/$(printf 'raw\xe9name')"
long=$(printf 'L%.0s' $(seq 1 255))
echo long > "$src/$long"
echo deep > "$src/nested/deeper/file.txt"
touch -d '2021-03-04 05:06:07' "$src/mode-0600" "$src/nested/deeper/file.txt" "$src/nested/deeper" "$src/nested"

python3 "$src_dir/modules/CAR/tests/archive_job.py" "$build/bin/zel_car" "$src" "$dst" "$streams"

echo "== stat (name, type, mode, owner, group, modification time)"
(cd "$src" && find . -mindepth 1 ! -type l -print0 | sort -z | xargs -0 stat -c '%n %F %a %u %g %Y') > "$base/src.stat"
(cd "$dst" && find . -mindepth 1 ! -type l -print0 | sort -z | xargs -0 stat -c '%n %F %a %u %g %Y') > "$base/dst.stat"
diff "$base/src.stat" "$base/dst.stat" && echo "equal ($(wc -l < "$base/src.stat") objects)"
echo "== size and access time of files"
(cd "$src" && find . -type f -print0 | sort -z | xargs -0 stat -c '%n %s %X') > "$base/src.files"
(cd "$dst" && find . -type f -print0 | sort -z | xargs -0 stat -c '%n %s %X') > "$base/dst.files"
diff "$base/src.files" "$base/dst.files" && echo "equal"
echo "== contents"
(cd "$src" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$base/src.sum"
(cd "$dst" && sha256sum -c --quiet "$base/src.sum") && echo "every file equal ($(wc -l < "$base/src.sum") files)"
while IFS= read -r -d '' f; do cmp "$src/$f" "$dst/$f"; done < <(cd "$src" && find . -type f -print0)
echo "== named streams"
# The user's own attributes, as getfattr dumps them: one block per file (its
# "# file:" header, then its attributes), the file access layer's own
# (user.zelfam.*, NTFS state such as the sparse flag) left out, and a block
# left without attributes dropped with its header.
user_attrs() {
  (cd "$1" && getfattr -R -h -d -m '^user\.' . 2>/dev/null) |
    awk 'BEGIN { RS = ""; FS = "\n" }
         { out = ""; for (i = 2; i <= NF; i++) if ($i !~ /^user\.zelfam\./) out = out $i "\n"
           if (out != "") printf "%s\n%s\n", $1, out }'
}
user_attrs "$src" > "$base/src.attr"
user_attrs "$dst" > "$base/dst.attr"
if ! diff "$base/src.attr" "$base/dst.attr"; then
  echo "the restored tree's named streams differ from the source's" >&2
  exit 1
fi
echo "equal ($(grep -c '^user\.' "$base/src.attr") named streams, on $(sed -n 's|^# file: ||p' "$base/src.attr" | paste -sd ' ' -))"
echo "== link: $(readlink "$dst/link") (source: $(readlink "$src/link"))"
[ "$(readlink "$dst/link")" = "$(readlink "$src/link")" ]
# The sparse sample comes back with its holes: about as many KiB as the
# source holds, within one block of the file system per data range.
held=$(du -k "$src/sparse" | cut -f1) back=$(du -k "$dst/sparse" | cut -f1)
ranges=$(python3 -c 'import os, sys
f = os.open(sys.argv[1], os.O_RDONLY); n = pos = 0; size = os.fstat(f).st_size
while pos < size:
    try: pos = os.lseek(f, os.lseek(f, pos, os.SEEK_DATA), os.SEEK_HOLE)
    except OSError: break
    n += 1
print(n)' "$src/sparse")
slack=$(( ranges * $(stat -c %o "$dst/sparse") / 1024 ))
echo "== sparse file: $held KiB in the source, $back KiB restored ($ranges data ranges)"
[ $(( back > held ? back - held : held - back )) -le "$slack" ]
