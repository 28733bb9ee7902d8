#!/usr/bin/env python3
"""A job's relations, the media of its queues, its metadata and its server
log lines, and copy jobs, through zelcamcpp_probe against the test SOAP
server playing a scenario (scenarios/copyjob.json), with the journal and
xmllint as the oracles.

  relations  a table of cases: a scenario change, a probe command, the
             lines it must print (regular expressions, in order), the
             requests the server must receive after the connection (in
             order) and checks of their parameters; every saved request
             passes xmllint --noout
  copy       the same for copy jobs: creation from a capacity list or from
             job parameters, pairs of platform and local navigators (the
             twelve columns of each queue copy class, proxy rules), and every
             refusal; the file servers' trees are made per run

Set CAMCPP_COPYJOB_SHOW=1 to print each case's output and requests instead
of checking them.

Uses the server oracle's helpers and the storage oracle's test server.
"""
import json
import os
import re
import sys

import camcpp_server_oracle as base
import camcpp_storage_oracle as storage
from camcpp_server_oracle import expect, param

HERE = os.path.dirname(os.path.abspath(__file__))
SHOW = os.environ.get("CAMCPP_COPYJOB_SHOW") == "1"


# The trees the two file servers let their clients browse, made per run.
TREES = {}


def make_trees(work):
    for host in ("src-filer", "dst-filer"):
        root = os.path.join(work, host)
        for d in ("data/in", "out"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, "data", "file.bin"), "wb") as f:
            f.write(b"x" * 10)
        TREES[host] = root


def model(edit=None):
    m = json.load(open(os.path.join(HERE, "scenarios", "copyjob.json")))
    for h in m["hosts"]:
        if h.get("H_NAME") in TREES:
            h["browse"] = {"root": TREES[h["H_NAME"]], "os_type": 1}
    if edit:
        edit(m)
    return m


refuse = storage.refuse


def run(work, edit, args):
    """(stdout, requests after the connection, journal, saved files)."""
    return storage.run_model(work, model(edit), args)


def entries(journal, method):
    return [e for e in journal if e.get("method") == method]


def criteria(entry):
    for p in entry["params"]:
        if p[0] == "table":
            return [(name, cells[0] if cells != "nil" and cells else None) for name, cells in p[3]]
    return None


def in_order(name, out, lines):
    at = 0
    printed = out.split("\n")
    for pattern in lines:
        while at < len(printed) and not re.search(pattern, printed[at]):
            at += 1
        expect(at < len(printed), "%s: %r not printed in order:\n%s" % (name, pattern, out[-1500:]))
        at = min(at + 1, len(printed))


def job_list_criteria(journal):
    return [criteria(e)[:1] for e in entries(journal, "get_job_list")]


def check_father(journal):
    expect(job_list_criteria(journal) == [[("_Q_NODE_FATHER", "61")]], "father: %s" % job_list_criteria(journal))


def check_brothers(journal):
    expect(job_list_criteria(journal) == [[("Q_NODE_FATHER", "61")]], "brothers: %s" % job_list_criteria(journal))


def check_children(journal):
    expect(job_list_criteria(journal) == [[("Q_NODE_FATHER", "61")]], "children: %s" % job_list_criteria(journal))


def check_set_metadata(journal):
    e = entries(journal, "set_criterion_object_job")[0]
    rows = table_rows(e)
    expect(rows == [{"C_NODE": "103", "CO_VALUE": "red", "Opcode": "2", "J_NODE": "42"}], "set: rows %s" % rows)


def table_rows(entry):
    """The rows of the entry's "table" parameter, as dictionaries."""
    for p in entry["params"]:
        if p[0] == "table":
            return [{name: (cells[i] if cells != "nil" else None) for name, cells in p[3]} for i in range(p[2])]
    return []


def check_log(journal):
    e = entries(journal, "log_event_pkg")[-1]
    text = json.dumps(e["params"])
    expect('"attach_key"' in text and '"JOB"' in text, "log: attach_key JOB in %s" % text[:600])
    expect('"J_NODES"' in text and '"42"' in text, "log: J_NODES 42 in %s" % text[:600])


def check_metadata_read(journal):
    e = entries(journal, "get_criterion_object_list")[0]
    expect(param(e, "kName")[2] == "J_NODE" and param(e, "kValue")[2] == "42", "metadata: by J_NODE 42")


JOB = ["get_job_info"]

