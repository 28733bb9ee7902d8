#!/usr/bin/env python3
"""Archive (push) requests end to end, on the request runner of
interplay_cases.py: zel_interplay_driver -archive runs libzelinterplay.so
against test SOAP servers (the archive servers' environments) and the
web-services stand-in, whose scenarios hold profiles, assets, relatives and
media files, and a media share (ZEL_PLATFORM_SHARES) and drive D
(ZEL_PLATFORM_DRIVES) made per case, where the clips' files and the AAF
files lie. Runs with ZEL_TEST_TIME_SCALE=1000: a 20 s poll takes 20 ms.

Run: push_cases.py --driver D --provider P --tools TOOLS_DIR [--only NAME]
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import interplay_cases as ic
import unc_fixture

CONNECT = ic.CONNECT
INTERPLAY_ROW = ic.INTERPLAY_ROW


def ws_model(assets, profiles=None, answers=None):
    m = dict(ic.WS_MODEL)
    m["profiles"] = {"wg1": profiles if profiles is not None else [{"name": "Archive Show", "resolution": "DNxHD"}]}
    m["assets"] = assets
    if answers:
        m["answers"] = answers
    return m


def clip(name, files, mob=None):
    return {"system": {"Type": "masterclip"}, "user": {"Display Name": name},
            "files": [{"mobid": f, "name": f + ".mxf", "path": "\\\\mediasrv\\media\\%s.mxf" % f,
                       "available": 1, "resolution": "DNxHD", "size": 10} for f in files]}


def show(display="Show Seq", path="/A/B/C/Show Seq", seq_type="sequence", relatives=("C1", "C2")):
    """The sequence SEQ with its two master clips C1 and C2."""
    return {"SEQ": {"system": {"Type": seq_type, "Path": path},
                    "user": {"Display Name": display, "ZEL_APPKEY": "K-0001234", "Project": "Show"},
                    "relatives": list(relatives)},
            "C1": clip("Clip 1", ["F1"]), "C2": clip("Clip 2", ["F2"])}


def profile(dest, a_node=12, capmask=2, name="Archive Show"):
    return {"IP_NODE": 1, "IP_NAME": name, "IN_NODE": 4, "IP_DESTINATION_PATH": dest, "A_NODE": a_node,
            "IP_CAPMASK": capmask, "IP_STATUS": 0}


METADATA = {
    "criterion_organisations": [{"CO_NODE": 50, "CO_NAME": "Avid Interplay", "CO_FATHER": None, "CO_CMT": "",
                                 "CO_STAMPS": 0},
                                {"CO_NODE": 51, "CO_NAME": "ip1", "CO_FATHER": 50, "CO_CMT": "", "CO_STAMPS": 0}],
}


# The media server and the archive server itself (the AAF copy's host).
HOSTS = [{"H_NAME": "mediasrv", "H_NODE": 77, "os_mask": 2}, {"H_NAME": "127.0.0.1", "H_NODE": 5, "os_mask": 2}]
# This machine, by its host name, for a server that knows it: the host of
# the files on its drives that a request names without a host.
THIS_HOST = {"H_NAME": socket.gethostname(), "H_NODE": 88, "os_mask": 2}
# A job that runs for two polls at 30 % of 20 of 40 bytes, then ends.
def job_step(status, done, percent, expected=40):
    """A job status script entry: the status, volumes and percentage."""
    return {"J_STATUS": status, "_J_VOLUME_EXPECTED": expected, "_J_VOLUME_DISPLAY": done,
            "_J_PROGRESSION": percent * 100}


JOB_SCRIPT = [job_step(8, 20, 30), job_step(8, 20, 30), job_step(128, 40, 100)]


def soap(server_id="S1", keys=("K-0001234",), profiles=(), answers=None, objects=None, mob_values=None, extra=None,
         script=None):
    m = ic.soap_model(server_id=server_id, keys=keys, objects=objects, mob_values=mob_values)
    m["hosts"] = list(HOSTS)
    m["new_job"] = {"script": script if script is not None else JOB_SCRIPT}
    m.update(METADATA)
    m["criteria"] = [{"C_NODE": 300, "C_NAME": "MOB ID", "C_TYPE": 3, "C_DEFAULT": 0, "CO_NODE": 51,
                      "C_DISPLAY": "MOB ID", "APP_NODE": 1}]
    m["interplay_profiles"] = list(profiles)
    if answers:
        m["profile_answers"] = answers
    if not objects:
        m["archive_trees"] = [{"A_NODE": 12, "root": 13, "objects": []}]
    if extra:
        m.update(extra)
    return m


def folder(node, name, parent, bundle=0):
    return {"O_NODE": node, "O_NAME": name, "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": parent, "A_NODE": 12,
            "O_BUNDLE_TYPE": bundle}


def request(servers, mob="SEQ", name="Show Seq", job="J1", files=None, extra_params="", extra=""):
    s = ic.REQUEST_HEAD
    for host, port, dbs in servers:
        s += '<SERVER Name="%s" Port="%s">' % (host, port)
        for default, db, sid, key in dbs:
            s += '<DB Default="%s" Name="%s" ServerID="%s" AppKey="%s"/>' % (default, db, sid, key)
        s += "</SERVER>"
    s += "<Trace>0</Trace></ZEL></Velnor>%s</DETVendorParams>" % extra_params
    s += "<SessionID>S-1</SessionID><JobID>%s</JobID><Metadata><Name>%s</Name><ID>%s</ID></Metadata>" % (job, name, mob)
    s += extra + "<Filelist>"
    for clip_id, fid, fname in (files if files is not None else
                                [("C1", "F1", "\\\\mediasrv\\media\\F1.mxf"), ("C2", "F2", "\\\\mediasrv\\media\\F2.mxf")]):
        s += ('<File ClipID="%s"><ID>%s</ID><Resolution>DNxHD</Resolution><Filename>%s</Filename></File>'
              % (clip_id, fid, fname))
    return s + "</Filelist></DET>"


ONE = ic.ONE
TWO = [("127.0.0.1", "@PORT1@", [("true", "db1", "S1", "K-0001234")]),
       ("127.0.0.1", "@PORT2@", [("false", "db2", "S2", "K-0001234")])]

BUNDLES = [r"^get_criterion_organisation_list", r"^get_node_from_criterion .*C1",
           r"^get_node_from_criterion .*C2", r"^get_node_from_criterion .*SEQ",
           r"^create_object_recursive .*A/B/C", r"^create_folder .*Clip 1.*\"2\"",
           r"^create_object_recursive .*A/B/C", r"^create_folder .*Clip 2.*\"2\"",
           r"^create_object_recursive .*A/B/C", r"^create_folder .*Show Seq.*\"3\"",
           r"^create_object_link ", r"^create_object_link ", r"^set_criterion_object_object "]
WS_STRUCTURE = ["CheckLocalHost", "GetAttributes", "GetProfile", "GetProfile", "GetAttributes", "FindRelatives",
                "GetFileDetails", "GetFileDetails"]


# The job after the bundles: created with 71 "0" and 4 (the archive's own
# value), one class and one file per clip with its MOB ID and resolution,
# closed, then followed to its end.
JOB = [r'^create_job .*\["CY_NODE", \["71", "4"\]\], \["CJ_VALUE", \["0", ""\]\]',
       r'^create_queue_archive_class ', r'^add_object_on_job_archive .*"F1\.mxf".*"C_NODE"',
       r'^create_queue_archive_class ', r'^add_object_on_job_archive .*"F2\.mxf".*"C_NODE"',
       r'^close_job ', r'^get_job_info ', r'^get_job_info ', r'^get_job_info ', r'^disconnect']


def job_changes(r, server=-1):
    """The archived objects the job sent: (file name, {criterion: value})."""
    out = []
    for e in r.journals[server]:
        c = e.get("change") or {}
        if "archive_objects" in c:
            for row in c["archive_objects"]["rows"]:
                out.append((row.get("QAD_RELATIVE_DEST_PATH"),
                            {x.get("C_NODE"): x.get("CO_VALUE") for x in c["archive_objects"].get("criteria", [])}))
    return out


def check_job(r):
    got = job_changes(r)
    ic.expect([(f, sorted(c.values())) for f, c in got] == [("F1.mxf", ["DNxHD", "F1"]), ("F2.mxf", ["DNxHD", "F2"])]
              and all(c.get("300") in ("F1", "F2") for _, c in got),
              "push: files with MOB ID and Resolution: %r" % got)


def check_attributes(r):
    got = [e.get("attributes") for e in ws_calls(r, "SetAttributes")]
    ic.expect(got == [[["1", "ZEL_SERVERID", "S2"], ["1", "ZEL_LOCATION", "Demo@/A/B/C/Show Seq"],
                       ["1", "ZEL_APPKEY", "****1234"]]], "push: attributes written %r" % got)


def ws_calls(r, op):
    return [e for e in r.ws_calls if e.get("op") == op]


def check_structure_calls(r):
    got = ws_calls(r, "GetAttributes")
    ic.expect(len(got) >= 2 and got[0].get("wanted") == ["Path", "ZEL_SERVERID"]
              and got[1].get("wanted") == ["Type", "Display Name", "MOB ID"],
              "push: GetAttributes (Path, ZEL_SERVERID; then Type, Display Name, MOB ID): %r" % got)
    files = [e.get("mobids") for e in ws_calls(r, "GetFileDetails")]
    ic.expect(files == [["C1"], ["C2"]], "push: one GetFileDetails per clip: %r" % files)


# The AAF file of an asset-manager request, on drive D of this machine.
AAF_FILE = "D:\\work\\ArchiveImpl\\J1\\C1.aaf"


def remember_aaf_size(r, env):
    r.aaf_size = os.path.getsize(r.unc.local(AAF_FILE))


# An asset-manager request for the AAF file of one clip.
AAF_ONLY = request(ONE, mob="C1", name="Clip 1", files=[("C1", "F1", AAF_FILE)],
                   extra="<FromAvidAM><A_NODE>12</A_NODE><PostAction>0</PostAction>"
                         "<ArchiveAAFOnly>1</ArchiveAAFOnly></FromAvidAM>")


def no_profile_no_link(r):
    ic.expect(not any(e.get("method") in ("get_best_interplay_profile", "create_object_link") for e in r.journals[0]),
              "asset-manager request: a profile asked or a link made")


def aaf_only_archived(r):
    """One class for the AAF file's directory on this machine's host, one
    record: the file with the size it had before the run. PostAction 0 (no
    CAPMASK bit 2): the archived file itself is deleted after the job."""
    classes = [e["change"]["queue_archive_class"] for e in r.journals[0]
               if "queue_archive_class" in (e.get("change") or {})]
    ic.expect([(c.get("I_SRC_FULL_PATH"), c.get("H_NODE"), c.get("Q_OS_TYPE")) for c in classes]
              == [("D:\\work\\ArchiveImpl\\J1", str(THIS_HOST["H_NODE"]), "2")],
              "AAF only: classes %r" % classes)
    rows = [row for e in r.journals[0] for row in ((e.get("change") or {}).get("archive_objects") or {}).get("rows", [])]
    ic.expect([(row.get("QAD_RELATIVE_DEST_PATH"), row.get("I_OS_SIZE")) for row in rows]
              == [("C1.aaf", str(r.aaf_size))], "AAF only: records %r" % rows)
    ic.expect(not os.path.exists(r.unc.local(AAF_FILE)), "AAF only: the archived file is still there")


def cases():
    both = [soap(server_id="S1", profiles=[profile("/A")]), soap(server_id="S2", profiles=[profile("/A/B")])]
    return [
        {"name": "push of a sequence with two clips: profile /A/B of two, bundles, links, the job, 0",
         "soap": both, "ws": ws_model(show()), "request": request(TWO), "verb": "-archive",
         "exit": 0,
         "journal": [[CONNECT, r"^get_best_interplay_profile .*/A/B/C", r"^disconnect"],
                     [CONNECT, r"^get_best_interplay_profile .*/A/B/C", r"^disconnect", CONNECT] + BUNDLES + JOB],
         "ws_journal": WS_STRUCTURE + ["GetAttributes", "SetAttributes"],
         "xpath": [('count(//File[Status="1"])', "2")],
         "log": [r"addObjectOnJob \\\\mediasrv\\media\\F1\.mxf to /A/B/C/Clip 1",
                 r"addObjectOnJob \\\\mediasrv\\media\\F2\.mxf to /A/B/C/Clip 2",
                 r"2 Object\(s\) has been added to the job"],
         "checks": [check_structure_calls, check_job, check_attributes],
         "nowhere": ["K-0001234", "ws-Secret-1"]},
        {"name": "the same two profiles in the other order: the /A/B server opens the session",
         "soap": [soap(server_id="S1", profiles=[profile("/A/B")]), soap(server_id="S2", profiles=[profile("/A")])],
         "ws": ws_model(show()), "request": request(TWO),
         "verb": "-archive", "exit": 0,
         "journal": [[CONNECT, r"^get_best_interplay_profile", r"^disconnect", CONNECT, r"^get_node_from_criterion"],
                     [CONNECT, r"^get_best_interplay_profile", r"^disconnect"]]},
        {"name": "a destination equal to the logical path, case ignored, settles it: no further environment",
         "soap": [soap(server_id="S1", profiles=[profile("/a/b/C")]), soap(server_id="S2", profiles=[profile("/A/B")])],
         "ws": ws_model(show()), "request": request(TWO), "verb": "-archive", "exit": 0,
         "journal": [[CONNECT, r"^get_best_interplay_profile", r"^disconnect", CONNECT, r"^get_node_from_criterion"]],
         "checks": [lambda r: ic.expect(not any(e.get("method") == "get_best_interplay_profile" for e in r.journals[1]),
                                        "exact match: the second environment was asked")]},
        {"name": "an asset-manager request for the AAF files only: bundles with attributes, no link, "
                 "the AAF file archived from this machine's drive D, 0",
         "soap": [soap(profiles=[profile("/X")], extra={"hosts": HOSTS + [THIS_HOST]})],
         "ws": ws_model({"C1": dict(clip("Clip 1", ["F1"]), system={"Type": "masterclip", "Path": "/Projects/Show/Clip 1"})}),
         "request": AAF_ONLY,
         "verb": "-archive", "exit": 0,
         "xpath": [('count(//File[Status="1"])', "1")],
         "journal": [[CONNECT, r"^disconnect", CONNECT, r"^get_node_from_criterion .*C1",
                      r"^create_object_recursive .*Projects/Show", r"^create_folder .*Clip 1.*\"2\"",
                      r"^set_criterion_object_object .*Clip 1", r"^create_job ", r"^create_queue_archive_class ",
                      r"^add_object_on_job_archive .*\"C1\.aaf\"", r"^close_job ", r"^get_job_info ",
                      r"^disconnect"]],
         "ws_journal": ["CheckLocalHost", "GetAttributes", "GetAttributes", "GetAttributes"],
         "log": [r"1 Object\(s\) has been added to the job"],
         "prepare_extra": remember_aaf_size, "checks": [no_profile_no_link, aaf_only_archived]},
        {"name": "the same request on a machine the archive server does not know: 12 after the bundles",
         "soap": [soap(profiles=[profile("/X")])],
         "ws": ws_model({"C1": dict(clip("Clip 1", ["F1"]), system={"Type": "masterclip", "Path": "/Projects/Show/Clip 1"})}),
         "request": AAF_ONLY,
         # No host for this machine, neither at the session's connect nor
         # when the storage-class service asks at the add: the file's add
         # is refused (5) and the job cancelled.
         "verb": "-archive", "exit": 12,
         "journal": [[CONNECT, r"^disconnect", CONNECT, r"^get_node_from_criterion .*C1",
                      r"^create_object_recursive .*Projects/Show", r"^create_folder .*Clip 1.*\"2\"",
                      r"^set_criterion_object_object .*Clip 1", r"^create_job ",
                      r"^log_event_pkg .*D:\\\\work\\\\ArchiveImpl\\\\J1\\\\C1\.aaf is a remote drive not known by ZEL",
                      r"^cancel_job "]],
         "ws_journal": ["CheckLocalHost", "GetAttributes", "GetAttributes", "GetAttributes"],
         "checks": [no_profile_no_link,
                    lambda r: ic.expect(not any(e.get("method") in ("create_queue_archive_class", "close_job")
                                                for e in r.journals[0]),
                                        "unknown machine: a class was sent or the job closed")]},
        {"name": "no profile on the server: error 7 logs nothing, no environment",
         "soap": [soap(profiles=[profile("/X")])], "ws": ws_model(show()), "request": request(ONE),
         "verb": "-archive", "exit": 14,
         "log": [r"No Interplay profile found that match the logical path : /A/B/C"],
         "checks": [lambda r: ic.expect("CAMGetAvidBestInterplayProfile" not in r.provider_log,
                                        "error 7 logged: " + r.provider_log)]},
        {"name": "the profile request fails otherwise: 14",
         "soap": [soap(profiles=[profile("/A")], answers=[{"retcode": 42}])], "ws": ws_model(show()),
         "request": request(ONE), "verb": "-archive", "exit": 14,
         "log": [r"CAMGetAvidBestInterplayProfile failed Ret=0x"],
         "journal": [[r"^log_event_pkg .*CAMGetAvidBestInterplayProfile failed"]]},
        {"name": "an empty Type: 14",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model(show(seq_type="")), "request": request(ONE),
         "verb": "-archive", "exit": 14, "log": [r"Unable get Asset Type for SEQ in AvidWG"]},
        {"name": "a drive path outside the job's ArchiveImpl: 14",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model(show()),
         "request": request(ONE, files=[("C1", "F1", "D:\\other\\F1.aaf")]), "verb": "-archive", "exit": 14,
         "log": [r"Unable to extract serveur name because D:\\other\\F1\.aaf is not a UNC Path "]},
        {"name": "asset unknown to the asset manager, no profile in the workgroup: 14",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model({}, profiles=[]), "request": request(ONE),
         "verb": "-archive", "exit": 14, "log": [r"AvidWSGetProfile failed \(0\)"]},
        {"name": "asset unknown to the asset manager: handed to the workgroup's first profile",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model({}), "request": request(ONE),
         "verb": "-archive", "exit": 0,
         "ws_journal": ["CheckLocalHost", "GetAttributes", "GetProfile", "JobUsingProfile"]},
        {"name": "asset unknown to the asset manager, the hand-off refused: 14",
         "soap": [soap(profiles=[profile("/A")])],
         "ws": ws_model({}, answers={"JobUsingProfile": {"result": 5}}), "request": request(ONE),
         "verb": "-archive", "exit": 14,
         "ws_journal": ["CheckLocalHost", "GetAttributes", "GetProfile", "JobUsingProfile"],
         "log": [r"AvidWSJobUsingProfile on SEQ with Archive Show failed Ret=0x5"]},
        {"name": "relatives answering 5 tolerated by IgnoreNotFound 2",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model(show(relatives=())),
         "request": request(ONE, files=[], extra_params="").replace("<Trace>", "<IgnoreNotFound>2</IgnoreNotFound><Trace>"),
         "verb": "-archive", "exit": 0,
         "log": [r"Warning SEQ \(Show Seq\) of Type sequence don't have relative Assets"],
         # Nothing to add: the job is cancelled and the request succeeds.
         "journal": [[r"^create_job ", r"^log_event_pkg .*No file selected for Show Seq mobid=SEQ", r"^cancel_job ",
                      r"^disconnect"]],
         "checks": [lambda r: ic.expect(not any(e.get("method") in ("close_job", "add_object_on_job_archive")
                                                for e in r.journals[0]), "nothing added: the job was closed")]},
        {"name": "relatives answering 5 not tolerated: 14",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model(show(relatives=())),
         "request": request(ONE, files=[]), "verb": "-archive", "exit": 14,
         "log": [r"Warning SEQ \(Show Seq\) of Type sequence don't have relative Assets",
                 r"FindRelative on SEQ failed Ret=0x5"]},
        {"name": "a display name with invalid characters",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model(show(display="a:b?c")),
         "request": request(ONE, name="a:b?c"), "verb": "-archive", "exit": 0,
         "journal": [[r"^log_event_pkg .*a:b\?c contain invalid character transform to a_b_c", r"^create_folder .*a_b_c"]]},
        {"name": "bundle names taken by other assets are numbered after the highest",
         "soap": [soap(profiles=[profile("/A")],
                       objects=[(12, 13, [folder(30, "A", 13), folder(31, "B", 30), folder(32, "C", 31),
                                          folder(33, "Clip 1", 32, 2), folder(34, "Clip 1 (2)", 32, 2)])],
                       mob_values=[(33, "OTHER1"), (34, "OTHER2")])],
         "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 0,
         "journal": [[r"^create_folder .*\"Clip 1 \(3\)\".*\"2\"", r"^create_folder .*\"Clip 2\""]]},
        # The numbers in the server's names are read whole: past 32 bits the
        # next one still follows the highest, and past the last number there
        # is none (the request fails instead of entering another bundle).
        {"name": "a bundle number at the top of 32 bits is followed by the next",
         "soap": [soap(profiles=[profile("/A")],
                       objects=[(12, 13, [folder(30, "A", 13), folder(31, "B", 30), folder(32, "C", 31),
                                          folder(33, "Clip 1", 32, 2), folder(34, "Clip 1 (2147483647)", 32, 2)])],
                       mob_values=[(33, "OTHER1"), (34, "OTHER2")])],
         "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 0,
         "journal": [[r"^create_folder .*\"Clip 1 \(2147483648\)\".*\"2\"", r"^create_folder .*\"Clip 2\""]]},
        {"name": "no bundle number after the highest 64-bit one: 14",
         "soap": [soap(profiles=[profile("/A")],
                       objects=[(12, 13, [folder(30, "A", 13), folder(31, "B", 30), folder(32, "C", 31),
                                          folder(33, "Clip 1", 32, 2),
                                          folder(34, "Clip 1 (9223372036854775807)", 32, 2)])],
                       mob_values=[(33, "OTHER1"), (34, "OTHER2")])],
         "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 14,
         "journal": [[r"^log_event_pkg .*No free bundle name after Clip 1 \(9223372036854775807\)"]],
         "checks": [lambda r: ic.expect(not any(e.get("method") == "create_job" for e in r.journals[0]),
                                        "no free bundle name: a job was created")]},
        {"name": "two archived hits on one MOB ID: 14",
         "soap": [soap(profiles=[profile("/A")], objects=[ic.tree(12, 13, [(20, "a"), (21, "b")])],
                       mob_values=[(20, "C1"), (21, "C1")])],
         "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 14,
         "journal": [[r"^log_event_pkg .*Search on MOB_ID C1 return more than 1 hint \(2 returned\)"]]},
        {"name": "a MOB ID with a quote goes into the search quoted",
         "soap": [soap(profiles=[profile("/A")])],
         "ws": ws_model({"M'1": dict(show()["SEQ"], relatives=["C1"]), "C1": clip("Clip 1", ["F1"])}),
         "request": request(ONE, mob="M'1", files=[("C1", "F1", "\\\\mediasrv\\media\\F1.mxf")]),
         "verb": "-archive", "exit": 0,
         "journal": [[r"^get_node_from_criterion .*M''1"]]},
        {"name": "a missing lock directory: 10",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model(show()), "request": request(ONE),
         "verb": "-archive", "exit": 10, "lockdir": "missing",
         "journal": [[r"^log_event_pkg .*Unable to Create Mutex ZEL DETVendor Mutex RetOs=3",
                      r"^log_event_pkg .*Unable to get Mutex"]]},
    ] + job_cases()


def job_cases():
    """The archiving job: files found in their bundle, the temporary
    directory, the application's metadata, the follow-up."""
    archived = [(12, 13, [folder(30, "A", 13), folder(31, "B", 30), folder(32, "C", 31),
                          folder(33, "Clip 1", 32, 2),
                          {"O_NODE": 34, "O_NAME": "f1.MXF", "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 33,
                           "A_NODE": 12}])]

    def close_host(r):
        return [ic.ARGS.close_host, ic.ARGS.provider, r.inp, r.soap_journals[0], "push"]

    def slow_polls(r, env):
        # Real 20 s polls: the stop must end the wait, not outlast it.
        env["ZEL_TEST_TIME_SCALE"] = "1"

    def stopped_early(r):
        got = dict(re.findall(r"(\w+)=(-?\d+)", r.stdout))
        if not ic.expect("ms" in got and "total" in got, "stop: no report %r %r" % (r.stdout, r.stderr)):
            return
        ic.expect(got["total"] == "40" and got["done"] == "20", "stop: the status record showed %r" % r.stdout)
        ic.expect(int(got["ms"]) < 10000, "stop: CloseEx took %s ms" % got["ms"])
        polls = sum(1 for e in r.journals[0] if e.get("method") == "get_job_info")
        ic.expect(int(got["polls_before"]) == polls and int(got["polls_after"]) == polls,
                  "stop: job polls before %s, after %s, in the end %d" % (got["polls_before"], got["polls_after"], polls))
        ic.expect(not any(e.get("method") == "cancel_job" for e in r.journals[0]), "stop: the server's job was cancelled")

    aaf_files = [("C1", "F1", "\\\\mediasrv\\media\\F1.mxf"), ("C2", "F2", "\\\\mediasrv\\media\\F2.mxf"),
                 ("SEQ", "SEQA", "D:\\work\\ArchiveImpl\\J1\\Show Seq.src.aaf")]

    def sha256(path):
        p = subprocess.run(["sha256sum", path], capture_output=True, timeout=30)
        return p.stdout.split()[0] if p.returncode == 0 else None

    def aaf_copy_kept(r):
        src = r.unc.local("D:\\work\\ArchiveImpl\\J1\\Show Seq.src.aaf")
        copy = r.unc.local("D:\\work\\ArchiveImpl\\J1\\Show Seq.aaf")
        if ic.expect(os.path.exists(copy), "AAF: no copy named after the bundle"):
            ic.expect(sha256(copy) == sha256(src), "AAF: the copy's sha256sum differs from the source's")
        ic.expect([f for f, _ in job_changes(r, 0)] == ["F1.mxf", "F2.mxf", "Show Seq.aaf"],
                  "AAF: files sent %r" % job_changes(r, 0))

    VICTIM = b"a file beside the job's directories\n"

    def plant_victim(r, env):
        # Where the bundle name's steps lead from the AAF directory.
        with open(r.unc.local("D:\\work\\outside.aaf"), "wb") as f:
            f.write(VICTIM)

    def fixture_tree_untouched(r):
        # Every file under the share's and the drive's roots: only the
        # request's own files and the planted one, which neither a copy
        # overwrote nor the end of the job (CAPMASK 0) deleted.
        got = sorted(os.path.relpath(os.path.join(d, f), r.dir)
                     for top in (r.unc.share_dir, r.unc.drive_dir) for d, _, fs in os.walk(top) for f in fs)
        want = sorted(["share-media/F1.mxf", "share-media/F2.mxf", "drive-d/work/ArchiveImpl/J1/Show Seq.src.aaf",
                       "drive-d/work/outside.aaf"])
        ic.expect(got == want, "AAF: files in the fixture's tree %r" % got)
        victim = r.unc.local("D:\\work\\outside.aaf")
        if os.path.exists(victim):
            with open(victim, "rb") as f:
                ic.expect(f.read() == VICTIM, "AAF: the file outside the directory was overwritten")

    return [
        {"name": "the sequence's AAF file: copied as the bundle's name, added, kept under CAPMASK 2",
         "soap": [soap(profiles=[profile("/A", capmask=2)])], "ws": ws_model(show()),
         "request": request(ONE, files=aaf_files), "verb": "-archive", "exit": 0,
         "xpath": [('count(//File[Status="1"])', "3")],
         "journal": [[r"^create_job ", r"^close_job "]], "checks": [aaf_copy_kept]},
        {"name": "the sequence's AAF file under CAPMASK 0: the copy is gone after the job",
         "soap": [soap(profiles=[profile("/A", capmask=0)])], "ws": ws_model(show()),
         "request": request(ONE, files=aaf_files), "verb": "-archive", "exit": 0,
         "xpath": [('count(//File[Status="1"])', "3")],
         "checks": [lambda r: ic.expect(
             not os.path.exists(r.unc.local("D:\\work\\ArchiveImpl\\J1\\Show Seq.aaf"))
             and os.path.exists(r.unc.local("D:\\work\\ArchiveImpl\\J1\\Show Seq.src.aaf")),
             "CAPMASK 0: the copy is still there, or the source is gone")]},
        {"name": "an archived bundle named with a backslash path: no AAF copy outside its directory, 12",
         # The archive's own path rules take the name's backslashes as
         # separators: entering the bundle from /A/B/C lands on /A/outside.
         "soap": [soap(profiles=[profile("/A", capmask=0)], mob_values=[(35, "SEQ")],
                       objects=[(12, 13, [folder(30, "A", 13), folder(31, "B", 30), folder(32, "C", 31),
                                          folder(35, "..\\..\\outside", 32, 3), folder(36, "outside", 30, 3)])])],
         "ws": ws_model(show()), "request": request(ONE, files=aaf_files), "verb": "-archive", "exit": 12,
         "prepare_extra": plant_victim,
         "journal": [[r"^create_job ",
                      r"^log_event_pkg .*Bundle name \.\.\\\\\.\.\\\\outside is not a file name: "
                      r"no AAF copy in D:\\\\work\\\\ArchiveImpl\\\\J1", r"^cancel_job "]],
         "checks": [fixture_tree_untouched]},
        {"name": "a file already in its bundle (other case) is left out",
         "soap": [soap(profiles=[profile("/A")], objects=archived, mob_values=[(33, "C1")])],
         "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 0,
         "journal": [[r"^log_event_pkg .*F1\.mxf already Archive in /A/B/C/Clip 1", r"^close_job "]],
         "log": [r"1 Object\(s\) has been added to the job"],
         "checks": [lambda r: ic.expect([f for f, _ in job_changes(r, 0)] == ["F2.mxf"],
                                        "already archived: files sent %r" % job_changes(r, 0))]},
        {"name": "a temporary directory on a drive letter: 12",
         "soap": [soap(profiles=[profile("/A")])], "ws": ws_model(show()),
         "request": request(ONE, files=[("C1", "F1", "\\\\mediasrv\\media\\F1.mxf"),
                                        ("C1", "C1A", "D:\\work\\ArchiveImpl\\J1\\C1.aaf")]
                            ).replace("<Trace>", "<TemporaryDirectoryForArchive>D:\\tmp</TemporaryDirectoryForArchive><Trace>"),
         "verb": "-archive", "exit": 12,
         "journal": [[r"^create_job ", r"^log_event_pkg .*Unable to extract server name from physical path D:\\\\tmp",
                      r"^cancel_job "]]},
        {"name": "the job fails on the server: 12 after the follow-up",
         "soap": [soap(profiles=[profile("/A")], script=[job_step(8, 10, 50), job_step(64, 10, 50)])],
         "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 12,
         "journal": [[r"^close_job ", r"^get_job_info ", r"^log_event_pkg .*JNODE 9001 on .* failed J_STATUS = 64"]],
         "xpath": [('count(//File[Status="1"])', "0")]},
        {"name": "the host closes the transaction while the job runs: the wait ends, the job stays",
         "soap": [soap(profiles=[profile("/A")], script=[job_step(8, 20, 30)])],
         "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 0,
         "prepare_extra": slow_polls, "command": close_host, "checks": [stopped_early]},
    ]


