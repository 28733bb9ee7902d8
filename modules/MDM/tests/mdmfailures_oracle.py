#!/usr/bin/env python3
"""Restores and medium writes that fail as a user's machine fails: onto a
4 MiB tmpfs that fills, onto a read-only one, with a write failed on
purpose (ZEL_WIN_FAULTS). Each restored file is checked with sha256 against
its source: whole, or absent (or kept, when it was there before) with event
9 naming it; the drivers' exit status and result tell the failure. The
streams are read with the native-stream and record readers written from
their definitions (mdmlist_oracle). Mounts tmpfs file systems (root).

usage: mdmfailures_oracle.py --mdmlist PATH --mdmpax PATH --mdmltfs PATH CHECK
"""
import argparse
import contextlib
import hashlib
import os
import re
import subprocess
import sys
import tempfile

from mdmcheck import check, finish, run
from mdmlist_oracle import decode_record, objects

# Five files of 7 MB in all and a small one: the first two fit on 4 MiB,
# the third does not.
SIZES = {"a.bin": 1500000, "b.bin": 1500000, "c.bin": 1500000, "small.txt": 100,
         os.path.join("sub", "d.bin"): 1500000, os.path.join("sub", "e.bin"): 1000000}


@contextlib.contextmanager
def tmpfs(size, readonly=False):
    """A tmpfs of `size` mounted on a new directory, unmounted (lazily when
    busy) and removed on every way out."""
    where = tempfile.mkdtemp(prefix="mdmfail.")
    opts = "size=%s%s" % (size, ",ro" if readonly else "")
    r = run(["mount", "-t", "tmpfs", "-o", opts, "tmpfs", where], timeout=60)
    if r.returncode != 0:
        os.rmdir(where)
        raise SystemExit("mount tmpfs: %s" % r.stderr.decode())
    try:
        yield where
    finally:
        if run(["umount", where], timeout=60).returncode != 0:
            run(["umount", "-l", where], timeout=60)
        os.rmdir(where)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def make_tree(root):
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    for name, size in SIZES.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(os.urandom(size))
    return tree


def stream_objects(stream):
    """{object id: (name of field 9, object type of field 13)} of a list
    stream."""
    _, _, objs = objects(stream)
    out = {}
    for _, tags in objs:
        rec = decode_record(tags[0][1])
        out[rec[28]] = (rec[9], rec.get(13))
    return out


def failures(stderr):
    """{object id: (a, d)} of the events 9, and the result printed."""
    text = stderr.decode(errors="replace")
    nine = {}
    for line in text.splitlines():
        f = line.split()
        if len(f) >= 6 and f[:2] == ["event", "9"]:
            check(int(f[3]) not in nine, "one event 9 for object %s" % f[3])
            nine[int(f[3])] = (int(f[2]), int(f[5]))
    m = re.findall(r"^result=(\d+)$", text, re.M)
    return nine, int(m[-1]) if m else None


def run_in(cwd, args, stdin=None, env=None, stdout=subprocess.PIPE):
    return subprocess.run(args, input=stdin, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd, env=env,
                          timeout=300)


def archive(a, src, *extra):
    """The native stream of src's tree, names relative to src."""
    lst = run_in(src, [a.mdmlist, "archive", "--flags", "0x103", *extra, "tree"])
    check(lst.returncode == 0, "mdmlist archive: %s" % lst.stderr[-1500:])
    return lst.stdout


def judge(src, dst, objs, nine, existed=()):
    """Every file of the tree whole at dst, or told: absent when this call
    made it, present when it was there before. Answers (whole, told)."""
    whole = told = 0
    for oid, (name, kind) in objs.items():
        there = os.path.lexists(os.path.join(dst, name))
        if kind == 1:
            if oid not in nine:
                check(there and sha(os.path.join(dst, name)) == sha(os.path.join(src, name)),
                      "%s restored whole" % name)
                whole += 1
                continue
            told += 1
            if name in existed:
                check(there, "%s kept: it was there before" % name)
            else:
                check(not there, "%s not left behind (event 9 %r)" % (name, nine[oid]))
        elif oid not in nine:
            check(os.path.isdir(os.path.join(dst, name)), "directory %s" % name)
    for oid in nine:
        check(oid in objs, "event 9 names an object of the stream: %d" % oid)
    return whole, told


def check_restore_full(a):
    """Onto a 4 MiB tmpfs, through the three built-in storages, and over
    files that are there before."""
    with tmpfs("64m") as src:
        make_tree(src)
        stream = archive(a, src)
        objs = stream_objects(stream)
        for storage, existing in (("1", ()), ("17", ()), ("16", ()), ("1", ("tree/c.bin",))):
            with tmpfs("4m") as dst:
                for name in existing:
                    os.makedirs(os.path.dirname(os.path.join(dst, name)), exist_ok=True)
                    with open(os.path.join(dst, name), "wb") as f:
                        f.write(b"there before")
                r = run_in(dst, [a.mdmlist, "restore", "--storage", storage], stdin=stream)
                what = "storage %s%s" % (storage, " over existing files" if existing else "")
                nine, result = failures(r.stderr)
                check(r.returncode == 1 and result == 11,
                      "%s: exit %d, result %r (11: no space)" % (what, r.returncode, result))
                check(all(v == (8, 11) for v in nine.values()), "%s: events 9 of data, 11: %r" % (what, nine))
                whole, told = judge(src, dst, objs, nine, existing)
                check(whole >= 2 and told >= 1, "%s: %d whole, %d told" % (what, whole, told))
                removed = len(re.findall(rb"was not restored whole: removed", r.stderr))
                check(removed == told - len(existing), "%s: %d removals logged" % (what, removed))