# name, scenario change, probe arguments, lines printed (in order), requests
# after the connection, a check of the journal
RELATIONS = [
    ("father", None, ["job-rel", "42", "father"], [r"^job 50$"], JOB + ["get_job_list", "get_job_info"],
     check_father),
    ("father-none", None, ["job-rel", "51", "father"],
     [r"^error Job::getFather\(\): Job's father is null$", r"^thrown CamRetCode 5$"], JOB, None),
    ("father-empty", lambda m: m["jobs"].pop(2), ["job-rel", "42", "father"], [r"^thrown CamRetCode 5$"],
     JOB + ["get_job_list"], check_father),
    ("brothers", None, ["job-rel", "42", "brothers"], [r"^jobs 2$", r"^job 42$", r"^job 43$"],
     JOB + ["get_job_list"] + JOB * 2, check_brothers),
    ("brothers-none", None, ["job-rel", "51", "brothers"],
     [r"^error Job::getBrothers\(\): Job has no brothers$", r"^thrown CamRetCode 5$"], JOB, None),
    ("children", None, ["job-rel", "50", "children"], [r"^jobs 2$", r"^job 42$", r"^job 43$"],
     JOB + ["get_queue_list", "get_job_list"] + JOB * 2, check_children),
    ("children-backup", None, ["job-rel", "51", "children"],
     [r"^error Job::getChildren\(\): Job has no children$", r"^thrown CamRetCode 5$"], JOB, None),
    ("children-queues-refused", refuse("get_queue_list"), ["job-rel", "50", "children"],
     [r"^error Job::getQueueList\(\): Can't get queue list$", r"^error Job::getChildren\(\): Can't get queue list$",
      r"^thrown CamRetCode 42$"], JOB + ["get_queue_list"], None),
    ("children-no-queue", None, ["job-rel", "54", "children"],
     [r"^error QueueList::getQueue\(\): Value out of range$", r"^thrown CamRetCode 5$"],
     JOB + ["get_queue_list"], None),
    # A restore job: each queue's media without their library state, the
    # queue of an action without media passed over, the state asked once.
    ("media", None, ["job-rel", "42", "media"], [r"^media 2$", r"^medium 21 T0001$", r"^medium 22 T0002$"],
     JOB + ["get_queue_list", "get_queue_media_list", "get_jobs_action_media_list", "get_media_info",
            "get_bqn_info_media", "get_bqn_info_media"], None),
    ("media-no-queue", None, ["job-rel", "53", "media"], [r"^media 0$"], JOB + ["get_queue_list"], None),
    ("media-copy-job", None, ["job-rel", "52", "media"],
     [r"^error Job::getMediaList\(\): Operation not supported$", r"^thrown CamRetCode 10$"], JOB, None),
    ("media-refused", refuse("get_queue_list"), ["job-rel", "42", "media"],
     [r"^error Job::getQueueList\(\): Can't get queue list$", r"^thrown CamRetCode 42$"],
     JOB + ["get_queue_list"], None),
    ("metadata", None, ["job-rel", "42", "metadata"], [r"^debug Job::getMetadataList\(\)$", r"^metadata 1$", r"^  Owner=blue$"],
     JOB + ["get_criterion_object_list"], check_metadata_read),
    ("set-metadata", None, ["job-rel", "42", "set-metadata", "Owner=red"],
     [r"^debug Job::setMetadataList\(\)$", r"^stored$"],
     JOB + ["get_criterion_object_list", "set_criterion_object_job"], check_set_metadata),
    ("set-metadata-refused", refuse("set_criterion_object_job"), ["job-rel", "42", "set-metadata", "Owner=red"],
     [r"^error Job::setMetadataList\(\): Can't set metadata$", r"^thrown CamRetCode 42$"],
     JOB + ["get_criterion_object_list", "set_criterion_object_job"], None),
    ("set-metadata-empty", None, ["job-rel", "43", "set-metadata"], [r"^stored$"],
     JOB + ["get_criterion_object_list"], None),
    ("log", None, ["job-rel", "42", "log", "copy started"], [r"^logged$"], JOB + ["log_event_pkg"], check_log),
]


UNSET = "\n"
CLASS_IDS = ["H_NODE", "Q_OS_TYPE", "H_NODE_ORIGIN", "Q_OS_TYPE_ORIGIN", "I_SRC_FULL_PATH", "I_NET_FULL_PATH",
             "H_NODE_DEST", "Q_OS_TYPE_DEST", "H_NODE_ORIGIN_DEST", "Q_OS_TYPE_ORIGIN_DEST", "I_SRC_FULL_PATH_DEST",
             "I_NET_FULL_PATH_DEST"]


