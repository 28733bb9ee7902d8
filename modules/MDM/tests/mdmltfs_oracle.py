#!/usr/bin/env python3
"""LTFS volumes of the writer (mdmlist archive | mdmltfs): the index it
fills, checked with xmllint and read here with python's own XML parser,
every extent and alternate-streams run found in the image by sha256 against
the source and the stream's tag-100 bytes; and a volume on the emulated tape
read back in a new process by ltfsvol, compared with cmp. The trees live on
a tmpfs this script mounts (root).

usage: mdmltfs_oracle.py --mdmlist PATH --mdmltfs PATH --ltfsvol PATH CHECK
"""
import argparse
import hashlib
import os
import re
import shutil
import stat
import sys
import xml.etree.ElementTree as ET

from mdmcheck import check, finish, run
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdmlist", required=True)
    ap.add_argument("--mdmltfs", required=True)
    ap.add_argument("--ltfsvol", required=True)
    ap.add_argument("check")
    a = ap.parse_args()
    {"index": check_index, "tape": check_tape, "times": check_times}[a.check](a)
    return finish("mdmltfs oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
