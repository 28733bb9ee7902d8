#!/usr/bin/env bash
# The media-host driver runs a DET vendor library from the command line:
# here the test vendor, which plays a scenario. A restore request of three
# files (one with two byte ranges) goes Run 0 %, Run 50 %, Finish 100 %;
# the vendor answers every file with Status 1. The driver's log goes under
# the installation directory's Adm, named by the registry hive. Then a run
# whose request ends with result 12, and the provider library's exports.
set -euo pipefail
build="$1"
d="$DEMO_DIR/interplay"
mkdir -p "$d/reg" "$d/install/Adm"
python3 - "$d" <<'PY'
import json, os, sys
d = sys.argv[1]
with open(os.path.join(d, "IN.xml"), "w") as f:
    f.write("""<?xml version="1.0"?>
<DET>
  <DETVendorParams><Velnor/></DETVendorParams>
  <JobID>J1</JobID>
  <Filelist>
    <File ClipID="C1"><ID>060a2b34-1</ID><Filename>D:\\media\\clip1.mxf</Filename></File>
    <File ClipID="C1"><ID>060a2b34-2</ID><Filename>D:\\media\\clip2.mxf</Filename>
      <Segments>
        <Segment><StartOffset>0</StartOffset><EndOffset>1048575</EndOffset><PartialFilename>D:\\out\\clip2.part1</PartialFilename></Segment>
        <Segment><StartOffset>4194304</StartOffset><EndOffset>5242879</EndOffset><PartialFilename>D:\\out\\clip2.part2</PartialFilename></Segment>
      </Segments>
    </File>
    <File ClipID="C1"><ID>060a2b34-3</ID><Filename>D:\\media\\clip1.wav</Filename></File>
  </Filelist>
</DET>
""")
run = {"state": 1, "result": 0, "total": 10485760, "fileCount": 3}
scenario = {"statuses": [dict(run, done=0, percent=0), dict(run, done=5242880, percent=50),
                         dict(run, state=5, done=10485760, percent=100)],
            "result": "echo", "echo_status": 1, "segment_status": 1}
json.dump(scenario, open(os.path.join(d, "ok.json"), "w"))
failing = dict(scenario, statuses=[dict(run, percent=10), {"state": 5, "result": 12, "severity": 3}],
               error="Interplay JobID:J1, the retrieval job ended in error")
json.dump(failing, open(os.path.join(d, "fail.json"), "w"))
with open(os.path.join(d, "reg", "HKLM"), "w") as f:
    f.write("[Software\\Velnor\\ZEL]\nPath Installation=%s\n" % os.path.join(d, "install"))
os.chmod(os.path.join(d, "reg", "HKLM"), 0o644)
PY
export ZEL_PLATFORM_REGISTRY="$d/reg"
export ZEL_TEST_TIME_SCALE=1000
echo "-- ZEL_TEST_TIME_SCALE=1000: the driver's 20,000 ms polls take 20 ms"
vendor="$build/lib/libfake_vendor.so"
run() {
  local code=0
  ZEL_FAKE_VENDOR_SCENARIO="$d/$1" "$build/bin/zel_interplay_driver" -retrieve -detvendor_lib "$vendor" \
    -xml_in_file "$d/IN.xml" -xml_out_file "$d/$2" -log_level 3 || code=$?
  echo
  echo "-- exit code: $code"
}
echo "-- zel_interplay_driver -retrieve -detvendor_lib $vendor -xml_in_file IN.xml -xml_out_file OUT.xml -log_level 3"
run ok.json OUT.xml
echo "-- driver log ($d/install/Adm/zel_interplay_driver.log):"
cat "$d/install/Adm/zel_interplay_driver.log"
echo
echo "-- xmllint --format OUT.xml:"
xmllint --format "$d/OUT.xml"
echo "-- files with Status 1: $(xmllint --xpath 'count(//File[Status="1"])' "$d/OUT.xml")"
: > "$d/install/Adm/zel_interplay_driver.log"
echo "-- the same request, whose job ends with result 12:"
run fail.json OUT-fail.xml
cat "$d/install/Adm/zel_interplay_driver.log"
echo
echo "-- nm -D --defined-only libzelinterplay.so:"
nm -D --defined-only "$build/lib/libzelinterplay.so"
