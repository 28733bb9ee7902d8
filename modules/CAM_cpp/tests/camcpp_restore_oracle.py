#!/usr/bin/env python3
"""Restore jobs through zelcamcpp_probe against the test SOAP server playing
a scenario made here (an archive "Demo" of node 3: a file, a directory, a
directory of 5,000 files and one of 2,048; this host of node 12; a file
server of node 71), with the journal and xmllint as the oracles.

  create     the three creation forms: the job record, the capacities in
             order (the mode's 41 first, the parameters' list, their policy,
             81), the directory flag, the refusals
  immediate  one class per object or instance: the exact columns in order
             and their values (zones, new names, hosts known or not, the CA
             state), and every refusal
  auto       collected objects sent by close: one class per target, batches
             of 2,048, the status callback after each batch the server
             took, groups in the text order of their keys, refusals
  quick      the Session's one-call restore, and its failing steps

Each case: a scenario change, the probe's arguments, the lines it must print
(regular expressions, in order), the requests it must send after the
connection (by method, in order, only those of the restore) and a check of
their rows. Every saved request passes xmllint --noout.

Set CAMCPP_RESTORE_SHOW=1 to print each case's output and requests instead
of checking them.

Uses the copy-job oracle's helpers and the storage oracle's test server.
"""
import os
import re
import sys

import camcpp_server_oracle as base
import camcpp_storage_oracle as storage
from camcpp_copyjob_oracle import both, entries, in_order
from camcpp_server_oracle import expect

SHOW = os.environ.get("CAMCPP_RESTORE_SHOW") == "1"
UNSET = "\n"
BACKUP = "1700000000"
MANY, EXACT = 5000, 2048
# The requests of the restore (the navigators' and look-ups' are not counted).
RESTORE_METHODS = ("create_job", "create_queue_restitution_class", "add_object_on_job_restitution", "update_job",
                   "close_job")
WORK = {}


