#!/usr/bin/env python3
"""The object interface against the test SOAP server playing a scenario
(tools/fakesoap/scenario.py, written from the server's SOAP forms), through
zelcamcpp_probe as a caller runs it. What the server received is its
journal; hostname and the probe's process id are the other oracles.

  connect    the probe's text and the journal of a connection (plain, with
             a version, an application key, the lws connection) equal the
             expected files, host name, process id and session id
             substituted (--update writes them)
  log        a line sent to the server's log: its host name, process and
             thread ids, severity and job
  platforms  browse flags of each OS mask, pools, look-ups; the proxy
             declarations without host first
  resolve    the storage-class service on the Session's context: a share
             path and a drive forced to NFS resolve to their global paths
             and nodes, a proxy path to its target, a local path to nothing
  faults     the service made to fail (ZEL_SQM_FAULTS): at its start, when
             it is lent the proxy list, when it is released
  instances  the instances of a host of three, in row order with their
             names; the monitoring connect without database, the servers'
             information, one process query per instance, the disconnect
  monitor    the monitor of the first instance against the monitor's tables
             applied here to the same scenario; the refused instance; no
             session left open

A new check is a function here, one entry in CHECKS and one name in the
foreach of tests/CMakeLists.txt.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import reduced  # noqa: E402

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


def expect(cond, msg):
    if not cond:
        fail(msg)


def hostname():
    return subprocess.run(["hostname"], capture_output=True, text=True, check=True).stdout.strip()


class Fake:
    """The test SOAP server on a scenario, with its journal; stopped with a
    bounded wait (SIGTERM, 5 s, SIGKILL)."""

    def __init__(self, work, scenario_name, edit=None):
        self.work = work
        text = open(os.path.join(HERE, "scenarios", scenario_name)).read()
        text = text.replace("@HOST@", HOST)
        model = json.loads(text)
        if edit:
            edit(model)
        self.scenario = os.path.join(work, "scenario.json")
        json.dump(model, open(self.scenario, "w"))
        self.journal_path = os.path.join(work, "journal.jsonl")
        if os.path.exists(self.journal_path):
            os.unlink(self.journal_path)
        env = dict(os.environ, PYTHONPATH=os.path.join(ARGS.src, "tools"))
        self.proc = subprocess.Popen([sys.executable, "-m", "fakesoap", "--scenario", self.scenario,
                                      "--journal", self.journal_path, "--log",
                                      os.path.join(work, "fake.log")],
                                     stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            self.stop()
            raise RuntimeError("the test server did not start: %r" % line)
        self.port = int(m.group(1))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                fail("the test server did not stop within 5 s of SIGTERM")
        self.proc.stdout.close()

    def journal(self):
        if not os.path.exists(self.journal_path):
            return []
        return [json.loads(l) for l in open(self.journal_path) if l.strip()]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def probe(fake, args, env=None, options=()):
    """(stdout, process id) of one probe run on the server."""
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.Popen([ARGS.probe, "--port", str(fake.port)] + list(options) + args,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=e)
    out, err = p.communicate(timeout=120)
    if p.returncode != 0:
        fail("probe %s ended with %d: %s" % (" ".join(args), p.returncode, err.strip()[-2000:]))
    return out, p.pid


def param(request, name):
    """The normalised parameter of that name in a journal entry, or None."""
    for p in request["params"]:
        if p[0] == name:
            return p
    return None


# ---- connect -----------------------------------------------------------------------

def substitute(text, pid, session_id):
    text = text.replace(HOST, "@HOST@")
    if pid is not None:
        text = re.sub(r"\b%d\b" % pid, "@PID@", text)
    return re.sub(r"\b%s\b" % session_id, "@SESSION@", text)


def journal_text(entries):
    """The journal without arrival times, one JSON line per request."""
    return "".join(json.dumps({k: v for k, v in e.items() if k != "time"}, sort_keys=True) + "\n"
                   for e in entries)


def compare(name, got):
    path = os.path.join(HERE, "expected", name)
    if ARGS.update:
        open(path, "w").write(got)
        return
    want = open(path).read() if os.path.exists(path) else None
    if got != want:
        fail("%s differs from the expected file:\n--- got\n%s--- expected\n%s" % (name, got, want))


def check_connect(work):
    variants = [("connect", []), ("connect-version", ["--version", "2.1"]),
                ("connect-key", ["--key", "K-1"]), ("connect-lws", ["--lws"])]
    for name, options in variants:
        with Fake(work, "site.json") as fake:
            out, pid = probe(fake, ["connect"], options=options)
        entries = fake.journal()
        compare(name + ".txt", substitute(out, pid, "4711"))
        compare(name + ".journal", substitute(journal_text(entries), pid, "4711"))
        methods = [e["method"] for e in entries]
        first = {"connect": "connect", "connect-version": "connect", "connect-key": "application_connect",
                 "connect-lws": "lws_connect"}[name]
        expect(methods and methods[0] == first, "%s: first request %s" % (name, methods[:1]))
        expect(methods and methods[-1] == "disconnect", "%s: last request %s" % (name, methods[-1:]))
        c = entries[0] if entries else {"params": []}
        expect(param(c, "HostName") == ["HostName", "xsd:string", HOST], "%s: HostName %s" % (
            name, param(c, "HostName")))
        expect(param(c, "applicationVersion") == ["applicationVersion", "xsd:string", "3.15.0.11"],
               "%s: applicationVersion" % name)
        app = "App (2.1)" if name == "connect-version" else "App"
        expect(param(c, "applicationName") == ["applicationName", "xsd:string", app],
               "%s: applicationName %s" % (name, param(c, "applicationName")))
        plain = first == "connect"
        expect((param(c, "isSuperUser") == ["isSuperUser", "xsd:int", "1"]) == plain,
               "%s: isSuperUser %s" % (name, param(c, "isSuperUser")))
        expect((param(c, "sessionType") == ["sessionType", "xsd:int", "16384"]) == plain,
               "%s: sessionType %s" % (name, param(c, "sessionType")))
        if name == "connect-key":
            expect(param(c, "appKey") == ["appKey", "xsd:string", "K-1"], "connect-key: appKey")
        # The local host, the proxies without host, the platforms, one OS
        # mask per platform and one proxy list per platform, in list order.
        hosts = [h for h in json.load(open(fake.scenario))["hosts"] if h.get("platform", True)]
        nodes = [str(h["H_NODE"]) for h in hosts]
        want = (["get_host_info", "get_proxyio_list", "get_host_list"] + ["get_host_ostype"] * len(nodes) +
                ["get_proxyio_list"] * len(nodes))
        expect(methods[1:-1] == want, "%s: requests %s" % (name, methods))
        if len(entries) == len(want) + 2:
            expect(param(entries[1], "kName") == ["kName", "xsd:string", "HA_NAME"] and
                   param(entries[1], "kValue") == ["kValue", "xsd:string", HOST], "%s: host look-up" % name)
            expect(param(entries[2], "hNode") == ["hNode", "nil"], "%s: proxies without host" % name)
            asked = [param(e, "hNode")[2] for e in entries[4:4 + len(nodes)]]
            expect(asked == nodes, "%s: OS masks asked for %s" % (name, asked))
            asked = [param(e, "hNode")[2] for e in entries[4 + len(nodes):-1]]
            expect(asked == nodes, "%s: proxies asked for %s" % (name, asked))
    print("connect: 4 connections against their expected text and journal")


# ---- log -------------------------------------------------------------------------------

def check_log(work):
    with Fake(work, "site.json") as fake:
        out, pid = probe(fake, ["session", "init", "connect", "log", "2", "hello", "77"])
    pkgs = [e for e in fake.journal() if e["method"] == "log_event_pkg"]
    expect(len(pkgs) == 1, "one log_event_pkg, got %d:\n%s" % (len(pkgs), out))
    if pkgs:
        e = pkgs[0]
        expect(param(e, "ClientHostName") == ["ClientHostName", "xsd:string", HOST],
               "ClientHostName %s" % param(e, "ClientHostName"))
        # The probe's one thread is its main thread: its id is the pid.
        for name in ("pid", "tid"):
            p = param(e, name)
            expect(p is not None and p[2] == str(pid), "%s %s, probe %d" % (name, p, pid))
        expect(param(e, "severity")[2] == "5", "severity %s" % param(e, "severity"))
        expect(param(e, "attach_key")[2] == "JOB", "attach_key %s" % param(e, "attach_key"))
        nodes = param(e, "J_NODES")
        expect(nodes is not None and [t for _, t in nodes[3]] == ["77"], "J_NODES %s" % nodes)
        expect(param(e, "message")[2] == "hello", "message %s" % param(e, "message"))
    # Not connected: nothing sent.
    with Fake(work, "site.json") as fake:
        probe(fake, ["session", "init", "log", "3", "quiet", "delete"])
    expect(fake.journal() == [], "a line sent while not connected")
    print("log: the package of one line with its job")


# ---- platforms ---------------------------------------------------------------------------

def check_platforms(work):
    with Fake(work, "site.json") as fake:
        out, _ = probe(fake, ["platforms"])
        flags = {}
        for line in out.splitlines():
            m = re.match(r"platform (\S+) .*browse-unix=(\d) browse-windows=(\d)", line)
            if m:
                flags[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        want = {HOST: (1, 0), "pool1": (1, 1), "m1": (1, 0), "m2": (0, 1), "win1": (0, 1), "tape": (0, 0)}
        expect(flags == want, "browse flags %s, wanted %s" % (flags, want))
        expect("toString ArchivingPlatformList( %s, pool1, m1, m2, win1, tape )" % HOST in out,
               "platform list text:\n" + out)
        out, _ = probe(fake, ["pool-members", "pool1"])
        members = re.findall(r"^platform (\S+)", out, re.M)
        expect(members == ["m1", "m2"], "pool members %s" % members)
        out, _ = probe(fake, ["pool-members", "m1"])
        expect("error ArchivingJob::getPoolMembers(): The Archiving platform is not a pool" in out and
               "thrown CamRetCode 10" in out, "not a pool:\n" + out)
        out, _ = probe(fake, ["platform", "#6", "@30", "win1", "nope"])
        expect("error ArchivingPlatformList::getArchivingPlatformByIndex(): Value out of range" in out and
               "thrown CamRetCode 5" in out, "index = count:\n" + out)
        expect(out.count("platform win1 ") == 2, "by node and by name:\n" + out)
        out, _ = probe(fake, ["proxies"])
        roots = re.findall(r"^proxy root=(\S+)", out, re.M)
        expect(roots == ["cifs@\\\\nas\\media", "\\\\srv\\share"], "proxies %s" % roots)
        expect("debug session::getProxyIoList" in out, "the proxy list's debug line")
    print("platforms: browse flags, pools, look-ups, proxy order")


# ---- resolve -----------------------------------------------------------------------------------

def check_resolve(work):
    root = tempfile.mkdtemp(dir=work)
    for d in ("share", "N", "T"):
        os.mkdir(os.path.join(root, d))
    env = {"ZEL_PLATFORM_SHARES": "srv\\share=%s/share" % root,
           "ZEL_PLATFORM_DRIVES": "N=%s/N;T=%s/T" % (root, root),
           "FAM_REPLACE_MOUNT_POINT": "N:\\|218|h:/exp"}
    paths = ["\\\\srv\\share\\d\\f", "N:\\d\\f", "T:\\d\\f", "cifs@\\\\NAS\\media\\clip.mxf"]
    with Fake(work, "site.json") as fake:
        remote, _ = probe(fake, ["resolve-remote"] + paths, env=env)
        proxy, _ = probe(fake, ["resolve-proxy"] + paths, env=env)
        asked = [param(e, "table") for e in fake.journal() if e["method"] == "get_host_info_v2"]
    want_remote = {
        paths[0]: "4 cifs@\\\\srv\\share\\d\\f 40 2",
        paths[1]: "4 nfs@h:/exp/d/f 50 1",
        paths[2]: "5 - -9223372036854775807 0",
    }
    want_proxy = {
        paths[0]: "7 D:\\share\\d\\f 30 2",
        paths[2]: "5 - -9223372036854775807 0",
        paths[3]: "7 /export/media/clip.mxf 12 1",
    }
    for out, want, name in ((remote, want_remote, "resolve-remote"), (proxy, want_proxy, "resolve-proxy")):
        got = {}
        for line in out.splitlines():
            m = re.match(r"%s (.*) -> (.*)$" % name, line)
            if m:
                got[m.group(1)] = m.group(2)
        for path, answer in want.items():
            expect(got.get(path) == answer, "%s %s: %s, wanted %s" % (name, path, got.get(path), answer))
    hosts = sorted(t[3][0][1][0] for t in asked if t)
    expect(hosts == ["h", "srv"], "hosts asked of the server %s" % hosts)
    print("resolve: a share, a drive forced to NFS, proxies, local paths")


# ---- faults ------------------------------------------------------------------------------------------

def check_faults(work):
    with Fake(work, "site.json") as fake:
        out, _ = probe(fake, ["connect"], env={"ZEL_SQM_FAULTS": "SQMInitModule=2"})
    expect("error Session::initModule(): Sqm initialization failed" in out and "thrown SqmRetCode 2" in out,
           "SQMInitModule=2:\n" + out)
    expect(fake.journal() == [], "SQMInitModule=2: requests sent")
    with Fake(work, "site.json") as fake:
        out, _ = probe(fake, ["connect"], env={"ZEL_SQM_FAULTS": "SQMSetProxyIOList=5"})
    methods = [e["method"] for e in fake.journal()]
    expect("error Session::connect(): Sqm set proxy IO list failed" in out and "thrown SqmRetCode 5" in out,
           "SQMSetProxyIOList=5:\n" + out)
    expect(methods[-1:] == ["disconnect"] and methods.count("disconnect") == 1,
           "SQMSetProxyIOList=5: the destructor's disconnect %s" % methods)
    # A service that refuses its release keeps its context: no leak report
    # for that one.
    with Fake(work, "site.json") as fake:
        out, _ = probe(fake, ["session", "init", "connect", "close", "delete"],
                       env={"ZEL_SQM_FAULTS": "SQMRelease=3", "ASAN_OPTIONS": "detect_leaks=0"})
    expect("error Session::CloseModule: Could not close SQM" in out and "close 0" in out,
           "SQMRelease=3:\n" + out)
    print("faults: the service's start, proxy list and release refused")


# ---- instances and monitor -------------------------------------------------------------------

def instance_host():
    return json.load(open(os.path.join(HERE, "scenarios", "instances.json")))["instance_host"]


def summary_open(work):
    text = open(os.path.join(work, "fake.log")).read()
    m = re.search(r"^SUMMARY .* sessions open=(\d+)", text, re.M)
    return int(m.group(1)) if m else None


def check_instances(work):
    model = instance_host()
    with Fake(work, "instances.json") as fake:
        out, _ = probe(fake, ["server-instances"])
    got = re.findall(r"^instance (\d+) monitorable=(\d) codes=([\d,]+) name=(.*)\|host=(.*)\|server=(.*)\|db=(.*)$",
                     out, re.M)
    server = model["processes"][-1]["ServerName"]
    want = [(str(i), "1" if r.get("Monitorable") == 1 else "0", "0,0,0,0", r["Nom"], r["HostName"], server,
             r["DbName"]) for i, r in enumerate(model["instances"])]
    expect(got == want, "instances %s, wanted %s:\n%s" % (got, want, out))
    expect("load 1" in out and "size 3" in out, "load and size:\n" + out)
    entries = fake.journal()
    methods = [e["method"] for e in entries]
    expect(methods == ["hjq_connect", "get_servers_info"] + ["get_kvb_server"] * 3 + ["disconnect"],
           "requests %s" % methods)
    c = entries[0] if entries else {"params": []}
    for name, value in (("Mode", ["Mode", "xsd:string", "Windev"]), ("dbName", ["dbName", "nil"]),
                        ("applicationName", ["applicationName", "xsd:string", "HJQ"]),
                        ("applicationVersion", ["applicationVersion", "xsd:string", "0.1"]),
                        ("HostName", ["HostName", "xsd:string", HOST])):
        expect(param(c, name) == value, "hjq_connect %s %s, wanted %s" % (name, param(c, name), value))
    expect(summary_open(work) == 0, "sessions left open")
    print("instances: three rows in order with their names; the monitoring side's requests")


NOT_INITIALIZED = "has not been initialized"
# The storage types: id -> (status category, text category), and their order.
STORAGE = {1: (54, 55), 2: (56, 57), 3: (42, 43), 4: (50, 51), 5: (48, 49), 6: (52, 53), 7: (38, 39),
           8: (44, 45), 9: (46, 47), 10: (58, 59), 11: (60, 61), 12: (40, 41), 13: (62, 63), 14: (64, 65),
           15: (66, 67)}
STORAGE_ORDER = [6, 7, 15, 13, 1, 2, 11, 3, 4, 12, 14, 10, 5, 8, 9]


def monitor_text(values):
    """What the probe prints of a monitor that read these [category, value]
    pairs, by the monitor's member table."""
    got = {}
    for category, value in values:
        got[category] = value  # the later record wins
    u32 = lambda c: int(got[c]) & 0xffffffff
    i32 = lambda c: ((int(got[c]) + 2 ** 31) & 0xffffffff) - 2 ** 31
    number = lambda c, default: u32(c) if c in got else default
    plus1 = lambda c, default: (u32(c) + 1) & 0xffffffff if c in got else default
    text = lambda c: got[c] if c in got else NOT_INITIALIZED
    lines = ["info14 %d" % number(14, 0)]
    for name, value, status, txt in (("info15", 15, 16, 17), ("info18", 18, 19, 20)):
        lines.append("%s value=%d status=%d text=%s" % (name, number(value, 0), plus1(status, 4), text(txt)))
    for name, (state, status, txt, value) in (("info0", (0, 1, 2, 3)), ("info4", (4, 5, 6, 7)),
                                               ("info8", (8, 9, 10, 11))):
        v = (i32(value) + (1 if value == 11 else 0)) if value in got else 0
        v = ((v + 2 ** 31) & 0xffffffff) - 2 ** 31
        lines.append("%s state=%d value=%d status=%d text=%s" % (name, plus1(state, 2), v, plus1(status, 4),
                                                                 text(txt)))
    lines.append("counters " + " ".join(str(number(c, 0)) for c in list(range(23, 34)) + [35]))
    lines.append("info34 %d" % number(34, 0))
    for i, (status, txt) in enumerate(((72, 73), (12, 13), (70, 71), (36, 37), (21, 22))):
        lines.append("statuses[%d] status=%d text=%s" % (i, plus1(status, 4), text(txt)))
    listed = [k for k in STORAGE_ORDER if STORAGE[k][0] in got]
    lines.append("storageTypes %d" % len(listed))
    for k in listed:
        lines.append("storageType id=%d status=%d text=%s" % (k, plus1(STORAGE[k][0], 4), text(STORAGE[k][1])))
    return lines


