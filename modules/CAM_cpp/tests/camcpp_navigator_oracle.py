#!/usr/bin/env python3
"""Storage navigators through zelcamcpp_probe, against tools nobody here
wrote: python3's os.scandir and os.lstat, find -printf, stat, readlink,
realpath and findmnt, hostname, and the test SOAP server's journal
(tools/fakesoap playing a scenario, written from the server's SOAP forms).

  host        browse-local of a tree made here: the names of os.scandir; per
              entry the type, size and time of find and lstat, the link
              target of readlink, the full paths of realpath -s and realpath
              in drive form, the stub and directory and read-only bits
  stat        stat-local, followed or not, against stat -L and stat; the
              object type of links
  accessible  a path of a local file system (findmnt): the host asked once,
              upper-cased; 1 as a platform, 0 as none, 1 through a proxy
  remote      browse-remote of a tree the server serves as a Unix platform,
              with each OS type text: entries against os.scandir and
              os.lstat; one opening per listed directory, each closed again
"""
import argparse
import json
import os
import shutil
import stat as statmod
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import camcpp_server_oracle as server_oracle  # noqa: E402 (the test server and its journal)

expect = server_oracle.expect
fail = server_oracle.fail
STUBS = {b"a.vrs", b"b.VRS_", b"c.vrsx"}
TIME_CAP = 2147483647000000
TYPES = {"f": 1, "d": 2, "l": 3, "p": 1}
ZEL_TYPES = {1: 1, 2: 2, 3: 4}


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)


def probe_local(args):
    p = run([ARGS.probe] + args)
    if p.returncode != 0:
        fail("probe %s ended with %d: %s" % (args, p.returncode, p.stderr[-2000:]))
    return p.stdout


def fields(line):
    """A probe line: its label and its key=value fields (bytes)."""
    parts = line.split(b"\t")
    out = {}
    for part in parts[1:]:
        key, sep, value = part.partition(b"=")
        out[key.decode() if sep else "thrown"] = value if sep else part
    return parts[0], out


def drive_form(linux):
    """The drive form of a UTF-8 Linux path under the default drive C=/."""
    return b"C:" + linux.replace(b"/", b"\\")


def expected_time(ns):
    us = ns // 1000
    return 0 if us < 0 else min(us, TIME_CAP)


def make_tree(root):
    os.makedirs(root)
    j = lambda n: os.path.join(root, n)
    for name, size in (("empty", 0), ("one", 1), ("mib", 1 << 20), ("ro", 3), ("old", 2), ("new", 4),
                       ("a.vrs", 0), ("b.VRS_", 0), ("c.vrsx", 0), ("d.vrs.txt", 0), ("  lead", 5),
                       ("\u00e9\u65e5\u672c", 6)):
        with open(j(name), "wb") as f:
            f.write(b"x" * size)
    with open(os.path.join(os.fsencode(root), b"bad\xff"), "wb") as f:
        f.write(b"zz")
    os.mkdir(j("sub"))
    os.mkdir(j("e.vrs"))
    os.mkfifo(j("fifo"))
    os.symlink("one", j("lfile"))
    os.symlink("sub", j("ldir"))
    os.symlink("nothing", j("dang"))
    os.chmod(j("ro"), 0o444)
    run(["touch", "-d", "1960-01-01 12:00:00", j("old")], check=True)
    run(["touch", "-d", "2050-06-01 12:00:00", j("new")], check=True)