def check_restore_readonly(a):
    """Onto a read-only tmpfs: nothing is made, every object is told."""
    with tmpfs("64m") as src:
        make_tree(src)
        stream = archive(a, src)
        objs = stream_objects(stream)
        for storage, opening in (("1", False), ("16", True)):
            with tmpfs("4m", readonly=True) as dst:
                r = run_in(dst, [a.mdmlist, "restore", "--storage", storage], stdin=stream)
                nine, result = failures(r.stderr)
                check(r.returncode == 1 and result not in (None, 0),
                      "storage %s: exit %d, result %r" % (storage, r.returncode, result))
                check(sorted(nine) == sorted(objs), "storage %s: event 9 for each object: %r" % (storage, nine))
                for oid, (name, kind) in objs.items():
                    a_ = nine.get(oid, (0, 0))[0]
                    want = (7,) if opening else ((8,) if kind == 1 else (9,))
                    check(a_ in want, "storage %s: %s told as %r, not %d" % (storage, name, want, a_))
                check(os.listdir(dst) == [], "storage %s: nothing made: %r" % (storage, os.listdir(dst)))


def check_restore_fault(a):
    """A data write failed once (a full disk, 112) at several places: that
    file alone is told and absent, the others whole."""
    with tmpfs("64m") as src:
        make_tree(src)
        stream = archive(a, src)
        objs = stream_objects(stream)
        for skip in (0, 3, 20):
            with tmpfs("64m") as dst:
                env = dict(os.environ, ZEL_WIN_FAULTS="WriteFile=112@%d" % skip)
                r = run_in(dst, [a.mdmlist, "restore"], stdin=stream, env=env)
                nine, result = failures(r.stderr)
                check(r.returncode == 1 and result == 11, "write %d: exit %d, result %r" % (skip, r.returncode, result))
                check(list(nine.values()) == [(8, 11)], "write %d: one event 9: %r" % (skip, nine))
                whole, told = judge(src, dst, objs, nine)
                check(told == 1, "write %d: one file told" % skip)


def check_restore_writer(a):
    """The caller's writers (plain files, closed with fclose) on a 4 MiB
    tmpfs: a file is whole, or told by a failed write (a = 8) or a failed
    close (a = 10); the call fails."""
    with tmpfs("64m") as src:
        make_tree(src)
        stream = archive(a, src, "--writer-type", "4")
        objs = stream_objects(stream)
        with tmpfs("4m") as dst:
            r = run_in(dst, [a.mdmlist, "restore", "--writer"], stdin=stream)
            nine, result = failures(r.stderr)
            check(r.returncode == 1 and result not in (None, 0), "exit %d, result %r" % (r.returncode, result))
            check(nine and all(v[0] in (8, 10) for v in nine.values()), "events 9: %r" % nine)
            for oid, (name, kind) in objs.items():
                if kind == 1 and oid not in nine:
                    p = os.path.join(dst, name)
                    check(os.path.exists(p) and sha(p) == sha(os.path.join(src, name)), "%s whole" % name)


def check_medium_full(a):
    """The PAX writer onto a full tmpfs (one archive, then media) and the
    LTFS writer's image: the medium's refusal is the result (3), with its
    log line and one CANCEL STREAM."""
    with tmpfs("64m") as src:
        make_tree(src)
        stream = archive(a, src)
        with tmpfs("4m") as full:
            for what in ("archive", "media"):
                if what == "archive":
                    with open(os.path.join(full, "a.tar"), "wb") as out:
                        r = run_in(full, [a.mdmpax, "--block", "10240"], stdin=stream, stdout=out)
                else:
                    r = run_in(full, [a.mdmpax, "--block", "10240", "--media", os.path.join(full, "m")],
                               stdin=stream)
                _, result = failures(r.stderr)
                check(r.returncode == 1 and result == 3, "pax %s: exit %d, result %r" % (what, r.returncode, result))
                check(b"The medium refused a write, the archive is cut off, error=3" in r.stderr,
                      "pax %s: the refusal logged" % what)
                check(len(re.findall(rb"^wevent 9 ", r.stderr, re.M)) == 1, "pax %s: one CANCEL STREAM" % what)
                for f in os.listdir(full):
                    os.unlink(os.path.join(full, f))
            ltfs = run([a.mdmltfs, "--index", os.path.join(src, "index.xml"), "--image", os.path.join(full, "img"),
                        "--start-block", "0", "--block", "4096"], stdin=stream)
            _, result = failures(ltfs.stderr)
            check(ltfs.returncode == 1 and result == 3, "ltfs: exit %d, result %r" % (ltfs.returncode, result))
            check(b"The medium refused a write, the archive is cut off, error=3" in ltfs.stderr,
                  "ltfs: the refusal logged")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdmlist", required=True)
    ap.add_argument("--mdmpax", required=True)
    ap.add_argument("--mdmltfs", required=True)
    ap.add_argument("check")
    a = ap.parse_args()
    {"full": check_restore_full, "readonly": check_restore_readonly, "fault": check_restore_fault,
     "writer": check_restore_writer, "medium": check_medium_full}[a.check](a)
    return finish("mdmfailures oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
