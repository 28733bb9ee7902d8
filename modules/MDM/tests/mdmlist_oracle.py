#!/usr/bin/env python3
"""Object lists, buffers and envelopes through the mdmlist driver, checked
with sha256sum, getfattr, find, cmp and xxd, and a reader of the native
stream and of the object-information record written from their
definitions; the trees live on a tmpfs this script mounts (root).

usage: mdmlist_oracle.py --mdmlist PATH CHECK
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

from mdmcheck import SANITIZED, blocks, check, finish, run

# Object-information record, version 6: u32 length, u32 version, then
# fields (u32 id, u16 size, value). Widths of the fixed fields; texts are
# zero-terminated, 35 is the attribute list.
U8 = {1, 2, 3, 7, 11, 29, 31}
U32 = {4, 5, 6, 12, 13, 15, 16, 17, 24, 25, 26, 27, 28}
U64 = {8, 14, 18, 19, 20, 30, 32, 33, 34}
TEXT = {9, 10, 21, 22, 23}


def decode_record(rec):
    length, version = struct.unpack_from(">II", rec, 0)
    assert length == len(rec) and version == 6, (length, len(rec), version)
    fields, pos = {}, 8
    while pos < length:
        fid, size = struct.unpack_from(">IH", rec, pos)
        pos += 6
        value = rec[pos:pos + size]
        pos += size
        if fid in U8:
            fields[fid] = value[0]
        elif fid in U32:
            fields[fid] = struct.unpack(">I", value)[0]
        elif fid in U64:
            fields[fid] = struct.unpack(">Q", value)[0]
        elif fid in TEXT:
            assert value.endswith(b"\0")
            fields[fid] = value[:-1].decode("utf-8")
        else:
            fields[fid] = value
    return fields


def objects(stream):
    """(start blocks, end blocks, [(id, [(tag, payload)])]) of a session."""
    starts = ends = 0
    objs, cur, tag, acc = [], None, None, b""
    for bid, value, payload in blocks(stream):
        if bid == 1:
            starts += 1
        elif bid == 8:
            ends += 1
        elif bid == 2:
            cur = (value, [])
            objs.append(cur)
        elif bid == 3:
            tag, acc = value, bytearray()
        elif bid == 4:
            acc += payload
        elif bid == 5:
            cur[1].append((tag, bytes(acc)))
    return starts, ends, objs


class Tmpfs:
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="mdmlist.")
        r = run(["mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", self.dir])
        if r.returncode != 0:
            raise SystemExit("mount tmpfs: %s" % r.stderr.decode())
        return self.dir

    def __exit__(self, *exc):
        run(["umount", self.dir])
        os.rmdir(self.dir)


def win(path):
    return "C:" + path.replace("/", "\\")


BIG = (1 << 20) + 3 if SANITIZED else (3 << 20) + 3
UTF8 = "caf\u00e9-\u00fc\u4e2d.txt"


def make_tree(root):
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "sub", "deeper"))
    p = lambda *n: os.path.join(tree, *n)
    sizes = {"zero": 0, "one": 1, "page": 4096, "big": BIG}
    for name, size in sizes.items():
        with open(p(name), "wb") as f:
            f.write(os.urandom(size))
    with open(p("sub", "attrs"), "wb") as f:
        f.write(b"attributes\n")
    os.setxattr(p("sub", "attrs"), "user.first", b"one")
    os.setxattr(p("sub", "attrs"), "user.second", os.urandom(300))
    with open(p("sub", "deeper", UTF8), "wb") as f:
        f.write("non-ASCII name\n".encode())
    os.chmod(p("page"), 0o640)
    os.chown(p("one"), 1234, 5678)
    os.symlink("page", p("link"))
    return tree


def sha_lines(tree):
    out = run(["find", ".", "-type", "f", "-exec", "sha256sum", "{}", "+"], timeout=60)
    return out


def user_xattrs(path):
    r = run(["getfattr", "-h", "-d", "-m", "^user\\.", "--absolute-names", path])
    return r.stdout.split(b"\n", 1)[1:] if r.returncode == 0 else None


def events(stderr, kind):
    return [line.split() for line in stderr.decode(errors="replace").splitlines()
            if line.startswith("event %d " % kind)]


def check_roundtrip(a):
    with Tmpfs() as root:
        tree = make_tree(root)
        new = os.path.join(root, "new")
        os.mkdir(new)
        arch = run([a.mdmlist, "archive", "--flags", "0x103", "--as", win(new), "--missing",
                    "gone", tree])
        check(arch.returncode == 0, "archive: %s" % arch.stderr[-2000:])
        nine = events(arch.stderr, 9)
        check(len(nine) == 1 and nine[0][2] == "4", "archive event 9 with a = 4: %r" % nine)
        rest = run([a.mdmlist, "restore", "--storage", "17"], stdin=arch.stdout)
        check(rest.returncode == 0, "restore: %s" % rest.stderr[-2000:])
        nine = events(rest.stderr, 9)
        check(len(nine) == 1 and nine[0][2] == "2" and nine[0][3] == "2",
              "restore event 9 with a = 2 for object 2: %r" % nine)
        # sha256sum -c of the source's sums at the new place
        sums = subprocess.run("cd %s && find . -type f -print0 | xargs -0 sha256sum" % tree,
                              shell=True, stdout=subprocess.PIPE).stdout
        c = subprocess.run("cd %s/tree && sha256sum -c --quiet -" % new, shell=True, input=sums,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(c.returncode == 0, "sha256sum -c: %s %s" % (c.stdout, c.stderr))
        check(sums.count(b"\n") == 6, "six files summed: %r" % sums)
        src_attrs = user_xattrs(os.path.join(tree, "sub", "attrs"))
        check(src_attrs and src_attrs == user_xattrs(os.path.join(new, "tree", "sub", "attrs")),
              "getfattr -d of the restored file")
        check(os.readlink(os.path.join(new, "tree", "link")) == "page", "the link")
        check(not os.path.lexists(os.path.join(new, "tree", "gone")), "nothing for the missing entry")
        check(os.path.isdir(os.path.join(new, "tree", "sub", "deeper")), "nested directories")


# Names whose order needs more than their first eight bytes, or differs
# there only in bytes above 0x7f or in length (the walk sorts each
# directory's names by their bytes).
ORDER_NAMES = ["prefix12", "prefix12a", "prefix123", "prefix12\u00e9", "prefix1", "prefix",
               "prefix12~", "prefix12 ", "a", "B", "\u00e9t\u00e9", "\u65e5", "abcdefgh",
               "abcdefghi", "abcdefghh", "abcdefgh0123456789", "abcdefgg~", "abcdefgh\u00e9"]


def preorder(path, name):
    """The walk's order: an entry, then its directory's entries by their
    bytes (UTF-8 sorts as its code points)."""
    out = [name]
    if os.path.isdir(path) and not os.path.islink(path):
        for n in sorted(os.listdir(path)):
            out += preorder(os.path.join(path, n), name + "/" + n)
    return out


def check_walker(a):
    """The stream's shape and order, and the records against find."""
    with Tmpfs() as root:
        tree = make_tree(root)
        os.mkdir(os.path.join(tree, "order"))
        for n in ORDER_NAMES:
            open(os.path.join(tree, "order", n), "wb").close()
        arch = run([a.mdmlist, "archive", "--flags", "0x103", "--missing", "gone", tree])
        check(arch.returncode == 0, "archive: %s" % arch.stderr[-2000:])
        starts, ends, objs = objects(arch.stdout)
        check(starts == 1 and ends == 1, "one start and one end block")
        found = run(["find", tree, "-printf", "%p\\t%y %s %m %U %G %T@\\n"]).stdout.decode()
        want = {}
        for line in found.splitlines():
            path, desc = line.split("\t")
            want["tree" + path[len(tree):]] = desc.split()
        check(len(objs) == len(want) + 1, "one object per entry and the missing one: %d/%d"
              % (len(objs), len(want)))
        seen = set()
        order = []
        for oid, tags in objs:
            names = [t for t, _ in tags]
            check(names[0] == 50, "tag 50 first: %r" % names)
            fields = decode_record(tags[0][1])
            if 27 in fields:
                check(fields[27] == 5 and names == [50], "the missing entry: %r" % fields)
                continue
            name = fields[9]
            seen.add(name)
            order.append(name)
            kind, size, mode, uid, gid, mtime = want[name]
            ftype = fields[13]
            check({"f": 1, "d": 2, "l": 3}[kind] == ftype, "%s: type %d" % (name, ftype))
            if ftype == 1:
                check(names == [50, 100, 110], "%s: tags %r" % (name, names))
                check(int(size) == fields[14], "%s: size %d" % (name, fields[14]))
            else:
                check(names == [50, 100], "%s: no data tag, %r" % (name, names))
            check(int(mode, 8) == fields[17] & 0o7777, "%s: mode %o" % (name, fields[17]))
            check((int(uid), int(gid)) == (fields[15], fields[16]), "%s: ids" % name)
            sec, frac = mtime.split(".")
            micros = int(sec) * 1000000 + int(frac[:6].ljust(6, "0"))
            check(micros == fields[18], "%s: mtime %d / %d" % (name, fields[18], micros))
            check(fields[10] == win(tree + name[4:]), "%s: storage path %s" % (name, fields[10]))
            if ftype == 3:
                check(fields[23] == "page", "link target")
        check(seen == set(want), "every entry: %r" % (set(want) ^ seen))
        check(order == preorder(tree, "tree"), "the walk's order: %r" % order)


