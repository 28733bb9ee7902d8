#!/usr/bin/env python3
"""The dispatcher driver against the fake vendor library: a table of runs
(arguments, hive, environment, scenario) checked on the exit code, the
standard streams, the driver's log, the result file and the fake's journal
of calls; then the provider library's exports and run path (nm, readelf).

Every run has ZEL_TEST_TIME_SCALE=1000: the 20,000 ms polls take 20 ms.
The expected result text is made here from the request file, with
xml.etree, never read from the fake."""
import argparse
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

FAILURES = []


def expect(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL: " + what)


LOG_LINE = None  # set once the library name is known

REQUEST = ("<?xml version=\"1.0\"?>\r\n<DET><DETVendorParams><Velnor/></DETVendorParams><JobID>J1</JobID>\r\n"
           "<Filelist>\r\n"
           "<File ClipID=\"C1\"><ID>id-1</ID><Filename>D:\\media\\a.mxf</Filename></File>\r\n"
           "<File ClipID=\"C1\"><ID>id-2</ID><Filename>D:\\media\\b &amp; c.mxf</Filename>"
           "<Segments><Segment><StartOffset>0</StartOffset><EndOffset>1023</EndOffset>"
           "<PartialFilename>D:\\out\\p1.bin</PartialFilename></Segment>"
           "<Segment><StartOffset>2048</StartOffset><EndOffset>4095</EndOffset>"
           "<PartialFilename>D:\\out\\p2.bin</PartialFilename></Segment></Segments></File>\r\n"
           "<File ClipID=\"C1\"><ID>id-3</ID><Filename>D:\\media\\c.wav</Filename></File>\r\n"
           "</Filelist></DET>\r\n")


def echo_text(request, status, seg_status):
    """The result document the vendor answers: every File with ID,
    Filename, Status and its segments, no declaration, no blanks."""
    root = ET.fromstring(request.replace("\r\n", "\n").split("?>", 1)[1])
    out = ET.Element("DET")
    lst = ET.SubElement(out, "Filelist")
    for f in root.iter("File"):
        of = ET.SubElement(lst, "File")
        for name in ("ID", "Filename"):
            ET.SubElement(of, name).text = f.findtext(name, "")
        ET.SubElement(of, "Status").text = str(status)
        segs = f.find("Segments")
        if segs is not None and len(segs):
            os_ = ET.SubElement(of, "Segments")
            for s in segs.iter("Segment"):
                o = ET.SubElement(os_, "Segment")
                for name in ("StartOffset", "EndOffset", "PartialFilename"):
                    ET.SubElement(o, name).text = s.findtext(name, "")
                ET.SubElement(o, "Status").text = str(seg_status)
    return ET.tostring(out, encoding="unicode", short_empty_elements=False)


RUN = {"state": 1, "result": 0}
FINISH = {"state": 5, "result": 0, "total": 10240, "done": 10240, "percent": 100, "fileCount": 3}


class Run:
    """One driver run in a fresh scratch directory."""

    def __init__(self, args, work, scenario=None, hive=None, env=None, request=REQUEST, cwd=None):
        self.dir = tempfile.mkdtemp(prefix="run-", dir=work)
        os.chmod(self.dir, 0o755)
        self.journal = os.path.join(self.dir, "journal.txt")
        self.copy = os.path.join(self.dir, "request-copy.xml")
        sc = {"journal": self.journal, "request_copy": self.copy}
        sc.update(scenario or {})
        sc_path = os.path.join(self.dir, "scenario.json")
        with open(sc_path, "w") as f:
            json.dump(sc, f)
        self.inp = os.path.join(self.dir, "IN.xml")
        with open(self.inp, "w", newline="") as f:
            f.write(request)
        self.out = os.path.join(self.dir, "OUT.xml")
        reg = os.path.join(self.dir, "reg")
        os.mkdir(reg)
        if hive is not None:
            with open(os.path.join(reg, "HKLM"), "w") as f:
                f.write(hive)
            os.chmod(os.path.join(reg, "HKLM"), 0o644)
        e = dict(os.environ)
        for k in list(e):
            if k.startswith("TIMEOUT_"):
                del e[k]
        e.update({"ZEL_PLATFORM_REGISTRY": reg, "ZEL_FAKE_VENDOR_SCENARIO": sc_path, "ZEL_TEST_TIME_SCALE": "1000"})
        e.update(env or {})
        argv = [ARGS.driver] + [a.replace("@IN@", self.inp).replace("@OUT@", self.out).replace("@DIR@", self.dir)
                                .replace("@LIB@", ARGS.vendor) for a in args]
        p = subprocess.run(argv, cwd=cwd or self.dir, env=e, capture_output=True, timeout=120)
        self.code = p.returncode
        self.stdout = p.stdout.decode("utf-8", "replace")
        self.stderr = p.stderr.decode("utf-8", "replace")
        self.log = read(os.path.join(cwd or self.dir, "zel_interplay_driver.log"))
        self.calls = read(self.journal).splitlines()

    def result_file(self):
        return read(self.out, None)


def read(path, missing=""):
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()
    except OSError:
        return missing


def log_lines_ok(text, name):
    pat = re.compile(r"^\d+\|\d+\|\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}\|" + re.escape(name) +
                     r"\|(Push|Pull|Remove|Iterate|NotSet)\|(ERROR|WARNING|INFO|DEBUG)\|")
    bad = [l for l in text.splitlines() if not pat.match(l)]
    expect(not bad, "log lines of %s in the driver's form: %r" % (name, bad[:3]))


def messages(text):
    """The messages of the log with their level, split at each prefix."""
    pat = re.compile(r"\d+\|\d+\|\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}\|[^|]*\|(\w+)\|(\w+)\|")
    marks = list(pat.finditer(text))
    out = []
    for i, m in enumerate(marks):
        end = marks[i + 1].start() if i + 1 < len(marks) else len(text)
        out.append((m.group(1), m.group(2), text[m.end():end]))
    return out


def has(run, level, text):
    return any(lv == level and msg == text for _, lv, msg in messages(run.log))


LIFECYCLE = ["create", "OpenEx 0", "ActionEx"]
END = ["GetResultEx size", "GetResultEx buffer", "CloseEx", "delete"]


def main():
    work = tempfile.mkdtemp(prefix="zel-interplay-driver-")
    os.chmod(work, 0o755)
    libname = os.path.basename(ARGS.vendor)
    usage_head = "zel_interplay_driver (-archive|-retrieve|-delete) [-detvendor_lib <dll_path>] -xml_in_file " \
                 "<fichier_xml> -xml_out_file <outfile_xml>\n\n"
    try:
        # ---- usage --------------------------------------------------------
        for args, extra in ((["-archive"], ""), ([], ""),
                            (["-deleted", "-Delete"], "Action not set, can be -archive|-retrieve|-delete !\n")):
            r = Run(args, work)
            expect(r.code == 1, "usage %r: exit %d" % (args, r.code))
            expect(r.stdout.startswith(extra + usage_head) and
                   r.stdout.endswith("-log_level\t\t0=ERROR,1=WARNING,3=INFO,4=DEBUG\n"),
                   "usage %r: %r" % (args, r.stdout[:120]))

        # ---- a whole run: Run 0 %, Run 50 %, Finish 100 %, echo --------------
        sc = {"statuses": [dict(RUN, percent=0), dict(RUN, total=10240, done=5120, percent=50, fileCount=3), FINISH],
              "result": "echo", "echo_status": 1, "segment_status": 1}
        r = Run(["-retrieve", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@", "-xml_out_file", "@OUT@",
                 "-log_level", "3"], work, sc)
        expect(r.code == 0, "whole run: exit %d (%s)" % (r.code, r.stderr))
        want = echo_text(REQUEST, 1, 1)
        expect(r.result_file() == want, "OUT is the vendor's text:\n%r\n%r" % (r.result_file(), want))
        expect(read(r.copy) == REQUEST.replace("\r\n", "\n"), "the request handed whole, CR LF read as LF")
        expect(r.calls == ["create", "OpenEx 1", "ActionEx", "GetStatusEx", "GetStatusEx", "GetStatusEx"] + END,
               "whole run: journal %s" % r.calls)
        log_lines_ok(r.log, libname)
        infos = [m for _, lv, m in messages(r.log) if lv == "INFO"]
        expect(infos == ["0 Files, State=Run(1), Ret=Success(0), 0/0 KB (0%)\n",
                         "3 Files, State=Run(1), Ret=Success(0), 5/10 KB (50%)\n",
                         "3 Files, State=Finish(5), Ret=Success(0), 10/10 KB (100%)\n",
                         "Result XML has been written to %s" % r.out], "whole run: INFO lines %r" % infos)
        expect(has(r, "DEBUG", "Set DllDirectory to %s\n" % os.path.dirname(ARGS.vendor)) and
               has(r, "DEBUG", "Loading Library %s\n" % ARGS.vendor) and
               has(r, "DEBUG", "Class DETBaseExCreate Loaded\n") and
               has(r, "DEBUG", "File %s read\n" % r.inp) and has(r, "DEBUG", "ActionEx success\n") and
               has(r, "DEBUG", "GetResultEx need to read %d bytes\n" % (len(want) + 1)),
               "whole run: DEBUG lines\n" + r.log)
        expect("|Pull|" in r.log and "|NotSet|" in r.log, "the transaction's name in the log lines")
        expect(r.stdout == "" and r.stderr == "", "whole run: streams %r %r" % (r.stdout, r.stderr))

        # ---- the exit-code table ---------------------------------------------
        cases = [
            # (what, args, scenario, exit, stderr, log level/message that must be there, journal)
            ("missing library", ["-archive", "-detvendor_lib", "@DIR@/none.so", "-xml_in_file", "@IN@"], {}, 9,
             "Load DETVendor library Failed: keMissingFile", ("ERROR", "Unable to load library @DIR@/none.so, Ret=0\n"),
             []),
            ("no export", ["-archive", "-detvendor_lib", ARGS.noexport, "-xml_in_file", "@IN@"], {}, 4,
             "Load DETVendor library Failed: keInternalError", ("ERROR", "Unable to load class DETBaseExCreate\n"), []),
            ("null object", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"], {"null_create": True}, 4,
             "Load DETVendor library Failed: keInternalError", ("ERROR", "Unable to load class DETBaseExCreate\n"),
             ["create null"]),
            ("OpenEx fails", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"], {"open": 7}, 7,
             "Open DETVendor library Failed: keNotSuspended", None, ["create", "OpenEx 0"] + END),
            ("no request file named", ["-delete", "-detvendor_lib", "@LIB@"], {}, 0, "", None,
             ["create", "OpenEx 2", "CloseEx", "delete"]),
            ("request unreadable", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@DIR@/no.xml"], {}, 5,
             "ActionEx Failed: keInvalidXML", ("ERROR", "Unable to read xml file @DIR@/no.xml"),
             ["create", "OpenEx 0"] + END),
            ("ActionEx fails", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"],
             {"action": 14, "error": "bad request"}, 14, "ActionEx Failed: keVendorFailedToStart",
             ("ERROR", "ActionEx failed bad request Ret=Failed: keVendorFailedToStart\n"),
             LIFECYCLE + ["GetErrorEx size", "GetErrorEx buffer"] + END),
            ("first status Finish", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"],
             {"statuses": [{"state": 5}]}, 0, "", ("INFO", "0 Files, State=Finish(5), Ret=Success(0), 0/0 KB (0%)\n"),
             LIFECYCLE + ["GetStatusEx"] + END),
            ("KB figures", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"],
             {"statuses": [{"state": 1, "total": 10240, "done": 2048, "percent": 20, "fileCount": 3}, {"state": 5}]},
             0, "", ("INFO", "3 Files, State=Run(1), Ret=Success(0), 2/10 KB (20%)\n"), None),
            ("status fails", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"],
             {"statuses": [RUN, {"state": 5, "result": 12, "severity": 3}], "error": "job lost"}, 12,
             "ActionEx Failed: keSessionFailed",
             ("ERROR", "Job failed with status Finish(5), Failed: keSessionFailed(12), RetMsg: job lost\n"),
             LIFECYCLE + ["GetStatusEx", "GetStatusEx", "GetErrorEx size", "GetErrorEx buffer"] + END),
            ("unknown codes", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"],
             {"statuses": [{"state": 9, "result": 40}]}, 40, "ActionEx UNKNOWN",
             ("ERROR", "Job failed with status UNKNOWN(9), UNKNOWN(40), RetMsg: \n"), None),
            ("two actions", ["-archive", "-retrieve", "-detvendor_lib", "@LIB@"], {}, 0, "", None,
             ["create", "OpenEx 1", "CloseEx", "delete"]),
            ("option eats no option", ["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "-xml_out_file",
                                       "@OUT@"], {"result": "<DET/>"}, 0, "", None,
             ["create", "OpenEx 0", "CloseEx", "delete"]),
        ]
        for what, args, scen, code, err, line, journal in cases:
            r = Run(args, work, scen)
            fix = lambda s: s.replace("@DIR@", r.dir).replace("@IN@", r.inp)
            expect(r.code == code, "%s: exit %d, wanted %d (%s)" % (what, r.code, code, r.stderr))
            expect(r.stderr == fix(err), "%s: standard error %r" % (what, r.stderr))
            if line:
                expect(has(r, line[0], fix(line[1])), "%s: log lacks %r:\n%s" % (what, line, r.log))
            if journal is not None:
                expect(r.calls == journal, "%s: journal %s" % (what, r.calls))
            expect(r.result_file() is None, "%s: no result file" % what)
            log_lines_ok(r.log, os.path.basename(fix(args[args.index("-detvendor_lib") + 1]).replace("@LIB@",
                                                                                                  ARGS.vendor)))

        # ---- the request file's bound: 8 MiB (doclimits.h) ---------------------
        # A file at the bound is handed whole; one byte more, or a stream
        # without end, is refused before the vendor sees anything.
        cap = 8 << 20
        at_cap = REQUEST.replace("\r\n", "\n")
        at_cap += "\n" * (cap - len(at_cap.encode()))
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"], work, {"statuses": [FINISH]},
                request=at_cap)
        expect(r.code == 0 and read(r.copy) == at_cap, "a request file at the bound: exit %d, %d bytes handed" %
               (r.code, len(read(r.copy))))
        for what, request, path, size in (("one byte past the bound", at_cap + "\n", "@IN@", r"%d" % (cap + 1)),
                                          ("a stream without end", REQUEST, "/dev/zero", r"\d+")):
            r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", path], work, {}, request=request)
            fix = lambda t: t.replace("@IN@", r.inp)
            line = [m for _, lv, m in messages(r.log) if lv == "ERROR"]
            want = r"Unable to read xml file %s: %s bytes or more, the limit is 8 MiB \(%d bytes\)\n$" % (
                re.escape(fix(path)), size, cap)
            expect(r.code == 5 and r.stderr == "ActionEx Failed: keInvalidXML" and len(line) == 1 and
                   re.match(want, line[0]) is not None and int(re.search(r"(\d+) bytes or more", line[0])[1]) > cap,
                   "%s: exit %d %r %r" % (what, r.code, r.stderr, line))
            expect(r.calls == ["create", "OpenEx 0"] + END and not os.path.exists(r.copy),
                   "%s: the vendor got nothing: %s" % (what, r.calls))

        # ---- texts longer than any fixed buffer are logged whole ------------
        for what, scen, prefix in (
                ("ActionEx", {"action": 3, "error_bytes": 5000}, "ActionEx failed "),
                ("status", {"statuses": [{"state": 1, "result": 3}], "error_bytes": 3000},
                 "Job failed with status Run(1), Failed: keNetwork(3), RetMsg: ")):
            r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"], work, scen)
            n = scen["error_bytes"]
            text = "".join(chr(ord("a") + i % 26) for i in range(n))
            expect(r.code == 3 and any(m.startswith(prefix + text) for _, lv, m in messages(r.log)),
                   "%s: a %d-byte error text logged whole (exit %d)" % (what, n, r.code))

        # ---- the result printed, absent, or its file not creatable ----------
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"], work,
                {"statuses": [FINISH], "result": "<DET><Filelist/></DET>"})
        expect(r.stdout == "----------XML---------\n<DET><Filelist/></DET>\n----------------------\n",
               "the result printed: %r" % r.stdout)
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@", "-xml_out_file", "@OUT@"], work,
                {"statuses": [FINISH], "result": ""})
        expect(r.result_file() == "" and r.code == 0, "an empty result: an empty file")
        for out in ([], ["-xml_out_file", "@OUT@"]):
            r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"] + out, work,
                    {"statuses": [FINISH], "no_result": True})
            expect(r.result_file() is None and r.stdout == "" and r.code == 0,
                   "a result size of 0: no file, nothing printed")
            expect(r.calls[-3:] == ["GetResultEx size", "CloseEx", "delete"], "a result size of 0: %s" % r.calls)
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@", "-xml_out_file", "@DIR@/no/OUT.xml"],
                work, {"statuses": [FINISH], "result": "<DET/>", "action": 0})
        expect(r.code == 0 and "Result XML has been written" not in r.log and
               not os.path.exists(os.path.join(r.dir, "no")), "an OUT file in a missing directory")

        # ---- log levels --------------------------------------------------------
        for level, debug in (("x", False), ("0", False), ("-3", False), ("3", True), ("4", True), (None, False)):
            extra = ["-log_level", level] if level is not None else []
            r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"] + extra, work,
                    {"statuses": [FINISH], "result": ""})
            got = any(lv == "DEBUG" for _, lv, _m in messages(r.log))
            expect(got == debug and has(r, "INFO", "3 Files, State=Finish(5), Ret=Success(0), 10/10 KB (100%)\n"),
                   "-log_level %s: DEBUG lines %s" % (level, got))

        # ---- the library from the registry --------------------------------------
        libdir = os.path.dirname(ARGS.vendor)
        vendor_key = "[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n" % libdir
        r = Run(["-archive", "-log_level", "3"], work, {}, hive=vendor_key + "VendorDll=%s\n" % libname)
        expect(r.code == 0 and r.calls[:2] == ["create", "OpenEx 0"], "library from the registry: %d" % r.code)
        expect(has(r, "DEBUG", "Loading Library %s\\%s\n" % (libdir, libname)), "registry path joined with a backslash")
        r = Run(["-archive", "-log_level", "3"], work, {}, hive=vendor_key)
        expect(r.code == 9 and r.stderr == "Load DETVendor library Failed: keMissingFile" and
               has(r, "ERROR", "Unable to load library %s, Ret=0\n" % libdir), "VendorDll missing: the directory alone")
        r = Run(["-archive", "-log_level", "3"], work, {}, hive="")
        expect(r.code == 9 and r.stderr == "Failed to find vendor dll from registry\n"
               "Load DETVendor library Failed: keMissingFile", "no key: %d %r" % (r.code, r.stderr))
        expect(has(r, "ERROR", "Unable to load library , Ret=0\n"), "no key: the failed load is logged\n" + r.log)

        # ---- the log's place ------------------------------------------------------
        inst = tempfile.mkdtemp(prefix="inst-", dir=work)
        os.mkdir(os.path.join(inst, "Adm"))
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-log_level", "3"], work, {},
                hive="[Software\\Velnor\\ZEL]\nPath Installation=%s\n" % inst)
        adm = read(os.path.join(inst, "Adm", "zel_interplay_driver.log"))
        expect(r.code == 0 and r.log == "" and "|NotSet|DEBUG|Loading Library" in adm,
               "the log under Adm: %d %r %r" % (r.code, r.log[:100], adm[:200]))
        expect(stat.S_IMODE(os.stat(os.path.join(inst, "Adm", "zel_interplay_driver.log")).st_mode) == 0o600,
               "the log is private")
        shutil.rmtree(os.path.join(inst, "Adm"))
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-log_level", "3"], work, {},
                hive="[Software\\Velnor\\ZEL]\nPath Installation=%s\n" % inst)
        want = "Unable open log file %s\\Adm\\zel_interplay_driver.log error will send to standard output\n" % inst
        expect(r.code == 0 and r.stderr.startswith(messages_prefix_free(r.stderr, want)) and
               "Loading Library" in r.stderr, "no Adm: the log on standard error %r" % r.stderr[:300])
        # A link or another user's file where the log goes: refused, never followed.
        linkdir = tempfile.mkdtemp(prefix="link-", dir=work)
        os.chmod(linkdir, 0o755)
        victim = os.path.join(linkdir, "victim.txt")
        with open(victim, "w") as f:
            f.write("keep\n")
        os.symlink(victim, os.path.join(linkdir, "zel_interplay_driver.log"))
        r = Run(["-archive", "-detvendor_lib", "@LIB@"], work, {}, cwd=linkdir)
        expect(read(victim) == "keep\n" and "Unable open log file zel_interplay_driver.log" in r.stderr,
               "a planted link is not followed: %r" % r.stderr[:200])
        os.unlink(os.path.join(linkdir, "zel_interplay_driver.log"))
        with open(os.path.join(linkdir, "zel_interplay_driver.log"), "w") as f:
            f.write("theirs\n")
        os.chown(os.path.join(linkdir, "zel_interplay_driver.log"), 65534, 65534)
        r = Run(["-archive", "-detvendor_lib", "@LIB@"], work, {}, cwd=linkdir)
        expect(read(os.path.join(linkdir, "zel_interplay_driver.log")) == "theirs\n" and "Unable open log file" in
               r.stderr, "another user's log file is refused")

        # ---- an untrusted library ---------------------------------------------------
        opendir = tempfile.mkdtemp(prefix="open-", dir=work)
        os.chmod(opendir, 0o777)
        shutil.copy(ARGS.vendor, os.path.join(opendir, libname))
        r = Run(["-archive", "-detvendor_lib", os.path.join(opendir, libname)], work, {})
        expect(r.code == 9 and has(r, "ERROR", "Library %s refused: owner or permissions not trusted\n" %
                                   os.path.join(opendir, libname)) and r.calls == [],
               "a library in a directory others may write: %d\n%s" % (r.code, r.log))

        # ---- time-outs ------------------------------------------------------------------
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@", "-xml_out_file", "@OUT@",
                 "-log_level", "3"], work, {"statuses": [RUN], "result": "<DET/>"}, env={"TIMEOUT_LIBFAKE_VENDOR": "0"})
        expect(r.code == 8 and r.stderr == "ActionEx UNKNOWN" and has(r, "DEBUG", "Timeout 0 min reached\n"),
               "time-out 0: %d %r\n%s" % (r.code, r.stderr, r.log))
        expect(r.result_file() == "<DET/>", "time-out: the result still written")
        expect("CloseEx" not in r.calls and "delete" not in r.calls and "GetResultEx buffer" in r.calls,
               "time-out: no CloseEx, the object not deleted: %s" % r.calls)
        # Minutes whose milliseconds do not fit 32 bits, and negative ones,
        # wait the longest wait: three polls end the run first.
        for minutes in ("71583", "-1", "99999999999999999999"):
            r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@"], work,
                    {"statuses": [RUN, RUN, RUN, FINISH]}, env={"TIMEOUT_LIBFAKE_VENDOR": minutes})
            expect(r.code == 0 and r.calls.count("GetStatusEx") == 4, "TIMEOUT %s: exit %d" % (minutes, r.code))

        # ---- a status thread that cannot start ---------------------------------------------
        r = Run(["-archive", "-detvendor_lib", "@LIB@", "-xml_in_file", "@IN@", "-log_level", "3"], work,
                {"result": "<DET/>"}, env={"ZEL_WIN_FAULTS": "CreateThread=8"})
        expect(r.code == 4 and r.stderr == "ActionEx Failed: keInternalError" and
               has(r, "DEBUG", "unable to start runStatusThread OsRet=8\n") and
               r.calls[-4:] == ["GetResultEx size", "GetResultEx buffer", "CloseEx", "delete"],
               "no status thread: %d %r %s" % (r.code, r.stderr, r.calls))

        # ---- the provider's exports and run path -----------------------------------------------
        nm = subprocess.run(["nm", "-D", "--defined-only", ARGS.provider], capture_output=True, text=True).stdout
        names = [l.split()[-1] for l in nm.splitlines() if l.strip()]
        expect(names == ["DETBaseExCreate"], "the provider exports %s" % names)
        dyn = subprocess.run(["readelf", "-d", ARGS.provider], capture_output=True, text=True).stdout
        expect(re.search(r"\(RUNPATH\)\s+Library runpath: \[\$ORIGIN\]", dyn) is not None, "RUNPATH $ORIGIN")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failed" % len(FAILURES))
        return 1
    print("driver: every run as expected")
    return 0


def messages_prefix_free(text, want):
    """`want` behind the log-line prefix that `text` starts with: the
    warning's own line comes after that prefix."""
    m = re.match(r"\d+\|\d+\|\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}\|[^|]*\|NotSet\|WARNING\|", text)
    return (m.group(0) if m else "\0") + want


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--vendor", required=True)
    ap.add_argument("--noexport", required=True)
    ap.add_argument("--provider", required=True)
    ARGS = ap.parse_args()
    for k in ("driver", "vendor", "noexport", "provider"):
        setattr(ARGS, k, os.path.abspath(getattr(ARGS, k)))
    sys.exit(main())
