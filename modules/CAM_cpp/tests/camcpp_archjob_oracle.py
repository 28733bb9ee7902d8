#!/usr/bin/env python3
"""Archiving jobs through zelcamcpp_probe run as another user, against the
test SOAP server, with setpriv, coreutils and the server's journal as the
oracles.

  access   the probe under setpriv --reuid=nobody --regid=nogroup
           --clear-groups on a tree made now: a file of mode 000 goes to
           the exclusion list; the entries of a directory owned by root are
           excluded by a job of the archive's creator (it needs delete
           rights) and added by a job built on the caller's capacities
           alone; a source directory the user cannot list sends its own row

When the build tree is closed to that user, the probe and the project's
libraries are copied where it can read them and found through
LD_LIBRARY_PATH.
"""
import glob
import json
import os
import pwd
import shutil
import subprocess
import sys

import camcpp_server_oracle as base
from camcpp_server_oracle import expect, fail

USER = "nobody"
GROUP = "nogroup"
SETPRIV = ["setpriv", "--reuid=%s" % USER, "--regid=%s" % GROUP, "--clear-groups"]
CAPS = {"26": "3", "4": "purge", "10": "", "8": "", "34": "", "33": "", "66": "0"}


def model(served=None):
    platforms = [] if served is None else [
        {"H_NAME": name, "H_NODE": node, "H_HOST_TYPE": 1, "os_mask": 1, "browse": {"root": served, "os_type": 1}}
        for name, node in (("unix1", 70), ("unix2", 71))]
    return {"hosts": [{"H_NAME": base.HOST, "H_NODE": 12, "os_mask": 1}] + platforms,
            "archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2, "capacities": CAPS}],
            "archive_trees": [{"A_NODE": 12, "root": 13, "objects": [
                {"O_NODE": 20, "O_NAME": "in", "O_TYPE": 3, "O_LIKE_DIR": 1, "P_NODE": 13}]}],
            "host_capacities": {"45": {"12": "0"}},
            "jobs": [], "new_job": {"first_node": 9001}}


class Fake(base.Fake):
    """The test server on the model above, with its journal."""

    def __init__(self, work, served=None):
        self.work = work
        self.scenario = os.path.join(work, "scenario.json")
        json.dump(model(served), open(self.scenario, "w"))
        self.journal_path = os.path.join(work, "journal.jsonl")
        if os.path.exists(self.journal_path):
            os.unlink(self.journal_path)
        env = dict(os.environ, PYTHONPATH=os.path.join(base.ARGS.src, "tools"))
        self.proc = subprocess.Popen([sys.executable, "-m", "fakesoap", "--scenario", self.scenario,
                                      "--journal", self.journal_path, "--log", os.path.join(work, "fake.log")],
                                     stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the test server did not start: %r" % line)
        self.port = int(line.split()[1])

    def rows(self):
        """The rows of each add request, in order."""
        return [j["change"]["archive_objects"]["rows"] for j in self.journal()
                if "archive_objects" in j.get("change", {})]


def as_user(cmd):
    return subprocess.run(SETPRIV + cmd, capture_output=True, text=True, timeout=120)


def runnable_probe(work):
    """(probe path, environment) the user can run: the build's own when
    the user can read it, else copies in a directory the user can read."""
    probe = os.path.abspath(base.ARGS.probe)
    env = dict(os.environ)
    if as_user(["test", "-x", probe]).returncode == 0 and \
            as_user(["test", "-r", os.path.join(os.path.dirname(probe), "..", "lib")]).returncode == 0:
        return probe, env
    copy = os.path.join(work, "probe-copy")
    os.makedirs(copy)
    shutil.copy2(probe, copy)
    for lib in glob.glob(os.path.join(os.path.dirname(probe), "..", "lib", "*.so*")):
        shutil.copy2(lib, copy, follow_symlinks=False)
    os.chmod(copy, 0o755)
    for name in os.listdir(copy):
        if not os.path.islink(os.path.join(copy, name)):
            os.chmod(os.path.join(copy, name), 0o755)
    env["LD_LIBRARY_PATH"] = copy + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    return os.path.join(copy, os.path.basename(probe)), env


def run_probe(probe, env, fake, args, user=True):
    p = subprocess.run((SETPRIV if user else []) + [probe, "--port", str(fake.port)] + args, capture_output=True, text=True,
                       env=env, timeout=120)
    if p.returncode != 0:
        fail("probe %s ended with %d: %s" % (" ".join(args), p.returncode, p.stderr.strip()[-2000:]))
    return [l for l in p.stdout.splitlines() if not l.startswith("debug")]


def relative(rows):
    return sorted((r.get("QAD_RELATIVE_DEST_PATH") or "").strip("\n") for r in rows)


def check_access(work):
    user = pwd.getpwnam(USER)
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "mine", "rootdir"))
    os.makedirs(os.path.join(tree, "closed"))
    open(os.path.join(tree, "mine", "open"), "w").write("readable")
    open(os.path.join(tree, "mine", "secret"), "w").write("mode 000")
    open(os.path.join(tree, "mine", "rootdir", "kept"), "w").write("root's")
    open(os.path.join(tree, "closed", "inside"), "w").write("unlisted")
    for d in (work, tree):
        os.chmod(d, 0o755)
    # The user owns "mine", "open", "secret" and "closed"; "rootdir" and
    # what it holds stay root's (readable, not deletable by the user).
    for p in ("mine", "mine/open", "mine/secret", "closed", "closed/inside"):
        os.chown(os.path.join(tree, p), user.pw_uid, user.pw_gid)
    os.chmod(os.path.join(tree, "mine", "secret"), 0)
    os.chmod(os.path.join(tree, "mine", "rootdir"), 0o755)
    os.chmod(os.path.join(tree, "mine", "rootdir", "kept"), 0o644)
    os.chmod(os.path.join(tree, "closed"), 0)
    probe, env = runnable_probe(work)
    mine = os.path.join(tree, "mine")
    cases = [
        # (job options, source, rows, excluded paths below the source)
        (["--mode", "0"], mine, ["", "open", "rootdir"], ["rootdir\\kept", "secret"]),
        (["--form", "direct", "--digest", "3", "--mode", "0"], mine, ["", "open", "rootdir", "rootdir\\kept"],
         ["secret"]),
        (["--mode", "0"], os.path.join(tree, "closed"), [""], []),
    ]
    for options, source, rows, excluded in cases:
        what = "%s %s" % (" ".join(options), os.path.basename(source))
        with Fake(work) as fake:
            out = run_probe(probe, env, fake, ["archive-job", "Demo"] + options + ["add", source, "/in", "excluded"])
            adds = fake.rows()
        expect(("add %s rc=0" % source) in out, "%s: the add did not succeed: %s" % (what, out))
        expect(len(adds) == 1, "%s: %d add requests, one expected" % (what, len(adds)))
        if adds:
            expect(relative(adds[0]) == rows, "%s: rows %s, expected %s" % (what, relative(adds[0]), rows))
        listed = out[out.index("excluded %d" % len(excluded)) + 1:] if ("excluded %d" % len(excluded)) in out \
            else None
        expect(listed is not None, "%s: exclusion list of %d expected: %s" % (what, len(excluded), out))
        if listed is not None:
            tails = sorted(l.strip().rsplit("\\mine\\", 1)[-1] for l in listed[:len(excluded)])
            expect(tails == sorted(excluded), "%s: excluded %s, expected %s" % (what, tails, excluded))


