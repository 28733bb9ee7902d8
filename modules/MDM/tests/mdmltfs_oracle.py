#!/usr/bin/env python3
"""LTFS volumes of the writer (mdmlist archive | mdmltfs): the index it
fills, checked with xmllint and read here with python's own XML parser,
every extent and alternate-streams run found in the image by sha256 against
the source and the stream's tag-100 bytes; and a volume on the emulated tape
read back in a new process by ltfsvol, compared with cmp; and a tree of
directories (an empty one, one with extended attributes, one holding only
directories), two names equal in NFC and absolute links into the tree,
found whole in the tape's index and restored whole by ltfsvol (diff -r,
getfattr, readlink); and an append onto a tape holding an earlier session
killed (SIGKILL injected by strace) at each block it puts on the tape: the
earlier files still come back whole, the later ones whole or not at all, and
the next append leaves a tape that the LTFS layout checker accepts. The
trees live on a tmpfs this script mounts (root).

usage: mdmltfs_oracle.py --mdmlist PATH --mdmltfs PATH --ltfsvol PATH CHECK
"""
import argparse
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import unicodedata
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LTFS", "tests"))
import tape_layout  # noqa: E402
from oracle_recovery import strace_counts, traced_env  # noqa: E402

from mdmcheck import SANITIZED, check, finish, run
from mdmlist_oracle import Tmpfs, decode_record, objects
from mdmpax_oracle import TIMES, make_time_tree, make_tree

ODD = "odd\x01name"  # a control character: "#x01" in the index


def build_tree(root):
    t = make_tree(root)
    with open(os.path.join(t, ODD), "wb") as f:
        f.write(b"control")
    return t


def archive(a, tree, *extra):
    lst = run([a.mdmlist, "archive", "--flags", "0x103", *extra, tree])
    check(lst.returncode == 0, "mdmlist archive: %s" % lst.stderr[-1500:])
    return lst.stdout


def alt_of(stream):
    """Path of field 9 -> the object's tag-100 bytes."""
    out = {}
    for _, tags in objects(stream)[2]:
        d = dict(tags)
        rec = decode_record(d[50])
        out[rec[9]] = d.get(100, b"")
    return out


def index_entries(xml_path):
    """Path in the volume -> ("d"|"f"|"l", element) for every entry."""
    root = ET.parse(xml_path).getroot()
    out = {}

    def walk(node, path):
        contents = node.find("contents")
        for child in (contents if contents is not None else []):
            name = child.findtext("name")
            p = path + "/" + name
            if child.tag == "directory":
                out[p] = ("d", child)
                walk(child, p)
            else:
                out[p] = ("l" if child.find("symlink") is not None else "f", child)
    walk(root.find("directory"), "")
    return out


def xattrs(el):
    return {x.findtext("key"): x.findtext("value") or "" for x in el.iter("xattr")}


def source_entries(tree):
    """Path in the volume ("/tree/...") -> lstat of every object under the tree."""
    base = os.path.dirname(tree)
    out = {}
    for dirpath, dirs, names in os.walk(tree):
        for n in dirs + names:
            p = os.path.join(dirpath, n)
            out["/" + os.path.relpath(p, base).replace("\x01", "#x01")] = (p, os.lstat(p))
    return out


def sha(b):
    return hashlib.sha256(b).hexdigest()


