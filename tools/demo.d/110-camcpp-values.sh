#!/usr/bin/env bash
# Object interface values: one date-time text read under three zones (as
# local standard time), each beside what GNU date says of the time value;
# a uuidgen output taken upper-cased and in braces, and a near miss
# refused; a list box; a Windows and an archive path moved with "cd .." and
# converted, beside python3's ntpath and posixpath; a few server error
# codes named.
set -euo pipefail
build="$1"
probe="$build/bin/zelcamcpp_probe"

echo "-- 20240701120000 (1 July 2024, noon) read as local standard time"
for zone in UTC Europe/Paris Australia/Lord_Howe; do
  line=$(echo 20240701120000 | TZ=$zone "$probe" dates)
  value=${line%% *}
  printf '%-20s probe: %s\n' "$zone" "$line"
  printf '%-20s date:  %s\n' "" "$(TZ=$zone date -d "@$value" '+%s %Y %m %d %H %M %S %z')"
done

echo "-- UUIDs"
u=$(uuidgen)
near="${u:0:7}-${u:7:1}${u:9}"
printf '{%s}\n%s\n' "${u^^}" "$near" | "$probe" uuids | paste -d' ' - <(printf 'braces, upper case\nhyphen moved by one place\n')

echo "-- list box {1: a, 2: b}, key 2 selected"
"$probe" listbox 1=a 2=b --select 2

echo "-- paths"
win='C:\Data\projects\..\archive\2024'
arc='/C/projects/2024/../media/clip.mxf'
"$probe" path 100 "$win" cd .. unix archive
echo "   python3 ntpath.normpath:    $(python3 -c 'import ntpath, sys; print(ntpath.normpath(sys.argv[1] + "\\.."))' "$win")"
"$probe" path 300 "$arc" cd .. windows storage 100
echo "   python3 posixpath.normpath: $(python3 -c 'import posixpath, sys; print(posixpath.normpath(sys.argv[1] + "/.."))' "$arc")"

echo "-- server error codes"
"$probe" enum ZELServerErrorCode 17 285 381 382 | paste -d' ' <(printf '17\n285\n381\n382\n') -