def check_probe(work):
    served = os.path.join(work, "served")
    os.makedirs(os.path.join(served, "src", "d"))
    for name, text in (("a", "a"), ("d/b", "bb")):
        open(os.path.join(served, "src", name), "w").write(text)
    probe = os.path.abspath(base.ARGS.probe)
    with Fake(work, served) as fake:
        out = run_probe(probe, os.environ, fake, ["archive-job", "Demo", "--mode", "0",
                                                  "add-platform", "unix1", "UNIX", "/src", "/in",
                                                  "add-platform", "unix2", "UNIX", "/src", "/in"], user=False)
        adds = fake.rows()
    expect("add-platform unix1 /src rc=0" in out, "the platform's add did not succeed: %s" % out)
    expect("error ArchivingJob::addObjectOnJob(): archiving from different platforms in the same job is not yet "
           "supported" in out and "thrown CamRetCode 10" in out, "a second platform: %s" % out)
    expect(len(adds) == 1 and relative(adds[0]) == ["", "a", "d", "d/b"],
           "the platform's rows: %s" % [relative(a) for a in adds])
    with Fake(work) as fake:
        out = run_probe(probe, os.environ, fake, ["archive-job", "Demo", "--form", "param", "--async",
                                                  "--crosslink", "1", "--mode", "0",
                                                  "add", served, "/in"], user=False)
        before = [j.get("method") for j in fake.journal()]
    expect(any(l.startswith("add %s rc=0" % served) for l in out), "the parameter job's add: %s" % out)
    expect("create_job" in before and "create_queue_archive_class" not in before and
           "add_object_on_job_archive" not in before, "a class-automation job sent before close: %s" % before)


def check_canned(work):
    canned = os.path.join(work, "canned")
    os.makedirs(canned)
    replies = {"connect": b"<connect-reply/>", "close_job": b"<close-reply/>", "default": b"<other/>"}
    for name, body in replies.items():
        open(os.path.join(canned, name + ".xml"), "wb").write(body)
    env = dict(os.environ, PYTHONPATH=os.path.join(base.ARGS.src, "tools"))
    proc = subprocess.Popen([sys.executable, "-m", "fakesoap", "--canned", canned,
                             "--log", os.path.join(work, "canned.log")], stdout=subprocess.PIPE, text=True, env=env)
    fake = base.Fake.__new__(base.Fake)
    fake.proc = proc
    try:
        port = int(proc.stdout.readline().split()[1])
        head = ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
                '<soap:Body>\n  <ns:%s xmlns:ns="urn:SOAP_Agent"><SES_ID>1</SES_ID></ns:%s></soap:Body>'
                '</soap:Envelope>')
        for method, want in (("connect", "connect"), ("close_job", "close_job"), ("get_host_info", "default"),
                             ("connect_offline", "default")):
            got = subprocess.run(["curl", "-s", "-H", "Content-Type: text/xml", "--data-binary",
                                  head % (method, method), "http://127.0.0.1:%d/soap" % port],
                                 capture_output=True, timeout=60).stdout
            expect(got == replies[want], "canned %s: %r, expected %s.xml" % (method, got, want))
    finally:
        fake.stop()
    logged = [l.split()[-1] for l in open(os.path.join(work, "canned.log")) if l.startswith("REQ ")]
    expect(logged == ["connect", "close_job", "get_host_info", "connect_offline"], "logged methods %s" % logged)


CHECKS = {"access": check_access, "probe": check_probe, "canned": check_canned}


def main():
    return base.run_checks(CHECKS, "camcpp-archjob-")


if __name__ == "__main__":
    sys.exit(main())