def check_index(a):
    """Index mode at two block sizes and start blocks: every regular file's
    extent holds its bytes, every entry's run its tag-100 bytes."""
    with Tmpfs() as root:
        tree = build_tree(root)
        stream = archive(a, tree)
        alt = alt_of(stream)
        src = source_entries(tree)
        for block, start, part in ((4096, 7, 0), (65536, 3, 1)):
            xml, img = os.path.join(root, "i.xml"), os.path.join(root, "img")
            r = run([a.mdmltfs, "--index", xml, "--image", img, "--start-block", str(start), "--block", str(block),
                     "--partition", str(part)], stdin=stream)
            check(r.returncode == 0, "mdmltfs --index (block %d): %s" % (block, r.stderr[-1500:]))
            v = run(["xmllint", "--noout", xml])
            check(v.returncode == 0, "xmllint: %s" % v.stderr[:500])
            with open(img, "rb") as f:
                image = f.read()
            check(len(image) % block == 0, "image padded to the block size: %d" % len(image))
            check(image[:start * block] == bytes(start * block), "nothing before the start block")
            entries = index_entries(xml)
            letter = "ab"[part]
            for path, (host, st) in src.items():
                kind, el = entries.get(path, (None, None))
                if stat.S_ISDIR(st.st_mode):
                    check(kind == "d", "%s is a directory in the index (%s)" % (path, kind))
                    continue
                want = "l" if stat.S_ISLNK(st.st_mode) else "f"
                check(kind == want, "%s entered as %s (%s)" % (path, want, kind))
                if kind != want:
                    continue
                x = xattrs(el)
                check(x.get("mode") == str(st.st_mode & 0o7777) or x.get("mode") == str(st.st_mode),
                      "mode of %s: %s" % (path, x.get("mode")))
                check(x.get("uid") == str(st.st_uid) and x.get("gid") == str(st.st_gid), "ids of %s" % path)
                rel = os.path.relpath(host, os.path.dirname(tree))
                run_bytes = alt.get(rel, b"")
                check(x.get("ZEL.int.altStrm.part") == letter, "run partition of %s" % path)
                lpos, off, size = (int(x.get("ZEL.int.altStrm." + k, "-1")) for k in ("lpos", "off", "size"))
                check(size == len(run_bytes) and 0 <= off < block and lpos >= start,
                      "run of %s: %d %d %d" % (path, lpos, off, size))
                at = lpos * block + off
                check(image[at:at + size] == run_bytes, "tag-100 bytes of %s in the image" % path)
                if kind == "l":
                    check(el.findtext("symlink") == os.readlink(host), "target of %s" % path)
                    continue
                with open(host, "rb") as f:
                    data = f.read()
                exts = el.find("extentinfo").findall("extent")
                check(int(el.findtext("length")) == len(data) and len(exts) == 1, "length of %s" % path)
                e = exts[0]
                check(e.findtext("partition") == letter and int(e.findtext("fileoffset")) == 0,
                      "extent of %s" % path)
                at = int(e.findtext("startblock")) * block + int(e.findtext("byteoffset"))
                n = int(e.findtext("bytecount"))
                check(n == len(data) and sha(image[at:at + n]) == sha(data), "data of %s in the image" % path)
            extra = set(entries) - set(src) - {"/" + os.path.basename(tree)}
            check(not extra, "entries without a source: %r" % sorted(extra)[:5])
            # runs and data lie end to end from the start block: the image
            # holds nothing but them and the final padding
            used = sum(len(b) for b in alt.values()) + sum(
                st.st_size for _, st in src.values() if stat.S_ISREG(st.st_mode))
            check(len(image) - start * block - used < block, "image size %d for %d bytes" % (len(image), used))


def check_times(a):
    """Files dated before 1970 and at the limits of 32-bit seconds: every
    time of the index is a valid time between 1970 and 2100 (the index
    dates its entries when they are written), and the image holds each
    file's bytes."""
    with Tmpfs() as root:
        tree = make_time_tree(root)
        stream = archive(a, tree)
        xml, img = os.path.join(root, "i.xml"), os.path.join(root, "img")
        r = run([a.mdmltfs, "--index", xml, "--image", img, "--block", "4096"], stdin=stream)
        check(r.returncode == 0, "mdmltfs --index: %s" % r.stderr[-1500:])
        entries = index_entries(xml)
        for name, _, _ in TIMES:
            kind, el = entries.get("/times/" + name, (None, None))
            check(kind == "f", "%s entered as a file (%s)" % (name, kind))
            if kind != "f":
                continue
            for tag in ("creationtime", "changetime", "modifytime", "accesstime", "backuptime"):
                text = el.findtext(tag) or ""
                m = re.fullmatch(r"(\d{4})-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z", text)
                check(m is not None and 1970 <= int(m.group(1)) < 2100, "%s of %s: %r" % (tag, name, text))