# Data sizes around the driver writer's limits (header words gathered, small
# payloads copied, payloads of 4 KiB and more written from the buffer they
# were read into, a writev once 64 KiB wait, reads of 128 KiB).
PAYLOAD_SIZES = [0, 1, 63, 64, 65, 4095, 4096, 4097, 16383, 16384, 16385, 40000, 65535,
                 65536, 65537, 131071, 131072, 131073, 300001]


def check_payloads(a):
    """Every file's data as the stream carries it, by a reader of the
    stream: sizes around the writer's limits, then runs of small and
    middle-sized files one after the other, mixed in name order."""
    with Tmpfs() as root:
        tree = os.path.join(root, "tree")
        os.mkdir(tree)
        rnd = random.Random(11)
        sizes = PAYLOAD_SIZES + [rnd.choice((rnd.randint(1, 4095), rnd.randint(4096, 20000)))
                                 for _ in range(120)]
        data = {}
        for i, size in enumerate(sizes):
            name = "f%03d" % i
            data["tree/" + name] = os.urandom(size)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data["tree/" + name])
        for flags in ("0x103", "0x3"):
            arch = run([a.mdmlist, "archive", "--flags", flags, tree])
            check(arch.returncode == 0, "archive %s: %s" % (flags, arch.stderr[-2000:]))
            starts, ends, objs = objects(arch.stdout)
            check(starts == 1 and ends == 1, "%s: one start and one end block" % flags)
            seen = set()
            for oid, tags in objs:
                fields = decode_record(tags[0][1])
                name = fields[9]
                if name == "tree":
                    continue
                seen.add(name)
                got = dict(tags).get(110)
                check(got == data[name], "%s: data of %s (%d bytes, %s)"
                      % (flags, name, len(data[name]), None if got is None else len(got)))
            check(seen == set(data), "%s: every file: %r" % (flags, set(data) ^ seen))


