#!/usr/bin/env python3
"""Files with holes through the multiplexer (root: mounts a tmpfs).

native: archived and restored one by one (mdmfam: the native stream,
  mask 0xDE), on a tmpfs and on the file system of the scratch directory;
  each copy checked with cmp and du -k against its source (holes.py); the
  streams alone of a file with holes, restored onto an existing file,
  leave its data and size.
pax: the tree archived by mdmlist and written by mdmpax, extracted by GNU
  tar, bsdtar and python3 tarfile: the same bytes (dense in the format).
ltfs: the tree written by mdmltfs on the emulated tape, each file restored
  by ltfsvol in a new process: the same bytes.

usage: mdmholes_oracle.py --mdmfam P --mdmlist P --mdmpax P --mdmltfs P --ltfsvol P CHECK
"""
import argparse
import os
import shutil
import sys
import tempfile

import holes
from mdmcheck import check, finish, run
from mdmlist_oracle import Tmpfs
from mdmpax_oracle import extract_each


def win(path):
    return "C:" + path.replace("/", "\\")


def check_native(a):
    table = holes.layouts()
    scratch = tempfile.mkdtemp(prefix="mdmholes.")
    try:
        with Tmpfs() as mounted:
            for place in (mounted, scratch):
                src = holes.make(os.path.join(place, "src"), table)
                dst = os.path.join(place, "dst")
                os.mkdir(dst)
                names = sorted(src)
                r = run([a.mdmfam, "archive", *[win(src[n]) for n in names]])
                check(r.returncode == 0, "archive: %s" % r.stderr[-400:])
                back = run([a.mdmfam, "restore", *[win(os.path.join(dst, n)) for n in names]], stdin=r.stdout)
                check(back.returncode == 0, "restore: %s" % back.stderr[-400:])
                for n in names:
                    for p in holes.problems(src[n], os.path.join(dst, n), table[n][2]):
                        check(False, "%s, %s: %s" % (place, n, p))
                # Streams alone (mode 1) onto an existing file: its data and
                # size stay its own, whatever the archived size.
                kept = os.path.join(place, "kept")
                with open(kept, "wb") as f:
                    f.write(os.urandom(3 * holes.MiB + 5))
                before = run(["sha256sum", kept]).stdout.split()[0]
                r = run([a.mdmfam, "archive", "-m", "1", win(src["hole in the middle"])])
                back = run([a.mdmfam, "restore", "-m", "1", win(kept)], stdin=r.stdout)
                check(r.returncode == 0 and back.returncode == 0, "mode 1: %s" % back.stderr[-400:])
                check(run(["sha256sum", kept]).stdout.split()[0] == before,
                      "%s: mode 1 changed an existing file (now %d bytes)" % (place, os.path.getsize(kept)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def tree_of(root):
    tree = os.path.join(root, "src", "holes")
    return tree, holes.make(tree)


def check_pax(a):
    with Tmpfs() as root:
        tree, files = tree_of(root)
        lst = run([a.mdmlist, "archive", "--flags", "0x103", tree])
        check(lst.returncode == 0, "mdmlist archive: %s" % lst.stderr[-800:])
        pax = run([a.mdmpax, "--block", "10240"], stdin=lst.stdout)
        check(pax.returncode == 0, "mdmpax: %s" % pax.stderr[-800:])
        path = os.path.join(root, "holes.pax")
        with open(path, "wb") as f:
            f.write(pax.stdout)
        for reader, out in extract_each(path, root, "holes"):
            for name, src in files.items():
                c = run(["cmp", src, os.path.join(out, "holes", name)])
                check(c.returncode == 0, "%s, %s: %s" % (reader, name, (c.stdout + c.stderr)[-300:]))


def check_ltfs(a):
    with Tmpfs() as root:
        tree, files = tree_of(root)
        lst = run([a.mdmlist, "archive", "--flags", "0x103", tree])
        check(lst.returncode == 0, "mdmlist archive: %s" % lst.stderr[-800:])
        tape = os.path.join(root, "tape")
        os.mkdir(tape)
        r = run([a.mdmltfs, "--tape", tape, "--format"], stdin=lst.stdout)
        check(r.returncode == 0, "mdmltfs --tape: %s" % r.stderr[-800:])
        for i, (name, src) in enumerate(sorted(files.items())):
            where = os.path.join(root, "out", str(i))
            os.makedirs(where)
            r = run([a.ltfsvol, tape, "load", "restore", "/holes/" + name, where])
            check(r.returncode == 0, "ltfsvol restore %s: %s" % (name, r.stderr[-600:]))
            c = run(["cmp", src, os.path.join(where, name)])
            check(c.returncode == 0, "ltfsvol, %s: %s" % (name, (c.stdout + c.stderr)[-300:]))


def main():
    ap = argparse.ArgumentParser()
    for tool in ("mdmfam", "mdmlist", "mdmpax", "mdmltfs", "ltfsvol"):
        ap.add_argument("--" + tool, required=True)
    ap.add_argument("check")
    a = ap.parse_args()
    {"native": check_native, "pax": check_pax, "ltfs": check_ltfs}[a.check](a)
    return finish("mdmholes oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