def side(node, os_type, path, net, origin=UNSET, origin_os="0"):
    return [node, os_type, origin, origin_os, path, net]


def class_rows(journal):
    rows = []
    for e in entries(journal, "create_queue_copy_class"):
        t = [p for p in e["params"] if p[0] == "table"][0]
        expect(t[1] == CLASS_IDS, "class columns %s" % t[1])
        rows.append([cells[0] for _, cells in t[3]])
    return rows


def expect_classes(*want):
    def check(journal):
        got = class_rows(journal)
        expect(got == list(want), "classes %s, not %s" % (got, list(want)))
        for e in entries(journal, "create_queue_copy_class"):
            expect(param(e, "jNode")[2] == "9001", "class of job %s" % param(e, "jNode"))
    return check


def expect_job(capacities):
    """The one "create_job": the copy job's record and its capacities."""
    def check(journal):
        e = entries(journal, "create_job")[0]
        tables = [p for p in e["params"] if p[0] == "table"]
        expect(table_rows(e) == [{"A_NODE": UNSET, "J_HOST": base.HOST, "J_PRIORITY": "100", "J_TYPE": "17",
                                  "J_OS_TYPE": "2"}], "create_job record %s" % table_rows(e))
        got = [] if len(tables) < 2 else [[cells[i] for _, cells in tables[1][3]] for i in range(tables[1][2])]
        expect(got == capacities and (len(tables) < 2 or tables[1][1] == ["CY_NODE", "CJ_VALUE"]),
               "create_job capacities %s, not %s" % (got, capacities))
        if capacities == []:
            expect(len(tables) == 1, "create_job without capacities: %s" % tables)
    return check


def both(*checks):
    def check(journal):
        for c in checks:
            c(journal)
    return check


def no_own_host(m):
    m["hosts"] = [h for h in m["hosts"] if h["H_NAME"] != "@HOST@"]


def proxy_over_tmp(m):
    m["proxies"] = [{"host": None, "ROOT_PATH": "C:\\tmp", "H_NODE_TARGET": 70, "ROOT_PATH_TARGET": "/export/tmp",
                     "H_OS_TYPE_TARGET": 1}]


# What a navigator costs: the platform list, then the opening of the browse.
PLATFORM_NAV = ["get_host_list", "get_host_ostype", "get_host_ostype", "get_host_ostype", "br_open",
                "br_path_to_brpath", "br_stat_object"]
PLATFORM_NAV_UNKNOWN_OWN = ["get_host_list", "get_host_ostype", "get_host_ostype", "br_open", "br_path_to_brpath",
                            "br_stat_object"]
SRC = side("70", "1", "/data", "global:/data")
DST = ["71", "1", UNSET, "0", "/out", "global:/out"]
LOCAL_TMP = "C:\\tmp"
CREATE = ["create_job"]
OK_CLOSE = ["close_job", "get_job_info"]