def media(run, env):
    """The media share and drive D of one run (unc_fixture): every file of
    the request on the share or in the job's AAF directory gets random
    bytes."""
    fx = unc_fixture.UncFixture(job_id="J1", aaf_base="work")
    request_text = open(run.inp, encoding="utf-8").read()
    share, aaf = fx.unc(""), fx.aaf_dir()
    names = re.findall(r"<Filename>([^<]*)</Filename>", request_text)
    fx.setup(run.dir, env,
             media={n[len(share):]: os.urandom(4096) for n in names if n.lower().startswith(share.lower())},
             aaf={n[len(aaf):]: os.urandom(4096) for n in names if n.lower().startswith(aaf.lower())})
    run.unc = fx


def serialisation(work):
    before_failures = len(ic.FAILURES)
    """util-linux flock holds the push's lock file while the push starts;
    the test journals a mark, then ends the holder: no search or bundle
    stands before the mark, and the push then ends."""
    case = {"name": "serialised by the named mutex", "soap": [soap(profiles=[profile("/A")])],
            "ws": ws_model(show()), "request": request(ONE), "verb": "-archive", "exit": 0}
    lock_dir = tempfile.mkdtemp(prefix="locks-", dir=work)
    fifo = os.path.join(lock_dir, "hold")
    os.mkfifo(fifo)
    lock_file = os.path.join(lock_dir, "zelmutex-ZEL%20DETVendor%20Mutex")
    holder = subprocess.Popen(["flock", lock_file, "cat", fifo], stdout=subprocess.DEVNULL)
    writer = None
    try:
        # The holder has the lock once it opened the FIFO for reading.
        writer = os.open(fifo, os.O_WRONLY)
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(lock_file):
            time.sleep(0.01)

        def prepare(run, env):
            env["ZEL_PLATFORM_LOCK_DIR"] = lock_dir
            media(run, env)

        marks = {}

        case["prepare"] = prepare
        # The run waits in the driver; a thread marks and releases.

        def mark_and_release():
            # Once the request's own session is open (its second connect),
            # the worker is about to take the mutex: give it time to run
            # ahead if nothing held it, then mark and end the holder.
            deadline = time.time() + 60
            while time.time() < deadline:
                journal = marks.get("journal")
                if journal and sum(1 for l in ic.journal_lines(journal) if "connect" in str(l.get("method"))) >= 2:
                    break
                time.sleep(0.05)
            time.sleep(0.5)
            for port in marks.get("ports", []):
                try:
                    urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:%d/mark" % port, data=b"released"),
                                           timeout=10).read()
                except OSError:
                    pass
            os.close(writer)

        orig_peer = ic.Peer

        class MarkingPeer(orig_peer):
            def __init__(self, argv, env, log):
                super().__init__(argv, env, log)
                if "fakesoap" in argv:
                    marks.setdefault("ports", []).append(self.port)
                    marks["journal"] = argv[argv.index("--journal") + 1]

        ic.Peer = MarkingPeer
        t = threading.Thread(target=mark_and_release)
        t.start()
        try:
            r = ic.Run(case, work)
        finally:
            ic.Peer = orig_peer
            t.join(timeout=30)
        writer = None
        ic.check(case, r)
        lines = [("MARK" if "mark" in e else ic.describe(e)) for e in r.journals[0]]
        ic.expect("MARK" in lines, "serialisation: no mark in the journal:\n" + "\n".join(lines))
        if "MARK" in lines:
            before = lines[:lines.index("MARK")]
            bad = [l for l in before if l.startswith("get_node_from_criterion") or l.startswith("create_folder")]
            ic.expect(not bad, "serialisation: before the mark: %r" % bad)
        print("%s: %s" % ("ok" if len(ic.FAILURES) == before_failures else "FAILED", case["name"]))
    finally:
        if writer is not None:
            os.close(writer)
        if holder.poll() is None:
            holder.send_signal(signal.SIGTERM)
            try:
                holder.wait(timeout=5)
            except subprocess.TimeoutExpired:
                holder.kill()
                holder.wait(timeout=5)