def check_record(a):
    r = run([a.mdmlist, "record", "7", "1", "27"])
    check(r.returncode == 0, "record: %s" % r.stderr)
    x = run(["xxd", "-p"], stdin=r.stdout).stdout.decode().replace("\n", "")
    want = ("0000002a00000006" "00000003000100" "0000001c000400000007" "0000000b000101"
            "0000001b00040000001b")
    check(x == want, "the 42 bytes: %s" % x)
    for code in ("5", "27"):
        r = run([a.mdmlist, "record", "9", "0", code])
        f = decode_record(r.stdout)
        check(f == {3: 0, 28: 9, 11: 0, 27: int(code)}, "fields of code %s: %r" % (code, f))


def check_segments(a):
    with Tmpfs() as root:
        tree = make_tree(root)
        new = os.path.join(root, "new")
        os.mkdir(new)
        arch = run([a.mdmlist, "archive", "--flags", "0x103", "--as", win(new), "--segments", "3",
                    tree])
        check(arch.returncode == 0, "archive: %s" % arch.stderr[-2000:])
        _, _, objs = objects(arch.stdout)
        files = sum(1 for _, tags in objs if len(tags) == 3)
        check(files == 3 * 6, "three stream objects per file: %d" % files)
        rest = run([a.mdmlist, "restore", "--storage", "17"], stdin=arch.stdout)
        check(rest.returncode == 0, "restore: %s" % rest.stderr[-2000:])
        diff = run(["diff", "-r", tree, os.path.join(new, "tree")])
        check(diff.returncode == 0, "diff -r: %s" % diff.stdout[:2000])
        # Through the writers of the driver (writer type in the record).
        out = os.path.join(root, "w")
        arch = run([a.mdmlist, "archive", "--flags", "3", "--as", out, "--segments", "2",
                    "--writer-type", "1", tree])
        check(arch.returncode == 0, "archive for writers: %s" % arch.stderr[-2000:])
        rest = run([a.mdmlist, "restore", "--writer"], stdin=arch.stdout)
        check(rest.returncode == 0, "restore --writer: %s" % rest.stderr[-2000:])
        for dirpath, _, names in os.walk(tree):
            for n in names:
                src = os.path.join(dirpath, n)
                if os.path.islink(src):
                    continue
                dst = os.path.join(out, "tree", os.path.relpath(src, tree))
                check(run(["cmp", src, dst]).returncode == 0, "writer cmp %s" % n)


