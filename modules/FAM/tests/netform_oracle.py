#!/usr/bin/env python3
"""Stream headers and FamStatNet bytes against struct.pack('>...')."""
import os
import struct
import subprocess
import sys

tool = os.path.join(os.environ["ZEL_BIN"], "zel_famtool")
fails = 0


def run(*args):
    out = subprocess.run([tool, *map(str, args)], capture_output=True, check=True).stdout
    return bytes.fromhex(out.decode().strip())


def check(what, got, want):
    global fails
    if got != want:
        fails += 1
        print("%s:\n  ours   %s\n  python %s" % (what, got.hex(), want.hex()))


hdr = (1, 2, 0x10203, 0, 100, 0xFFFFFFFF, 12, 0x0102030405060708)
check("header", run("header", *hdr), struct.pack(">7IQ", *hdr))

fixed = dict(size=5, at=1700000000123456, mt=1600000000000001, ct=2**63 + 5, dev=0xABCDEF,
             fid=2**40 + 3, links=2, attr=0x208, mode=0o100644, spare=0)


def form(enc, typ, w1, w2, s=b""):
    return struct.pack(">IQQQQQQIIIIIIII", typ, fixed["size"], fixed["at"], fixed["mt"], fixed["ct"],
                       fixed["dev"], fixed["fid"], fixed["links"], enc, fixed["attr"], fixed["spare"],
                       0, fixed["mode"], w1, w2) + s


def ours(enc, typ, word, s=None):
    args = [enc, typ, fixed["size"], fixed["at"], fixed["mt"], fixed["ct"], fixed["dev"], fixed["fid"],
            fixed["links"], fixed["attr"], fixed["mode"], word, fixed["spare"]]
    if s is not None:
        args.append(s)
    return run("statnet", *args)


check("file 84", ours(1, 1, 7), form(1, 1, 7, 0))
check("dir not a mount point 84", ours(1, 2, 0, "Vol"), form(1, 2, 0, 0))
check("mount point UTF-8", ours(1, 2, 1, "Vol"), form(1, 2, 1, 4, b"Vol\0"))
check("link UTF-8 88", ours(1, 3, 0, "abc"), form(1, 3, 4, 0, b"abc\0"))
check("link UTF-16 92", ours(2, 3, 0, "abc"), form(2, 3, 8, 0, "abc\0".encode("utf-16-be")))
check("link UTF-16 astral", ours(2, 3, 0, "\U0001f600\u00e9"),
      form(2, 3, 8, 0, "\U0001f600\u00e9\0".encode("utf-16-be")))
check("device numbers", ours(1, 5, 9), form(1, 5, 9, 10))
check("unknown type", ours(1, 12, 9), form(1, 12, 0, 0))
for what, b in (("84", ours(1, 1, 0)), ("88", ours(1, 3, 0, "abc")), ("92", ours(2, 3, 0, "abc"))):
    if len(b) != int(what):
        fails += 1
        print("length %s: got %d" % (what, len(b)))
sys.exit(1 if fails else 0)
