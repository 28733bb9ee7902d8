#!/usr/bin/env python3
"""I18nNormalize and I18nCheckNormForm against Unicode's NormalizationTest.txt.

For every line c1;c2;c3;c4;c5 of the file:
  NFC: c2 == toNFC(c1) == toNFC(c2) == toNFC(c3), c4 == toNFC(c4) == toNFC(c5)
  NFD: c3 == toNFD(c1) == toNFD(c2) == toNFD(c3), c5 == toNFD(c4) == toNFD(c5)
and a column passes the NFC (NFD) test exactly when it equals its NFC (NFD)
column, in UTF-8 and in UTF-16. Code points that Part 1 of the file does not
list are their own NFC and NFD.
"""
import bz2
import os
import subprocess
import sys

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_i18n_tool")
SOURCES = ["/usr/share/unicode/NormalizationTest.txt",
           "/usr/share/unicode/NormalizationTest.txt.bz2"]


def read_lines():
    for path in SOURCES:
        if os.path.exists(path):
            opener = bz2.open if path.endswith(".bz2") else open
            with opener(path, "rt", encoding="utf-8") as f:
                return f.read().splitlines()
    sys.exit("NormalizationTest.txt not found (Debian package unicode-data)")


def main():
    expected = {}  # text -> (nfc, nfd)
    part1 = set()
    part = None
    rows = 0
    for line in read_lines():
        if line.startswith("@Part"):
            part = line.split()[0]
            continue
        line = line.split("#")[0].strip()
        if not line:
            continue
        cols = ["".join(chr(int(cp, 16)) for cp in c.split()) for c in line.split(";")[:5]]
        c1, c2, c3, c4, c5 = cols
        rows += 1
        for text, nfc, nfd in ((c1, c2, c3), (c2, c2, c3), (c3, c2, c3), (c4, c4, c5), (c5, c4, c5)):
            expected.setdefault(text, (nfc, nfd))
        if part == "@Part1":
            part1.add(ord(c1))
    if rows < 15000:
        sys.exit(f"only {rows} rows read")
    for cp in range(1, 0x110000):
        if cp in part1 or 0xD800 <= cp <= 0xDFFF:
            continue
        # The basic plane in full, a sample of the others.
        if (cp >= 0x10000 and cp % 7) or (cp >= 0x40000 and cp % 97):
            continue
        c = chr(cp)
        expected.setdefault(c, (c, c))

    texts = list(expected)
    data = "".join(t.encode().hex() + "\n" for t in texts)
    out = subprocess.run([TOOL, "norm"], input=data, capture_output=True, text=True, check=True)
    lines = out.stdout.splitlines()
    assert len(lines) == len(texts)
    failures = []
    for text, line in zip(texts, lines):
        nfc, nfd = expected[text]
        want = " ".join([nfc.encode().hex(), nfd.encode().hex(),
                         "0" if text == nfc else "5", "0" if text == nfd else "5",
                         "0" if text == nfc else "5", "0" if text == nfd else "5"])
        if line != want:
            failures.append(f"{' '.join('%04X' % ord(c) for c in text)}: got {line}, want {want}")
    for f in failures[:30]:
        print(f)
    print(f"{rows} rows, {len(texts)} distinct texts")
    print(f"{len(texts) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
