#!/usr/bin/env python3
"""The provider's requests end to end: zel_interplay_driver runs
libzelinterplay.so on a request, against test SOAP servers playing the
archive servers' environments and the web-services stand-in.

A case names: the scenario of each archive server (each a test SOAP server
of its own), the web-services scenario, the request (with @PORTn@, @WSPORT@
and @DIR@ placeholders), the driver's verb, and what must come out: the
exit code, a text in standard error, `xmllint --xpath` expressions over the
driver's OUT file with their values, journal lines in order per server,
provider-log expressions (regular expressions, in order), files that must
exist or not, and texts that must appear nowhere (log, trace, OUT, journals).

A case may name another host of the provider instead of the driver
("command": a function of the run giving the argv).

Every run gets its own scratch directory, a hive whose VendorDirectory is a
scratch directory holding a copy of the driver, and ZEL_TEST_TIME_SCALE
(TIME_SCALE below).
Cases are a table; a later user adds rows.

Run: interplay_cases.py --driver D --provider P --tools TOOLS_DIR [--only NAME]
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import forward_cases

FAILURES = []

# The driver's 20,000 ms polls take 2 s; the web-services client's 60 s call
# limit becomes 6 s, which a loaded machine still meets (at 1000 its 60 ms
# failed calls to a busy fake).
TIME_SCALE = "10"


def expect(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL: " + what)
    return ok


def read(path, missing=""):
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()
    except OSError:
        return missing


# ---- the fakes -------------------------------------------------------------------------

class Peer:
    """A python test peer that prints "PORT <n>" first; stopped with SIGTERM,
    a bounded wait, then SIGKILL."""

    def __init__(self, argv, env, log):
        self.log = open(log, "w")
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = ""
        deadline = time.time() + 20
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if line.startswith("PORT "):
                break
            if self.proc.poll() is not None:
                break
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("peer %s did not start: %r" % (argv, line))
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc.stdout.close()
        self.log.close()


def journal_lines(path):
    out = []
    for line in read(path).splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


def soap_param(entry, name):
    for p in entry.get("params", []):
        if p and p[0] == name:
            return p[-1] if len(p) > 2 else None
    return None


def describe(entry):
    """One journal entry of a SOAP server as a short line: the method, then
    the message of a log_event_pkg or the clause of a search."""
    m = entry.get("method")
    if m is None:
        return ""
    text = json.dumps(entry.get("params", []))
    return "%s %s" % (m, text)


# ---- one run ---------------------------------------------------------------------------------

REQUEST_HEAD = '<?xml version="1.0" encoding="UTF-8"?><DET><DETVendorParams><Velnor><ZEL>'


def request(servers, mob="M1", job="J1", trace="0", files=None, extra_params="", extra=""):
    """A request document: servers is a list of (name, port, [(default, db, serverid, appkey)])."""
    s = REQUEST_HEAD
    for name, port, dbs in servers:
        s += '<SERVER Name="%s" Port="%s">' % (name, port)
        for default, db, sid, key in dbs:
            s += '<DB Default="%s" Name="%s" ServerID="%s" AppKey="%s"/>' % (default, db, sid, key)
        s += "</SERVER>"
    s += "<Trace>%s</Trace></ZEL></Velnor>%s</DETVendorParams>" % (trace, extra_params)
    s += "<SessionID>S-1</SessionID><JobID>%s</JobID><Metadata><Name>Clip one</Name><ID>%s</ID></Metadata>" % (job, mob)
    s += extra + "<Filelist>"
    for clip, fid, name in (files if files is not None else [(mob, "F1", "C:\\media\\a.mxf"),
                                                             (mob, "F2", "C:\\media\\b.wav")]):
        s += '<File ClipID="%s"><ID>%s</ID><Filename>%s</Filename></File>' % (clip, fid, name)
    return s + "</Filelist></DET>"


# The provider's bounds (doclimits.h): 256 levels of elements, 8 MiB.
DEPTH_REFUSED = r"^Document refused: elements nested deeper than 256 levels$"


def deep_request(depth, trace):
    """A request on one environment whose Metadata Name nests elements down
    to level `depth` (Name stands at level 3), "deepest" in the last."""
    k = depth - 3
    return request(ONE, trace=trace).replace("<Name>Clip one</Name>",
                                             "<Name>" + "<n>" * k + "deepest" + "</n>" * k + "</Name>")


def padded(text, size):
    """The text with blanks after its root element, `size` bytes long."""
    return text + "\n" * (size - len(text.encode()))


def trace_depth(name, levels):
    """A check: the trace copy `name` holds the nest below Name whole, as
    xmllint reads it."""
    def check(r):
        path = os.path.join(r.vendor_dir, "Trace", name)
        p = subprocess.run(["xmllint", "--huge", "--xpath", "count(//Name//n)", path], capture_output=True,
                           timeout=30)
        got = p.stdout.decode().strip()
        expect(got == str(levels), "%s: the trace copy holds %s nested elements, want %d" % (r.dir, got, levels))
    return check


def soap_model(server_id="S1", name="archive-1", keys=("K-0001234",), interplay=None, archives=None, objects=None,
               mob_values=None, extra=None):
    """A test SOAP server's scenario: the server's id and application keys,
    the Interplay settings per key, the archives, the application's "MOB ID"
    criterion and the objects carrying MOB IDs."""
    m = {"server": {"name": name, "server_id": server_id, "application_keys": list(keys), "session_id": 4711},
         "interplay": interplay if interplay is not None else [dict(INTERPLAY_ROW, APP_KEY=k) for k in keys],
         "archives": archives if archives is not None else [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13,
                                                             "A_TYPE": 2, "AO_NODE": None, "capacities": CAPACITIES}],
         "criteria": [{"C_NODE": 300, "C_NAME": "MOB ID", "C_TYPE": 3, "C_DEFAULT": 0, "CO_NODE": None,
                       "C_DISPLAY": "MOB ID", "APP_NODE": 1}],
         "values": [{"kind": "O_NODE", "node": n, "C_NODE": 300, "CO_VALUE": v} for n, v in (mob_values or [])]}
    if objects:
        m["archive_trees"] = [{"A_NODE": a, "root": r, "objects": objs} for a, r, objs in objects]
    if extra:
        m.update(extra)
    return m


INTERPLAY_ROW = {"IN_NODE": 4, "IN_NAME": "ip1", "IN_SERVER": "127.0.0.1:@WSPORT@", "IN_USER": "wsuser",
                 "IN_PASSWORD": "ws-Secret-1", "IN_WORKGROUP": "WG1", "APP_NODE": 7}

CAPACITIES = {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": "", "66": "0"}

WS_MODEL = {"user": "wsuser", "password": "ws-Secret-1", "default_workgroup": "wg1"}


class Run:
    def __init__(self, case, work):
        self.dir = tempfile.mkdtemp(prefix="case-", dir=work)
        os.chmod(self.dir, 0o755)
        self.vendor_dir = os.path.join(self.dir, "vendor")
        os.makedirs(self.vendor_dir)
        shutil.copy2(ARGS.driver, os.path.join(self.vendor_dir, "zel_interplay_driver"))
        env = dict(os.environ)
        env.update({"ZEL_TEST_TIME_SCALE": TIME_SCALE, "PYTHONPATH": ARGS.tools})
        for k in list(env):
            if k.startswith("TIMEOUT_"):
                del env[k]
        self.peers = []
        self.soap_journals = []
        self.ws_journal = os.path.join(self.dir, "ws-journal.jsonl")
        try:
            ws_model = case.get("ws", WS_MODEL)
            ws_port = 1
            if ws_model is not None:
                path = os.path.join(self.dir, "ws.json")
                with open(path, "w") as f:
                    json.dump(ws_model, f)
                ws = Peer([sys.executable, "-m", "fakeavidws", "--scenario", path, "--journal", self.ws_journal],
                          env, os.path.join(self.dir, "ws.log"))
                self.peers.append(ws)
                ws_port = ws.port
            ports = []
            for i, model in enumerate(case.get("soap", [])):
                path = os.path.join(self.dir, "soap%d.json" % i)
                text = json.dumps(model).replace("@WSPORT@", str(ws_port))
                with open(path, "w") as f:
                    f.write(text)
                journal = os.path.join(self.dir, "soap%d-journal.jsonl" % i)
                self.soap_journals.append(journal)
                p = Peer([sys.executable, "-m", "fakesoap", "--scenario", path, "--journal", journal, "--log",
                          os.path.join(self.dir, "soap%d.log" % i)], env, os.path.join(self.dir, "soap%d.err" % i))
                self.peers.append(p)
                ports.append(p.port)

            def fill(text):
                for i, port in enumerate(ports):
                    text = text.replace("@PORT%d@" % (i + 1), str(port))
                return text.replace("@WSPORT@", str(ws_port)).replace("@DIR@", self.dir)

            self.fill = fill
            self.inp = os.path.join(self.dir, "IN.xml")
            with open(self.inp, "w", newline="") as f:
                f.write(fill(case["request"]))
            self.out = os.path.join(self.dir, "OUT.xml")
            reg = os.path.join(self.dir, "reg")
            os.mkdir(reg)
            with open(os.path.join(reg, "HKLM"), "w") as f:
                f.write("[Software\\Avid Technology\\DETVendor]\nVendorDirectory=%s\n" % self.vendor_dir)
            env["ZEL_PLATFORM_REGISTRY"] = reg
            if "prepare" in case:
                case["prepare"](self, env)
            argv = [ARGS.driver, case.get("verb", "-retrieve"), "-detvendor_lib", ARGS.provider, "-xml_in_file",
                    self.inp, "-xml_out_file", self.out, "-log_level", "4"]
            if "command" in case:
                # Another host of the provider instead of the driver.
                argv = case["command"](self)
            p = subprocess.run(argv, cwd=self.dir, env=env, capture_output=True, timeout=120)
            self.code = p.returncode
            self.stdout = p.stdout.decode("utf-8", "replace")
            self.stderr = p.stderr.decode("utf-8", "replace")
        finally:
            for peer in self.peers:
                peer.stop()
        # The provider's log file, then the request's trace log when it has one.
        self.provider_log = read(os.path.join(self.vendor_dir, "zelinterplay.log")) + "".join(
            read(p) for p in sorted(glob.glob(os.path.join(self.vendor_dir, "Trace", "*.log"))))
        self.driver_log = read(os.path.join(self.dir, "zel_interplay_driver.log"))
        self.trace = {os.path.basename(p): read(p) for p in glob.glob(os.path.join(self.vendor_dir, "Trace", "*"))}
        self.journals = [journal_lines(j) for j in self.soap_journals]
        self.ws_calls = journal_lines(self.ws_journal)

    def everything(self):
        """What the provider and the driver wrote, and what the web services
        got (the archive servers get the application key by protocol)."""
        parts = [self.provider_log, self.driver_log, read(self.out), self.stdout, self.stderr, read(self.ws_journal)]
        parts += list(self.trace.values())
        return "\n".join(parts)


def xpath(path, expr):
    p = subprocess.run(["xmllint", "--xpath", expr, path], capture_output=True, timeout=30)
    return p.stdout.decode("utf-8", "replace").strip("\n") if p.returncode == 0 else None


def in_order(lines, patterns):
    """True when each pattern (a regular expression) matches a line after the
    line the previous one matched."""
    at = 0
    for pat in patterns:
        rx = re.compile(pat)
        while at < len(lines) and not rx.search(lines[at]):
            at += 1
        if at == len(lines):
            return False, pat
        at += 1
    return True, None


def check(case, r):
    name = case["name"]
    expect(r.code == case["exit"], "%s: exit %d, want %d\nstderr: %s\nprovider log:\n%s" %
           (name, r.code, case["exit"], r.stderr, r.provider_log))
    if "stderr" in case:
        expect(case["stderr"] in r.stderr, "%s: standard error %r lacks %r" % (name, r.stderr, case["stderr"]))
    for expr, want in case.get("xpath", []):
        got = xpath(r.out, expr)
        expect(got == want, "%s: xpath %s on OUT gave %r, want %r (OUT %r)" % (name, expr, got, want, read(r.out)))
    for i, patterns in enumerate(case.get("journal", [])):
        lines = [describe(e) for e in r.journals[i]] if i < len(r.journals) else []
        ok, missing = in_order(lines, patterns)
        expect(ok, "%s: server %d's journal lacks %r in order:\n%s" % (name, i + 1, missing, "\n".join(lines)))
    if "ws_journal" in case:
        ops = [e.get("op") or e.get("operation") for e in r.ws_calls]
        expect(ops == case["ws_journal"], "%s: web-services journal %r, want %r" % (name, ops, case["ws_journal"]))
    if "log" in case:
        lines = r.provider_log.splitlines()
        ok, missing = in_order(lines, [r.fill(p) for p in case["log"]])
        expect(ok, "%s: provider log lacks %r in order:\n%s" % (name, missing, r.provider_log))
    if "driver_log" in case:
        for pat in case["driver_log"]:
            expect(re.search(pat, r.driver_log) is not None,
                   "%s: driver log lacks %r:\n%s" % (name, pat, r.driver_log))
    for fname, patterns in case.get("trace", {}).items():
        text = r.trace.get(fname)
        if patterns is None:
            expect(text is None, "%s: trace file %s exists" % (name, fname))
            continue
        if not expect(text is not None, "%s: no trace file %s (have %s)" % (name, fname, sorted(r.trace))):
            continue
        for pat in patterns:
            expect(re.search(pat, text) is not None, "%s: trace %s lacks %r:\n%s" % (name, fname, pat, text))
    if "no_trace" in case:
        expect(not r.trace, "%s: trace files %s" % (name, sorted(r.trace)))
    everything = r.everything()
    for secret in case.get("nowhere", []):
        expect(secret not in everything, "%s: %r was written somewhere" % (name, secret))
    for extra in case.get("checks", []):
        extra(r)


# ---- the cases ---------------------------------------------------------------------------------------

CONNECT = r"^(application_)?connect "
def tree(archive, root, nodes):
    """An archive tree whose root holds one file per (node, name)."""
    return (archive, root, [{"O_NODE": n, "O_NAME": name, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": root,
                             "A_NODE": archive, "O_BUNDLE_TYPE": 0} for n, name in nodes])


def refuse(method, skip=0):
    return {"refusals": [{"method": method, "skip": skip, "times": 1, "code": 42}]}


ONE = [("127.0.0.1", "@PORT1@", [("true", "db1", "S1", "K-0001234")])]
TWO = [("127.0.0.1", "@PORT1@", [("true", "db1", "S1", "K-0001234")]),
       ("127.0.0.1", "@PORT2@", [("false", "db2", "S2", "K-0005678")])]


def cases():
    return [
        {"name": "not XML",
         "soap": [], "request": "this is not XML", "verb": "-retrieve",
         "exit": 14, "stderr": "ActionEx Failed: keVendorFailedToStart",
         "log": [r"Function: DETControlV2::Action, .*==> Interplay JobID:, Parsing XML incoming stream failed Err:\S"],
         "driver_log": [r"ActionEx failed Interplay JobID:, Parsing XML incoming stream failed Err:\S"],
         "no_trace": True},
        {"name": "remove of a MOB ID archived nowhere, two environments",
         "soap": [soap_model(server_id="S9", keys=("K-0001234",)), soap_model(server_id="S2", keys=("K-0005678",))],
         "request": request(TWO, trace="2"), "verb": "-delete",
         "exit": 0, "xpath": [("count(//File)", "2"), ("count(//File[Status=1])", "2")],
         "log": [r"ServerID mismatch S1 \(XML\) <> S9 \(CAM\)", r"make a search MOB ID = M1",
                 r"MOB ID = M1 not found on "],
         "journal": [[CONNECT, r"^log_event_pkg .*ServerID mismatch S1 \(XML\) <> S9 \(CAM\)", r"^disconnect"],
                     [CONNECT, r"^get_interplay_info ", r"^get_node_from_criterion|^search",
                      r"^log_event_pkg .*MOB_ID = M1 not found in ZEL", r"^disconnect"]],
         "ws_journal": ["CheckLocalHost"],
         "trace": {"M1.xml": [r'AppKey="\*\*\*\*1234"', r'AppKey="\*\*\*\*5678"'], "M1.log": [r"make a search"]},
         "nowhere": ["K-0001234", "K-0005678", "ws-Secret-1"]},
        {"name": "found asset in an archive the server does not list",
         "soap": [soap_model(objects=[tree(99, 98, [(20, "clip.mxf")])], mob_values=[(20, "M1")])],
         "request": request(ONE), "verb": "-delete",
         "exit": 14, "xpath": [("count(//File[Status=0])", "2")],
         "journal": [[CONNECT, r"^disconnect", CONNECT, r"^get_archive_list",
                      r"^log_event_pkg .*Archive Node 99 not found", r"^disconnect"]],
         "no_trace": True},
        {"name": "found asset in an unlisted archive whose node passes 32 bits",
         "soap": [soap_model(objects=[tree(5000000000, 98, [(20, "clip.mxf")])], mob_values=[(20, "M1")])],
         "request": request(ONE), "verb": "-delete",
         "exit": 14, "xpath": [("count(//File[Status=0])", "2")],
         "log": [r"^A_NODE =5000000000$"],
         "journal": [[CONNECT, r"^disconnect", CONNECT, r"^log_event_pkg .*Archive Node 5000000000 not found",
                      r"^disconnect"]]},
        {"name": "found asset in a listed archive whose node passes 32 bits",
         "soap": [soap_model(objects=[tree(5000000000, 98, [(20, "clip.mxf")])], mob_values=[(20, "M1")],
                             archives=[{"A_NODE": 5000000000, "A_NAME": "Big", "O_NODE": 98, "A_TYPE": 2,
                                        "AO_NODE": None, "capacities": CAPACITIES}])],
         "request": request(ONE), "verb": "-delete",
         "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
         "journal": [[CONNECT, r"^disconnect", CONNECT, r"^get_archive_list", r"^disconnect"]]},
        {"name": "found asset: the stamp lines, then the request reaches its job",
         "soap": [soap_model(objects=[tree(12, 13, [(20, "clip.mxf")])], mob_values=[(20, "M1")])],
         "request": request(ONE), "verb": "-delete",
         "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
         "log": [r"\] make a search MOB ID = M1$", r"\] m_BestParameters:$", r"^A_NODE =12$", r"^ZEL_PATH = \S*clip\.mxf$"],
         "journal": [[CONNECT, r"^get_node_from_criterion .*M1", r"^disconnect", CONNECT, r"^disconnect"]]},
        {"name": "two hits on one MOB ID, pull without Dispatcher",
         "soap": [soap_model(objects=[tree(12, 13, [(20, "a.mxf"), (21, "b.mxf")])],
                             mob_values=[(20, "M1"), (21, "M1")])],
         "request": request(ONE), "verb": "-retrieve",
         "exit": 14, "stderr": "ActionEx Failed: keVendorFailedToStart",
         "log": [r"Search on MOB_ID M1 return more than 1 hint \(2 returned\)"],
         "driver_log": [r"Interplay JobID:J1, Asset M1 not found on all ZEL environment set"],
         "journal": [[CONNECT, r"^log_event_pkg .*MOB_ID = M1 not found in ZEL", r"^disconnect"]]},
        {"name": "the request's own session cannot connect",
         "soap": [soap_model(objects=[tree(12, 13, [(20, "clip.mxf")])], mob_values=[(20, "M1")],
                             extra=refuse("application_connect", skip=1))],
         "request": request(ONE), "verb": "-delete",
         "exit": 14, "stderr": "ActionEx Failed: keVendorFailedToStart",
         "log": [r"catch CamRetCode \(\d+\) LastError\(0x2\) on ZEL::ISession->connect",
                 r"ZELConnect\( 127\.0\.0\.1, \d+, db1, \*\*\*\*1234\) failed"],
         "nowhere": ["K-0001234"]},
        {"name": "the web services refuse the account",
         "soap": [soap_model()], "ws": dict(WS_MODEL, password="another"),
         "request": request(ONE), "verb": "-retrieve",
         "exit": 14, "log": [r"AvidWSCheckLocalHost failed Ret=0x15$"],
         "journal": [[CONNECT, r"^get_interplay_info", r"^log_event_pkg .*AvidWSCheckLocalHost failed Ret=0x15",
                      r"^disconnect"]],
         "nowhere": ["ws-Secret-1", "another"]},
        {"name": "an application key the server has no Interplay settings for",
         "soap": [soap_model(interplay=[])], "request": request(ONE), "verb": "-delete",
         "exit": 14, "log": [r"getAvidInterplayInfo with \*\*\*\*1234 failed Ret=0x"],
         "ws_journal": [], "nowhere": ["K-0001234"]},
        {"name": "a first environment refusing the connection: its catch line, then the next environment",
         "soap": [soap_model(server_id="S1", extra=refuse("application_connect")),
                  soap_model(server_id="S2", keys=("K-0005678",))],
         "request": request(TWO), "verb": "-delete",
         "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
         "log": [r"catch \[DETControlV2::ZELConnect\|\S+detconnect\.cpp\|\d+\]CamRetCode \(\d+\) LastError\(0x[0-9a-f]+\)$",
                 r"MOB ID = M1 not found on "],
         "journal": [[r"^application_connect"], [r"^get_node_from_criterion"]]},
        {"name": "a second environment naming another web-services port",
         "soap": [soap_model(server_id="S1"),
                  soap_model(server_id="S2", keys=("K-0005678",),
                             interplay=[dict(INTERPLAY_ROW, APP_KEY="K-0005678", IN_SERVER="127.0.0.1:1")])],
         "request": request(TWO), "verb": "-delete",
         "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
         "log": [r"MOB ID = M1 not found on ", r"WebServices Port mismatch 1\(ZEL\) <> \d+\(Interplay\)"],
         "ws_journal": ["CheckLocalHost"]},
        {"name": "a second environment differing only in the case of the user name",
         "soap": [soap_model(server_id="S1"),
                  soap_model(server_id="S2", keys=("K-0005678",),
                             interplay=[dict(INTERPLAY_ROW, APP_KEY="K-0005678", IN_USER="WSUSER")])],
         "request": request(TWO), "verb": "-delete",
         "exit": 0, "log": [r"MOB ID = M1 not found on ", r"MOB ID = M1 not found on "],
         "journal": [[r"^get_node_from_criterion"], [r"^get_node_from_criterion"]],
         "ws_journal": ["CheckLocalHost"]},
        {"name": "this host in another workgroup",
         "soap": [soap_model()], "ws": dict(WS_MODEL, default_workgroup="WG2"),
         "request": request(ONE), "verb": "-delete",
         "exit": 14, "log": [r"Workgroup mismatch WG1\(CAM\) <> WG2\(AvidWS\)$"],
         "journal": [[r"^log_event_pkg .*Workgroup mismatch WG1\(CAM\) <> WG2\(AvidWS\)"]]},
        {"name": "a second environment naming another web-services password",
         "soap": [soap_model(server_id="S1"),
                  soap_model(server_id="S2", keys=("K-0005678",),
                             interplay=[dict(INTERPLAY_ROW, APP_KEY="K-0005678", IN_PASSWORD="other-Secret")])],
         "request": request(TWO), "verb": "-delete",
         "exit": 0,
         "log": [r"WebServices User Password mismatch \*\*\*\*\(ZEL\) <> \*\*\*\*\(Interplay\)"],
         "journal": [[], [r"^log_event_pkg .*User Password mismatch \*\*\*\*\(ZEL\) <> \*\*\*\*\(Interplay\)"]],
         "nowhere": ["ws-Secret-1", "other-Secret"]},
        {"name": "a request nested 100,000 levels, Trace 1: refused, nothing traced",
         "soap": [], "request": deep_request(100000, trace="1"), "verb": "-retrieve",
         "exit": 14, "stderr": "ActionEx Failed: keVendorFailedToStart",
         "log": [r"Parsing XML incoming stream failed Err:Exception message is: $", DEPTH_REFUSED],
         "no_trace": True},
        {"name": "a request nested 100,000 levels, Trace 0: refused",
         "soap": [], "request": deep_request(100000, trace="0"), "verb": "-retrieve",
         "exit": 14, "log": [r"Parsing XML incoming stream failed Err:", DEPTH_REFUSED], "no_trace": True},
        {"name": "a request nested one level past the bound: refused",
         "soap": [], "request": deep_request(257, trace="1"), "verb": "-retrieve",
         "exit": 14, "log": [r"Parsing XML incoming stream failed Err:", DEPTH_REFUSED], "no_trace": True},
        {"name": "a request nested to the bound, Trace 1: read, traced whole",
         "soap": [soap_model()], "request": deep_request(256, trace="1"), "verb": "-retrieve",
         "exit": 14, "driver_log": [r"Asset M1 not found on all ZEL environment set"],
         "trace": {"J1.xml": [r'AppKey="\*\*\*\*1234"', r"<n>deepest</n>"]},
         "checks": [trace_depth("J1.xml", 256 - 3)], "nowhere": ["K-0001234"]},
        {"name": "a request file of 8 MiB and one byte: the driver refuses it unread",
         "soap": [], "request": padded(request(ONE, trace="1"), (8 << 20) + 1), "verb": "-retrieve",
         "exit": 5, "stderr": "ActionEx Failed: keInvalidXML",
         "driver_log": [r"Unable to read xml file \S+IN\.xml: 8388609 bytes or more, the limit is 8 MiB"],
         "no_trace": True},
        {"name": "a request of 8 MiB: read",
         "soap": [soap_model()], "request": padded(request(ONE), 8 << 20), "verb": "-retrieve",
         "exit": 14, "driver_log": [r"Asset M1 not found on all ZEL environment set"]},
        {"name": "a MOB ID with a quote goes out quoted and finds nothing",
         "soap": [soap_model(objects=[tree(12, 13, [(20, "clip.mxf")])], mob_values=[(20, "M1")])],
         "request": request(ONE, mob="M'1"), "verb": "-delete",
         "exit": 0, "log": [r"make a search MOB ID = M'1$", r"MOB ID = M'1 not found on "],
         "journal": [[r"^get_node_from_criterion .*M''1"]]},
    ] + forward_cases.cases(sys.modules[__name__])


# Rows the sanitizer pass leaves out (tools/reduced.py), each with the kept
# row taking the same paths: the environment comparison is one code for
# every field, the 32-bit archive node goes through the unlisted-archive
# path as any node does, and the forwarding parser's entity handling is
# kept once per entity kind on the request and once per place.
SAME_PATHS = {
    "found asset in an unlisted archive whose node passes 32 bits":
        "found asset in an archive the server does not list",
    "a second environment naming another web-services password":
        "a second environment naming another web-services port",
    "hostile template (url)": "hostile template (file)",
    "hostile template (laughs)": "hostile template (file)",
    "hostile forwarded result (url)": "hostile forwarded result (file)",
    "hostile forwarded result (laughs)": "hostile forwarded result (file)",
}


def run_table(table, prefix="zel-interplay-cases-", same_paths=None):
    """Runs the cases of a table (only ARGS.only when given) in a scratch
    directory of their own, kept on failure or with ARGS.keep; 1 on any
    failure. Under the sanitizers (ZEL_REDUCED=1) the rows named in
    `same_paths` are left out (tools/reduced.py)."""
    sys.path.insert(0, ARGS.tools)
    import reduced
    table = reduced.rows(table, same_paths or {})
    work = tempfile.mkdtemp(prefix=prefix)
    os.chmod(work, 0o755)
    try:
        for case in table:
            if ARGS.only and case["name"] != ARGS.only:
                continue
            before = len(FAILURES)
            r = Run(case, work)
            check(case, r)
            print("%s: %s" % ("ok" if len(FAILURES) == before else "FAILED", case["name"]))
    finally:
        if not FAILURES and not ARGS.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("scratch kept in " + work)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("all cases passed")
    return 0


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--provider", required=True)
    ap.add_argument("--tools", required=True, help="the directory holding fakesoap and fakeavidws")
    ap.add_argument("--vendor", help="the fake vendor library, for forwarding cases")
    ap.add_argument("--close-host", help="a host closing a transaction while its job runs (pull cases)")
    ap.add_argument("--only")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    for attr in ("driver", "provider", "tools", "vendor", "close_host"):
        if getattr(args, attr):
            setattr(args, attr, os.path.abspath(getattr(args, attr)))
    return args


if __name__ == "__main__":
    ARGS = parse_args()
    sys.exit(run_table(cases(), same_paths=SAME_PATHS))