def split_objects(stream):
    """(objects, ranges): each object's bytes (block 2 to its block 7) with
    the name of its record (field 9, or None)."""
    out, pos, start, name = [], 0, None, None
    for bid, value, payload in blocks(stream):
        size = 8 + len(payload)
        if bid == 2:
            start, name = pos, None
        elif bid == 4 and name is None and start is not None:
            try:
                name = decode_record(payload).get(9)
            except Exception:
                name = ""
        elif bid == 7:
            out.append((name, stream[start:pos + size]))
        pos += size
    return out


def session(objs):
    return struct.pack(">II", 1, 1000) + b"".join(objs) + struct.pack(">II", 8, 0)


def patch_record(obj, edits):
    """The object's bytes with fields of its tag-50 record changed in place
    (sizes unchanged): `edits` maps a field id to ("value", n), a new
    fixed-width value, or ("id", n), a new field id."""
    out, pos, tag = bytearray(obj), 0, None
    for bid, bval, payload in blocks(obj):
        if bid == 3:
            tag = bval
        elif bid == 4 and tag == 50:
            at, todo = 8, dict(edits)
            while at < len(payload):
                f, size = struct.unpack_from(">IH", payload, at)
                if f in todo:
                    kind, n = todo.pop(f)
                    start = pos + 8 + at
                    if kind == "id":
                        out[start:start + 4] = struct.pack(">I", n)
                    else:
                        out[start + 6:start + 6 + size] = n.to_bytes(size, "big")
                at += 6 + size
            assert not todo, "fields not in the record: %r" % todo
            return bytes(out)
        pos += 8 + len(payload)
    raise AssertionError("no tag-50 record")


