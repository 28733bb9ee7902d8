#!/usr/bin/python3
"""The compressed alternate-stream buffer against struct, zlib, python-lzo,
getfattr, setfattr, stat(1), os.lstat, pwd and grp: an object's streams read
in each compressor type decode to records that describe the object as
os.lstat and getfattr see it, and written onto a new object they give it the
same attributes, mode and owner; a buffer kept in the object's attribute; a
buffer made of a stat record and the record read back from it."""
import grp
import os
import pwd
import struct
import subprocess
import sys
import tempfile
import zlib

import lzo

BIN = os.environ["ZEL_BIN"]
TOOL = os.path.join(BIN, "zel_famaltbuf")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def win(path):
    return "C:" + path.replace("/", "\\")


def tool(*args, data=b""):
    p = subprocess.run([TOOL, *args], input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True, check=True).stdout


def decode(buf):
    """(head, plain bytes) of a compressed form, decoded by python alone."""
    head = struct.unpack(">IIIIIIIQIII", buf[:48])
    payload, plain_len, ctype = buf[48:], head[8], head[10]
    if ctype == 0:
        return head, payload
    raw, zlen = struct.unpack(">II", payload[:8])  # the codec library's frame
    body = payload[8:8 + zlen]
    if raw != plain_len or 8 + zlen != len(payload):
        return head, None
    if ctype == 1:
        return head, lzo.decompress(body, False, plain_len)
    return head, zlib.decompress(body)


def records(b):
    """{stream id: [(name bytes, data bytes)]} of a record sequence, and the
    ids in order; None when the sequence does not parse whole."""
    by, ids, p = {}, [], 0
    while p + 36 <= len(b):
        h = struct.unpack(">IIIIIIIQ", b[p:p + 36])
        p += 36
        if p + h[6] + h[7] > len(b):
            return None, ids
        name, data = b[p:p + h[6]], b[p + h[6]:p + h[6] + h[7]]
        p += h[6] + h[7]
        by.setdefault(h[2], []).append((name, data))
        ids.append(h[2])
    return (by if p == len(b) else None), ids


def attribute_word(path):
    """The attribute word of a file as the layer describes one: archive,
    read-only without any write bit, overlaid with the stored word."""
    st = os.lstat(path)
    word = 0x20 | (0 if st.st_mode & 0o222 else 0x1)
    try:
        word |= struct.unpack("<I", os.getxattr(path, "user.zelfam.attrib", follow_symlinks=False))[0]
    except OSError:
        pass
    return word


# Windows attribute bits and the portable record's bits for them.
PORTABLE_BITS = ((0x1, 0x1), (0x4, 0x2), (0x2, 0x4), (0x20, 0x8), (0x4000, 0x10), (0x800, 0x20),
                 (0x200, 0x40), (0x100, 0x80), (0x80, 0x100), (0x10, 0x200), (0x1000, 0x400),
                 (0x400000, 0x400))


def portable_word(path):
    word = attribute_word(path)
    return sum({b for w, b in PORTABLE_BITS if word & w})


def user_attributes(path):
    """{name: value} of the user. attributes outside the reserved ones, as
    getfattr reads them."""
    out = {}
    for name in sh(f"getfattr --absolute-names -m '^user\\.' '{path}'").split("\n")[1:]:
        if name and not name.startswith("user.zelfam."):
            out[name[5:]] = subprocess.run(["getfattr", "--only-values", "-n", name, path],
                                           capture_output=True, check=True).stdout
    return out


def birth_us(path):
    """Creation time in microseconds: the birth time, or the change time on
    a file system that keeps none (stat(1))."""
    born = sh(f"stat -c %.6W '{path}'").strip()
    if born in ("0", "0.000000", "-"):
        born = sh(f"stat -c %.6Z '{path}'").strip()
    return int(born.replace(".", ""))


