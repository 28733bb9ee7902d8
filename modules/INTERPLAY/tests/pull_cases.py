#!/usr/bin/env python3
"""Pull requests end to end, on the runner of interplay_cases.py: the driver
runs libzelinterplay.so with -retrieve against a test SOAP server playing
an archive whose tree holds a bundle of media files (the scenario's media
description: each file's instance carries its "MOB ID"), the hosts the
targets lie on, and retrieval jobs with a status script and volumes.

Each case is a row as in interplay_cases.py (scenario, request, verb, exit
code, xpath over OUT, journal lines in order, provider-log lines in order,
extra checks). The journal here is also read as requests: the restitution
classes the job got, the capacities of "create_job", the host look-ups.

Run: pull_cases.py --driver D --provider P --tools TOOLS_DIR --vendor V --close-host H [--only NAME]
"""
import json
import os
import re
import shutil
import sys

import interplay_cases as ic

ARCHIVE = 12
ROOT = 13
DATE = 1700000000
HOSTS = {"srv": 77, "a": 78, "b": 79}
TERMINATED = 128
ON_ERROR = 256
RUNNING = 8
FILES = [("clip.mxf", "F1", 1000000), ("clip_a.mxf", "F2", 50000), ("Clip1.aaf", None, 2000)]


def media_archive(files, a_node=ARCHIVE, root=ROOT, name="Media", bundle_mob="C1"):
    """An archive whose bundle /Projects/Show/Clip1 (MOB ID bundle_mob)
    holds the files, each (name, MOB ID or None, size), backed up at DATE,
    DATE + 1, ..."""
    return {"A_NODE": a_node, "A_NAME": name, "O_NODE": root,
            "bundles": [{"path": "/Projects/Show/Clip1", "mob": bundle_mob,
                         "files": [dict({"name": f, "size": size, "bck_date": DATE + i},
                                        **({"mob": mob} if mob is not None else {}))
                                   for i, (f, mob, size) in enumerate(files)]}]}


def pull_model(files=FILES, script=(TERMINATED,), before=None, extra=None, volumes=(4096, 1024), bundle_mob="C1"):
    """The archive "Media" (node 12) with the bundle Clip1 (MOB ID C1):
    clip.mxf (F1), clip_a.mxf (F2), Clip1.aaf; `before`: media archives
    described first (their nodes come first); new retrieval jobs run
    `script` and report `volumes` (expected, done) and 25 percent."""
    m = ic.soap_model(archives=[])
    m["media_archives"] = (before or []) + [media_archive(files, bundle_mob=bundle_mob)]
    m["media_hosts"] = HOSTS
    expected, done = volumes
    m["new_job"] = {"first_node": 9001, "script": list(script),
                    "columns": {"_J_VOLUME_EXPECTED": expected, "_J_VOLUME_DISPLAY": done,
                                "_J_PROGRESSION": 2500}}
    if extra:
        m.update(extra)
    return m


def pull_request(files, mob="C1", best_effort=False, dispatcher=False):
    """A pull request: files are (clip, id, filename, [(start, end, partial)] or None)."""
    s = ic.REQUEST_HEAD
    for name, port, dbs in ic.ONE:
        s += '<SERVER Name="%s" Port="%s">' % (name, port)
        for default, db, sid, key in dbs:
            s += '<DB Default="%s" Name="%s" ServerID="%s" AppKey="%s"/>' % (default, db, sid, key)
        s += "</SERVER>"
    s += "<Trace>0</Trace></ZEL></Velnor>"
    if dispatcher:
        s += ("<Dispatcher><VendorDLL>@DIR@/libfake_vendor.so</VendorDLL>"
              "<VendorXML>@DIR@/template.xml</VendorXML><VendorArchitecture>64</VendorArchitecture></Dispatcher>")
    s += "</DETVendorParams><SessionID>S-1</SessionID><JobID>J1</JobID>"
    s += "<Metadata><Name>Clip one</Name><ID>%s</ID></Metadata>" % mob
    if best_effort:
        s += "<BestEffortRestore>1</BestEffortRestore>"
    s += "<Filelist>"
    for clip, fid, name, segments in files:
        s += '<File ClipID="%s"><ID>%s</ID><Filename>%s</Filename>' % (clip, fid, name)
        if segments is not None:
            s += "<Segments>"
            for start, end, partial in segments:
                s += ("<Segment><StartOffset>%d</StartOffset><EndOffset>%d</EndOffset>"
                      "<PartialFilename>%s</PartialFilename></Segment>" % (start, end, partial))
            s += "</Segments>"
        s += "</File>"
    return s + "</Filelist></DET>"


