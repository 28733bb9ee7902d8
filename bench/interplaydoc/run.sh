#!/usr/bin/env bash
# Peak memory of zel_interplay_driver with libzelinterplay.so reading a
# document at the provider's size bound (8 MiB) of small File entries,
# per MB of the document, against xmllint reading the same file into its
# own DOM (`xmllint --noout`), both measured by GNU time (maximum resident
# set size of the process); ratio = theirs / ours (above 1: we take less).
# Median of three runs each, in turn, with min and max.
#  - a request: the driver reads the file, the provider reads it into the
#    request's record (no environment is named, so the request then ends
#    with 14);
#  - a forwarded result: a request of one file whose asset no environment
#    holds is forwarded (test SOAP server and web-services stand-in); the
#    driver the provider starts is a stand-in that copies the result file
#    into place; the provider reads it and merges it (exit 0).
#   bench/interplaydoc/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/release}" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/../lib.sh"
. "$src/tools/fakesoap/start.sh"

driver="$build/bin/zel_interplay_driver"
provider="$build/lib/libzelinterplay.so"
bench_workdir interplaydoc
cap=$((8 << 20))
# The driver writes its own log into the current directory.
cd "$work"
mkdir reg vendor
printf '[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n' "$work/vendor" > reg/HKLM
chmod 0644 reg/HKLM
export ZEL_PLATFORM_REGISTRY="$work/reg" ZEL_TEST_TIME_SCALE=1000

# The documents: as many small File entries as the bound holds.
python3 - "$work" "$cap" <<'PY'
import sys
work, cap = sys.argv[1], int(sys.argv[2])

def fill(path, head, entry, tail):
    out, size, i = [head], len(head) + len(tail), 0
    while True:
        e = entry % (i, i)
        if size + len(e) > cap:
            break
        out.append(e)
        size += len(e)
        i += 1
    out.append(tail)
    open(path, "w").write("".join(out))

fill(work + "/request.xml",
     '<?xml version="1.0" encoding="UTF-8"?>\n<DET><DETVendorParams><Velnor><ZEL><Trace>0</Trace></ZEL></Velnor>'
     '</DETVendorParams><SessionID>S-1</SessionID><JobID>J1</JobID><Metadata><Name>Clip one</Name><ID>M1</ID>'
     '</Metadata><Filelist>\n',
     '<File ClipID="M1"><ID>F%07d</ID><Filename>C:\\media\\f%07d.mxf</Filename></File>\n', "</Filelist></DET>\n")
fill(work + "/result.xml", '<?xml version="1.0" encoding="UTF-8"?>\n<DET><Filelist>\n',
     '<File><ID>F%07d</ID><Filename>C:\\media\\f%07d.mxf</Filename><Status>1</Status></File>\n',
     "</Filelist></DET>\n")
PY

