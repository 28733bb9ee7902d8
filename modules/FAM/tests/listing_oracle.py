#!/usr/bin/env python3
"""FamListDirMB against os.listdir(b'.') after the name codec.

The directory holds names python makes: valid UTF-8, the raw byte E9, NFD,
a backslash, a trailing space and control bytes. Every name the layer
lists must be what the codec makes of a name python lists (UTF-8 as it is;
a name that is not UTF-8 as its ISO-8859-1 reading followed by U+F1F1),
and must open again through the layer.
"""
import os
import subprocess
import sys
import tempfile
import unicodedata

tool = os.path.join(os.environ["ZEL_BIN"], "zel_famtool")


def codec(raw: bytes) -> bytes:
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = raw.decode("latin-1").replace("\\", "\uf05c") + "\uf1f1"
        return text.encode("utf-8")
    return text.replace("\\", "\uf05c").encode("utf-8")


with tempfile.TemporaryDirectory() as d:
    names = [
        "plain.txt".encode(),
        "caf\u00e9".encode(),
        b"caf\xe9",
        unicodedata.normalize("NFD", "caf\u00e9").encode(),
        b"back\\slash",
        b"trailing ",
        b"ctl\x01\x02\x1f",
        b"raw\xff\x01",
        "\U0001f600".encode(),
    ]
    for n in names:
        with open(os.path.join(d.encode(), n), "wb") as f:
            f.write(b"x")
    os.mkdir(os.path.join(d, "sub"))
    expected = sorted(codec(n) for n in os.listdir(d.encode()))
    wdir = "C:" + d.replace("/", "\\")
    out = subprocess.run([tool, "list", wdir], capture_output=True, check=True).stdout.decode()
    got, missing = [], []
    for line in out.splitlines():
        h, state = line.split(" ")
        got.append(bytes.fromhex(h))
        if state != "ok":
            missing.append(bytes.fromhex(h))
    got.sort()
    if got != expected:
        print("listed:  ", got)
        print("expected:", expected)
        sys.exit(1)
    if missing:
        print("names that do not open again:", missing)
        sys.exit(1)
    # An empty directory lists nothing.
    os.makedirs(os.path.join(d, "empty"))
    out = subprocess.run([tool, "list", wdir + "\\empty"], capture_output=True, check=True).stdout
    if out:
        print("empty directory listed", out)
        sys.exit(1)
print("listing oracle: %d names agree" % len(expected))