COPY = [
    ("platforms", None, ["copy", "pair", "70:UNIX:/data", "71:UNIX:/out", "setmode", "3", "close"],
     [r"^copy-job 9001 CopyJob\( J_NODE=9001 \)$", r"^debug CopyJob::addObjectOnJob\(\)$", r"^pair 0$",
      r"^previous-mode 0$", r"^debug CopyJob::close\(\)$", r"^close 0$"],
     CREATE + PLATFORM_NAV * 2 + ["create_queue_copy_class", "br_close", "br_close"] + OK_CLOSE,
     both(expect_job([]), expect_classes(SRC + DST))),
    ("local-source", None, ["copy", "pair", "local:/tmp", "71:UNIX:/out"], [r"^pair 0$"],
     CREATE + PLATFORM_NAV + ["create_queue_copy_class", "br_close"],
     expect_classes(side("12", "2", LOCAL_TMP, LOCAL_TMP) + DST)),
    # A proxy rule over the local source: the proxy's host, OS type and path,
    # this host's pair kept as the origin.
    ("proxy-source", proxy_over_tmp, ["copy", "pair", "local:/tmp", "71:UNIX:/out"], [r"^pair 0$"],
     CREATE + PLATFORM_NAV + ["create_queue_copy_class", "br_close"],
     expect_classes(side("70", "1", LOCAL_TMP, "/export/tmp", origin="12", origin_os="2") + DST)),
    ("client-copy-refused", no_own_host, ["copy", "pair", "local:/tmp", "71:UNIX:/out"],
     [r"^error CopyJob::addObjectOnJob\(\): Client copy is not supported$", r"^thrown CamRetCode 10$"],
     CREATE + PLATFORM_NAV_UNKNOWN_OWN + ["br_close"], expect_classes()),
    ("ca-unknown-source", no_own_host, ["copy", "ca", "1", "pair", "local:/tmp", "71:UNIX:/out"], [r"^pair 0$"],
     CREATE + PLATFORM_NAV_UNKNOWN_OWN + ["create_queue_copy_class", "br_close"],
     expect_classes(side(UNSET, "2", LOCAL_TMP, LOCAL_TMP) + DST)),
    ("ca-both-unknown", no_own_host, ["copy", "ca", "1", "pair", "local:/tmp", "local:/tmp"],
     [r"^error CopyJob::addObjectOnJobAsync\(\): Source and Target are unknwon$", r"^thrown CamRetCode 10$"],
     CREATE, expect_classes()),
    ("synchronization", no_own_host,
     ["copy", "--caps", "116=2", "ca", "1", "pair", "local:/tmp", "71:UNIX:/out"],
     [r"^error CopyJob::addObjectOnJobAsync\(\): Client Copy not allowed for Synchronization$",
      r"^thrown CamRetCode 10$"],
     CREATE + PLATFORM_NAV_UNKNOWN_OWN + ["br_close"], both(expect_job([["116", "2"]]), expect_classes())),
    ("synchronization-20", no_own_host,
     ["copy", "--caps", "116=20", "ca", "1", "pair", "local:/tmp", "71:UNIX:/out"], [r"^pair 0$"],
     CREATE + PLATFORM_NAV_UNKNOWN_OWN + ["create_queue_copy_class", "br_close"],
     both(expect_job([["116", "20"]]), expect_classes(side(UNSET, "2", LOCAL_TMP, LOCAL_TMP) + DST))),
    ("file-target", None, ["copy", "pair", "70:UNIX:/data", "71:UNIX:/data/file.bin"],
     [r"^error CopyJob::addObjectOnJob\(\): Unable to copy files to the specified target$",
      r"^thrown CamRetCode 10$"], CREATE + PLATFORM_NAV * 2 + ["br_close", "br_close"], expect_classes()),
    ("class-refused", refuse("create_queue_copy_class"), ["copy", "pair", "70:UNIX:/data", "71:UNIX:/out"],
     [r"^pair 42$"], CREATE + PLATFORM_NAV * 2 + ["create_queue_copy_class", "br_close", "br_close"], None),
    ("create-refused", refuse("create_job"), ["copy", "pair", "70:UNIX:/data", "71:UNIX:/out"],
     [r"^debug ArchivingPlatform::createCopyJob\(\)$",
      r"^error ArchivingPlatform::createCopyJob\(\): Can't create copy job$",
      r"^error Session::createCopyJob\(\): Error on create new CopyJob$", r"^thrown CamRetCode 42$"],
     CREATE, None),
    ("param", None, ["copy", "--form", "param", "--caps", "116=2,4=post", "--mode", "2", "setmode", "5"],
     [r"^copy-job 9001 ", r"^previous-mode 2$"], CREATE, expect_job([["116", "2"], ["4", "post"]])),
    ("param-no-caps", None, ["copy", "--form", "param"], [r"^copy-job 9001 "], CREATE, expect_job([])),
    ("param-type-1", None, ["copy", "--form", "param", "--type", "1"],
     [r"^error Session::createCopyJob\(\): JobParam is not of type CopyJob$", r"^thrown CamRetCode 13$"], [],
     None),
]


def check_cases(work, cases):
    for name, edit, args, lines, methods, check in cases:
        out, got, journal, saved = run(work, edit, args)
        if SHOW:
            print("== %s\n%s%s" % (name, out, got))
            continue
        in_order(name, out, lines)
        expect(got == methods, "%s: requests %s, not %s" % (name, got, methods))
        if check:
            check(journal)
        storage.xmllint(saved)
    print("%d cases" % len(cases))


CHECKS = {"relations": lambda work: check_cases(work, RELATIONS), "copy": lambda work: check_cases(work, COPY)}


def main():
    return base.run_checks(CHECKS, "camcpp-copyjob-", prepare=lambda args, work: make_trees(work))


if __name__ == "__main__":
    sys.exit(main())