# The forwarding: the web-services stand-in, the test SOAP server holding
# no asset, the request naming a dispatcher, its template, and the driver
# stand-in that leaves the result file where it is asked to.
printf '{"user": "wsuser", "password": "ws-Secret-1", "default_workgroup": "wg1"}\n' > ws.json
fake_peer_start "$work" ws fakeavidws --scenario "$work/ws.json"
wsport=$port
python3 - "$work" "$wsport" "$provider" <<'PY'
import json, sys
work, wsport, provider = sys.argv[1], sys.argv[2], sys.argv[3]
key = "K-0001234"
json.dump({"server": {"name": "archive-1", "server_id": "S1", "application_keys": [key], "session_id": 4711},
           "interplay": [{"APP_KEY": key, "IN_NODE": 4, "IN_NAME": "ip1", "IN_SERVER": "127.0.0.1:" + wsport,
                          "IN_USER": "wsuser", "IN_PASSWORD": "ws-Secret-1", "IN_WORKGROUP": "WG1", "APP_NODE": 7}],
           "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2, "AO_NODE": None,
                         "capacities": {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": "", "66": "0"}}],
           "criteria": [{"C_NODE": 300, "C_NAME": "MOB ID", "C_TYPE": 3, "C_DEFAULT": 0, "CO_NODE": None,
                         "C_DISPLAY": "MOB ID", "APP_NODE": 1}],
           "values": []}, open(work + "/soap.json", "w"))
open(work + "/forward.xml", "w").write(
    '<?xml version="1.0" encoding="UTF-8"?><DET><DETVendorParams><Velnor><ZEL>'
    '<SERVER Name="127.0.0.1" Port="@PORT@"><DB Default="true" Name="db1" ServerID="S1" AppKey="%s"/></SERVER>'
    '<Trace>0</Trace></ZEL></Velnor><Dispatcher><VendorDLL>%s</VendorDLL><VendorXML>%s/template.xml</VendorXML>'
    '<VendorArchitecture>64</VendorArchitecture></Dispatcher></DETVendorParams><SessionID>S-1</SessionID>'
    '<JobID>J1</JobID><Metadata><Name>Clip one</Name><ID>M1</ID></Metadata><Filelist>'
    '<File ClipID="M1"><ID>F0000000</ID><Filename>C:\\media\\f0000000.mxf</Filename></File>'
    '<File ClipID="M1"><ID>F0000001</ID><Filename>C:\\media\\f0000001.mxf</Filename></File>'
    '</Filelist></DET>' % (key, provider, work))
open(work + "/template.xml", "w").write('<DET><DETVendorParams><Target pool="p1"/></DETVendorParams></DET>')
PY
# The stand-in's seventh argument is the file to leave (-xml_out_file), a
# path with the provider's backslashes.
cat > vendor/zel_interplay_driver <<EOF
#!/bin/sh
exec cp "$work/result.xml" "\$(printf '%s' "\$7" | tr '\\\\' /)"
EOF
chmod 0755 vendor/zel_interplay_driver
fakesoap_start "$work/soap.port" "$work/soap.log" --scenario "$work/soap.json"
sed "s/@PORT@/$port/" forward.xml > forward-in.xml

# peak EXPECTED_EXIT COMMAND...: "KIB SECONDS", the command's maximum
# resident set size and elapsed time; fails when it ends with another code.
peak() {
  local want="$1" code=0
  shift
  /usr/bin/time -f "%M %e" -o "$work/time.out" "$@" >/dev/null 2>&1 || code=$?
  [ "$code" -eq "$want" ] || { echo "$* ended with $code, not $want" >&2; return 1; }
  tail -n 1 "$work/time.out"
}

# row WHAT FILE EXIT COMMAND...: three runs of the command and of xmllint
# on FILE, in turn; the row of MB of peak memory per MB of FILE (ratio:
# xmllint's over ours, above 1 we take less), then our peak and time.
row() {
  local what="$1" file="$2" want="$3" i kb s mb peaks=() secs=()
  shift 3
  mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.6f", b / 1048576 }')
  ours_runs=() theirs_runs=()
  for i in 1 2 3; do
    read -r kb s < <(peak "$want" "$@")
    ours_runs+=("$(awk -v k="$kb" -v m="$mb" 'BEGIN { printf "%.4f", k / 1024 / m }')")
    peaks+=("$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')")
    secs+=("$s")
    read -r kb s < <(peak 0 xmllint --noout --nonet "$file")
    theirs_runs+=("$(awk -v k="$kb" -v m="$mb" 'BEGIN { printf "%.4f", k / 1024 / m }')")
  done
  bench_row "$what" "xmllint DOM" 0 1 "MB/MB"
  awk -v p="$(median "${peaks[@]}")" -v s="$(median "${secs[@]}")" \
    'BEGIN { printf "%-40s our peak %.0f MB in %.2f s (medians)\n", "", p, s }'
}

row "request of small File entries, 8 MiB" "$work/request.xml" 14 \
  "$driver" -retrieve -detvendor_lib "$provider" -xml_in_file "$work/request.xml" -xml_out_file "$work/OUT.xml"
row "forwarded result of small Files, 8 MiB" "$work/result.xml" 0 \
  "$driver" -retrieve -detvendor_lib "$provider" -xml_in_file "$work/forward-in.xml" -xml_out_file "$work/OUT.xml"
# The forwarded result was read and merged: both files took its status.
[ "$(xmllint --xpath 'count(//File[Status=1])' "$work/OUT.xml")" = 2 ] ||
  { echo "the forwarded result was not merged: $(cat "$work/OUT.xml")"; exit 1; }