# ---- the journal as requests ---------------------------------------------------------------------

def calls(r, method):
    return [e for e in r.journals[0] if e.get("method") == method]


def table_rows(entry):
    """The rows of the tables of a request: [{column: text}]."""
    rows = []
    for p in entry.get("params", []):
        if p and p[0] == "table":
            _, names, nb, cols = p
            for i in range(nb):
                row = {}
                for name, (_, cells) in zip(names, cols):
                    row[name] = None if cells == "nil" else cells[i]
                rows.append(row)
    return rows


def methods(r):
    return [e.get("method") for e in r.journals[0] if e.get("method")]


def restitution_classes(r):
    return [table_rows(e)[0] for e in calls(r, "create_queue_restitution_class")]


def check_classes(name, want):
    """Each restitution class holds the columns given (texts), in order."""
    def check(r):
        got = restitution_classes(r)
        if not ic.expect(len(got) == len(want), "%s: %d restitution classes, want %d: %s" %
                         (name, len(got), len(want), got)):
            return
        for i, (g, w) in enumerate(zip(got, want)):
            for k, v in w.items():
                ic.expect(g.get(k) == v, "%s: class %d column %s is %r, want %r (%s)" % (name, i + 1, k, g.get(k), v, g))
    return check


def check_capacities(name, want):
    def check(r):
        jobs = calls(r, "create_job")
        if not ic.expect(len(jobs) == 1, "%s: %d create_job" % (name, len(jobs))):
            return
        caps = [(row.get("CY_NODE"), row.get("CJ_VALUE")) for row in table_rows(jobs[0])
                if "CY_NODE" in row]
        ic.expect([c for c, _ in caps] == [k for k, _ in want], "%s: capacities %s, want %s" % (name, caps, want))
        ic.expect(caps == want, "%s: capacity values %s, want %s" % (name, caps, want))
    return check


def check_count(name, method, want):
    def check(r):
        n = len(calls(r, method))
        ic.expect(n == want, "%s: %d %s, want %d\n%s" % (name, n, method, want, "\n".join(methods(r))))
    return check


def check_absent_after(name, first, then):
    """No `then` after the first `first` in the journal."""
    def check(r):
        ms = methods(r)
        if first in ms:
            tail = ms[ms.index(first):]
            ic.expect(then not in tail, "%s: %s after %s:\n%s" % (name, then, first, "\n".join(ms)))
    return check


def prepare_dispatcher(vendor_status=1):
    """The fake vendor library beside the request, answering each file it
    gets with `vendor_status`."""
    def run(r, env):
        shutil.copy(ic.ARGS.vendor, os.path.join(r.dir, "libfake_vendor.so"))
        os.chmod(os.path.join(r.dir, "libfake_vendor.so"), 0o755)
        with open(os.path.join(r.dir, "template.xml"), "w") as f:
            f.write('<?xml version="1.0"?><DET><DETVendorParams/></DET>')
        scenario = dict(ic.forward_cases.FINISHED)
        scenario.update({"result": "echo", "echo_status": vendor_status,
                         "request_copy": os.path.join(r.dir, "vendor-got.xml"),
                         "journal": os.path.join(r.dir, "vendor-journal.txt")})
        with open(os.path.join(r.dir, "vendor.json"), "w") as f:
            json.dump(scenario, f)
        env["ZEL_FAKE_VENDOR_SCENARIO"] = os.path.join(r.dir, "vendor.json")
    return run


