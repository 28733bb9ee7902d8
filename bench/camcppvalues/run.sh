#!/usr/bin/env bash
# Object interface values, under TZ=Europe/Paris, three runs of each side in
# turn, timed alike by this shell (time_eval), medians:
#  - 1,000,000 date-time texts (YYYYMMDDhhmmss) through
#    `zelcamcpp_probe dates --values` (time values printed) against GNU
#    `date -f - +%s` over the same instants written "YYYY-MM-DD hh:mm:ss";
#    target: ratio >= 1.5;
#  - 1,000,000 archive-form paths with "." and ".." through
#    `zelcamcpp_probe paths 300 /` against `realpath -m -s` over the same
#    texts (fed by xargs); target: ratio >= 1.0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
. "$here/../lib.sh"
probe="$build/bin/zelcamcpp_probe"
bench_workdir camcppvalues
export TZ=Europe/Paris
n=$(sized 1000000 2000)

python3 - "$work" "$n" <<'PY'
import random, sys
work, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(59)
with open(work + "/texts", "w") as ours, open(work + "/dates", "w") as theirs:
    for _ in range(n):
        y, m, d = rnd.randint(1971, 2037), rnd.randint(1, 12), rnd.randint(1, 28)
        h, mi, s = rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59)
        ours.write("%04d%02d%02d%02d%02d%02d\n" % (y, m, d, h, mi, s))
        theirs.write("%04d-%02d-%02d %02d:%02d:%02d\n" % (y, m, d, h, mi, s))
names = ["a", "bb", "media", "2024", ".", "..", "clip.mxf"]
with open(work + "/paths", "w") as f:
    for _ in range(n):
        f.write("/" + "/".join(rnd.choice(names) for _ in range(rnd.randint(2, 8))) + "\n")
PY
cat "$work"/texts "$work"/dates "$work"/paths >/dev/null

# Same answers first, on a sample (the instants of a summer noon differ on
# purpose: our texts are local standard time; compare on winter dates).
head -1000 "$work/paths" > "$work/paths.sample"
"$probe" paths 300 / < "$work/paths.sample" > "$work/ours.sample"
xargs realpath -m -s < "$work/paths.sample" > "$work/theirs.sample"
cmp -s "$work/ours.sample" "$work/theirs.sample" || { echo "camcppvalues: paths differ from realpath"; exit 1; }
printf '20240115120000\n' | "$probe" dates | grep -q "^$(date -d '2024-01-15 12:00:00' +%s) " ||
  { echo "camcppvalues: dates differ from date"; exit 1; }

# (date ends with status 1 when a line names no instant: the hour a
# change to summer time skips.)
paired 3 "\"$probe\" dates --values < \"$work/texts\"" "date -f - +%s < \"$work/dates\" || [ \$? -eq 1 ]"
report_rate "camcpp dates ($n texts)" "date -f" "$n" "lines/s"
echo "target: ratio >= 1.5"

paired 3 "\"$probe\" paths 300 / < \"$work/paths\"" "xargs realpath -m -s < \"$work/paths\""
report_rate "camcpp paths ($n texts)" "realpath -m -s" "$n" "lines/s"
echo "target: ratio >= 1.0"