def check_linkescape(a):
    """A hostile stream restores "h/x" as a link to a directory outside,
    then "h/x/passwd": the second object is refused with event 9 (a = 2)
    and the directory outside keeps its bytes; a fresh list may write
    "h/x/passwd" where no link of its own stands."""
    with Tmpfs() as root:
        outside = os.path.join(root, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "passwd"), "wb") as f:
            f.write(b"canary\n")
        new = os.path.join(root, "new")
        os.mkdir(new)
        one = os.path.join(root, "one", "h")
        os.makedirs(one)
        os.symlink(outside, os.path.join(one, "x"))
        two = os.path.join(root, "two", "h", "x")
        os.makedirs(two)
        with open(os.path.join(two, "passwd"), "wb") as f:
            f.write(b"evil\n")
        streams = []
        for tree in (one, os.path.dirname(two)):
            r = run([a.mdmlist, "archive", "--flags", "0x103", "--as", win(new), tree])
            check(r.returncode == 0, "archive %s: %s" % (tree, r.stderr[-2000:]))
            streams.append(split_objects(r.stdout))
        pick = lambda objs, suffix: [o for n, o in objs if n and n.endswith(suffix)]
        link = pick(streams[0], "\\h\\x")
        evil = pick(streams[1], "\\x\\passwd")
        check(len(link) == 1 and len(evil) == 1, "objects found: %d %d" % (len(link), len(evil)))
        rest = run([a.mdmlist, "restore", "--storage", "17"], stdin=session(link + evil))
        check(rest.returncode == 0, "restore: %s" % rest.stderr[-2000:])
        check(os.readlink(os.path.join(new, "h", "x")) == outside, "the link is restored")
        with open(os.path.join(outside, "passwd"), "rb") as f:
            check(f.read() == b"canary\n", "the file outside is untouched")
        check(os.listdir(outside) == ["passwd"], "nothing added outside")
        check(b"Invalid object name" in rest.stderr, "refusal logged: %r" % rest.stderr[-600:])
        nine = events(rest.stderr, 9)
        check(len(nine) == 1 and nine[0][2] == "2" and nine[0][3] == "3",
              "event 9 with a = 2 for the file below the link: %r" % nine)
        # The link's record may hide what it is (the storage makes the link
        # from its alternate streams): a record that says a file (its link
        # target put under an unknown field id), or that says its stat is
        # not valid, is found out all the same.
        for what, edits in (("type file", {13: ("value", 1), 23: ("id", 40)}),
                            ("stat not valid", {3: ("value", 0)})):
            os.unlink(os.path.join(new, "h", "x"))
            hidden = patch_record(link[0], edits)
            rest = run([a.mdmlist, "restore", "--storage", "17"], stdin=session([hidden] + evil))
            check(rest.returncode == 0, "restore (%s): %s" % (what, rest.stderr[-2000:]))
            check(os.path.islink(os.path.join(new, "h", "x")), "the link is restored (%s)" % what)
            with open(os.path.join(outside, "passwd"), "rb") as f:
                check(f.read() == b"canary\n", "the file outside is untouched (%s)" % what)
            check(os.listdir(outside) == ["passwd"], "nothing added outside (%s)" % what)
            nine = events(rest.stderr, 9)
            check(len(nine) == 1 and nine[0][2] == "2" and nine[0][3] == "3",
                  "event 9 with a = 2 below the link (%s): %r" % (what, nine))
        # Another list without the link writes the file at its place.
        os.unlink(os.path.join(new, "h", "x"))
        os.makedirs(os.path.join(new, "h", "x"))
        rest = run([a.mdmlist, "restore", "--storage", "17"], stdin=session(evil))
        check(rest.returncode == 0 and not events(rest.stderr, 9), "plain restore: %r" % rest.stderr[-600:])
        with open(os.path.join(new, "h", "x", "passwd"), "rb") as f:
            check(f.read() == b"evil\n", "restored in place without a link")
        # A record that does not decode (a directory with a link target) of
        # an object with alternate streams and no data: nothing is made, its
        # streams are dropped and the list goes on with the next object.
        os.unlink(os.path.join(new, "h", "x", "passwd"))
        damaged = patch_record(link[0], {13: ("value", 2)})
        rest = run([a.mdmlist, "restore", "--storage", "17"], stdin=session([damaged] + evil))
        check(rest.returncode == 0, "restore after a damaged record: %r" % rest.stderr[-1000:])
        nine = events(rest.stderr, 9)
        check(len(nine) == 1 and nine[0][2] == "2", "event 9 with a = 2 for the damaged record: %r" % nine)
        check(os.path.isdir(os.path.join(new, "h", "x")) and not os.path.islink(os.path.join(new, "h", "x")),
              "nothing made for the damaged record")
        with open(os.path.join(new, "h", "x", "passwd"), "rb") as f:
            check(f.read() == b"evil\n", "the next object restored after the damaged record")