def make_dirs(work):
    for d in ("out", "a", "b", "filer/out"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    WORK["root"] = work


def path(name):
    """A directory of the run as the probe is given it (the run's directory
    is filled in when the case runs)."""
    return "@WORK@/" + name


def real(text):
    return text.replace("@WORK@", WORK["root"])


def win(name):
    """The drive form this host's navigator gives a directory of the run."""
    return "C:" + real(path(name)).replace("/", "\\")


def model(edit=None):
    objects = [{"O_NODE": 20, "O_NAME": "clips", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 4},
               {"O_NODE": 21, "O_NAME": "clip.mxf", "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 20},
               {"O_NODE": 23, "O_NAME": "sub", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 20},
               {"O_NODE": 22, "O_NAME": "many", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 4},
               {"O_NODE": 24, "O_NAME": "exact", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 4},
               # Hostile rows: no name, no instance (no date, size or duration).
               {"O_NODE": 25, "O_NAME": "odd", "O_TYPE": 2, "O_LIKE_DIR": 1, "P_NODE": 4},
               {"O_NODE": 26, "O_NAME": None, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 25}]
    objects += [{"O_NODE": 100000 + i, "O_NAME": "m%05d" % i, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 22}
                for i in range(MANY)]
    objects += [{"O_NODE": 200000 + i, "O_NAME": "e%05d" % i, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 24}
                for i in range(EXACT)]
    m = {"server": {"product_version": "7.2.1", "name": "archive-1", "session_id": 4712},
         "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "H_TYPE_UNIX": 1, "H_HOST_IS_POOL": 0, "os_mask": 1},
                   {"H_NAME": "dst-filer", "H_NODE": 71, "H_HOST_TYPE": 1, "os_mask": 1,
                    "browse": {"root": real(path("filer")), "os_type": 1}}],
         "archives": [{"A_NODE": 3, "A_NAME": "Demo", "O_NODE": 4, "A_TYPE": 2,
                       "capacities": {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": ""}}],
         "archive_trees": [{"A_NODE": 3, "root": 4, "objects": objects}],
         "object_instances": [{"I_NODE": 8021, "O_NODE": 21, "I_OS_SIZE": 1000, "I_BCK_DATE": int(BACKUP),
                               "I_TYPE": 1}],
         "policies": [{"AP_NODE": 12, "AP_NAME": "gold"}],
         "new_job": {"first_node": 9001, "script": [4, 8, 128]}}
    if edit:
        edit(m)
    return m


def refuse(method, code=42, skip=0):
    return storage.refuse(method, code, skip)


def drop(method, name):
    return lambda m: m.setdefault("refusals", []).append({"method": method, "skip": 0, "drop": [name]})


def no_own_host(m):
    m["hosts"] = [h for h in m["hosts"] if h["H_NAME"] != "@HOST@"]


def tables(entry):
    return [p for p in entry["params"] if p[0] == "table"]


def rows_of(table):
    return [{name: (cells[i] if cells != "nil" else None) for name, cells in table[3]} for i in range(table[2])]


# ---- checks of the journal -------------------------------------------------------------

def expect_job(capacities):
    """The one "create_job": the restore job's record, then its capacities
    (none: no capacity table at all)."""
    def check(journal):
        e = entries(journal, "create_job")[0]
        t = tables(e)
        expect(rows_of(t[0]) == [{"A_NODE": "3", "J_HOST": base.HOST, "J_PRIORITY": "100", "J_TYPE": "2"}],
               "create_job record %s" % rows_of(t[0]))
        got = [] if len(t) < 2 else [[r["CY_NODE"], r["CJ_VALUE"]] for r in rows_of(t[1])]
        expect(got == capacities, "create_job capacities %s, not %s" % (got, capacities))
        if len(t) > 1:
            expect(t[1][1] == ["CY_NODE", "CJ_VALUE"], "capacity columns %s" % t[1][1])
    return check


WHOLE = ["O_NODE", "I_SRC_FULL_PATH", "I_NET_FULL_PATH", "QRC_TIME_INODE", "H_NODE", "Q_OS_TYPE"]


def expect_classes(*want):
    """Each "create_queue_restitution_class": (columns, values) in order;
    values given as a function are called (paths known at run time)."""
    def check(journal):
        got = []
        for e in entries(journal, "create_queue_restitution_class"):
            t = tables(e)[0]
            got.append((t[1], [cells[0] for _, cells in t[3]]))
        wanted = [(cols, [v() if callable(v) else v for v in values]) for cols, values in want]
        expect(got == wanted, "classes\n  %s\nnot\n  %s" % (got, wanted))
    return check


def expect_batches(*sizes):
    def check(journal):
        got = [tables(e)[0][2] for e in entries(journal, "add_object_on_job_restitution")]
        expect(got == list(sizes), "batches %s, not %s" % (got, list(sizes)))
        for e in entries(journal, "add_object_on_job_restitution"):
            expect(tables(e)[0][1] == ["QRC_NODE", "O_NODE", "O_NAME"], "batch columns %s" % tables(e)[0][1])
    return check


def local(name):
    return lambda: win(name)


def whole(target, host="12", os_type="2", node="21", date=BACKUP, net=None):
    return (WHOLE, [node, local(target), net or local(target), date, host, os_type])


# ---- the tables ------------------------------------------------------------------------------

R = ["restore", "Demo"]
CREATE = ["create_job"]
CLOSE = ["close_job"]
JOB_LINE = r"^restore-job 9001 RetrievalJob\( J_NODE=9001 \) auto=%d create-dir=%d$"


def obj(target, *options):
    return ["obj", "/clips/clip.mxf", path(target)] + list(options)


CREATE_CASES = [
    ("no-mode-no-list", None, R + ["setmode", "5"], [JOB_LINE % (0, 0), r"^previous-mode -1$"], CREATE,
     expect_job([])),
    ("mode-form", None, R + ["--form", "mode", "--mode", "3"], [JOB_LINE % (0, 0)], CREATE,
     expect_job([["41", "3"]])),
    ("mode-and-list", None, R + ["--mode", "3", "--caps", "81=1x,4=post", "setmode", "0"],
     [JOB_LINE % (0, 1), r"^previous-mode 3$"], CREATE, expect_job([["41", "3"], ["81", "1x"], ["4", "post"]])),
    ("create-dir-01", None, R + ["--caps", "81=01"], [JOB_LINE % (0, 0)], CREATE, expect_job([["81", "01"]])),
    ("empty-list", None, R + ["--caps", ""], [JOB_LINE % (0, 0)], CREATE, expect_job([])),
    ("refused", refuse("create_job"), R + ["--mode", "2"],
     [r"^debug Archive::createRestoreJob\(\)$", r"^error RetrievalJob::RetrievalJob\(\): Can't create retrieval job$",
      r"^thrown CamRetCode 42$"], CREATE, None),
    ("param", None, R + ["--form", "param", "--caps", "4=post", "--policy", "gold", "--create-dir", "1", "--async"],
     [JOB_LINE % (1, 1)], CREATE, expect_job([["4", "post"], ["77", "12"], ["81", "1"]])),
    ("param-plain", None, R + ["--form", "param", "--mode", "1"], [JOB_LINE % (0, 0)], CREATE,
     expect_job([["41", "1"], ["81", "0"]])),
    ("param-type-1", None, R + ["--form", "param", "--type", "1"],
     [r"^error Archive::createRestoreJob\(\): jobParam must be a Retrieval job$", r"^thrown CamRetCode 13$"], [],
     None),
]

ZONE2 = ["QRC_PR_TYPE", "QRC_PR_START", "QRC_PR_STOP"]
ZONE13 = ZONE2 + ["QRC_PR_DST_START", "QRC_PR_START_TC_MODE"]
QRC = ["create_queue_restitution_class"]

IMMEDIATE_CASES = [
    ("whole", None, R + obj("out") + ["close"], [r"^debug RetrievalJob::retrieveObject\(\)$",
                                                  r"^debug RetrievalJob::createQueueRestitutionClass\(\)$",
                                                  r"^retrieve 0$", r"^close 0$"],
     CREATE + QRC + CLOSE, expect_classes(whole("out"))),
    ("zone-bytes", None, R + obj("out", "--zone", "2,0,999,7"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes((WHOLE + ZONE2, whole("out")[1] + ["2", "0", "999"]))),
    ("zone-stop-at-size", None, R + obj("out", "--zone", "2,0,1000,0"),
     [r"^error RetrievalJob::checkZoneInfo\(\): Stop=1000 higher than osSize=1000$", r"^thrown CamRetCode 13$"],
     CREATE, expect_classes()),
    ("zone-start-above-stop", None, R + obj("out", "--zone", "3,10,5,0"),
     [r"^error PartialRetrievalZoneInfo::checkZoneInfo\(\): Start=10 higher than Stop=5$",
      r"^thrown CamRetCode 13$"], CREATE, expect_classes()),
    ("zone-free", None, R + obj("out", "--zone-ex", "3,5,100,4"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes((WHOLE + ZONE13, whole("out")[1] + ["3", "5", "100", "0", "4"]))),
    ("zone-timecode", None, R + obj("out", "--zone", "3,5,100,25"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes((WHOLE + ZONE13, whole("out")[1] + ["3", "5", "100", "25", "0"]))),
    ("zone-unset", None, R + obj("out", "--zone", "unset"),
     [r"^error RetrievalJob::retrieveObject: Partial retrieval zone info is not set$", r"^thrown CamRetCode 13$"],
     CREATE, expect_classes()),
    ("rename-file", None, R + obj("out", "--name", "new.mxf"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes((WHOLE + ["IS_FULL_NAME"],
                     ["21", lambda: win("out") + "\\new.mxf", lambda: win("out") + "\\new.mxf", BACKUP, "12", "2",
                      "1"]))),
    ("rename-directory", None, R + ["obj", "/clips/sub", path("out"), "--name", "x"], [r"^retrieve 0$"],
     CREATE + QRC, expect_classes((WHOLE, ["23", local("out"), local("out"), UNSET, "12", "2"]))),
    ("host-given", None, R + obj("out", "--host", "40"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes(whole("out", host="40"))),
    ("host-zero", None, R + ["ca", "1"] + obj("out", "--host", "0"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes(whole("out", host=UNSET))),
    ("host-unknown", no_own_host, R + obj("out"),
     [r"^error addObjectOnJobAsync: (.*) => \1 not known by ZEL$", r"^thrown CamRetCode 5$"], CREATE,
     expect_classes()),
    ("host-unknown-ca", no_own_host, R + ["ca", "1"] + obj("out"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes(whole("out", host=UNSET))),
    # Without directory creation the target's status is asked, and a missing
    # one fails there, before any class.
    ("missing-target", None, R + obj("none"),
     [r"^error StorageStat\(\): Could not get absolute path for stat$", r"^thrown FamRetCode 5$"], CREATE,
     expect_classes()),
    ("missing-target-created", None, R + ["--caps", "81=1"] + obj("none"), [r"^retrieve 0$"], CREATE + QRC,
     expect_classes(whole("none"))),
    ("instance", None, R + ["inst", "/clips/clip.mxf", "0", path("out")],
     [r"^debug RetrievalJob::retrieveObjectInstance\(\)$", r"^retrieve 0$"], CREATE + QRC,
     expect_classes(whole("out"))),
    ("instance-zone-unset", None, R + ["inst", "/clips/clip.mxf", "0", path("out"), "--zone", "unset"],
     [r"^retrieve 0$"], CREATE + QRC, expect_classes(whole("out"))),
    ("instance-rename", None, R + ["inst", "/clips/clip.mxf", "0", path("out"), "--name", "n.mxf"],
     [r"^retrieve 0$"], CREATE + QRC,
     expect_classes((WHOLE + ["IS_FULL_NAME"],
                     ["21", lambda: win("out") + "\\n.mxf", lambda: win("out") + "\\n.mxf", BACKUP, "12", "2",
                      "1"]))),
    ("hostile-rows", None, R + ["each", "/odd", path("out")], [r"^given 1 pending 0$"], CREATE + QRC,
     expect_classes((WHOLE, ["26", local("out"), local("out"), UNSET, "12", "2"]))),
    # A target on a Unix platform: the platform's node and OS type; the new
    # name joined by a backslash in I_SRC_FULL_PATH, by "/" in I_NET_FULL_PATH.
    ("platform-unix", None, R + ["platform", "71", "UNIX", "obj", "/clips/clip.mxf", "/out", "--name", "n.mxf",
                                 "obj", "/clips/clip.mxf", "/out"], [r"^retrieve 0$", r"^retrieve 0$"], CREATE + QRC * 2,
     expect_classes((WHOLE + ["IS_FULL_NAME"], ["21", "/out\\n.mxf", "/out/n.mxf", BACKUP, "71", "1", "1"]),
                    (WHOLE, ["21", "/out", "/out", BACKUP, "71", "1"]))),
    ("class-refused", refuse("create_queue_restitution_class"), R + obj("out") + ["close"],
     [r"^error RetrievalJob::createQueueRestitutionClass\(\): Can't create queue restitution class$",
      r"^thrown CamRetCode 42$", r"^close 0$"], CREATE + QRC + CLOSE, None),
    ("class-node-missing", drop("create_queue_restitution_class", "QRC_NODE"), R + obj("out"),
     [r"^error RetrievalJob::createQueueRestitutionClass\(\): Can't create queue restitution class$",
      r"^thrown CamRetCode 34$"], CREATE + QRC, None),
]


def each(directory, target, *options):
    return ["each", directory, path(target)] + list(options)


GROUP = ["O_NODE", "I_SRC_FULL_PATH", "I_NET_FULL_PATH", "H_NODE", "Q_OS_TYPE", "QRC_MODE"]


def group(target, host="12"):
    return (GROUP, [UNSET, local(target), local(target), host, "2", "0"])


def callbacks(target, *counts, host="12"):
    return [r"^callback host=%s path=%s count=%d$" % (host, re.escape(win(target)), c) for c in counts]


AUTO_CASES = [
    ("many", None, R + ["auto", "1", "cb"] + each("/many", "out") + ["close"],
     [r"^given 5000 pending 5000$", r"^debug RetrievalJob::createQueueRestitutionClass\(\) for itemList$"]
     + [lambda: callbacks("out", 2048, 4096, 5000)] + [r"^close 0$"],
     CREATE + QRC + ["add_object_on_job_restitution"] * 3 + CLOSE,
     both(expect_classes(group("out")), expect_batches(2048, 2048, 904))),
    ("exact", None, R + ["auto", "1", "cb"] + each("/exact", "out") + ["close"],
     [lambda: callbacks("out", 2048), r"^close 0$"],
     CREATE + QRC + ["add_object_on_job_restitution"] + CLOSE,
     both(expect_classes(group("out")), expect_batches(2048))),
    ("no-callback", None, R + ["auto", "1"] + obj("out", "--name", "r.mxf") + ["close"],
     [r"^retrieve 0$", r"^close 0$"], CREATE + QRC + ["add_object_on_job_restitution"] + CLOSE,
     both(expect_classes(group("out")), expect_batches(1))),
    # Host 10's group goes before host 9's (text order), target paths in
    # text order; one class per target however many objects.
    ("order", None, R + ["auto", "1", "ca", "1", "cb"] + obj("b", "--host", "9") + obj("a", "--host", "9")
     + obj("a", "--host", "10") + obj("a", "--host", "9") + ["close"],
     [lambda: callbacks("a", 1, host="10"), lambda: callbacks("a", 2, host="9"),
      lambda: callbacks("b", 1, host="9"), r"^close 0$"],
     CREATE + (QRC + ["add_object_on_job_restitution"]) * 3 + CLOSE,
     both(expect_classes(group("a", "10"), group("a", "9"), group("b", "9")), expect_batches(1, 2, 1))),
    ("param-async", None, R + ["--form", "param", "--async", "cb"] + each("/exact", "out") + ["close"],
     [JOB_LINE % (1, 0), lambda: callbacks("out", 2048), r"^close 0$"],
     CREATE + QRC + ["add_object_on_job_restitution"] + CLOSE, expect_batches(2048)),
    ("zone-refused", None, R + ["auto", "1"] + obj("out", "--zone", "2,0,10,0")
     + ["inst", "/clips/clip.mxf", "0", path("out"), "--zone", "unset"],
     [r"^error RetrievalJob::retrieveObject: Partial restore is not compatible with retrieval automation$",
      r"^thrown CamRetCode 1$",
      r"^error RetrievalJob::retrieveObject: Partial restore is not compatible with retrieval automation$",
      r"^retrieve 1$"], CREATE, None),
    # The third batch refused: the callback told of the two the server took
    # only; the job is not closed.
    ("batch-refused", refuse("add_object_on_job_restitution", skip=2),
     R + ["auto", "1", "cb"] + each("/many", "out") + ["close"],
     [lambda: callbacks("out", 2048, 4096), "!^callback .*count=5000$",
      r"^error RetrievalJob::createQueueRestitutionClass\(\): Can't create queue restitution class$",
      r"^thrown CamRetCode 42$"], CREATE + QRC + ["add_object_on_job_restitution"] * 3, None),
    ("last-batch-refused", refuse("add_object_on_job_restitution"),
     R + ["auto", "1", "cb"] + obj("out") + ["close"],
     ["!^callback ", r"^error RetrievalJob::createQueueRestitutionClass\(\): Can't create queue restitution class$",
      r"^thrown CamRetCode 42$"], CREATE + QRC + ["add_object_on_job_restitution"], None),
    # The second target's class refused: the first target's group stays
    # sent; the next close sends only what is left, then closes.
    ("class-refused", refuse("create_queue_restitution_class", skip=1),
     R + ["auto", "1", "ca", "1"] + obj("a", "--host", "9") + obj("b", "--host", "9") + ["close", "close"],
     [r"^error RetrievalJob::createQueueRestitutionClass\(\): Can't create queue restitution class$",
      r"^thrown CamRetCode 42$", r"^close 0$"],
     CREATE + QRC + ["add_object_on_job_restitution"] + QRC + QRC + ["add_object_on_job_restitution"] + CLOSE,
     None),
    ("close-twice", None, R + ["auto", "1"] + obj("out") + ["close", "close"], [r"^close 0$", r"^close 0$"],
     CREATE + QRC + ["add_object_on_job_restitution"] + CLOSE * 2, expect_batches(1)),
]

QUICK = ["create_job", "create_queue_restitution_class", "update_job", "close_job"]


def quick(target, archive_path="/clips/clip.mxf", host="@HOST@"):
    return lambda: ["quick-retrieve", "Demo", path(target), archive_path, base.HOST if host == "@HOST@" else host]



QUICK_CASES = [
    ("whole", None, quick("out"), [r"^quick-retrieve job 9001$"], QUICK,
     both(expect_job([]), expect_classes(whole("out")))),
    # Steps failing before the job, and after it (the job then stays unclosed).
    ("unknown-host", None, quick("out", host="nohost"), [r"^thrown CamRetCode 5$"], [], None),
    ("missing-path", None, quick("out", archive_path="/clips/none"),
     [r"^error ArchiveObject::_getONodeByPath\(\): Can't get O_NODE by path for \(/clips/none\)$",
      r"^thrown CamRetCode 42$"], [], None),
    ("class-refused", refuse("create_queue_restitution_class"), quick("out"), [r"^thrown CamRetCode 42$"],
     CREATE + QRC, None),
    ("close-refused", refuse("close_job"), quick("out"), [r"^thrown CamRetCode 42$"], QUICK, None),
]


def check_cases(work, cases):
    for name, edit, args, lines, methods, check in cases:
        if callable(args):
            args = args()
        args = [real(a) for a in args]
        out, _, journal, saved = storage.run_model(work, model(edit), args)
        got = [e["method"] for e in journal if e.get("method") in RESTORE_METHODS]
        if SHOW:
            print("== %s\n%s%s\n" % (name, out, got))
            continue
        want = []
        for l in lines:
            want += l() if callable(l) else [l]
        # "!" marks a line that must not be printed at all.
        in_order(name, out, [l for l in want if not l.startswith("!")])
        for l in want:
            if l.startswith("!"):
                expect(not re.search(l[1:], out, re.M), "%s: %r printed:\n%s" % (name, l[1:], out[-2500:]))
        if methods is not None:
            expect(got == methods, "%s: requests %s, not %s" % (name, got, methods))
        if "close_job" not in (methods or []):
            expect("close_job" not in got, "%s: the job was closed" % name)
        if check:
            check(journal)
        storage.xmllint(saved)
    print("%d cases" % len(cases))


CHECKS = {"create": lambda work: check_cases(work, CREATE_CASES),
          "immediate": lambda work: check_cases(work, IMMEDIATE_CASES),
          "auto": lambda work: check_cases(work, AUTO_CASES),
          "quick": lambda work: check_cases(work, QUICK_CASES)}


def main():
    return base.run_checks(CHECKS, "camcpp-restore-", prepare=lambda args, work: make_dirs(work))


if __name__ == "__main__":
    sys.exit(main())