def forwarding_files_gone(name):
    def check(r):
        d = os.path.join(r.vendor_dir, "alternate_XML")
        left = sorted(os.listdir(d)) if os.path.isdir(d) else []
        ic.expect(left == [], "%s: forwarding files left: %s" % (name, left))
    return check


# ---- the cases ----------------------------------------------------------------------------------------

CLIP = "\\\\srv\\media\\dir\\clip.mxf"
SEGMENTS = [(0, 1000, "D:\\out\\part1.bin"), (5000, 6000, "D:\\out\\part2.bin")]
WHERE = r"Media@/Projects/Show/Clip1/clip\.mxf \(%d\)" % DATE


def cases():
    out = []
    out.append({
        "name": "two byte ranges of one file, the job running twice then done",
        "soap": [pull_model(script=(RUNNING, RUNNING, TERMINATED))],
        "request": pull_request([("C1", "F1", CLIP, SEGMENTS)]),
        "exit": 0,
        "xpath": [("string(//File[1]/Status)", "1"), ('count(//Segment[Status="1"])', "2")],
        "log": [r"\] 1 Files found in the XML stream$", r"\] 1 Clip after factorization$",
                r"\] make a search on File ID = F1$",
                r"\] retrieveObject %s with offset start=0, stop=1000 To D:\\out\\part1\.bin$" % WHERE,
                r"\] retrieveObject %s with offset start=5000, stop=6000 To D:\\out\\part2\.bin$" % WHERE,
                r"\] 1 Object\(s\) has been added to the job$"],
        "journal": [[r"^create_job ", r"^create_queue_restitution_class ", r"^create_queue_restitution_class ",
                     r"^close_job ", r"^get_job_info ", r"^get_job_info ", r"^get_job_info "]],
        "checks": [check_capacities("two ranges", [("72", "0"), ("127", "0"), ("81", "1")]),
                   check_classes("two ranges", [
                       {"QRC_PR_TYPE": "2", "QRC_PR_START": "0", "QRC_PR_STOP": "999",
                        "I_SRC_FULL_PATH": "\\\\srv\\media\\dir\\part1.bin", "IS_FULL_NAME": "1",
                        "H_NODE": "77", "Q_OS_TYPE": "2"},
                       {"QRC_PR_TYPE": "2", "QRC_PR_START": "5000", "QRC_PR_STOP": "5999",
                        "I_SRC_FULL_PATH": "\\\\srv\\media\\dir\\part2.bin", "IS_FULL_NAME": "1",
                        "H_NODE": "77", "Q_OS_TYPE": "2"}]),
                   check_count("two ranges", "close_job", 1)]})
    out.append({
        "name": "clips B, A, B: clip A, its file, clip B, its two files",
        "soap": [pull_model(files=[("a.mxf", "FA", 10), ("b1.mxf", "FB1", 10), ("b2.mxf", "FB2", 10),
                                   ("A.aaf", "A", 10), ("B.aaf", "B", 10)], bundle_mob=None)],
        "request": pull_request([("B", "FB1", "\\\\srv\\m\\b1.mxf", None),
                                 ("A", "FA", "\\\\srv\\m\\a.mxf", None),
                                 ("B", "FB2", "\\\\srv\\m\\b2.mxf", None)], mob="B"),
        "exit": 0,
        "xpath": [("count(//File[Status=1])", "3")],
        "log": [r"\] 3 Files found in the XML stream$", r"\] 2 Clip after factorization$",
                r"make a search on File ID = FA$", r"\] retrieveObject Media@/Projects/Show/Clip1/a\.mxf \(\d+\)$",
                r"make a search on File ID = FB1$", r"make a search on File ID = FB2$",
                r"\] 3 Object\(s\) has been added to the job$"],
        "journal": [[r"^create_job ", r"CO_VALUE = 'A'", r"CO_VALUE = 'FA'", r"CO_VALUE = 'B'",
                     r"CO_VALUE = 'FB1'", r"CO_VALUE = 'FB2'", r"^close_job "]],
        "checks": [check_classes("three files", [
            {"I_SRC_FULL_PATH": "\\\\srv\\m\\a.mxf", "QRC_PR_TYPE": None},
            {"I_SRC_FULL_PATH": "\\\\srv\\m\\b1.mxf"}, {"I_SRC_FULL_PATH": "\\\\srv\\m\\b2.mxf"}]),
            check_count("three files", "get_host_info", 1 + 1 + 1)]})
    out.append({
        "name": "a file name on a drive letter",
        "soap": [pull_model()],
        "request": pull_request([("C1", "F1", CLIP, None), ("C1", "F2", "C:\\media\\clip.mxf", None)]),
        "exit": 14, "stderr": "keVendorFailedToStart",
        "log": [r"\] 2 Files found in the XML stream$",
                r"Function: DETPullV2::UpdateFileStruct, .*Unable to extract serveur name because "
                r"C:\\media\\clip\.mxf is not a UNC Path $"],
        "checks": [check_count("drive letter", "create_job", 0)]})
    out.append({
        "name": "an empty Segments element restores the whole file",
        "soap": [pull_model()],
        "request": pull_request([("C1", "F1", CLIP, [])]),
        "exit": 0, "xpath": [("string(//File[1]/Status)", "1")],
        "log": [r"\] retrieveObject %s$" % WHERE],
        "checks": [check_classes("empty segments", [{"I_SRC_FULL_PATH": CLIP, "H_NODE": "77"}])]})
    out.append({
        "name": "two objects carry the clip's MOB ID",
        "soap": [pull_model(files=[("clip.mxf", "F1", 100), ("x.aaf", "CD", 10), ("y.aaf", "CD", 10)])],
        "request": pull_request([("C1", "F1", CLIP, None), ("CD", "F1", CLIP, None)]),
        "exit": 12, "xpath": [("count(//File[Status=0])", "2")],
        "log": [r"Function: DETPullV2::GetZELPathOnArchive, .*Search on MOB_ID CD return more than 1 hint "
                r"\(2 returned\)$"],
        "journal": [[r"^create_job ", r"^log_event_pkg .*GetZELPathOnArchive failed", r"^cancel_job "]]})
    out.append({
        "name": "a clip MOB ID found nowhere: its files are still searched",
        "soap": [pull_model()],
        "request": pull_request([("C1", "F1", CLIP, None), ("B", "F2", "\\\\srv\\m\\a.mxf", None)]),
        "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
        "log": [r"\] MOB ID = B not found on \S+ try search by File ID$", r"make a search on File ID = F2$",
                r"make a search on File ID = F1$", r"\] 2 Object\(s\) has been added to the job$"]})
    other = media_archive([("far.mxf", "FX", 10)], a_node=5000000000, root=5000000001, name="Other",
                          bundle_mob=None)
    out.append({
        "name": "a file's first hit in another archive",
        "soap": [pull_model(files=[("clip.mxf", "FX", 100)], before=[other])],
        "request": pull_request([("C1", "FX", CLIP, None)]),
        "exit": 12, "xpath": [("count(//File[Status=0])", "1")],
        "journal": [[r"^log_event_pkg .*FileID A_NODE \(5000000000\) is different than Working A_NODE \(12\)",
                     r"^log_event_pkg .*GetZELObj on clip\.mxf failed", r"^cancel_job "]]})
    out.append({
        "name": "best effort: an unknown file is left out and ends with 1",
        "soap": [pull_model()],
        "request": pull_request([("C1", "F1", CLIP, None), ("C1", "NOPE", "\\\\srv\\m\\n.mxf", None)],
                                best_effort=True),
        "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
        "log": [r"make a search on File ID = NOPE$", r"\] 1 Object\(s\) has been added to the job$"],
        "checks": [lambda r: ic.expect("File ID = NOPE not found" not in r.provider_log,
                                       "best effort: the not-found line was written")]})
    out.append({
        "name": "best effort, every file unknown, no dispatcher",
        "soap": [pull_model()],
        "request": pull_request([("C1", "N1", CLIP, None), ("C1", "N2", CLIP, None)], best_effort=True),
        "exit": 12, "xpath": [("count(//File[Status=0])", "2")],
        "journal": [[r"^create_job ", r"^log_event_pkg .*No file selected for mobid=C1", r"^cancel_job "]],
        "checks": [check_absent_after("none selected", "cancel_job", "get_job_info")]})
    out.append({
        "name": "a range whose end is its start",
        "soap": [pull_model()],
        "request": pull_request([("C1", "F1", CLIP, [(100, 100, "D:\\out\\p.bin")])]),
        "exit": 12, "xpath": [("count(//File[Status=0])", "1"), ('count(//Segment[Status="0"])', "1")],
        "journal": [[r"^create_job ", r"^log_event_pkg .*catch CamRetCode \(13\) LastError\(0x[0-9a-f]+\) on "
                     r"ZEL::IRetrievalJob->retrieveObject", r"^cancel_job "]],
        "checks": [check_count("empty range", "create_queue_restitution_class", 0)]})

    def host_lookups(name, want):
        def check(r):
            got = [ic.soap_param(e, "kValue") for e in calls(r, "get_host_info")]
            got = [h for h in got if h in ("a", "b")]
            ic.expect(got == want, "%s: host look-ups %s, want %s" % (name, got, want))
        return check

    hosts = [("a.mxf", "FA", 10), ("b.mxf", "FB", 10), ("c.mxf", "FC", 10)]
    for order, want in ((("a", "b", "a"), ["a", "b", "a"]), (("a", "a", "b"), ["a", "b"])):
        out.append({
            "name": "targets on hosts %s" % ", ".join(order),
            "soap": [pull_model(files=hosts)],
            "request": pull_request([("C1", f, "\\\\%s\\share\\%s.mxf" % (h, f), None)
                                     for h, f in zip(order, ("FA", "FB", "FC"))]),
            "exit": 0, "xpath": [("count(//File[Status=1])", "3")],
            "checks": [host_lookups("hosts " + "".join(order), want)]})
    out.append({
        "name": "a target on a host the server does not know",
        "soap": [pull_model()],
        "request": pull_request([("C1", "F1", "\\\\nohost\\m\\clip.mxf", None)]),
        "exit": 12, "xpath": [("count(//File[Status=0])", "1")],
        "journal": [[r"^log_event_pkg .*catch CamRetCode \(\d+\) LastError\(0x[0-9a-f]+\) on "
                     r"ZEL::ISession->getHostInfo\( nohost \)", r"^cancel_job "]]})
    out.append({
        "name": "every file unknown, with a dispatcher: the whole request forwarded",
        "soap": [pull_model()], "prepare": prepare_dispatcher(1),
        "request": pull_request([("C1", "N1", CLIP, None), ("C1", "N2", CLIP, None)], dispatcher=True),
        "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
        "journal": [[r"^create_job ", r"^cancel_job "]],
        "checks": [check_absent_after("all forwarded", "cancel_job", "get_job_info"),
                   forwarding_files_gone("all forwarded"),
                   lambda r: ic.expect(ic.xpath(os.path.join(r.dir, "vendor-got.xml"), "count(//File)") == "2",
                                       "all forwarded: the vendor did not get both files")]})
    out.append({
        "name": "one file archived, one not, with a dispatcher",
        "soap": [pull_model()], "prepare": prepare_dispatcher(0),
        "request": pull_request([("C1", "F1", CLIP, None), ("C1", "N2", CLIP, None)], dispatcher=True),
        "exit": 0, "xpath": [("string(//File[1]/Status)", "1"), ("string(//File[2]/Status)", "0")],
        "journal": [[r"^create_job ", r"^create_queue_restitution_class ", r"^close_job ", r"^get_job_info "]],
        "checks": [forwarding_files_gone("one forwarded"),
                   lambda r: ic.expect(ic.xpath(os.path.join(r.dir, "vendor-got.xml"), "string(//File/ID)") == "N2",
                                       "one forwarded: the vendor did not get N2 alone")]})
    out.append({
        "name": "a job ending on error",
        "soap": [pull_model(script=(RUNNING, ON_ERROR))],
        "request": pull_request([("C1", "F1", CLIP, SEGMENTS), ("C1", "NOPE", CLIP, None)], best_effort=True),
        "exit": 12, "xpath": [("count(//File[Status=0])", "2"), ('count(//Segment[Status="0"])', "2")],
        "journal": [[r"^close_job ", r"^log_event_pkg .*JNODE 9001 on 127\.0\.0\.1:\d+ \(dbname:db1\) failed "
                     r"J_STATUS = 256"]]})
    out.append({
        "name": "a file MOB ID holding a quote",
        "soap": [pull_model(files=[("clip.mxf", "M'1", 100)])],
        "request": pull_request([("C1", "M'1", CLIP, None)]),
        "exit": 0, "xpath": [("string(//File[1]/Status)", "1")],
        "log": [r"make a search on File ID = M'1$"],
        "journal": [[r"^get_node_from_criterion .*CO_VALUE = 'M''1'", r"^create_queue_restitution_class "]]})
    out.append({
        "name": "the server refuses the retrieval job",
        "soap": [pull_model(extra=ic.refuse("create_job"))],
        "request": pull_request([("C1", "F1", CLIP, None)]),
        "exit": 12, "xpath": [("count(//File[Status=0])", "1")],
        "journal": [[r"^create_job ", r"^log_event_pkg .*catch CamRetCode \(42\) LastError\(0x2a\) on "
                     r"ZEL::IArchive->createRestoreJob"]]})

    def close_host(r):
        return [ic.ARGS.close_host, ic.ARGS.provider, r.inp, r.soap_journals[0]]

    def slow_polls(r, env):
        # Real 20 s polls: the close must end the wait, not outlast it.
        env["ZEL_TEST_TIME_SCALE"] = "1"

    def closed_early(r):
        got = dict(re.findall(r"(\w+)=(-?\d+)", r.stdout))
        if not ic.expect("ms" in got and "total" in got, "host closing: no report %r %r" % (r.stdout, r.stderr)):
            return
        ic.expect(got["total"] == "4096" and got["done"] == "1024" and got["percent"] == "25",
                  "host closing: the status record showed %r while the job ran" % r.stdout)
        ic.expect(int(got["ms"]) < 10000, "host closing: CloseEx took %s ms" % got["ms"])
        polls = len(calls(r, "get_job_info"))
        ic.expect(int(got["polls_before"]) == polls and int(got["polls_after"]) == polls,
                  "host closing: job polls before %s, after %s, in the end %d" %
                  (got["polls_before"], got["polls_after"], polls))
        ic.expect("cancel_job" not in methods(r), "host closing: the server's job was cancelled")

    out.append({
        "name": "the host closes the transaction while the job runs",
        "soap": [pull_model(script=(RUNNING,))], "prepare": slow_polls, "command": close_host,
        "request": pull_request([("C1", "F1", CLIP, None)]),
        "exit": 0, "checks": [closed_early]})
    return out


if __name__ == "__main__":
    ic.ARGS = ic.parse_args()
    sys.exit(ic.run_table(cases(), "zel-interplay-pull-"))
