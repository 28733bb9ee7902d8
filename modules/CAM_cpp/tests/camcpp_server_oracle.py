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


CHECKS = {"connect": check_connect, "log": check_log, "platforms": check_platforms,
          "resolve": check_resolve, "faults": check_faults}


def main():
    global ARGS, HOST
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--update", action="store_true", help="write the expected files")
    ap.add_argument("check", choices=sorted(CHECKS))
    ARGS = ap.parse_args()
    HOST = hostname()
    work = tempfile.mkdtemp(prefix="camcpp-server-")
    try:
        CHECKS[ARGS.check](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