def check_buffers(a):
    with Tmpfs() as root:
        sizes = [0, 1, (5 << 20) + 1] if not SANITIZED else [0, 1, (1 << 20) + 1]
        for size in sizes:
            src = os.path.join(root, "in%d" % size)
            with open(src, "wb") as f:
                f.write(os.urandom(size // 2) + b"z" * (size - size // 2))
            for fmt in (0, 1, 2):
                with open(src, "rb") as f:
                    sent = subprocess.run([a.mdmlist, "buffer-send", "5", "--target-format", str(fmt)],
                                          stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                check(sent.returncode == 0, "send %d/%d: %s" % (size, fmt, sent.stderr))
                _, _, objs = objects(sent.stdout)
                check(objs and objs[0][1][0][0] == 110 + fmt, "tag of format %d" % fmt)
                got = run([a.mdmlist, "buffer-recv", "--expect", str(size)], stdin=sent.stdout)
                check(got.returncode == 0, "recv %d/%d: %s" % (size, fmt, got.stderr))
                dst = os.path.join(root, "out")
                with open(dst, "wb") as f:
                    f.write(got.stdout)
                check(run(["cmp", src, dst]).returncode == 0, "cmp %d/%d" % (size, fmt))
        r = run([a.mdmlist, "buffer-send", "1", "--target-format", "3"], stdin=b"x")
        check(r.returncode == 1 and b"result=10" in r.stderr, "target format 3: %r" % r.stderr)


def check_envelopes(a):
    with Tmpfs() as root:
        names = []
        for i, data in enumerate((b"first file\n", os.urandom(200000))):
            n = os.path.join(root, "f%d" % i)
            with open(n, "wb") as f:
                f.write(data)
            names.append(n)
        sent = run([a.mdmlist, "envelope-send"] + [win(n) for n in names])
        check(sent.returncode == 0, "envelope-send: %s" % sent.stderr)
        x = run(["xxd", "-p"], stdin=sent.stdout).stdout.decode().replace("\n", "")
        check(x.startswith("00000001000003e8") and x.endswith("0000000800000000"),
              "starts with block 1 and ends with block 8")
        starts, ends, objs = objects(sent.stdout)
        check((starts, ends, len(objs)) == (1, 1, 2), "one start, two objects, one end")
        bufs = run([a.mdmlist, "envelope-send", "--buffers"] + names)
        check(bufs.returncode == 0, "envelope-send --buffers: %s" % bufs.stderr)
        got = run([a.mdmlist, "envelope-recv", "2"], stdin=bufs.stdout)
        check(got.returncode == 0 and b"end=0" in got.stderr, "envelope-recv: %s" % got.stderr)
        want = b"".join(open(n, "rb").read() for n in names)
        check(got.stdout == want, "both buffers returned")
        # The file objects of the first envelope restored one by one inside
        # the session: one object read is the success of each call.
        outs = [os.path.join(root, "r%d" % i) for i in range(len(names))]
        got = run([a.mdmlist, "envelope-recv", "2", "--files"] + [win(n) for n in outs],
                  stdin=sent.stdout)
        check(got.returncode == 0 and b"end=0" in got.stderr, "envelope-recv --files: %s" % got.stderr)
        for src, dst in zip(names, outs):
            check(run(["cmp", src, dst]).returncode == 0, "cmp %s" % dst)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdmlist", required=True)
    ap.add_argument("check")
    a = ap.parse_args()
    {"roundtrip": check_roundtrip, "walker": check_walker, "record": check_record,
     "segments": check_segments, "buffers": check_buffers, "envelopes": check_envelopes,
     "linkescape": check_linkescape, "payloads": check_payloads}[a.check](a)
    return finish("mdmlist oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