def ltfsvol(a, tape, *cmds):
    return run([a.ltfsvol, tape, "load", *cmds])


def check_tape(a):
    """A tape formatted and written, then a second stream appended in a later
    run (its data compressed by the list, decoded by the writer); each file
    restored by ltfsvol in a new process equals its source."""
    with Tmpfs() as root:
        tree = build_tree(root)
        tape = os.path.join(root, "tape")
        os.mkdir(tape)
        r = run([a.mdmltfs, "--tape", tape, "--format"], stdin=archive(a, tree))
        check(r.returncode == 0, "mdmltfs --tape: %s" % r.stderr[-1500:])
        second = os.path.join(root, "more", "later")
        os.makedirs(second)
        with open(os.path.join(second, "appended"), "wb") as f:
            f.write(os.urandom(70001))
        with open(os.path.join(second, "large"), "wb") as f:
            f.write(os.urandom(3 << 20) + b"tail")
        r = run([a.mdmltfs, "--tape", tape], stdin=archive(a, second, "--target", "1"))
        check(r.returncode == 0, "mdmltfs --tape (appending): %s" % r.stderr[-1500:])
        out = os.path.join(root, "out")
        files = [(p, host) for p, (host, st) in source_entries(tree).items() if stat.S_ISREG(st.st_mode)]
        files += [("/later/" + n, os.path.join(second, n)) for n in ("appended", "large")]
        for i, (path, host) in enumerate(files):
            where = os.path.join(out, str(i))
            os.makedirs(where)
            r = ltfsvol(a, tape, "restore", path, where)
            check(r.returncode == 0, "ltfsvol restore %s: %s" % (path, r.stderr[-600:]))
            got = os.path.join(where, os.path.basename(path))
            c = run(["cmp", host, got])
            check(c.returncode == 0, "cmp %s: %s" % (path, c.stdout + c.stderr))
        r = ltfsvol(a, tape, "ls", "/" + os.path.basename(tree))
        check(r.returncode == 0 and b"l link -> half" in r.stdout and b"d sub" in r.stdout,
              "ltfsvol ls: %s %s" % (r.stdout[:400], r.stderr[-300:]))
        shutil.rmtree(out)


TWINS = ("caf\u00e9.txt", "cafe\u0301.txt")  # equal in NFC


def latest_index(tape):
    """The index document of the highest generation on the tape."""
    best = (-1, None)
    for part in ("part0", "part1"):
        d = os.path.join(tape, part)
        for n in os.listdir(d):
            with open(os.path.join(d, n), "rb") as f:
                b = f.read()
            if b"<ltfsindex" not in b[:400]:
                continue
            gen = int(ET.fromstring(b).findtext("generationnumber"))
            if gen > best[0]:
                best = (gen, os.path.join(d, n))
    return best[1]


def getfattr(path):
    r = run(["getfattr", "-d", "-m", "^user\\.", "--absolute-names", path])
    return b"\n".join(l for l in r.stdout.splitlines() if not l.startswith(b"# file:"))


