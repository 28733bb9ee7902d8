#!/usr/bin/env python3
"""Media, media rules, storage managers, instances and digests through
zelcamcpp_probe against the test SOAP server playing a scenario
(scenarios/storage.json), with the journal, xmllint, the coreutils' sums
and GNU date as the oracles.

  table    a table of cases: a scenario change, a probe command, the lines
           it must print and the requests the server must receive after the
           connection (in order); every saved request passes xmllint --noout
  digests  a file of random bytes made now: the instance's five digests in
           order beside md5sum ... sha512sum, the SHA-256 found by type and
           by its text, not by its upper-case form, the key digest's text
  dates    the instance's dates beside date -d @<value> under Europe/Paris

Uses the server oracle's probe runner.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys

import camcpp_server_oracle as base
from camcpp_server_oracle import expect, fail, param

HERE = os.path.dirname(os.path.abspath(__file__))
CONNECT = {"connect", "get_host_info", "get_proxyio_list", "get_host_list", "get_host_ostype"}


class Fake(base.Fake):
    """The test server on a scenario model, every request saved."""

    def __init__(self, work, model, save):
        self.work = work
        self.scenario = os.path.join(work, "scenario.json")
        text = json.dumps(model).replace("@HOST@", base.HOST)
        open(self.scenario, "w").write(text)
        self.journal_path = os.path.join(work, "journal.jsonl")
        if os.path.exists(self.journal_path):
            os.unlink(self.journal_path)
        env = dict(os.environ, PYTHONPATH=os.path.join(base.ARGS.src, "tools"))
        self.proc = subprocess.Popen([sys.executable, "-m", "fakesoap", "--scenario", self.scenario,
                                      "--journal", self.journal_path, "--log", os.path.join(work, "fake.log"),
                                      "--save", save],
                                     stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            self.stop()
            raise RuntimeError("the test server did not start: %r" % line)
        self.port = int(m.group(1))


def model(edit=None):
    m = json.load(open(os.path.join(HERE, "scenarios", "storage.json")))
    if edit:
        edit(m)
    return m


def refuse(method, code=42, skip=0):
    return lambda m: m.setdefault("refusals", []).append({"method": method, "code": code, "skip": skip})


def run(work, edit, args, env=None):
    """(probe output, requests after the connection, journal, saved request files)."""
    return run_model(work, model(edit), args, env)


def run_model(work, m, args, env=None):
    """run() for a model made by the caller (another oracle's scenario)."""
    save = os.path.join(work, "requests")
    shutil.rmtree(save, ignore_errors=True)
    os.makedirs(save)
    with Fake(work, m, save) as fake:
        out, _ = base.probe(fake, args, env)
        journal = fake.journal()
    return out, after_connect(journal), journal, sorted(glob.glob(os.path.join(save, "*.xml")))


def after_connect(journal, connect=CONNECT):
    """The methods of the journal after the connection's and before the disconnection."""
    methods = [e["method"] for e in journal if "method" in e]
    while methods and methods[0] in connect:
        methods = methods[1:]
    if methods and methods[-1] == "disconnect":
        methods = methods[:-1]
    return methods


def xmllint(files):
    if not files:
        return
    r = subprocess.run(["xmllint", "--noout"] + files, capture_output=True, text=True)
    expect(r.returncode == 0, "xmllint refuses saved requests: %s" % r.stderr[-500:])


def entries(journal, method):
    return [e for e in journal if e.get("method") == method]


def columns(entry, suffix="LstAttribute"):
    for p in entry["params"]:
        if p[0].endswith(suffix) and p[1] == "array":
            return [t for _, t in p[3]]
    return None


SESSION_IDS = ["DD_NODE", "SM_MODE", "SM_NODE", "S_COUNT", "S_DIGEST_KEY", "S_DIGEST_SM_KEY", "S_KEY",
               "S_KEY_REST_GROUP", "S_NODE", "S_STAMPS", "R_NODE", "SI_RETENTION", "S_DIGEST_KEY_Type",
               "S_DIGEST_KEY_Hash", "S_DIGEST_SM_KEY_Type", "S_DIGEST_SM_KEY_Hash", "I_NODE"]
MEDIA_KEY_IDS = ["MD_NODE", "MD_NAME", "MD_TYPE", "MD_STATUS", "MD_FORMAT", "MD_STAMPS", "MD_VOLUME", "SM_NODE",
                 "BQN_ONLINE", "MD_REMAINING_VOLUME", "MR_TYPE", "MUR_NODE", "A_NODE", "J_NODE"]
MANAGER_LIST_IDS = ["SM_NAME", "SM_PARAM1", "SM_NODE", "SM_TYPE", "H_NODE", "SM_MODE"]


def journal_checks(name, journal):
    """Checks of a case's requests beyond their order."""
    if name == "sessions":
        expect(columns(entries(journal, "get_session_list")[0]) == SESSION_IDS, "sessions: the 17 columns")
        kn = [(param(e, "kName")[2], param(e, "kValue")[2]) for e in entries(journal, "get_storage_manager_info")]
        expect(kn == [("SM_NODE", "7"), ("SM_NODE", "8"), ("SM_NODE", "7")], "sessions: managers asked %s" % kn)
    if name == "details":
        expect(param(entries(journal, "get_storage_manager_type_list")[0], "smMode")[2] == "1", "details: smMode")
        e = entries(journal, "get_storage_manager_cont_info")[0]
        expect((param(e, "kName")[2], param(e, "kValue")[2]) == ("SMC_NODE", "70"), "details: container key")
        expect(param(entries(journal, "get_digest_type_list")[0], "filter")[2] == "1", "details: filter")
    if name == "media-key":
        e = entries(journal, "get_media_list_v2")[0]
        expect(columns(e) == MEDIA_KEY_IDS, "media-key: the 14 ids %s" % columns(e))
        got = [(param(b, "kName")[2], param(b, "kvalue")[2]) for b in entries(journal, "get_bqn_info_media")]
        expect(got == [("MD_NODE", "21"), ("MD_NODE", "22")], "media-key: library requests %s" % got)
    if name == "media-job":
        e = entries(journal, "get_jobs_action_media_list")[0]
        expect(param(e, "kName")[2] == "Q_NODE" and param(e, "kValue")[2] == "46", "media-job: the key")
        got = [param(i, "kValue")[2] for i in entries(journal, "get_media_info")]
        expect(got == ["21", "22"], "media-job: media read %s" % got)
    if name == "managers":
        expect(columns(entries(journal, "get_storage_manager_list")[0]) == MANAGER_LIST_IDS, "managers: the six ids")
    if name == "treestat":
        e = entries(journal, "calc_tree_volume_by_onode")[0]
        expect(param(e, "QRCTime")[2] == "1700000000" and param(e, "PNode")[2] == "5001", "treestat: parameters")


# name, scenario change, probe arguments, lines printed (regular expressions,
# in order), requests after the connection
CASES = [
    ("digests", None, ["instance", "8001", "digests", "key-digest"],
     [r"^digest 3 ab12$", r"^Digest\( Parent I_NODE=8001 TYPE=SHA256 \(3\) HASH=ab12 \)$"],
     ["get_instance_info", "get_digest_list_from_instance"]),
    ("digests-refused", refuse("get_digest_list_from_instance"), ["instance", "8001", "digests"],
     [r"^error ArchiveObjectInstance::getDigestList\(\): Can't get digest list$", r"^thrown CamRetCode 42$",
      r"^last-error 0 42$"],
     ["get_instance_info", "get_digest_list_from_instance"]),
    ("sessions", None, ["instance", "8001", "sessions"],
     [r"^sessions 3$", r"^InstanceSession\( S_NODE=601 I_NODE=8001 \)$",
      r'^StorageManager\( SM_NODE=7 SM_NAME="fs1" SM_TYPE=5 SM_PARAM1="/data" H_NODE=3 SM_MODE=1 \)'],
     ["get_instance_info", "get_session_list"] + ["get_storage_manager_info"] * 3),
    ("sessions-flush-refused", refuse("get_storage_manager_info", skip=1), ["instance", "8001", "sessions"],
     [r"^error InstanceSessionList::flushStorageManager\(\): Can't flush StorageManager info$",
      r"^thrown CamRetCode 42$"],
     ["get_instance_info", "get_session_list", "get_storage_manager_info", "get_storage_manager_info"]),
    ("details", None, ["instance", "8001", "details"],
     [r"^InstanceSessionDetail\( 1, 5, FS container \)$", r"^InstanceSessionDetail\( 2, 7, fs1 \)$",
      r"^InstanceSessionDetail\( 3, 70, c1 \)$", r"^InstanceSessionDetail\( 10, 3, SHA256 \)$"],
     ["get_instance_info", "get_session_list"] + ["get_storage_manager_info"] * 3 +
     ["get_session_info", "get_storage_manager_type_list", "get_storage_manager_cont_info", "get_digest_type_list",
      "get_session_info", "get_storage_manager_type_list", "get_session_info", "get_storage_manager_type_list"]),
    ("duration", None, ["instance", "8001", "duration"], [r"^duration 125$"],
     ["get_instance_info", "get_criterion_object_list"]),
    ("duration-refused", refuse("get_criterion_object_list"), ["instance", "8001", "duration"],
     [r"^debug Non fatal error while getting duration$", r"^duration 0$"],
     ["get_instance_info", "get_criterion_object_list"]),
    ("treestat", None, ["instance", "8001", "treestat"], [r"^treestat volume=1048576 dirs=2 files=3$"],
     ["get_instance_info", "calc_tree_volume_by_onode"]),
    ("snapshots", None, ["instance", "8001", "snapshots", "0"], [r"^snapshots none$"],
     ["get_instance_info", "get_session_list"] + ["get_storage_manager_info"] * 3),
    ("instances", None, ["instances", "5001", "date", "1700000500", "index", "2", "date", "1"],
     [r"^count 2$", r"^instance 8002 ", r"^error ArchiveObjectInstanceList::getInstance\(\): Instance out of range$",
      r"^error ArchiveObjectInstanceList::getInstance\(\): Can't find instance$", r"^thrown CamRetCode 5$"],
     ["get_instance_list"]),
    ("media-key", None, ["media", "key", "SM_NODE", "7", "name", "T2", "index", "2"],
     [r"^media-count 2$", r"^media 21 .* online=1 available=1 ", r"^media 22 .* online=1 available=0 ",
      r"^thrown CamRetCode 5$"],
     ["get_media_list_v2", "get_bqn_info_media", "get_bqn_info_media"]),
    ("media-queue", None, ["media", "node", "2", "44", "1", "index", "0", "rule", "sm"],
     [r"^media-count 2$", r"^rule weekly$", r'^StorageManager\( SM_NODE=7 SM_NAME="fs1"'],
     ["get_queue_media_list", "get_media_usage_custom_rule_list", "get_storage_manager_info"]),
    ("media-job", None, ["media", "node", "4", "46", "0"],
     [r"^media-count 2$", r"^media 21 name=T1 ", r"^media 22 name=T2 "],
     ["get_jobs_action_media_list", "get_media_info", "get_media_info"]),
    ("media-rule-refused", None, ["media", "node", "2", "44", "0", "index", "1", "rule"],
     [r"^error Media::getJobFromMediaRule\(\): MediaRule is not CUSTOM_RULE$", r"^thrown CamRetCode 5$"],
     ["get_queue_media_list"]),
    ("media-session-refusal", None, ["media", "session", "602", "0"],
     [r"^error MediaList::MediaList\(\): Sessio or sm_node is null$", r"^thrown CamRetCode 13$"], []),
    ("media-kind", None, ["media", "node", "5", "44", "0"],
     [r"^error MediaList\(\): Unknown node$", r"^thrown CamRetCode -1$"], []),
    ("media-bqn-refused", refuse("get_bqn_info_media", skip=1), ["media", "key", "SM_NODE", "7"],
     [r"^error MediaList\(\): Error while fetching BQNInfoMedia$", r"^thrown CamRetCode 42$"],
     ["get_media_list_v2", "get_bqn_info_media", "get_bqn_info_media"]),
    ("rules", None, ["media-rules", "name", "monthly", "node", "99", "index", "2", "copy"],
     [r"^rules 2$", r"^rule 31 weekly$", r"^exists 1$", r"^rule 32 monthly$",
      r"^error MediaRuleList::getMediaRuleByName: MediaRule name not found$",
      r"^error MediaRuleList::getMediaRuleByIndex: index out of range$", r"^copy 2$"],
     ["get_media_usage_custom_rule_list"]),
    ("rules-refused", refuse("get_media_usage_custom_rule_list"), ["media-rules"],
     [r"^error MediaRuleList::MediaRuleList: CAMGetMediaCustomRuleList failed$", r"^thrown CamRetCode 42$"],
     ["get_media_usage_custom_rule_list"]),
    ("managers", None, ["storage-managers", "stats", "containers"],
     [r"^managers 2$", r"^stats objects=10 volume=4096 dedup=2048 mds=512 media=2$",
      r'^StorageManagerContainer\( SMC_NODE=70 SMC_NAME="c1" SM_NODE=7 \)$', r"^stats objects=-9223372036854775807 "],
     ["get_storage_manager_list", "get_secondary_stat", "get_storage_manager_cont_list", "get_secondary_stat",
      "get_secondary_stat", "get_secondary_stat", "get_secondary_stat", "get_secondary_stat",
      "get_storage_manager_cont_list"]),
    ("manager", None, ["storage-manager", "name", "fs1", "set-volume", "1", "stats"],
     [r'^StorageManager\( SM_NODE=7 SM_NAME="fs1" SM_TYPE=5 SM_PARAM1="/data" H_NODE=3 SM_MODE=1 \)',
      r"^stats objects=10 volume=4096 "],
     ["get_storage_manager_info", "get_secondary_stat"]),
    ("manager-refused", None, ["storage-manager", "node", "99"],
     [r"^error StorageManager::load\(\): CAMGetStorageManagerInfo failed !$", r"^thrown CamRetCode 42$"],
     ["get_storage_manager_info"]),
]


def check_table(work):
    for name, edit, args, lines, methods in CASES:
        out, got, journal, saved = run(work, edit, args)
        at = 0
        printed = out.split("\n")
        for pattern in lines:
            while at < len(printed) and not re.search(pattern, printed[at]):
                at += 1
            expect(at < len(printed), "%s: %r not printed in order:\n%s" % (name, pattern, out[-1500:]))
            at = min(at + 1, len(printed))
        expect(got == methods, "%s: requests %s, not %s" % (name, got, methods))
        journal_checks(name, journal)
        xmllint(saved)
    print("table: %d cases" % len(CASES))


def check_digests(work):
    data = os.path.join(work, "clip.bin")
    with open(data, "wb") as f:
        f.write(os.urandom(1 << 20))
    sums = [subprocess.run([s, data], capture_output=True, text=True, check=True).stdout.split()[0]
            for s in ("md5sum", "sha1sum", "sha256sum", "sha384sum", "sha512sum")]

    def edit(m):
        i = m["object_instances"][0]
        i["digests"] = [{"DIGEST_type": n + 1, "DIGEST_value": s} for n, s in enumerate(sums)]
        i["I_DIGEST_KEY_Hash"] = sums[2]

    out, _, _, _ = run(work, edit, ["instance", "8001", "digests", "key-digest"])
    got = re.findall(r"^digest (\d+) (\S+)$", out, re.M)
    expect(got == [(str(n + 1), s) for n, s in enumerate(sums)], "digests: %s" % got)
    expect("Digest( Parent I_NODE=8001 TYPE=SHA256 (3) HASH=%s )" % sums[2] in out, "digests: the key digest")
    out, _, _, _ = run(work, edit, ["digest-find", "8001", "type", "3", "hash", sums[2], "hash", sums[2].upper()])
    found = re.findall(r"^digest 3 (\S+)$", out, re.M)
    expect(found == [sums[2], sums[2]], "digest-find: by type and hash %s" % found)
    expect(re.search(r"^exists 0$\n^thrown CamRetCode 5$", out, re.M) is not None,
           "digest-find: the upper-case text is refused:\n" + out[-600:])
    print("digests: five sums of a 1 MiB file")


def check_dates(work):
    out, _, _, _ = run(work, None, ["instance", "8001"], env={"TZ": "Europe/Paris"})
    inst = model()["object_instances"][0]
    for label, column in (("archived", "I_BCK_DATE"), ("modified", "I_OS_MTIME"), ("accessed", "I_OS_ATIME"),
                          ("created", "I_OS_CTIME")):
        want = subprocess.run(["date", "-d", "@%d" % inst[column], "+%Y-%m-%d %H:%M:%S"], capture_output=True,
                              text=True, check=True, env=dict(os.environ, TZ="Europe/Paris")).stdout.strip()
        expect(re.search(r"^%s %s$" % (label, re.escape(want)), out, re.M) is not None,
               "dates: %s is not %s:\n%s" % (label, want, out[:600]))
    print("dates: four times beside date -d")


CHECKS = {"table": check_table, "digests": check_digests, "dates": check_dates}


def main():
    return base.run_checks(CHECKS, "camcpp-storage-")


if __name__ == "__main__":
    sys.exit(main())