def check_host(work):
    root = os.path.join(work, "tree")
    make_tree(root)
    broot = os.fsencode(root)
    out = probe_local(["browse-local", root])
    found = {}
    current = None
    for line in out.split(b"\n"):
        label, f = fields(line)
        if label == b"entry":
            current = os.path.basename(f["linux"])
            found[current] = {"entry": f}
        elif label in (b"stat", b"followed") and current is not None:
            found[current][label.decode()] = f
    with os.scandir(broot) as it:
        names = sorted(e.name for e in it)
    expect(sorted(found) == names, "browse-local names %s, os.scandir %s" % (sorted(found), names))
    find = run(["find", broot, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%y\\t%s\\0"], check=True)
    kinds = {}
    for rec in find.stdout.split(b"\0"):
        if rec:
            n, y, s = rec.split(b"\t")
            kinds[n] = (y.decode(), int(s))
    paths = [os.path.join(broot, n) for n in names]
    plain = run(["realpath", "-s", "-z"] + paths, check=True).stdout.split(b"\0")[:-1]
    followed = run(["realpath", "-z"] + paths).stdout.split(b"\0")
    for i, name in enumerate(names):
        got = found.get(name)
        if got is None or "stat" not in got:
            fail("no status for %r" % name)
            continue
        st = got["stat"]
        y, size = kinds[name]
        ls = os.lstat(os.path.join(broot, name))
        want = {"type": TYPES[y], "zel": ZEL_TYPES[TYPES[y]], "size": size if y == "f" else 0,
                "mtime": expected_time(ls.st_mtime_ns)}
        for key, value in want.items():
            expect(int(st.get(key, b"-1")) == value, "%r %s %s, expected %d" % (name, key, st.get(key), value))
        target = os.readlink(os.path.join(broot, name)) if y == "l" else b"(null)"
        expect(st.get("link") == target, "%r link %r, readlink %r" % (name, st.get("link"), target))
        expect(st.get("linux") == plain[i], "%r path %r, realpath -s %r" % (name, st.get("linux"), plain[i]))
        try:
            plain[i].decode("utf-8")
            expect(st.get("path") == drive_form(plain[i]),
                   "%r drive path %r, realpath -s %r" % (name, st.get("path"), plain[i]))
        except UnicodeDecodeError:
            pass
        fol = got.get("followed", {})
        if name == b"dang":
            expect(fol.get("thrown", b"").startswith(b"thrown FamRetCode"), "dangling followed: %r" % fol)
        else:
            expect(fol.get("linux") == followed[i], "%r followed %r, realpath %r" % (name, fol.get("linux"),
                                                                                     followed[i]))
        attr = int(st.get("attr", b"0"), 16)
        expect(bool(attr & 0x1000) == (name in STUBS), "%r stub bit 0x%x" % (name, attr))
        expect(bool(attr & 0x200) == statmod.S_ISDIR(ls.st_mode), "%r directory bit 0x%x" % (name, attr))
        readonly = not statmod.S_ISLNK(ls.st_mode) and not (ls.st_mode & statmod.S_IWUSR)
        expect(bool(attr & 0x1) == readonly, "%r read-only bit 0x%x" % (name, attr))
    print("host: %d entries against os.scandir, find, lstat, readlink and realpath" % len(names))


STAT_TYPES = {"regular file": 1, "regular empty file": 1, "directory": 2, "symbolic link": 3, "fifo": 1}


def check_stat(work):
    root = os.path.join(work, "tree")
    make_tree(root)
    for name in ("one", "mib", "sub", "lfile", "ldir", "dang", "fifo", "old", "new"):
        path = os.path.join(root, name)
        for follow in (False, True):
            out = probe_local(["stat-local", path] + (["follow"] if follow else []))
            lines = dict((fields(l)[0], fields(l)[1]) for l in out.split(b"\n") if l)
            st = lines.get(b"stat", {})
            ref = run(["stat"] + (["-L"] if follow else []) + ["-c", "%F\t%s\t%Y", path], text=True)
            if ref.returncode != 0:
                expect(st.get("thrown", b"").startswith(b"thrown FamRetCode"),
                       "%s follow=%d: stat fails, probe %r" % (name, follow, st))
                continue
            kind, size, mtime = ref.stdout.strip().split("\t")
            want_type = STAT_TYPES[kind]
            expect(int(st.get("type", b"-1")) == want_type, "%s follow=%d type %r, stat %s"
                   % (name, follow, st.get("type"), kind))
            want_size = int(size) if want_type == 1 else 0
            expect(int(st.get("size", b"-1")) == want_size, "%s follow=%d size %r, stat %s"
                   % (name, follow, st.get("size"), size))
            got_time = int(st.get("mtime", b"-1"))
            if 0 <= int(mtime) < 2 ** 31:
                expect(got_time // 1000000 == int(mtime), "%s follow=%d mtime %d, stat %s"
                       % (name, follow, got_time, mtime))
            else:
                expect(got_time == (0 if int(mtime) < 0 else TIME_CAP), "%s capped time %d" % (name, got_time))
        objecttype = lines.get(b"objecttype", {})
        line = [l for l in out.split(b"\n") if l.startswith(b"objecttype")][0]
        want = {"ldir": b"objecttype\t2", "lfile": b"objecttype\t1", "sub": b"objecttype\t2"}.get(name)
        if name == "dang":
            expect(line.startswith(b"objecttype\tthrown FamRetCode"), "dangling object type %r" % line)
        elif want:
            expect(line == want, "%s object type %r" % (name, line))
        del objecttype
    print("stat: nine objects, links followed or not, against stat")


def check_accessible(work):
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    fstype = run(["findmnt", "-no", "FSTYPE", "-T", tree], text=True).stdout.strip()
    expect(fstype and fstype not in ("nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"),
           "the scratch directory is on %r, not a local file system" % fstype)
    host = server_oracle.HOST
    drive = drive_form(os.fsencode(os.path.realpath(tree))).decode()

    def scenario(me, proxy):
        def edit(model):
            model["hosts"] = [h for h in model["hosts"] if me or h["H_NAME"] != host]
            model["proxies"] = ([{"host": None, "ROOT_PATH": drive, "H_NODE_TARGET": 30,
                                  "ROOT_PATH_TARGET": "D:\\x", "H_OS_TYPE_TARGET": 2}] if proxy else [])
        return edit

    for me, proxy, want in ((True, False, 1), (False, False, 0), (False, True, 1)):
        with server_oracle.Fake(work, "site.json", scenario(me, proxy)) as fake:
            out, _ = server_oracle.probe(fake, ["accessible", tree])
            asked = [r for r in fake.journal() if r["method"] == "get_host_info"]
        expect("accessible\t%d" % want in out, "platform=%s proxy=%s:\n%s" % (me, proxy, out))
        # The connection asks for the host as it is named; the navigator
        # once, upper-cased (then from the Session's cache).
        names = [server_oracle.param(r, "kValue")[2] for r in asked]
        expect(names[-1] == host.upper() and names.count(host.upper()) == 1 + (host == host.upper()),
               "platform=%s proxy=%s: get_host_info %s, hostname %s" % (me, proxy, names, host))
    print("accessible: %s as a platform, as none, through a proxy (%s)" % (host.upper(), fstype))


def check_remote(work):
    root = os.path.join(work, "served")
    os.makedirs(os.path.join(root, "dir1", "deeper"))
    os.makedirs(os.path.join(root, "dir2"))
    for name, size in (("File", 3), ("empty", 0), ("  lead", 2), ("\u00e9\u65e5\u672c", 4)):
        with open(os.path.join(root, name), "wb") as f:
            f.write(b"y" * size)
    os.symlink("File", os.path.join(root, "lnk"))

    def edit(model):
        model["hosts"].append({"H_NAME": "served", "H_NODE": 70, "H_HOST_TYPE": 1, "os_mask": 1,
                               "browse": {"root": root, "os_type": 1}})

    with os.scandir(root) as it:
        entries = {e.name: os.lstat(e.path) for e in it}
    dirs = sum(1 for s in entries.values() if statmod.S_ISDIR(s.st_mode))
    for text, param in (("UNIX", ["param1", "xsd:string", "1"]), ("Windows", ["param1", "xsd:string", "2"]),
                        ("-", ["param1", "nil"])):
        with server_oracle.Fake(work, "site.json", edit) as fake:
            out, _ = server_oracle.probe(fake, ["browse-remote", "70", text])
            journal = fake.journal()
        opens = [r for r in journal if r["method"] == "br_open"]
        closes = [r for r in journal if r["method"] == "br_close"]
        expect(len(opens) == 1 + dirs, "%s: %d openings for %d directories" % (text, len(opens), dirs))
        # The listed directories open with the OS type the first opening got.
        expect(server_oracle.param(opens[0], "param1") == param, "%s: %s" % (text, opens[0]))
        expect(all(server_oracle.param(r, "param1") == ["param1", "xsd:string", "1"] for r in opens[1:]),
               "%s: %s" % (text, opens[1:]))
        expect(len(closes) == len(opens), "%s: %d closed of %d" % (text, len(closes), len(opens)))
        last_close = max(i for i, r in enumerate(journal) if r["method"] == "br_close")
        expect(journal[-1]["method"] == "disconnect" and last_close < len(journal) - 1,
               "%s: handles closed before the disconnection" % text)
        seen = {}
        lines = out.split("\n")
        for i, line in enumerate(lines):
            if line.startswith("entry\t"):
                name = line.split("\t")[1]
                seen[name] = dict(p.split("=", 1) for p in lines[i + 1].split("\t")[1:] if "=" in p)
        expect(sorted(seen) == sorted(entries), "%s: names %s, os.scandir %s" % (text, sorted(seen), sorted(entries)))
        for name, ls in entries.items():
            st = seen.get(name, {})
            if statmod.S_ISDIR(ls.st_mode):
                want = (2, 2, 0)
            elif statmod.S_ISLNK(ls.st_mode):
                want = (3, 4, 0)
            else:
                want = (1, 1, ls.st_size)
            got = (int(st.get("type", -1)), int(st.get("zel", -1)), int(st.get("size", -1)))
            expect(got == want, "%s: %r type, zel, size %s, lstat %s" % (text, name, got, want))
            expect(int(st.get("mtime", -1)) == ls.st_mtime_ns // 1000, "%s: %r mtime" % (text, name))
            expect(st.get("path") == "/" + name, "%s: %r path %r" % (text, name, st.get("path")))
            target = os.readlink(os.path.join(root, name)) if statmod.S_ISLNK(ls.st_mode) else "(null)"
            expect(st.get("link") == target, "%s: %r link %r" % (text, name, st.get("link")))
    with server_oracle.Fake(work, "site.json", edit) as fake:
        out, _ = server_oracle.probe(fake, ["browse-remote", "70", "linux"])
        methods = [r["method"] for r in fake.journal()]
    expect("error Session::getStorageNavigator: OsType not supported" in out and "thrown CamRetCode 13" in out,
           "linux:\n" + out)
    expect("br_open" not in methods, "linux: %s" % methods)
    print("remote: %d entries, %d directories opened and closed, three OS type texts and linux" % (len(entries), dirs))


CHECKS = {"host": check_host, "stat": check_stat, "accessible": check_accessible, "remote": check_remote}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("check", choices=sorted(CHECKS))
    ARGS = ap.parse_args()
    server_oracle.ARGS = ARGS
    server_oracle.HOST = server_oracle.hostname()
    work = tempfile.mkdtemp(prefix="camcpp-navigator-")
    try:
        CHECKS[ARGS.check](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if server_oracle.failures:
        print("%d failures" % len(server_oracle.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
