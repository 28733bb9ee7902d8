#!/usr/bin/env python3
"""Single-object archive and restore through the file access layer, checked
with python3's os module, getfattr, cmp, sha256sum, zlib and python3-lzo, on
a tmpfs this script mounts (root).

usage: mdmfam_oracle.py --mdmfam PATH CHECK
"""
import argparse
import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from mdmcheck import blocks, check, finish, run
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import testproc  # noqa: E402


def win(path):
    """The Windows form of a path (drive C is the root)."""
    return "C:" + path.replace("/", "\\")


def objects(stream):
    """[(id, [(tag, payload, status)], status)] of a stream of whole streams."""
    result, cur, tag, acc = [], None, None, b""
    for bid, value, payload in blocks(stream):
        if bid == 2:
            cur = (value, [])
        elif bid == 3:
            tag, acc = value, bytearray()
        elif bid == 4:
            acc += payload
        elif bid == 6:
            cur[1].append((tag, bytes(acc), value))
        elif bid == 7:
            result.append((cur[0], cur[1], value))
    return result


class Tmpfs:
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="mdmfam.")
        r = run(["mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", self.dir])
        if r.returncode != 0:
            raise SystemExit("mount tmpfs: %s" % r.stderr.decode())
        return self.dir

    def __exit__(self, *exc):
        run(["umount", self.dir])
        os.rmdir(self.dir)


ATIME = 1_500_000_123_456_789  # ns; the stat carries microseconds
MTIME = 1_400_000_654_321_987


def make_tree(root):
    """The objects of the round trip: name -> kind."""
    src = os.path.join(root, "src")
    os.mkdir(src)
    p = lambda n: os.path.join(src, n)
    with open(p("attrs"), "wb") as f:
        f.write(b"file with attributes\n" * 50)
    os.setxattr(p("attrs"), "user.big", os.urandom(20 * 1024))
    os.setxattr(p("attrs"), "user.small", b"s" * 100)
    os.chmod(p("attrs"), 0o640)
    os.chown(p("attrs"), 1234, 5678)
    open(p("empty"), "wb").close()
    with open(p("random"), "wb") as f:
        f.write(os.urandom(3 << 20))
    with open(p("setgid"), "wb") as f:
        f.write(b"#!/bin/sh\n")
    os.chmod(p("setgid"), 0o2755)
    os.mkdir(p("dir"))
    os.chmod(p("dir"), 0o750)
    os.setxattr(p("dir"), "user.dirnote", b"a directory attribute")
    os.symlink("random", p("link"))
    set_times(src)
    return src, ["attrs", "empty", "random", "setgid", "dir", "link"]


def set_times(src):
    """Sets the times again (reading the sources moves their access time)."""
    p = lambda n: os.path.join(src, n)
    for n in ("attrs", "empty", "random", "setgid", "dir"):
        os.utime(p(n), ns=(ATIME, MTIME))
    os.utime(p("link"), ns=(ATIME, MTIME), follow_symlinks=False)


def xattrs(path):
    names = sorted(n for n in os.listxattr(path, follow_symlinks=False) if n.startswith("user."))
    return {n: os.getxattr(path, n, follow_symlinks=False) for n in names}


def compare(src, dst, name, what, times=True):
    import stat as st
    a, b = os.lstat(src), os.lstat(dst)
    check(a.st_mode == b.st_mode, "%s %s: st_mode %o / %o" % (what, name, a.st_mode, b.st_mode))
    check((a.st_uid, a.st_gid) == (b.st_uid, b.st_gid), "%s %s: owner" % (what, name))
    if times:
        check(b.st_mtime_ns // 1000 == MTIME // 1000,
              "%s %s: mtime %d" % (what, name, b.st_mtime_ns))
        # Reading a symbolic link's target moves its access time, before the
        # file access layer describes it: only its modification time holds.
        if not st.S_ISLNK(a.st_mode):
            check(b.st_atime_ns // 1000 == ATIME // 1000,
                  "%s %s: atime %d" % (what, name, b.st_atime_ns))
    check(xattrs(src) == xattrs(dst), "%s %s: attributes" % (what, name))
    g1 = run(["getfattr", "-h", "-d", "-m", "user.", "--absolute-names", src]).stdout
    g2 = run(["getfattr", "-h", "-d", "-m", "user.", "--absolute-names", dst]).stdout
    check(g1.split(b"\n", 1)[1:] == g2.split(b"\n", 1)[1:], "%s %s: getfattr" % (what, name))
    if st.S_ISREG(a.st_mode):
        check(run(["cmp", src, dst]).returncode == 0, "%s %s: cmp" % (what, name))
        s1 = run(["sha256sum", src]).stdout.split()[0]
        s2 = run(["sha256sum", dst]).stdout.split()[0]
        check(s1 == s2, "%s %s: sha256sum" % (what, name))
    if st.S_ISLNK(a.st_mode):
        check(os.readlink(src) == os.readlink(dst), "%s %s: readlink" % (what, name))