def check_whole(a):
    """Directories, NFC twins and links of a tree come back from the tape
    whole: the index holds every directory with its attributes and run,
    names distinct in NFC and link targets moved under the volume's root;
    ltfsvol restores everything."""
    with Tmpfs() as root:
        tree = os.path.join(root, "src", "tree")
        one = os.path.join(tree, "dir one")
        os.makedirs(os.path.join(one, "emptydir"))
        os.makedirs(os.path.join(tree, "onlydirs", "a", "b"))
        with open(os.path.join(one, "f.txt"), "wb") as f:
            f.write(b"in dir one")
        os.setxattr(one, "user.dirattr", b"first")
        os.setxattr(one, "user.second", b"two")
        for i, n in enumerate(TWINS):
            with open(os.path.join(tree, n), "wb") as f:
                f.write(b"twin %d" % i)
        os.symlink(os.path.join(one, "f.txt"), os.path.join(tree, "abslink"))
        os.symlink(tree + "/", os.path.join(tree, "rootlink"))
        os.symlink(root + "/srcx", os.path.join(tree, "outside"))  # shares a prefix of the root's name
        tape = os.path.join(root, "tape")
        os.mkdir(tape)
        r = run([a.mdmltfs, "--tape", tape, "--format"], stdin=archive(a, tree))
        check(r.returncode == 0, "mdmltfs --tape: %s" % r.stderr[-1500:])
        xml = latest_index(tape)
        check(xml is not None, "an index on the tape")
        if xml is None:
            return
        v = run(["xmllint", "--noout", xml])
        check(v.returncode == 0, "xmllint: %s" % v.stderr[:500])
        entries = index_entries(xml)
        for d in ("/tree", "/tree/dir one", "/tree/dir one/emptydir", "/tree/onlydirs", "/tree/onlydirs/a",
                  "/tree/onlydirs/a/b"):
            check(entries.get(d, ("-",))[0] == "d", "%s is a directory entry" % d)
        own = entries.get("/tree/dir one", (None, ET.Element("x")))[1].find("extendedattributes")
        x = xattrs(own if own is not None else ET.Element("x"))
        check(int(x.get("ZEL.int.altStrm.size", "0")) > 0 and x.get("mode") == str(os.stat(one).st_mode & 0o7777),
              "attributes of the directory: %r" % x)
        names = {}
        for p in entries:
            parent, name = p.rsplit("/", 1)
            names.setdefault(parent, []).append(unicodedata.normalize("NFC", name))
        for parent, ns in names.items():
            check(len(ns) == len(set(ns)), "names of %s distinct in NFC: %r" % (parent, ns))
        twins = [p for p in entries if p.startswith("/tree/caf")]
        check(len(twins) == 2, "both twins entered: %r" % twins)
        for link, want in (("abslink", "/tree/dir one/f.txt"), ("rootlink", "/tree/"),
                           ("outside", root + "/srcx")):
            el = entries.get("/tree/" + link, (None, ET.Element("x")))[1]
            check(el.findtext("symlink") == want, "target of %s: %r" % (link, el.findtext("symlink")))
        out = os.path.join(root, "out")
        os.mkdir(out)
        r = ltfsvol(a, tape, "restore", "/tree", out)
        check(r.returncode == 0, "ltfsvol restore /tree: %s" % r.stderr[-800:])
        got = os.path.join(out, "tree")
        d = run(["diff", "-r", "--no-dereference", "-x", "caf*", "-x", "*link", "-x", "outside", tree, got])
        check(d.returncode == 0, "diff -r: %s" % (d.stdout + d.stderr)[:800])
        for sub in ("dir one", "dir one/emptydir", "onlydirs/a/b"):
            check(os.path.isdir(os.path.join(got, sub)), "%s restored" % sub)
        check(getfattr(one) == getfattr(os.path.join(got, "dir one")) and b"user.second" in getfattr(one),
              "attributes of the directory restored: %r" % getfattr(os.path.join(got, "dir one")))
        back = sorted(open(os.path.join(got, n), "rb").read() for n in os.listdir(got) if n.startswith("caf"))
        check(back == [b"twin 0", b"twin 1"], "both twins restored: %r" % back)
        for link, want in (("abslink", "/tree/dir one/f.txt"), ("rootlink", "/tree/")):
            p = os.path.join(got, link)
            check(os.path.islink(p) and os.readlink(p) == want, "readlink %s" % link)


def restored_whole(a, tape, files, out):
    """Restores (volume path, host path) pairs in one ltfsvol run; the
    paths whose restored bytes differ from their host file."""
    cmds = []
    for i, (path, _) in enumerate(files):
        os.makedirs(os.path.join(out, str(i)))
        cmds += ["restore", path, os.path.join(out, str(i))]
    r = ltfsvol(a, tape, *cmds)
    check(r.returncode == 0, "ltfsvol restore: %s" % r.stderr[-600:])
    bad = [path for i, (path, host) in enumerate(files)
           if run(["cmp", host, os.path.join(out, str(i), os.path.basename(path))]).returncode != 0]
    shutil.rmtree(out)
    return bad


