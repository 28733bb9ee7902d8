#!/usr/bin/env python3
"""Queues, applications, tasks and host snapshots through zelcamcpp_probe
against the test SOAP server playing a scenario (scenarios/queues.json),
with the journal and xmllint as the oracles.

  table    a table of cases: a scenario change, a probe command, the lines
           it must print (regular expressions, in order), what it must write
           on standard error, and the requests the server must receive after
           the connection (in order); every saved request passes
           xmllint --noout

Uses the server oracle's helpers and the storage oracle's test server.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys

import camcpp_server_oracle as base
import camcpp_storage_oracle as storage
from camcpp_server_oracle import expect, param

HERE = os.path.dirname(os.path.abspath(__file__))
REDUCED = False


def model(edit=None):
    m = json.load(open(os.path.join(HERE, "scenarios", "queues.json")))
    if edit:
        edit(m)
    return m


def refuse(method, code=42, skip=0):
    return lambda m: m.setdefault("refusals", []).append({"method": method, "code": code, "skip": skip})


def run(work, edit, args):
    """(stdout, stderr, requests after the connection, journal, saved files)."""
    save = os.path.join(work, "requests")
    shutil.rmtree(save, ignore_errors=True)
    os.makedirs(save)
    with storage.Fake(work, model(edit), save) as fake:
        p = subprocess.run([base.ARGS.probe, "--port", str(fake.port)] + args, capture_output=True, text=True,
                           timeout=120)
        if p.returncode != 0:
            base.fail("probe %s ended with %d: %s" % (" ".join(args), p.returncode, p.stderr[-2000:]))
        journal = fake.journal()
    methods = storage.after_connect(journal, storage.CONNECT | {"application_connect"})
    return p.stdout, p.stderr, methods, journal, sorted(glob.glob(os.path.join(save, "*.xml")))


def entries(journal, method):
    return [e for e in journal if e.get("method") == method]


def criteria(entry):
    for p in entry["params"]:
        if p[0] == "table":
            return [(name, cells[0] if cells != "nil" and cells else None) for name, cells in p[3]]
    return None


REFRESH_IDS = ["H_STAMPS", "Q_STAMPS", "Q_MD_STATUS", "Q_STATUS", "Q_VOLUME_DISPLAY", "Q_NB_FILE_DISPLAY",
               "_Q_PROGRESSION", "J_NODE"]
ARCHIVE_CLASS_IDS = ["I_SRC_FULL_PATH", "Q_NODE", "I_NET_FULL_PATH", "QAC_PNODE", "O_NAME", "QAC_STAMPS",
                     "O_TYPE", "P_NODE", "QAC_NODE", "O_FULL_NAME_DEST", "Q_OS_TYPE_FIRST"]
RESTITUTION_CLASS_IDS = ["I_SRC_FULL_PATH", "Q_NODE", "I_NET_FULL_PATH", "QRC_PNODE", "IS_FULL_NAME", "QRC_NODE",
                         "S_NODE", "QRC_TIME_INODE", "O_NODE", "O_FULL_NAME_SRC", "QRC_PR_TYPE"]
DETAIL_IDS = ["QAD_NODE", "QAC_NODE", "I_OS_SIZE", "I_OS_MTIME", "Q_OS_TYPE", "J_NODE", "QAD_RELATIVE_DEST_PATH",
              "J_OS_TYPE", "I_SRC_FULL_PATH", "O_TYPE"]


def journal_checks(name, journal):
    """Checks of a case's requests beyond their order."""
    if name == "queues-classes":
        e = entries(journal, "get_queue_archive_class_list")[0]
        expect(storage.columns(e) == ARCHIVE_CLASS_IDS, "classes: archive ids %s" % storage.columns(e))
        expect(param(e, "kName")[2] == "Q_NODE" and param(e, "kValue")[2] == "44", "classes: archive key")
        e = entries(journal, "get_queue_restitution_class_list")[0]
        expect(storage.columns(e) == RESTITUTION_CLASS_IDS, "classes: restitution ids %s" % storage.columns(e))
        e = entries(journal, "get_queue_archive_detail_list")[0]
        expect(storage.columns(e) == DETAIL_IDS, "classes: detail ids %s" % storage.columns(e))
        expect(param(e, "kName")[2] == "QAC_NODE" and param(e, "kValue")[2] == "70", "classes: detail key")
    if name == "queue-refresh":
        e = entries(journal, "get_queue_info")[0]
        expect(storage.columns(e) == REFRESH_IDS, "refresh: ids %s" % storage.columns(e))
    if name == "task-run-42":
        e = entries(journal, "launch_task")[0]
        names = [p[0] for p in e["params"]]
        expect("bkpType" in names and names.index("bkpType") > names.index("extraData"), "run: bkpType after extraData")
        expect(param(e, "bkpType")[2] == "2", "run: bkpType 2")
        expect(param(entries(journal, "get_job_info")[0], "node")[2] == "9001", "run: the new job read")
    if name == "task-run-7":
        expect(all(p[0] != "bkpType" for p in entries(journal, "launch_task")[0]["params"]), "run: no bkpType")
    if name == "task-jobs":
        expect(criteria(entries(journal, "get_job_list")[0]) == [("T_NODE", "3"), ("LIMIT", "0"),
                                                                  ("ORDER", "J_STAMPS")], "jobs: criteria")
    if name == "snap-rm-index":
        e = entries(journal, "delete_host_snapshot")[0]
        expect(param(e, "nodeList")[3] == [["xsd:string", "51"]], "rm-index: the first node")
    if name == "snap-sync":
        e = entries(journal, "get_host_snapshot_list")[1]
        expect(criteria(e) == [("T_NODE", "3")] and param(e, "isSynchro")[2] == "1", "sync: by task, synchro")
    if name == "snap-host-storage":
        e = entries(journal, "get_host_snapshot_list")[-1]
        expect(criteria(e) == [("S_NODE", "61"), ("H_NODE", "3")], "host-storage: S_NODE then H_NODE")
    if name == "app-key":
        e = entries(journal, "get_application_info")[0]
        expect(param(e, "kName")[2] == "APP_KEY" and param(e, "kvalue")[2] == "K-1", "app: key")
    if name == "snap-job":
        expect(criteria(entries(journal, "get_job_list")[0])[0] == ("J_NODE", "500"), "snap-job: by J_NODE")


