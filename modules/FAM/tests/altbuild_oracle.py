#!/usr/bin/python3
"""The builder's records against struct.pack of the same values (the ended
form inflated with zlib), and the walker's reading of buffers python builds
(plain, stored and deflated; including a truncated one)."""
import os
import struct
import subprocess
import sys
import zlib

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_famalttool")


def rec(sid, name, data):
    return struct.pack(">IIIIIIIQ", 1, 2, sid, 0, 100, 0, len(name), len(data)) + name + data


def t16(b):
    return struct.pack(">H", len(b)) + b


def records():
    md = struct.pack(">H", 2)
    md += struct.pack(">H", 7) + t16(b"color") + t16(b"blue")
    md += struct.pack(">H", 0xFFFF) + t16(b"size") + t16(b"\x00\x01\x02")
    http = struct.pack(">HH", 1, 3) + t16(b"Content-Type") + t16(b"text/plain")
    acl = t16(b"owner:rw")
    lock1 = struct.pack(">HH", 2, 65535) + t16(b"legal hold")
    lock2 = struct.pack(">HHH", 0, 9, 0)
    strings = b"alice\0staff\0"
    portable = struct.pack(">IQQQQIIIIIIIIIII", 1, 12345, 1000001, 2000002, 3000003, 1, 0x20, 0,
                           0o100644, 0, 0, 1000, 50, 0, 6, 6) + strings
    return (rec(500, b"", md) + rec(501, b"", http) + rec(502, b"", acl) + rec(503, b"", lock1)
            + rec(503, b"", lock2) + rec(1000, b"", portable) + rec(77, b"abc", b"12345")
            + rec(1, b"", b""))


def form(payload, plain_len, ctype):
    n = len(payload)
    return struct.pack(">IIIIIIIQIII", 1, 10, 10, 0, 100, 0x7fffffff, 12, n, plain_len, n,
                       ctype) + payload


def deflated(plain):
    """A type-2 form as the codec library frames it: raw and payload
    lengths, then a zlib stream."""
    z = zlib.compress(plain)
    return form(struct.pack(">II", len(plain), len(z)) + z, len(plain), 2)


def inflate(buf):
    head = struct.unpack(">IIIIIIIQIII", buf[:48])
    raw, zlen = struct.unpack(">II", buf[48:56])
    if head[10] != 2 or raw != head[8] or 8 + zlen != head[7] or len(buf) != 48 + head[7]:
        return head, None
    return head, zlib.decompress(buf[56:56 + zlen])


def walk(buf):
    return subprocess.run([TOOL, "walk", buf.hex()], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def main():
    fails = 0
    got = bytes.fromhex(subprocess.run([TOOL, "build"], check=True, capture_output=True,
                                       text=True).stdout.strip())
    head, plain = inflate(got)
    if head[:7] != (1, 10, 10, 0, 100, 0x7fffffff, 12) or plain != records():
        print("build differs:", head, "\n got ", plain and plain.hex(), "\n want",
              records().hex())
        fails += 1
    expected_walk = [
        "500 0 30 2 7 color 626c7565 65535 size 000102",
        "501 0 30 1 3 Content-Type text/plain",
        "502 0 10 owner:rw",
        "503 0 16 2 65535 legal hold",
        "503 0 6 0 9 (null)",
        "1000 0 92 1 12345 1000001 2000002 3000003 32 100644 1000 50 alice staff",
        "77 3 5 abc 12345",
        "1 0 0",
        "rc 6",
    ]
    for label, buf in (("stored form", form(records(), len(records()), 0)),
                       ("deflated form", deflated(records())), ("our own form", got),
                       ("plain form", records())):
        lines = walk(buf)
        if lines != expected_walk:
            print(label, "walk differs:", lines)
            fails += 1
    # A last record claiming more data than remains.
    bad = records() + struct.pack(">IIIIIIIQ", 1, 2, 77, 0, 100, 0, 0, 10) + b"short"
    lines = walk(bad)
    if lines[-1] != "rc %d" % 0x7fffffff or lines[-2] != "1 0 0":
        print("truncated walk:", lines)
        fails += 1
    # A metadata list whose entry runs past its record: the walk stops there.
    md = struct.pack(">H", 2) + struct.pack(">H", 7) + t16(b"color") + t16(b"blue")
    lines = walk(rec(500, b"", md) + rec(1, b"", b""))
    if lines != ["rc %d" % 0x7fffffff]:
        print("short list:", lines)
        fails += 1
    print("ok" if not fails else "%d failures" % fails)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
