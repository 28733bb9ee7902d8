#!/usr/bin/env python3
"""PAX archives of the writer (mdmlist archive | mdmpax) read by the readers
users have: GNU tar, bsdtar (libarchive) and python3 tarfile, compared with
the source tree through os.lstat, diff, stat and getfattr; the trees live on
a tmpfs this script mounts (root).

usage: mdmpax_oracle.py --mdmlist PATH --mdmpax PATH CHECK
"""
import argparse
import os
import re
import subprocess
import sys
import tarfile
import tempfile

from mdmcheck import SANITIZED, check, finish, run
from mdmlist_oracle import Tmpfs, decode_record, objects

BIG = (1 << 20) + 7 if SANITIZED else (3 << 20) + 7
UTF8 = "r\u00e9sum\u00e9-\u00fc\u4e2d"


def set_times(path, k):
    """Whole microseconds, as the stat carries them."""
    ns = (1700000000 + k * 1000) * 10**9 + (123456 + k) * 1000
    os.utime(path, ns=(ns + 7000, ns), follow_symlinks=False)


def make_tree(root):
    t = os.path.join(root, "src", "tree")
    deep = os.path.join(t, "d" * 60, "e" * 60, "f" * 60)
    os.makedirs(deep)
    os.makedirs(os.path.join(t, "sub"))
    files = {"zero": 0, "one": 1, "half": 512, "big": BIG, "n" * 89: 3, "m" * 90: 4,
             os.path.join("d" * 60, "e" * 60, "f" * 60, "x" * 19): 5, UTF8: 6,
             os.path.join("sub", "attrs"): 11}
    for name, size in files.items():
        with open(os.path.join(t, name), "wb") as f:
            f.write(os.urandom(size))
    os.setxattr(os.path.join(t, "sub", "attrs"), "user.first", b"one")
    os.setxattr(os.path.join(t, "sub", "attrs"), "user.second", b"two \x00 bytes")
    os.symlink("half", os.path.join(t, "link"))
    os.chmod(os.path.join(t, "one"), 0o640)
    os.chown(os.path.join(t, "one"), 1234, 5678)
    k = 0
    for dirpath, dirs, names in os.walk(t, topdown=False):
        for n in names + dirs:
            set_times(os.path.join(dirpath, n), k)
            k += 1
    set_times(t, k)
    return t


def extract_each(path, root, tag):
    """Extracts the archive with GNU tar, bsdtar and python3 tarfile, each
    into a new directory under root named after the reader and tag; yields
    (reader, directory)."""
    for k, tool in enumerate((["tar", "--warning=no-unknown-keyword", "-x"], ["bsdtar", "-x"], None)):
        out = os.path.join(root, "x%d%s" % (k, tag))
        os.makedirs(out)
        if tool:
            r = run(tool + ["-f", path, "-C", out])
            check(r.returncode == 0, "%s: %s" % (tool[0], r.stderr[-300:]))
        else:
            with tarfile.open(path) as tf:
                tf.extractall(out)
        yield (tool[0] if tool else "tarfile"), out


def archive(a, tree, *extra, pax_args=(), list_args=()):
    """The PAX archive of a tree (names from its parent) and the writer's
    standard error."""
    lst = run([a.mdmlist, "archive", "--flags", "0x103", *list_args, tree])
    check(lst.returncode == 0, "mdmlist archive: %s" % lst.stderr[-1500:])
    pax = run([a.mdmpax, "--block", "10240", *pax_args], stdin=lst.stdout)
    check(pax.returncode == 0, "mdmpax: %s" % pax.stderr[-1500:])
    return pax.stdout, pax.stderr, lst.stdout


def source_entries(tree):
    base = os.path.dirname(tree)
    out = {}
    for dirpath, dirs, names in os.walk(tree):
        for n in [""] if dirpath == tree else []:
            pass
        out[os.path.relpath(dirpath, base)] = os.lstat(dirpath)
        for n in names:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, base)] = os.lstat(p)
        for n in dirs:
            p = os.path.join(dirpath, n)
            if os.path.islink(p):
                out[os.path.relpath(p, base)] = os.lstat(p)
    return out


