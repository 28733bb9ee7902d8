#!/usr/bin/env bash
# Object interface storage: python3 makes a 1 MiB file of random bytes and
# writes a scenario of the archive server from it: an instance with the
# file's size and times (stat), its key digest, five digests from md5sum,
# sha1sum, sha256sum, sha384sum and sha512sum, the duration "ZEL_3" 125,
# two storage sessions on a container manager (type 5, a container) and a
# library manager (type 10, media), session details, a media-metadata
# manager (type 12) and a custom media rule. The probe prints the
# instance, its digests (beside the sums), its sessions with their bound
# details, its media, the managers with their statistics and the rules;
# python3 prints the requests of the journal.
set -euo pipefail
build="$1"
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tools/fakesoap/start.sh"
probe="$build/bin/zelcamcpp_probe"
d="$DEMO_DIR/camcpp-storage"
rm -rf "$d"
mkdir -p "$d"
head -c 1048576 /dev/urandom > "$d/clip.bin"
for sum in md5sum sha1sum sha256sum sha384sum sha512sum; do
  "$sum" "$d/clip.bin" | awk '{print $1}' > "$d/$sum"
done
python3 - "$d" <<'PY'
import json, os, sys
d = sys.argv[1]
st = os.stat(os.path.join(d, "clip.bin"))
sums = [open(os.path.join(d, s)).read().strip()
        for s in ("md5sum", "sha1sum", "sha256sum", "sha384sum", "sha512sum")]
json.dump({
    "storage_managers": [
        {"SM_NODE": 7, "SM_NAME": "fs1", "SM_TYPE": 5, "SM_PARAM1": "/data", "H_NODE": 3, "SM_MODE": 1,
         "stat": {"SES_NB_FILE": 1, "SES_VOLUME": st.st_size, "SES_VOLUME_DEDUP": st.st_size,
                  "SES_MDS_VOLUME": 0, "SES_MEDIA_NUMBER": 0}},
        {"SM_NODE": 8, "SM_NAME": "lib1", "SM_TYPE": 10, "SM_PARAM1": "LIB-EAST", "H_NODE": 3, "SM_MODE": 1,
         "stat": {"SES_NB_FILE": 1, "SES_VOLUME": st.st_size, "SES_VOLUME_DEDUP": 0,
                  "SES_MDS_VOLUME": st.st_size, "SES_MEDIA_NUMBER": 1}},
        {"SM_NODE": 9, "SM_NAME": "meta", "SM_TYPE": 12, "H_NODE": 3, "SM_MODE": 2}],
    "containers": [{"SMC_NODE": 70, "SMC_NAME": "container-a", "SM_NODE": 7}],
    "storage_manager_types": {"1": [{"SM_TYPE_Lib": "File system container", "SM_TYPE": 5},
                                    {"SM_TYPE_Lib": "Tape library", "SM_TYPE": 10}]},
    "digest_types": [{"DIGEST_TYPE": n, "DIGEST_TYPE_Lib": name}
                     for n, name in enumerate(["NONE", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"])],
    "media_rules": [{"MUR_NODE": 31, "MUR_NAME": "weekly tapes"}],
    "media": [{"MD_NODE": 21, "MD_NAME": "VOL001", "MD_TYPE": 2, "MD_STATUS": 1, "MD_FORMAT": 0,
               "MD_STAMPS": int(st.st_mtime), "MD_VOLUME": 12000000000000, "MD_REMAINING_VOLUME": 11000000000000,
               "SM_NODE": 8, "MR_TYPE": 2, "MUR_NODE": 31, "ONLINE": 1, "ALLOCATION": 0,
               "instances": [8001], "sessions": [602]}],
    "object_instances": [{
        "I_NODE": 8001, "O_NODE": 5001, "I_OS_SIZE": st.st_size, "I_OS_MTIME": int(st.st_mtime),
        "I_OS_ATIME": int(st.st_atime), "I_OS_CTIME": int(st.st_ctime), "I_BCK_DATE": int(st.st_mtime) + 60,
        "I_STAMPS": int(st.st_mtime) + 61, "I_SRC_FULL_PATH": "/projects/clip.bin", "I_OS_USER_OWNER": "root",
        "I_OS_GROUP_OWNER": "root", "I_DIGEST_KEY_Type": 3, "I_DIGEST_KEY_Hash": sums[2], "APR_TYPE": 1,
        "I_TYPE": 1, "J_NODE": 77, "U_NODE": 2,
        "digests": [{"DIGEST_type": n + 1, "DIGEST_value": s} for n, s in enumerate(sums)],
        "sessions": [
            {"S_NODE": 601, "SM_NODE": 7, "details": [
                {"SKEY_INFO_CODE": 1, "SKEY_INFO_VALUE": "5"}, {"SKEY_INFO_CODE": 2, "SKEY_INFO_VALUE": "7"},
                {"SKEY_INFO_CODE": 3, "SKEY_INFO_VALUE": "70"},
                {"SKEY_INFO_CODE": 8, "SKEY_INFO_VALUE": "/data/container-a/000/clip.bin"},
                {"SKEY_INFO_CODE": 10, "SKEY_INFO_VALUE": "3"}]},
            {"S_NODE": 602, "SM_NODE": 8, "details": [
                {"SKEY_INFO_CODE": 1, "SKEY_INFO_VALUE": "10"}, {"SKEY_INFO_CODE": 2, "SKEY_INFO_VALUE": "8"}]}]}],
    "criteria": [{"C_NODE": 301, "C_NAME": "ZEL_3", "C_TYPE": 3, "CO_NODE": None}],
    "values": [{"kind": "I_NODE", "node": 8001, "C_NODE": 301, "CO_VALUE": "125"}],
    "tree_volumes": [{"O_NODE": 5001, "QRCTime": int(st.st_mtime) + 60, "VOL": st.st_size, "NBDIR": 0,
                      "NBFILES": 1}],
}, open(os.path.join(d, "scenario.json"), "w"), indent=1)
PY
fakesoap_start "$d/port" "$d/fake.log" --scenario "$d/scenario.json" --journal "$d/journal.jsonl"
trap 'kill $fake 2>/dev/null || true' EXIT
run() { TZ=Europe/Paris "$probe" --port "$port" "$@" | grep -v '^debug'; }

echo "-- the instance (dates in Europe/Paris), its key digest, duration and tree volume"
run instance 8001 key-digest duration treestat
echo "-- date -d of the file's modification time, for comparison"
TZ=Europe/Paris date -d "@$(stat -c %Y "$d/clip.bin")" '+%Y-%m-%d %H:%M:%S'
echo "-- its digests, then what the coreutils print"
run instance 8001 digests | grep '^digest'
for sum in md5sum sha1sum sha256sum sha384sum sha512sum; do
  printf '%-10s %s\n' "$sum" "$(cat "$d/$sum")"
done
echo "-- its storage sessions, each with its manager and bound details"
run instance 8001 details | grep -v '^instance\|^archived\|^modified\|^accessed\|^created\|^ArchiveObjectInstance'
echo "-- its media, online and available from the media library"
run instance 8001 media | grep '^media'
echo "-- the storage managers (type 12 hidden) with their statistics"
run storage-managers stats containers
echo "-- the custom media rules"
run media-rules
kill $fake; wait $fake 2>/dev/null || true
trap - EXIT
echo "-- the requests the server received"
python3 - "$d/journal.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if "method" in entry:
        print(entry["method"])
PY
