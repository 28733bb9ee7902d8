#!/usr/bin/python3
"""The compressed alternate-stream buffer against struct, zlib, python-lzo,
fam_dump, getfattr, setfattr, stat(1), os.lstat, pwd and grp: an object's
streams read in each compressor type decode to the records fam_dump prints,
and written onto a new object they give it the same attributes, mode and
owner; a buffer kept in the object's attribute; a buffer made of a stat
record and the record read back from it."""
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
DUMP = os.path.join(BIN, "fam_dump")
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


def streams_round_trip(d):
    src = f"{d}/src.bin"
    data = b"standard data\n" * 100
    with open(src, "wb") as f:
        f.write(data)
    sh(f"setfattr -n user.alpha -v first '{src}'")
    sh(f"setfattr -n user.beta -v 0x{'ab' * 300} '{src}'")
    os.chmod(src, 0o640)
    os.chown(src, 1234, 5678)
    for ctype in (0, 1, 2):
        # The source's data is never read but by fam_dump, which keeps its
        # access time.
        p = subprocess.run([DUMP, win(src), "0x24"], capture_output=True)
        check(p.returncode == 0 and p.stdout.endswith(data), "fam_dump of the source")
        records = p.stdout[:len(p.stdout) - len(data)]
        rc, buf, err = tool("get", win(src), "0x24", str(ctype))
        check(rc == 0, f"get type {ctype}: {err}")
        n = len(buf) - 48
        head, plain = decode(buf)
        check(head == (1, 10, 10, 0, 100, 0x7fffffff, 12, n, len(records), n, ctype),
              f"head of type {ctype}: {head}")
        check(plain == records, f"type {ctype} payload decodes to fam_dump's records")
        if ctype:
            check(n < len(records), f"type {ctype} is smaller than the plain form")
        rc, out, err = tool("decompress", data=buf)
        check(rc == 0 and out == records, f"decompress of type {ctype}: {err}")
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
    rc, out, err = tool("xread", win(f"{d}/src.bin"), "0")
    check(rc == 0 and out == b"", f"xread without the attribute: {err}")


def from_stat(d):
    f = f"{d}/statted"
    with open(f, "wb") as fh:
        fh.write(b"12345")
    os.chmod(f, 0o604)
    os.utime(f, ns=(1_600_000_000_123_456_000, 1_500_000_000_654_321_000))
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
    want = (1, 5, st.st_atime_ns // 1000, st.st_mtime_ns // 1000, fixed[4], 1, fixed[6], 0,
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
    with tempfile.TemporaryDirectory() as d:
        streams_round_trip(d)
        kept_in_attribute(d)
        from_stat(d)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