def archive(a, paths, *opts):
    r = run([a.mdmfam, "archive", *opts, *[win(p) for p in paths]])
    check(r.returncode == 0, "archive %r: %s" % (opts, r.stderr.decode(errors="replace")[-400:]))
    return r.stdout


def restore(a, stream, paths, *opts):
    r = run([a.mdmfam, "restore", *opts, *[win(p) for p in paths]], stdin=stream)
    check(r.returncode == 0, "restore %r: %s" % (opts, r.stderr.decode(errors="replace")[-400:]))
    return r


def check_roundtrip(a):
    with Tmpfs() as root:
        src, names = make_tree(root)
        for buf in ("131072", "4096"):
            dst = os.path.join(root, "dst" + buf)
            os.mkdir(dst)
            set_times(src)
            stream = archive(a, [os.path.join(src, n) for n in names], "-b", buf)
            objs = objects(stream)
            check(len(objs) == len(names), "one stream per object")
            for _oid, tags, status in objs:
                check([t for t, _, _ in tags] == [100, 110], "tags 100 then 110")
                check(status == 0, "object status 0")
            # the times of the sources stay as they were set
            for n in names[:-1]:
                check(os.lstat(os.path.join(src, n)).st_atime_ns // 1000 == ATIME // 1000,
                      "archive keeps the access time of %s" % n)
            restore(a, stream, [os.path.join(dst, n) for n in names], "-b", buf)
            for n in names:
                compare(os.path.join(src, n), os.path.join(dst, n), n, "buffer " + buf)
        # Two runs on one open file (as xargs starts them for a long list):
        # the second restores the objects after those of the first.
        dst = os.path.join(root, "shared")
        os.mkdir(dst)
        half = len(names) // 2
        with tempfile.TemporaryFile() as f:
            f.write(stream)
            f.seek(0)
            for part in (names[:half], names[half:]):
                r = subprocess.run([a.mdmfam, "restore", *[win(os.path.join(dst, n)) for n in part]],
                                   stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                check(r.returncode == 0, "restore from a shared input: %s" %
                      r.stderr.decode(errors="replace")[-400:])
            check(f.tell() == len(stream), "the runs read the input to its end")
        for n in names:
            compare(os.path.join(src, n), os.path.join(dst, n), n, "shared input")


def check_dataonly(a):
    with Tmpfs() as root:
        src, _ = make_tree(root)
        names = ["attrs", "empty", "random", "setgid"]
        dst = os.path.join(root, "dst")
        os.mkdir(dst)
        stream = archive(a, [os.path.join(src, n) for n in names], "-m", "2")
        for _oid, tags, _st in objects(stream):
            check([t for t, _, _ in tags] == [110], "mode 2 sends the data tag only")
        restore(a, stream, [os.path.join(dst, n) for n in names], "-m", "2", "-c", "1")
        for n in names:
            check(run(["cmp", os.path.join(src, n), os.path.join(dst, n)]).returncode == 0,
                  "data-only restore of %s" % n)


def frames(payload):
    pos, out = 0, []
    while pos < len(payload):
        raw, n = struct.unpack_from(">II", payload, pos)
        out.append((raw, payload[pos + 8:pos + 8 + n]))
        pos += 8 + n
    check(pos == len(payload), "frames end with the payload")
    return out


def check_formats(a):
    import lzo
    with Tmpfs() as root:
        src = os.path.join(root, "src")
        os.mkdir(src)
        files = {"text": b"".join(b"line %d of the sample\n" % i for i in range(200000)),
                 "random": os.urandom(1 << 20), "empty": b"", "small": b"tiny"}
        for n, data in files.items():
            with open(os.path.join(src, n), "wb") as f:
                f.write(data)
        paths = [os.path.join(src, n) for n in files]
        for target, tag in ((1, 111), (2, 112)):
            stream = archive(a, paths, "-d", str(target))
            for (name, data), (_oid, tags, _st) in zip(files.items(), objects(stream)):
                check([t for t, _, _ in tags] == [100, tag], "format %d: tags" % target)
                payload = dict((t, p) for t, p, _ in tags)[tag]
                plain = b""
                for raw, body in frames(payload):
                    piece = zlib.decompress(body) if tag == 112 else lzo.decompress(body, False, raw)
                    check(len(piece) == raw, "frame raw length")
                    plain += piece
                check(plain == data, "format %d: %s decodes to the file" % (target, name))
            dst = os.path.join(root, "dst%d" % target)
            os.mkdir(dst)
            restore(a, stream, [os.path.join(dst, n) for n in files])
            for n in files:
                check(run(["cmp", os.path.join(src, n), os.path.join(dst, n)]).returncode == 0,
                      "format %d restored to 0: %s" % (target, n))
            # and the other way: the file kept compressed on restore, read
            # back through the pipeline
            kept = os.path.join(root, "kept%d" % target)
            os.mkdir(kept)
            plain = archive(a, paths)
            restore(a, plain, [os.path.join(kept, n) for n in files], "-d", str(target))
            back = archive(a, [os.path.join(kept, n) for n in files], "-s", str(target))
            dst2 = os.path.join(root, "back%d" % target)
            os.mkdir(dst2)
            restore(a, back, [os.path.join(dst2, n) for n in files])
            for n in files:
                check(run(["cmp", os.path.join(src, n), os.path.join(dst2, n)]).returncode == 0,
                      "format %d kept and read back: %s" % (target, n))


def check_althead(a):
    with Tmpfs() as root:
        src, _ = make_tree(root)
        stream = archive(a, [os.path.join(src, "attrs")])
        (_oid, tags, _st), = objects(stream)
        check([t for t, _, _ in tags] == [100, 110], "tag 100 before the data tag")
        payload = tags[0][1]
        head = struct.unpack_from(">IIIIIIIQIII", payload, 0)
        n = len(payload) - 48
        check(head[:7] == (1, 10, 10, 0, 100, 0x7fffffff, 12) and head[7] == n and head[9] == n
              and head[10] == 2, "compressed head %r (payload %d)" % (head, n))
        check(head[8] > 20 * 1024, "plain length holds the attributes")


def check_mode1(a):
    with Tmpfs() as root:
        src, _ = make_tree(root)
        dst = os.path.join(root, "existing")
        data = os.urandom(1 << 20)
        with open(dst, "wb") as f:
            f.write(data)
        before = run(["sha256sum", dst]).stdout.split()[0]
        stream = archive(a, [os.path.join(src, "attrs")], "-m", "1")
        restore(a, stream, [dst], "-m", "1")
        check(run(["sha256sum", dst]).stdout.split()[0] == before, "mode 1 keeps the data")
        check(xattrs(dst) == xattrs(os.path.join(src, "attrs")), "mode 1 restores the attributes")
        check(os.lstat(dst).st_mode & 0o7777 == 0o640, "mode 1 restores the mode")


# The conversion table, from the data formats' definitions: None where a
# pair of formats has no conversion, else (BmmAction, BmmCodec).
FORMAT_TABLE = [
    [(0, 0), (2, 2), (2, 1), None, (0, 0), None],
    [(1, 2), (0, 0), None, None, (1, 2), None],
    [(1, 1), None, (0, 0), None, (1, 1), None],
    [(1, 3), None, None, (0, 0), None, None],
    [(1, 4), None, None, None, (0, 0), None],
    [(0, 0), (2, 2), (2, 1), None, None, (0, 0)],
]


def check_formattable(a):
    lines = run([a.mdmfam, "formats"]).stdout.decode().split("\n")
    cells = {}
    for line in lines:
        if line:
            src, dst, rc, action, codec = map(int, line.split())
            cells[(src, dst)] = (rc, action, codec)
    for src in range(7):
        for dst in range(7):
            rc, action, codec = cells[(src, dst)]
            want = FORMAT_TABLE[src][dst] if src < 6 and dst < 6 else None
            if want is None:
                check(rc == 10, "cell %d,%d: no conversion (%d)" % (src, dst, rc))
            else:
                check(rc == 0 and (action, codec) == want, "cell %d,%d" % (src, dst))


def check_plugin(a):
    """A bare name is a file of the current directory, never one the loader
    finds on its own search path."""
    libdir = os.path.dirname(a.lib)
    env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    with tempfile.TemporaryDirectory() as cwd:
        r = subprocess.run([a.mdmfam, "load", "libzelstorage.so"], cwd=cwd, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(b"result=5 " in r.stdout, "a name found only on the search path: %r" % r.stdout)
        import shutil
        shutil.copy(os.path.join(libdir, "libzelstorage_exist.so"),
                    os.path.join(cwd, "libzelstorage.so"))
        r = subprocess.run([a.mdmfam, "load", "libzelstorage.so"], cwd=cwd, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(r.stdout.strip() == b"result=0 manageExist=1",
              "the file of the current directory is loaded: %r" % r.stdout)


def check_pipes(a):
    """The driver asks the pipes it writes and reads for 1 MiB (the other
    side is woken less often); the bytes through them are those of a file."""
    F_GETPIPE_SZ = 1032
    with Tmpfs() as root:
        src, names = make_tree(root)
        paths = [win(os.path.join(src, n)) for n in names]
        with tempfile.TemporaryFile() as f:
            r = subprocess.run([a.mdmfam, "archive", *paths], stdout=f)
            check(r.returncode == 0, "archive into a file")
            f.seek(0)
            expected = f.read()
        rd, wr = os.pipe()
        check(fcntl.fcntl(rd, F_GETPIPE_SZ) < 1 << 20, "a new pipe holds less than 1 MiB")
        p = subprocess.Popen([a.mdmfam, "archive", *paths], stdout=wr)
        os.close(wr)
        got = bytearray()
        while True:
            piece = os.read(rd, 1 << 16)
            if not piece:
                break
            got += piece
        check(testproc.wait(p, "mdmfam archive", 300) == 0 and bytes(got) == expected, "the stream through a pipe is the file's")
        check(fcntl.fcntl(rd, F_GETPIPE_SZ) >= 1 << 20, "archive widens the pipe it writes")
        os.close(rd)
        dst = os.path.join(root, "dst")
        os.mkdir(dst)
        rd, wr = os.pipe()
        p = subprocess.Popen([a.mdmfam, "restore", *[win(os.path.join(dst, n)) for n in names]],
                             stdin=rd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        view = memoryview(expected)
        while view:
            view = view[os.write(wr, view):]
        os.close(wr)
        out, err = testproc.finish(p, "mdmfam restore", 300)
        check(p.returncode == 0, "restore from a pipe: %s" % err.decode(errors="replace")[-400:])
        check(fcntl.fcntl(rd, F_GETPIPE_SZ) >= 1 << 20, "restore widens the pipe it reads")
        os.close(rd)
        for n in names:
            compare(os.path.join(src, n), os.path.join(dst, n), n, "through a pipe")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdmfam", required=True)
    ap.add_argument("--lib")
    ap.add_argument("check")
    a = ap.parse_args()
    {"roundtrip": check_roundtrip, "dataonly": check_dataonly, "formats": check_formats,
     "althead": check_althead, "mode1": check_mode1, "formattable": check_formattable,
     "plugin": check_plugin, "pipes": check_pipes}[a.check](a)
    return finish("mdmfam oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