def check_killed(a):
    """An append by the writer onto a tape holding an earlier session,
    killed at each rename that puts a block in place and at each removal of
    a block behind the end of data (and, in the release pass, at every
    third write)."""
    if not shutil.which("strace"):
        check(False, "strace is missing (tools/deps lists it)")
        return
    with Tmpfs() as root:
        tree = build_tree(root)
        base, tape = os.path.join(root, "base"), os.path.join(root, "tape")
        os.mkdir(base)
        r = run([a.mdmltfs, "--tape", base, "--format"], stdin=archive(a, tree))
        check(r.returncode == 0, "mdmltfs --tape: %s" % r.stderr[-1500:])
        earlier = [(p, host) for p, (host, st) in source_entries(tree).items() if stat.S_ISREG(st.st_mode)]
        second = os.path.join(root, "more", "later")
        os.makedirs(second)
        later = []
        for name, size in (("appended", 70001), ("large", (3 << 20) + 5)):
            with open(os.path.join(second, name), "wb") as f:
                f.write(os.urandom(size))
            later.append(("/later/" + name, os.path.join(second, name)))
        stream = archive(a, second, "--target", "1")
        third = os.path.join(root, "third", "next")
        os.makedirs(third)
        with open(os.path.join(third, "after"), "wb") as f:
            f.write(b"appended after the stopped one")
        after = archive(a, third, "--target", "1")
        shutil.copytree(base, tape)
        args = [a.mdmltfs, "--tape", tape]
        counts = strace_counts(args, ["renameat2", "unlinkat", "write"], stream)
        check(counts.get("renameat2", 0) >= 8, "block renames counted: %r" % counts)
        moments = [("renameat2", k) for k in range(1, counts.get("renameat2", 0) + 1)]
        moments += [("unlinkat", k) for k in range(1, counts.get("unlinkat", 0) + 1)]
        if not SANITIZED:
            moments += [("write", k) for k in range(1, counts.get("write", 0) + 1, 3)]
        whole = 0
        for call, k in moments:
            what = "killed at %s %d" % (call, k)
            shutil.rmtree(tape)
            shutil.copytree(base, tape)
            r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                "-e", "inject=%s:signal=KILL:when=%d" % (call, k), *args],
                               input=stream, capture_output=True, env=traced_env(), timeout=300)
            check(r.returncode in (-9, 137), "%s: ended with %d" % (what, r.returncode))
            bad = restored_whole(a, tape, earlier, os.path.join(root, "out"))
            check(not bad, "%s: earlier files not whole: %r" % (what, bad))
            listed = ltfsvol(a, tape, "ls", "/later")
            present = [(p, h) for p, h in later if listed.returncode == 0 and
                       ("f %s " % os.path.basename(p)).encode() in listed.stdout]
            if present:
                whole += 1
                bad = restored_whole(a, tape, present, os.path.join(root, "out"))
                check(not bad, "%s: later files listed but not whole: %r" % (what, bad))
            r = run([a.mdmltfs, "--tape", tape], stdin=after)
            check(r.returncode == 0, "%s: the next append fails: %s" % (what, r.stderr[-800:]))
            try:
                tape_layout.check_tape(tape)
            except tape_layout.LayoutError as e:
                check(False, "%s: after the next append: %s" % (what, e))
            bad = restored_whole(a, tape, [("/next/after", os.path.join(third, "after"))] + earlier[:2],
                                 os.path.join(root, "out"))
            check(not bad, "%s: after the next append: %r" % (what, bad))
        print("%d kills; the later session whole on %d tapes" % (len(moments), whole))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdmlist", required=True)
    ap.add_argument("--mdmltfs", required=True)
    ap.add_argument("--ltfsvol", required=True)
    ap.add_argument("check")
    a = ap.parse_args()
    {"index": check_index, "tape": check_tape, "times": check_times,
     "whole": check_whole, "killed": check_killed}[a.check](a)
    return finish("mdmltfs oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