NOT_BACKUP = "Current queue is not a backup queue\n"
NOT_RESTORE = "Current queue is not a restitution queue\n"

# name, scenario change, probe arguments, lines printed (in order), standard
# error, requests after the connection
CASES = [
    ("queues", None, ["queues", "42"],
     [r"^queues 5$", r"^queue 44 job=42 action=1 status=8 mode=.* active=1 host=agent$",
      r"^  volume=4096 .* files=3 .* stamps=1700000000$", r"^  percent=49 progression=490 .* request=2$",
      r"^queue 46 ", r"^  volume=\S+ .*", r"^  percent=thrown CamRetCode 10 ",
      r"^queue 51 ", r"^  volume=thrown CamRetCode 10 .* files=thrown CamRetCode 10 ", r"^  percent=2 "],
     "", ["get_job_info", "get_queue_list"]),
    ("queues-classes", None, ["queues", "42", "--classes"],
     [r"^archive-class 70 source=/src name=tree dest=/dest type=2$", r"^detail /src/a 5 1700000001 rel=a$",
      r"^restitution-class 80 source= name=/x full=1 partial=2$"],
     NOT_RESTORE + NOT_BACKUP + (NOT_BACKUP + NOT_RESTORE) * 3,
     ["get_job_info", "get_queue_list", "get_queue_archive_class_list", "get_queue_archive_detail_list",
      "get_queue_restitution_class_list"]),
    ("queues-media", None, ["queues", "42", "--media"],
     [r"^media 1$", r"^medium 21 T0001 ", r"^media 1$", r"^media none$", r"^medium 21 T0001 request=3$",
      r"^media none$"],
     "", ["get_job_info", "get_queue_list", "get_media_stream_list", "get_bqn_info_media", "get_queue_media_list",
          "get_jobs_action_media_list", "get_media_info", "get_bqn_info_media"]),
    ("queues-refused", refuse("get_queue_list"), ["queues", "42"],
     [r"^error Job::getQueueList\(\): Can't get queue list$", r"^thrown CamRetCode 42$"], "",
     ["get_job_info", "get_queue_list"]),
    ("queue-refresh", None, ["queue-refresh", "42", "0"], [r"^queue 44 ", r"^queue 44 "], "",
     ["get_job_info", "get_queue_list", "get_queue_info"]),
    ("queue-refresh-refused", refuse("get_queue_info"), ["queue-refresh", "42", "0"],
     [r"^error Queue::refresh\(\): Can't get queue info$", r"^thrown CamRetCode 42$",
      r"^  percent=49 progression=490 "], "", ["get_job_info", "get_queue_list", "get_queue_info"]),
    ("apps", None, ["apps", "name", "archive", "key", "K-1", "index", "3"],
     [r"^ApplicationList\($", r'^ Application\( APP_NODE=1 APP_NAME="a" APP_TYPE=2" APP_KEY=k \),$',
      r'^ Application\( APP_NODE=4 APP_NAME="" APP_TYPE=1" APP_KEY= \)$', r"^\)$", r"^name-exists 0$",
      r"^error ApplicationList::getApplicationByName\(\): Can't find application$", r"^thrown CamRetCode 5$",
      r"^key-exists 1$", r'^Application\( APP_NODE=2 ', r"^error ApplicationList::getApplicationByIndex\(\): "
      r"Value out of range$"], "", ["get_application_list"]),
    ("app-key", None, ["app", "key", "K-1"], [r'^Application\( APP_NODE=2 APP_NAME="archiver" APP_TYPE=3" '
                                               r'APP_KEY=K-1 \)$'], "", ["get_application_info"]),
    ("app-miss", None, ["app", "name", "nobody"],
     [r"^error Application: Application not found !$", r"^thrown CamRetCode 42$"], "", ["get_application_info"]),
    ("app-current", None, ["--key", "K-1", "app-current"], [r'^Application\( APP_NODE=2 '], "",
     ["get_application_info"]),
    ("tasks", None, ["tasks"], [r"^TaskList\( nightly, weekly \)$", r'^Task\( T_NODE=3 T_NAME="nightly TF_NODE=42 \)$'],
     "", ["get_template_list"]),
    ("task-none", None, ["task", "nobody"], [r"^task none$"], "", ["get_template_list"]),
    ("task-run-42", None, ["task-run", "nightly", "1", "2"], [r"^job 9001$"], "",
     ["get_template_list", "launch_task", "get_job_info"]),
    ("task-run-42-untyped", None, ["task-run", "nightly", "1", "0"],
     [r"^error Task::run\(\): Can't run task \(improper bkpType value\)$", r"^thrown CamRetCode 10$"], "",
     ["get_template_list"]),
    ("task-run-7", None, ["task-run", "weekly", "0", "2"], [r"^job 9001$"], "",
     ["get_template_list", "launch_task", "get_job_info"]),
    ("task-dup", None, ["task-dup", "nightly", "copy"], [r'^Task\( T_NODE=7001 T_NAME="copy TF_NODE=42 \)$'], "",
     ["get_template_list", "duplicate_template", "get_template_info"]),
    ("task-jobs", None, ["task-jobs", "nightly", "0"], [r"^jobs 0$"], "", ["get_template_list", "get_job_list"]),
    ("task-last-none", None, ["task-last", "weekly"],
     [r"^error Task::getLastJob\(\): Can't find job$", r"^thrown CamRetCode 5$"], "",
     ["get_template_list", "get_job_list"]),
    ("families", None, ["families", "backup"],
     [r"^TaskFamilyList\( backup, other \)$", r"^exists 1$", r'^TaskFamily\( TF_NODE=42 TEMPD_NAME="backup \)$',
      r"^TaskList\( nightly \)$"], "", ["get_template_famille_list", "get_template_list"]),
    ("snap-rm-index", None, ["snapshots", "task", "nightly", "rm-index", "0"],
     [r"^SnapshotList\( first, kept, third \)$", r"^SnapshotList\( kept, third \)$"], "",
     ["get_template_list", "get_host_snapshot_list", "delete_host_snapshot"]),
    ("snap-rm-kept", None, ["snapshots", "task", "nightly", "rm-index", "1", "rm-id", "id-2", "rm-id", "id-9"],
     [r"^error SnapshotList::removeSnapshotByIndex\(\): Removing a snapshot of type ZEL_SNAPSHOT_TYPE_SNAPSTOR "
      r"is not allowed$", r"^thrown CamRetCode 10$",
      r"^error SnapshotList::removeSnapshotById\(\): Removing a snapshot", r"^thrown CamRetCode 10$",
      r"^error SnapshotList::removeSnapshotById\(\): Can't find snapshot in list$", r"^thrown CamRetCode 5$",
      r"^SnapshotList\( first, kept, third \)$"], "", ["get_template_list", "get_host_snapshot_list"]),
    ("snap-sync", None, ["snapshots", "task", "nightly", "sync"], [r"^SnapshotList\( first, kept, third \)$"] * 2,
     "", ["get_template_list", "get_host_snapshot_list", "get_host_snapshot_list"]),
    ("snap-host-storage", None, ["snapshots", "host-storage", "3", "61", "--sync", "1", "sync"],
     [r"^SnapshotList\( first, kept \)$"] * 2, "", ["get_host_snapshot_list", "get_host_snapshot_list"]),
    ("snap-by-path", None, ["snapshots", "host", "7", "by-path", "filer:/snap/1"],
     [r"^SnapshotList\(  \)$", r"^error SnapshotList::getSnapshotByGlobalPath\(\): Can't find snapshot$",
      r"^thrown CamRetCode 5$"], "", ["get_host_snapshot_list"]),
    ("snap-job", None, ["snapshots", "task", "nightly", "job", "0", "task", "0"],
     [r"^job 500 status=128$", r'^Task\( T_NODE=3 '], "",
     ["get_template_list", "get_host_snapshot_list", "get_queue_info", "get_job_list", "get_job_info",
      "get_template_info"]),
    ("snap-platform", None, ["snapshots", "task", "nightly", "platform", "0", "platform", "2"],
     [r"^platform 3 filer$",
      r"^error ArchivingPlatformList::getArchivingPlatformByNode\(\): Can't find archiving platform$",
      r"^thrown CamRetCode 5$"], "",
     ["get_template_list", "get_host_snapshot_list", "get_host_list", "get_host_ostype", "get_host_list",
      "get_host_ostype"]),
]


def check_table(work):
    for name, edit, args, lines, err, methods in CASES:
        out, got_err, got, journal, saved = run(work, edit, args)
        at = 0
        printed = out.split("\n")
        for pattern in lines:
            while at < len(printed) and not re.search(pattern, printed[at]):
                at += 1
            expect(at < len(printed), "%s: %r not printed in order:\n%s" % (name, pattern, out[-1500:]))
            at = min(at + 1, len(printed))
        expect(got_err == err, "%s: standard error %r, not %r" % (name, got_err, err))
        expect(got == methods, "%s: requests %s, not %s" % (name, got, methods))
        journal_checks(name, journal)
        storage.xmllint(saved)
    print("table: %d cases" % len(CASES))


CHECKS = {"table": check_table}


def main():
    return base.run_checks(CHECKS, "camcpp-queues-")


if __name__ == "__main__":
    sys.exit(main())