def main():
    work = tempfile.mkdtemp(prefix="zel-push-cases-")
    os.chmod(work, 0o755)
    try:
        for case in cases():
            if ARGS.only and case["name"] != ARGS.only:
                continue
            before = len(ic.FAILURES)
            lock_dir = tempfile.mkdtemp(prefix="locks-", dir=work)
            if case.get("lockdir") == "missing":
                lock_dir = os.path.join(lock_dir, "missing")

            def prepare(run, env, lock_dir=lock_dir, extra=case.get("prepare_extra")):
                env["ZEL_PLATFORM_LOCK_DIR"] = lock_dir
                media(run, env)
                if extra:
                    extra(run, env)

            case["prepare"] = prepare
            r = ic.Run(case, work)
            ic.check(case, r)
            print("%s: %s" % ("ok" if len(ic.FAILURES) == before else "FAILED", case["name"]))
        if not ARGS.only or ARGS.only == "serialised by the named mutex":
            serialisation(work)
    finally:
        if not ic.FAILURES and not ARGS.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("scratch kept in " + work)
    if ic.FAILURES:
        print("%d failure(s)" % len(ic.FAILURES))
        return 1
    print("all cases passed")
    return 0


if __name__ == "__main__":
    ARGS = ic.ARGS = ic.parse_args()
    ic.TIME_SCALE = "1000"
    sys.exit(main())