def names_of(listing):
    return sorted(line.rstrip("/") for line in listing.decode().splitlines() if line)


def extract_and_compare(tool_args, archive_path, tree, where, what):
    os.makedirs(where)
    r = run(tool_args + ["-f", archive_path, "-C", where])
    check(r.returncode == 0, "%s: %s" % (what, r.stderr[-800:]))
    out = os.path.join(where, os.path.basename(tree))
    d = run(["diff", "-r", "--no-dereference", tree, out])
    check(d.returncode == 0, "%s: diff -r: %s" % (what, d.stdout[:800]))
    stat = lambda root: run(["find", ".", "-printf", r"%p %m %u %g\n"], timeout=60)
    s1 = subprocess.run("cd %s && find . -exec stat -c '%%n %%a %%.6Y' {} + | sort" % tree, shell=True,
                        stdout=subprocess.PIPE).stdout
    s2 = subprocess.run("cd %s && find . -exec stat -c '%%n %%a %%.6Y' {} + | sort" % out, shell=True,
                        stdout=subprocess.PIPE).stdout
    check(s1 == s2, "%s: stat -c '%%a %%.6Y' differs: %r" % (what, set(s1.split(b"\n")) ^ set(s2.split(b"\n"))))
    return out


def check_tree(a):
    with Tmpfs() as root:
        tree = make_tree(root)
        data, err, stream = archive(a, tree)
        arch = os.path.join(root, "a.tar")
        with open(arch, "wb") as f:
            f.write(data)
        src = source_entries(tree)
        # python3 tarfile: members against the source
        with tarfile.open(arch) as t:
            members = {m.name: m for m in t.getmembers()}
        check(sorted(members) == sorted(src), "tarfile names: %r" % (set(members) ^ set(src)))
        kinds = {tarfile.REGTYPE: 0o100000, tarfile.DIRTYPE: 0o040000, tarfile.SYMTYPE: 0o120000}
        for name, m in members.items():
            st = src.get(name)
            if not st:
                continue
            check(kinds.get(m.type) == st.st_mode & 0o170000, "%s: type %r" % (name, m.type))
            check(m.mode == st.st_mode & 0o7777, "%s: mode %o" % (name, m.mode))
            check((m.uid, m.gid) == (st.st_uid, st.st_gid), "%s: ids %d %d" % (name, m.uid, m.gid))
            want = st.st_size if m.type == tarfile.REGTYPE else 0
            check(m.size == want, "%s: size %d/%d" % (name, m.size, want))
            check(m.uname == "root" or st.st_uid != 0, "%s: uname %r" % (name, m.uname))
            mt = m.pax_headers.get("mtime", "")
            check(mt == "%d.%06d" % (st.st_mtime_ns // 10**9, st.st_mtime_ns // 1000 % 10**6),
                  "%s: pax mtime %r" % (name, mt))
            if m.type == tarfile.SYMTYPE:
                check(m.linkname == os.readlink(os.path.join(os.path.dirname(tree), name)), "%s: link" % name)
        # GNU tar and bsdtar list the same names
        want = sorted(src)
        for tool in (["tar", "--warning=no-unknown-keyword", "-tf"], ["bsdtar", "-tf"]):
            r = run(tool + [arch])
            check(r.returncode == 0 and names_of(r.stdout) == want, "%s -tf: %r" % (tool[0], r.stderr[-300:]))
        r = run(["tar", "--warning=no-unknown-keyword", "-tvf", arch])
        check(b"link -> half" in r.stdout, "tar -tvf shows the link")
        r = run(["bsdtar", "-tvf", arch])
        check(b"link -> half" in r.stdout, "bsdtar -tvf shows the link")
        # extraction by the three readers
        extract_and_compare(["tar", "--warning=no-unknown-keyword", "--xattrs", "-x"], arch, tree,
                            os.path.join(root, "gnu"), "tar -x")
        extract_and_compare(["bsdtar", "-x"], arch, tree, os.path.join(root, "bsd"), "bsdtar -x")
        py = os.path.join(root, "py")
        with tarfile.open(arch) as t:
            t.extractall(py)
        d = run(["diff", "-r", "--no-dereference", tree, os.path.join(py, "tree")])
        check(d.returncode == 0, "tarfile.extractall: %s" % d.stdout[:600])
        for dirpath, _, names in os.walk(tree):
            for n in names:
                p = os.path.join(dirpath, n)
                q = os.path.join(py, os.path.relpath(p, os.path.dirname(tree)))
                check(os.lstat(p).st_mode == os.lstat(q).st_mode, "tarfile mode of %s" % n)
        # GNU tar compares the archive with the source: nothing differs
        r = run(["tar", "--warning=no-unknown-keyword", "-d", "-f", arch, "-C", os.path.dirname(tree)])
        check(r.returncode == 0 and r.stdout == b"", "tar -d: %s %s" % (r.stdout[:600], r.stderr[:300]))
        # the alternate streams travel whole in their record
        _, _, objs = objects(stream)
        alt = {}
        for _, tags in objs:
            d = dict(tags)
            if 100 in d:
                m = re.search(rb"\x00\x00\x00\x09\x00(.)(tree[^\x00]*)\x00", d[50], re.DOTALL)
                if m:
                    alt[m.group(2).decode()] = d[100]
        with tarfile.open(arch) as t:
            for m in t.getmembers():
                v = m.pax_headers.get("VELNOR.ZEL.FAM.ALT_STREAMS.BINARY")
                check(v is not None and m.name in alt and
                      v.encode("utf-8", "surrogateescape") == alt[m.name], "alternate streams of %s" % m.name)
        # events: one START STREAM, START OBJECT per entry, END STREAM
        kinds = [int(l.split()[1]) for l in err.decode().splitlines() if l.startswith("wevent ")]
        check(kinds.count(1) == 1 and kinds.count(2) == len(src) and kinds.count(8) == 1,
              "events: %r" % kinds[:40])
        check(len(data) % 10240 == 0, "archive padded to the block size: %d" % len(data))


def check_attrs(a):
    """Keywords from the object's attribute list: extended attributes of
    GNU tar and bsdtar; names that cannot be keywords are skipped."""
    with Tmpfs() as root:
        t = os.path.join(root, "src", "tree")
        os.makedirs(t)
        f = os.path.join(t, "noted")
        with open(f, "wb") as fh:
            fh.write(b"with attributes\n")
        attrs = ["SCHILY.xattr.user.note=from the list", "LIBARCHIVE.xattr.user.lib=aGVsbG8gbGli",
                 "size=1", "path=evil", "GNU.sparse.size=9", "VELNOR.ZEL.TIMESTAMP=x", "ok.key=v"]
        largs = []
        for kv in attrs:
            largs += ["--attr", "%s:%s" % (f, kv)]
        data, err, _ = archive(a, t, list_args=largs)
        arch = os.path.join(root, "a.tar")
        with open(arch, "wb") as fh:
            fh.write(data)
        for bad in ("size", "path", "GNU.sparse.size", "VELNOR.ZEL.TIMESTAMP"):
            check(('Attribute "%s" cannot be written as a PAX keyword, skipped' % bad).encode() in err,
                  "skipped %s" % bad)
        with tarfile.open(arch) as tf:
            m = tf.getmember("tree/noted")
            check(m.size == 16, "size kept: %d" % m.size)
            check(m.pax_headers.get("SCHILY.xattr.user.note") == "from the list", "python: SCHILY")
            check(m.pax_headers.get("LIBARCHIVE.xattr.user.lib") == "aGVsbG8gbGli", "python: LIBARCHIVE")
            check(m.pax_headers.get("ok.key") == "v", "python: ok.key")
        gnu = os.path.join(root, "gnu")
        os.mkdir(gnu)
        r = run(["tar", "--warning=no-unknown-keyword", "--xattrs", "--xattrs-include=user.*", "-xf", arch,
                 "-C", gnu])
        check(r.returncode == 0, "tar -x: %s" % r.stderr[-500:])
        check(os.getxattr(os.path.join(gnu, "tree", "noted"), "user.note") == b"from the list", "tar: user.note")
        bsd = os.path.join(root, "bsd")
        os.mkdir(bsd)
        r = run(["bsdtar", "-xf", arch, "-C", bsd])
        check(r.returncode == 0, "bsdtar -x: %s" % r.stderr[-500:])
        g = run(["getfattr", "-d", "--absolute-names", os.path.join(bsd, "tree", "noted")]).stdout
        check(b'user.note="from the list"' in g and b'user.lib="hello lib"' in g, "bsdtar getfattr: %r" % g)


def check_links(a):
    """Symbolic links with targets of 1, 100, 101 and 300 bytes (relative,
    absolute, dangling) come back from every reader, the first member of the
    archive included."""
    with Tmpfs() as root:
        t = os.path.join(root, "src", "a")
        os.makedirs(t)
        targets = {"l1": "x", "l100": "t" * 100, "l101": "/" + "u" * 100, "l300": "/".join(["v" * 99] * 3),
                   "rel": "../a/l1", "abs": "/etc/hostname"}
        for n, tg in targets.items():
            os.symlink(tg, os.path.join(t, n))
        # the first member of the archive is a link: archive the link alone
        data, _, _ = archive(a, os.path.join(t, "l300"))
        first = os.path.join(root, "first.tar")
        with open(first, "wb") as f:
            f.write(data)
        data, _, _ = archive(a, t)
        arch = os.path.join(root, "a.tar")
        with open(arch, "wb") as f:
            f.write(data)
        for path, want in ((first, {"l300": targets["l300"]}), (arch, targets)):
            for reader, out in extract_each(path, root, os.path.basename(path)):
                base = out if path == first else os.path.join(out, "a")
                for n, tg in want.items():
                    p = os.path.join(base, n)
                    check(os.path.islink(p) and os.readlink(p) == tg,
                          "%s %s: %r" % (reader, n, os.path.islink(p) and os.readlink(p)))
            r = run(["bsdtar", "-tvf", path])
            for n, tg in want.items():
                check(("%s -> %s" % (n, tg)).encode() in r.stdout, "bsdtar -tv lists %s" % n)


def events_of(err):
    out = []
    for line in err.decode().splitlines():
        if line.startswith("wevent "):
            parts = line.split()
            vals = dict(p.split("=") for p in parts[2:])
            out.append((int(parts[1]), int(vals["value"]), int(vals["offset"]), int(vals["id"])))
    return out


def decode_global(a, path):
    r = run([a.mdmpax, "--decode-global", path])
    check(r.returncode == 0, "decode-global %s: %s" % (path, r.stderr[-300:]))
    lines = r.stdout.decode(errors="replace").splitlines()
    seq = int(lines[0].split()[1]) if lines else -1
    recs = dict(l.split("=", 1) for l in lines[1:] if "=" in l)
    return seq, recs


def header_ok(block):
    if len(block) != 512:
        return False
    s = sum(block[:148]) + 8 * 32 + sum(block[156:])
    try:
        return int(block[148:155], 8) == s
    except ValueError:
        return False


def check_media(a):
    with Tmpfs() as root:
        tree = make_tree(root)
        full, err, _ = archive(a, tree, pax_args=["--barcode", "TAPE042"])
        # 1. the medium fills in the data of the big file
        prefix = os.path.join(root, "m")
        lst = run([a.mdmlist, "archive", "--flags", "0x103", tree]).stdout
        cap = BIG // 2
        r = run([a.mdmpax, "--block", "10240", "--medium", str(cap), "--media", prefix, "--barcode", "TAPE042"],
                stdin=lst)
        check(r.returncode == 0, "media run: %s" % r.stderr[-800:])
        media = sorted((p for p in os.listdir(root) if p.startswith("m.")), key=lambda p: int(p[2:]))
        check(len(media) >= 2, "several media: %r" % media)
        heads = [e[1] for e in events_of(r.stderr) if e[0] == 11]
        check(len(heads) == len(media), "one global header per medium: %d/%d" % (len(heads), len(media)))
        joined, targets = b"", []
        for k, name in enumerate(media):
            with open(os.path.join(root, name), "rb") as f:
                body = f.read()
            seq, recs = decode_global(a, os.path.join(root, name))
            check(seq == k + 1, "GlobalHead.%d on medium %d" % (seq, k + 1))
            nxt = recs.get("VELNOR.ZEL.OFFSET_NEXT_OBJ", "")
            check(re.fullmatch(r"\d{20}", nxt) is not None, "20 digits: %r" % nxt)
            check(len(recs.get("VELNOR.ZEL.TIMESTAMP", "")) == 24, "timestamp: %r" % recs.get("VELNOR.ZEL.TIMESTAMP"))
            check(recs.get("VELNOR.ZEL.MEDIA_BARCODE") == "TAPE042", "barcode on medium %d" % (k + 1))
            # where the next header lies once the media are joined
            targets.append((k + 1, (heads[0] if k == 0 else len(joined)) + int(nxt or 0)))
            joined += body if k == 0 else body[heads[k]:]
        for k, at in targets:
            check(header_ok(joined[at:at + 512]) and joined[at + 156:at + 157] == b"x",
                  "OFFSET_NEXT_OBJ of medium %d leads to the next header" % k)
        jp = os.path.join(root, "joined.tar")
        with open(jp, "wb") as f:
            f.write(joined)
        extract_and_compare(["tar", "--warning=no-unknown-keyword", "-x"], jp, tree, os.path.join(root, "j1"),
                            "joined: tar")
        extract_and_compare(["bsdtar", "-x"], jp, tree, os.path.join(root, "j2"), "joined: bsdtar")
        with tarfile.open(jp) as t:
            check(sorted(m.name for m in t.getmembers()) == sorted(source_entries(tree)), "joined: tarfile")
        # 2. the medium fills at an extended header: START OBJECT of the
        # fifth object plus the first global header
        starts = [e for e in events_of(err) if e[0] == 2]
        cap = heads[0] + starts[4][2]
        prefix = os.path.join(root, "h")
        r = run([a.mdmpax, "--block", "10240", "--medium", str(cap), "--media", prefix], stdin=lst)
        check(r.returncode == 0, "header media run: %s" % r.stderr[-800:])
        media = sorted((p for p in os.listdir(root) if p.startswith("h.")), key=lambda p: int(p[2:]))
        check(len(media) >= 2, "several media at headers: %r" % media)
        check(any(e[0] == 14 for e in events_of(r.stderr)), "restart-object event")
        together = set()
        for k, name in enumerate(media):
            p = os.path.join(root, name)
            seq, recs = decode_global(a, p)
            check(seq == k + 1, "GlobalHead.%d" % seq)
            if k:
                check(recs.get("VELNOR.ZEL.OFFSET_NEXT_OBJ") == "0" * 20, "all zeros at a header change")
            out = os.path.join(root, "hx%d" % k)
            for tool in (["tar", "--warning=no-unknown-keyword", "-x"], ["bsdtar", "-x"]):
                os.makedirs(out, exist_ok=True)
                rr = run(tool + ["-f", p, "-C", out])
                check(rr.returncode == 0, "%s on medium %d alone: %s" % (tool[0], k + 1, rr.stderr[-300:]))
            with tarfile.open(p) as t:
                together |= {m.name for m in t.getmembers()}
        check(together == set(source_entries(tree)), "the media together hold the tree")


def mask_timestamp(data):
    """The archive with the TIMESTAMP value and the first block's checksum
    blanked (two runs differ only there)."""
    b = bytearray(data)
    i = b.find(b"VELNOR.ZEL.TIMESTAMP=")
    if i >= 0:
        j = i + len("VELNOR.ZEL.TIMESTAMP=")
        b[j:j + 24] = bytes(24)
    b[148:156] = bytes(8)
    return bytes(b)


def check_writes(a):
    """Short writes give the same bytes; target formats 1 and 2 give the
    same files as format 0."""
    with Tmpfs() as root:
        tree = make_tree(root)
        lst = run([a.mdmlist, "archive", "--flags", "0x103", tree]).stdout
        one = run([a.mdmpax, "--block", "10240"], stdin=lst)
        half = run([a.mdmpax, "--block", "10240", "--short-writes"], stdin=lst)
        check(one.returncode == 0 and half.returncode == 0, "runs: %s" % half.stderr[-400:])
        check(mask_timestamp(one.stdout) == mask_timestamp(half.stdout), "short writes: same bytes")
        for fmt in (1, 2):
            data, _, _ = archive(a, tree, list_args=["--target", str(fmt)])
            p = os.path.join(root, "f%d.tar" % fmt)
            with open(p, "wb") as f:
                f.write(data)
            extract_and_compare(["tar", "--warning=no-unknown-keyword", "-x"], p, tree,
                                os.path.join(root, "x%d" % fmt), "format %d" % fmt)
        # block size 0 pads to 131,072; 1000 is refused with 13
        r = run([a.mdmpax, "--block", "0"], stdin=lst)
        check(r.returncode == 0 and len(r.stdout) % 131072 == 0, "block 0: %d" % len(r.stdout))
        r = run([a.mdmpax, "--block", "1000"], stdin=lst)
        check(r.returncode == 1 and b"result=13" in r.stderr and
              b"Invalid block size: 1000 is not a multiple of 512" in r.stderr, "block 1000")


def check_raw(a):
    """A duplication copy puts every object at its place, zero-padded; a
    regular read of files laid end to end restores to the same files."""
    with Tmpfs() as root:
        src = os.path.join(root, "source.medium")
        data = os.urandom(40000)
        with open(src, "wb") as f:
            f.write(data)
        objs = [(1, 0, 1500), (2, 5000, 100), (3, 20000, 7000), (4, 30000, 0)]
        table = os.path.join(root, "dup.table")
        with open(table, "w") as f:
            for oid, off, size in objs:
                f.write("%d %d %d 5 piece%d 1 %d\n" % (oid, off, size, oid, oid))
        rd = run([a.mdmraw, "read", "--session", "1", "--medium", src, "--objects", table])
        check(rd.returncode == 0, "raw read: %s" % rd.stderr[-600:])
        dst = os.path.join(root, "copy.medium")
        wr = run([a.mdmraw, "write", "--session", "1", "--block", "1000", "--out", dst], stdin=rd.stdout)
        check(wr.returncode == 0, "raw write: %s" % wr.stderr[-600:])
        with open(dst, "rb") as f:
            copy = f.read()
        total = 0
        for oid, off, size in objs:
            piece = run(["dd", "if=" + src, "bs=1", "skip=%d" % off, "count=%d" % size, "status=none"]).stdout
            check(copy[off:off + size] == piece, "object %d at %d" % (oid, off))
            total += size
            pad = (1000 - total % 1000) % 1000
            check(copy[off + size:off + size + pad] == bytes(pad), "object %d: %d zeros after it" % (oid, pad))
            total += pad
        # files laid end to end, read as a regular session, restored
        files = [os.urandom(n) for n in (0, 1, 4096, 70001)]
        medium = os.path.join(root, "files.medium")
        with open(medium, "wb") as f:
            f.write(b"".join(files))
        out = os.path.join(root, "restored")
        os.mkdir(out)
        table = os.path.join(root, "files.table")
        with open(table, "w") as f:
            off = 0
            for i, b in enumerate(files):
                f.write("%d %d %d 0 %s 0 0\n" % (i + 1, off, len(b), win(os.path.join(out, "f%d" % i))))
                off += len(b)
        rd = run([a.mdmraw, "read", "--session", "0", "--medium", medium, "--objects", table])
        check(rd.returncode == 0, "regular raw read: %s" % rd.stderr[-600:])
        rs = run([a.mdmlist, "restore", "--storage", "17"], stdin=rd.stdout)
        check(rs.returncode == 0, "restore: %s" % rs.stderr[-600:])
        for i, b in enumerate(files):
            p = os.path.join(out, "f%d" % i)
            check(os.path.exists(p) and open(p, "rb").read() == b, "restored f%d" % i)


# Times a stat record can carry, set with touch -d: (name, date, the
# seconds every reader must see). Before 1970 a time reads as 0; the limits
# of 32-bit seconds pass unchanged.
TIMES = [("y1960", "1960-01-01 00:00:00.25 UTC", 0),
         ("y1969", "1969-12-31 23:59:59.5 UTC", 0),
         ("just-before", "1969-12-31 23:59:59.999999 UTC", 0),
         ("epoch", "1970-01-01 00:00:00 UTC", 0),
         ("y2038", "2038-01-19 03:14:08 UTC", 1 << 31),
         ("y2106", "2106-02-07 06:28:16 UTC", 1 << 32)]


def make_time_tree(root):
    t = os.path.join(root, "src", "times")
    os.makedirs(t)
    for name, date, _ in TIMES:
        p = os.path.join(t, name)
        with open(p, "wb") as f:
            f.write(name.encode())
        r = run(["touch", "-d", date, p])
        check(r.returncode == 0, "touch -d %s: %s" % (date, r.stderr))
    return t


def check_times(a):
    with Tmpfs() as root:
        tree = make_time_tree(root)
        for mode, extra in (("lstat", ()), ("storage stat", ("--storage-stat",))):
            # The storage's stat limits times to 2^31 - 1 seconds, as the
            # checked stat of the global-path layer does.
            limit = (1 << 31) - 1 if extra else 1 << 63
            want = {"times/" + name: min(secs, limit) for name, _, secs in TIMES}
            data, err, stream = archive(a, tree, list_args=extra)
            # The native stream's record: modification and access times.
            for _, tags in objects(stream)[2]:
                rec = decode_record(dict(tags)[50])
                name = rec[9].replace("\\", "/")
                if name in want:
                    check(rec.get(18) == want[name] * 10**6 and rec.get(19) == want[name] * 10**6,
                          "%s, %s: record times %r %r" % (mode, name, rec.get(18), rec.get(19)))
            arch = os.path.join(root, "times.tar")
            with open(arch, "wb") as f:
                f.write(data)
            # The ustar field and the PAX records, as python3 tarfile reads them.
            with tarfile.open(arch) as t:
                for m in t.getmembers():
                    if m.name not in want:
                        continue
                    w = want[m.name]
                    check(m.mtime == w, "%s, %s: tarfile mtime %r" % (mode, m.name, m.mtime))
                    for key in ("mtime", "atime"):
                        v = m.pax_headers.get(key)
                        check(v is None or float(v) == w, "%s, %s: PAX %s=%s" % (mode, m.name, key, v))
            # The ustar field itself, read from each header block (prefix,
            # then name).
            with open(arch, "rb") as f:
                blob = f.read()
            fields = {}
            for at in range(0, len(blob) - 511, 512):
                h = blob[at:at + 512]
                if h[257:262] == b"ustar" and h[156:157] == b"0":
                    prefix, base = h[345:500].rstrip(b"\0"), h[:100].rstrip(b"\0")
                    fields[(prefix + b"/" + base if prefix else base).decode()] = h[136:147]
            for name, w in want.items():
                f = fields.get(name)
                check(f is not None and int(f, 8) == w, "%s, %s: ustar mtime field %r" % (mode, name, f))
            # What GNU tar, bsdtar and python3 tarfile give the extracted files.
            for reader, where in extract_each(arch, root, mode.replace(" ", "-")):
                for name, w in want.items():
                    p = os.path.join(where, name)
                    got = os.lstat(p).st_mtime if os.path.exists(p) else None
                    check(got == w, "%s, %s extracts %s with %r, not %d" % (mode, reader, name, got, w))


def win(path):
    return "C:" + path.replace("/", "\\")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdmlist", required=True)
    ap.add_argument("--mdmpax", required=True)
    ap.add_argument("--mdmraw")
    ap.add_argument("check")
    a = ap.parse_args()
    {"tree": check_tree, "attrs": check_attrs, "links": check_links, "media": check_media,
     "writes": check_writes, "raw": check_raw, "times": check_times}[a.check](a)
    return finish("mdmpax oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
