#!/usr/bin/python3
"""ZelFamListDirMB against the names python derives from os.listdir(b'.'):
invalid UTF-8 as Latin-1 in UTF-8 plus byte 1; ending in byte 3 unchanged;
not NFC, or ending in byte 1 or 2, plus byte 2; a backslash byte as U+F05C.
Each name finds its object again, and creating each listed name in an empty
directory makes the same os.listdir(b'.')."""
import os
import subprocess
import sys
import tempfile
import unicodedata

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_zelfamtool")
NAMES = [b"plain", "\u00e9".encode(), "e\u0301".encode(), b"a\xe9", b"x\x01", b"x\x02", b"x\x03",
         b"back\\slash", b"trailing "]


def expected(raw):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1").replace("\\", "\uf05c").encode("utf-8") + b"\x01"
    text = text.replace("\\", "\uf05c")
    if raw.endswith(b"\x03"):
        return text.encode("utf-8")
    if not unicodedata.is_normalized("NFC", text) or raw[-1:] in (b"\x01", b"\x02"):
        return text.encode("utf-8") + b"\x02"
    return text.encode("utf-8")


def listing(path):
    out = subprocess.run([TOOL, "list", path], capture_output=True, check=True).stdout.decode()
    lines = out.splitlines()
    return lines[:-1], lines[-1]


def main():
    fails = 0
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, "src")
        dst = os.path.join(top, "dst")
        os.mkdir(src)
        os.mkdir(dst)
        for n in NAMES:
            with open(os.path.join(os.fsencode(src), n), "wb"):
                pass
        lines, tail = listing(src)
        want = sorted(expected(n) for n in os.listdir(os.fsencode(src)))
        got = sorted(bytes.fromhex(l.split()[0]) for l in lines)
        if got != want or tail != "rc 0 rejected 0":
            print("listing differs:\n got ", got, "\n want", want, tail)
            fails += 1
        missing = [l for l in lines if not l.endswith(" ok")]
        if missing:
            print("not found again:", missing)
            fails += 1
        rcs = subprocess.run([TOOL, "create", dst] + [g.hex() for g in got], capture_output=True,
                             check=True).stdout.split()
        if set(rcs) != {b"0"} or sorted(os.listdir(os.fsencode(dst))) != sorted(
                os.listdir(os.fsencode(src))):
            print("created names differ:", rcs, sorted(os.listdir(os.fsencode(dst))))
            fails += 1
    print("ok" if not fails else "%d failures" % fails)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