def streams_round_trip(d):
    src = f"{d}/src.bin"
    data = b"standard data\n" * 100
    with open(src, "wb") as f:
        f.write(data)
    sh(f"setfattr -n user.alpha -v first '{src}'")
    sh(f"setfattr -n user.beta -v 0x{'ab' * 300} '{src}'")
    os.chmod(src, 0o640)
    os.chown(src, 1234, 5678)
    attrs = user_attributes(src)
    check(set(attrs) == {"alpha", "beta"}, f"getfattr of the source: {attrs}")
    plains = []
    for ctype in (0, 1, 2):
        st = os.lstat(src)
        rc, buf, err = tool("get", win(src), "0x24", str(ctype))
        check(rc == 0, f"get type {ctype}: {err}")
        n = len(buf) - 48
        head, plain = decode(buf)
        plain_len = len(plain) if plain is not None else -1
        check(head == (1, 10, 10, 0, 100, 0x7fffffff, 12, n, plain_len, n, ctype),
              f"head of type {ctype}: {head}")
        plains.append(plain)
        by, ids = records(plain or b"")
        check(by is not None and ids[:1] == [100] and ids[-1:] == [1] and 105 not in ids,
              f"type {ctype}: record sequence {ids}")
        by = by or {}
        # Times and size from os.lstat of the source, taken before the read.
        s100 = by.get(100, [(b"", b"")])[0][1]
        if len(s100) >= 36:
            size, at, mt, ct = struct.unpack(">QQQQ", s100[4:36])
            check((size, at, mt) == (st.st_size, st.st_atime_ns // 1000, st.st_mtime_ns // 1000),
                  f"type {ctype}: record 100 size and times {size} {at} {mt}")
            check(ct == birth_us(src), f"type {ctype}: record 100 creation time {ct}")
        else:
            check(False, f"type {ctype}: record 100 of {len(s100)} bytes")
        word = by.get(101, [(b"", b"")])[0][1]
        check(len(word) == 4 and struct.unpack("<I", word)[0] == attribute_word(src),
              f"type {ctype}: record 101 {word.hex()}, want {attribute_word(src):#x}")
        streams = {}
        for name, value in by.get(103, []):
            if len(name) >= 20 and struct.unpack("<I", name[:4])[0] == 4:
                streams[name[20:].decode("utf-16-le")] = value
        check(streams == {f":{k}:$DATA": v for k, v in attrs.items()},
              f"type {ctype}: named streams {sorted(streams)} against getfattr")
        if ctype:
            check(n < len(plain or b""), f"type {ctype} is smaller than the plain form")
        rc, out, err = tool("decompress", data=buf)
        check(rc == 0 and out == plain, f"decompress of type {ctype}: {err}")
        dst = f"{d}/dst{ctype}.bin"
        rc, _, err = tool("set", win(dst), "0", data=buf)
        check(rc == 0, f"set type {ctype}: {err}")
        check(sh(f"cd {d} && getfattr -d -m - src.bin").replace("src.bin", "X") ==
              sh(f"cd {d} && getfattr -d -m - dst{ctype}.bin").replace(f"dst{ctype}.bin", "X"),
              f"attributes after set of type {ctype}")
        check(sh(f"stat -c '%a %u %g' '{src}'") == sh(f"stat -c '%a %u %g' '{dst}'"),
              f"mode and owner after set of type {ctype}: {sh(f'stat -c %a.%u.%g {dst}')}")


ATTR = "user.Velnor.ZEL.FAM.AltStreams"


def kept_in_attribute(d):
    f = f"{d}/kept.bin"
    open(f, "wb").close()
    for size in (1000, 100):
        buf = bytes((i * 7) & 0xFF for i in range(size))
        rc, _, err = tool("xwrite", win(f), "0", data=buf)
        check(rc == 0, f"xwrite {size}: {err}")
        got = subprocess.run(["getfattr", "--only-values", "-n", ATTR, f], capture_output=True).stdout
        check(got == buf, f"getfattr after xwrite of {size} bytes: {len(got)} bytes")
    sh(f"setfattr -n {ATTR} -v 0x0102030405 '{f}'")
    rc, out, err = tool("xread", win(f), "0")
    check(rc == 0 and out == bytes([1, 2, 3, 4, 5]), f"xread of setfattr's value: {out!r} {err}")
    bare = f"{d}/bare.bin"
    open(bare, "wb").close()
    rc, out, err = tool("xread", win(bare), "0")
    check(rc == 0 and out == b"", f"xread without the attribute: {err}")


def from_stat(d):
    f = f"{d}/statted"
    with open(f, "wb") as fh:
        fh.write(b"12345")
    os.chmod(f, 0o604)
    os.utime(f, ns=(1_600_000_000_123_456_000, 1_500_000_000_654_321_000))
    # The tool asks for owner, attributes, times, link target and ids.
    rc, buf, err = tool("fromstat", win(f))
    check(rc == 0, f"fromstat: {err}")
    st = os.lstat(f)
    # The record describes the object as this system does: owner and group
    # as "domain\\account" with an empty domain, no mode bits or numbers.
    owner = "\\" + pwd.getpwuid(st.st_uid).pw_name
    group = "\\" + grp.getgrgid(st.st_gid).gr_name
    strings = owner.encode() + b"\0" + group.encode() + b"\0"
    portable_len = 80 + len(strings)
    check(len(buf) == 72 + portable_len, f"fromstat length {len(buf)}")
    check(struct.unpack(">IIIIIIIQ", buf[:36]) == (1, 2, 1000, 0, 100, 1000, 0, portable_len),
          f"stat record header {struct.unpack('>IIIIIIIQ', buf[:36])}")
    fixed = struct.unpack(">IQQQQIIIIIIIIIII", buf[36:116])
    want = (1, 5, st.st_atime_ns // 1000, st.st_mtime_ns // 1000, birth_us(f), 1, portable_word(f), 0,
            0, 0, 0, 0, 0, 0, len(owner) + 1, len(group) + 1)
    check(fixed == want, f"portable fixed part {fixed} != {want}")
    check(buf[116:116 + len(strings)] == strings, "owner and group with their terminators")
    check(struct.unpack(">IIIIIIIQ", buf[-36:]) == (1, 0x7fffffff, 1, 0, 100, 1000, 0, 0),
          "end record")
    rc, out, err = tool("stat", data=buf)
    check(rc == 0, f"stat from the buffer: {err}")
    got = dict(line.split(" ", 1) for line in out.decode().splitlines())
    check(got == {"type": "1", "size": "5", "atime": str(fixed[2]), "mtime": str(fixed[3]),
                  "ctime": str(fixed[4]), "encoding": "1", "attributes": str(fixed[6]),
                  "mode": "0", "uid": "0", "gid": "0",
                  "owner": owner, "group": group, "link": "(null)"}, f"stat back: {got}")


def main():
    # The round trip restores another owner, which needs root; without it
    # that part cannot apply and the run reports a skip (never a pass).
    root = os.geteuid() == 0
    with tempfile.TemporaryDirectory() as d:
        if root:
            streams_round_trip(d)
        kept_in_attribute(d)
        from_stat(d)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failures")
    if failures:
        return 1
    if not root:
        print("skipped: the streams round trip (needs root to set owners)")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