def check_monitor(work):
    model = instance_host()
    with Fake(work, "instances.json") as fake:
        out, _ = probe(fake, ["monitor", "0", "--twice"])
    want = monitor_text(model["instances"][0]["values"])
    lines = out.splitlines()
    blocks = []
    for i, l in enumerate(lines):
        if l.startswith("info14 "):
            blocks.append(lines[i:i + len(want)])
    expect(len(blocks) == 2, "two readings:\n" + out)
    for b in blocks:
        expect(b == want, "the monitor:\n%s\nwanted:\n%s" % ("\n".join(b), "\n".join(want)))
    expect("getHJQSession 0" in lines and "getMonitor 0" in lines, "codes:\n" + out)
    for l in lines:
        if l.startswith("log ") and ("ZEL::Monitor" in l or "ZEL::HJQSession" in l):
            expect(l.split()[2] == "set", "a line without the session's context: " + l)
    expect("log error set ZEL::Monitor::loadInfos: Unknown Monitor Info Category : (68)" in lines,
           "category 68's line")
    entries = fake.journal()
    methods = [e["method"] for e in entries]
    expect(methods == (["hjq_connect", "get_servers_info"] + ["get_kvb_server"] * 3 +
                       ["disconnect", "hjq_connect", "get_monitor_info", "get_monitor_info", "disconnect"]),
           "requests %s" % methods)
    if len(entries) == 10:
        expect(param(entries[6], "dbName") == ["dbName", "xsd:string", model["instances"][0]["DbName"]],
               "the monitoring connect's database %s" % param(entries[6], "dbName"))
        expect(param(entries[7], "monitorInfoList") == ["monitorInfoList", "array", "xsd:int[0]", []],
               "an empty monitorInfoList: %s" % param(entries[7], "monitorInfoList"))
        expect(entries[9]["db"] == model["instances"][0]["DbName"], "the session's disconnect")
    expect(summary_open(work) == 0, "sessions left open")
    with Fake(work, "instances.json") as fake:
        out, _ = probe(fake, ["monitor", "2"])
    lines = out.splitlines()
    expect(lines[-2:] == ["log error null ZEL::ZelInstance::getHJQSession: Fail to connection session",
                          "getHJQSession 14"] and
           "log error null ZEL::HJQSession::connect: HJQSession :: Instance not monitorable !" in lines,
           "the refused instance:\n" + out)
    expect(summary_open(work) == 0, "sessions left open")
    print("monitor: %d values placed as the tables say, twice; the refused instance" % len(want))


CHECKS = {"connect": check_connect, "log": check_log, "platforms": check_platforms,
          "resolve": check_resolve, "faults": check_faults, "instances": check_instances,
          "monitor": check_monitor}


def run_checks(checks, prefix, with_update=False, prepare=None):
    """Reads the command line (--probe, --src, --reduced for the sanitizer
    builds' smaller tables, the check's name), calls prepare(arguments,
    scratch directory) when given, runs that check of `checks` in the
    scratch directory and returns the exit status."""
    global ARGS, HOST
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--reduced", action="store_true", default=reduced.on(),
                    help="smaller tables (the sanitizer builds' default, ZEL_REDUCED=1)")
    if with_update:
        ap.add_argument("--update", action="store_true", help="write the expected files")
    ap.add_argument("check", choices=sorted(checks))
    ARGS = ap.parse_args()
    if not with_update:
        ARGS.update = False
    HOST = hostname()
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        if prepare is not None:
            prepare(ARGS, work)
        checks[ARGS.check](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    return 0


def main():
    return run_checks(CHECKS, "camcpp-server-", with_update=True)


if __name__ == "__main__":
    sys.exit(main())
