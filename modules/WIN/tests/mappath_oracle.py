"""MapPath against python's own UTF-16 and UTF-8 codecs.

Paths are drawn as UTF-16 code units: ASCII names, names with Latin, CJK
and astral characters, both separators (doubled, leading, trailing), NULs,
lone and reversed surrogates, names of 255 and 256 bytes and paths past
PATH_MAX, under a drive, behind \\\\?\\, absolute Linux and relative. The
expected Linux path is the drive's directory followed by every non-empty
name, decoded from UTF-16 and encoded as UTF-8 by python; a name python
cannot decode (a lone surrogate) or holding a NUL gives 123, one over 255
bytes 206, the first bad name deciding. Under a drive, "." names are
dropped and ".." takes the name before it away, never the drive's
directory (as Windows reads them); absolute Linux and relative paths keep
both. The codec's private-use characters are left out here: the unit
tests have their rows.
"""
import os
import random
import struct
import subprocess
import sys

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_wintool")
DRIVES = {"C": "/", "T": "/srv/t"}
ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE = 123, 206

rng = random.Random(19)


def units(text):
    return list(struct.unpack("<%dH" % (len(text.encode("utf-16-le")) // 2), text.encode("utf-16-le")))


ASCII = units("abcXYZ09._- ~$'")
OTHER = units("\u00e9\u00c4\u03c3\u4e2d\u6587") + units("\U0001F600")
ODD = [0x0000, 0xD800, 0xDBFF, 0xDC00, 0xDFFF]


def name(odd):
    kind = rng.random()
    if kind < 0.04:
        return units(rng.choice([".", ".."]))
    if kind < 0.05:
        return [ASCII[0]] * rng.choice([254, 255, 256, 300])
    if kind < 0.08:
        return units("\u00e9") * rng.choice([127, 128]) + ([ASCII[0]] if rng.random() < 0.5 else [])
    if kind < 0.10:
        return units("\u4e2d") * rng.choice([85, 86])
    pool = ASCII if kind < 0.6 else ASCII + OTHER
    out = []
    for _ in range(rng.randint(1, 12)):
        out += [rng.choice(pool)] if rng.random() > odd else [rng.choice(ODD)]
    if rng.random() < odd:
        out += units("\U0001F600")[::-1]  # a reversed pair
    return out


def sep():
    return [rng.choice([0x5C, 0x2F])] * (1 if rng.random() < 0.8 else rng.randint(2, 3))


def path():
    form = rng.random()
    odd = 0.015 if rng.random() < 0.25 else 0
    names = [name(odd) for _ in range(rng.randint(0, 8) if rng.random() > 0.05 else rng.randint(300, 900))]
    rest = []
    for n in names:
        rest += sep() + n
    if rng.random() < 0.2:
        rest += sep()
    if form < 0.5:
        letter = rng.choice("CcTt")
        return units(letter + ":") + (rest or units("\\")), DRIVES[letter.upper()], True
    if form < 0.7:
        return units("\\\\?\\T:") + (rest or units("\\")), DRIVES["T"], True
    rel = rest
    while rel and rel[0] in (0x5C, 0x2F):
        rel = rel[1:]
    if form < 0.85:
        return units("/") + rel, "/", False  # one "/" only: two would be a share
    if not rel:
        rel = units("x")
    return rel, "", False


def expect(cu, root, drive):
    """Result code and Linux path, written from python's codecs alone."""
    # Skip the form's own prefix: everything up to the root's first separator.
    text = cu
    if root:
        if text[:4] == units("\\\\?\\"):
            text = text[4:]
        if text[:1] == units("/"):
            text = text[1:]
        else:
            text = text[2:]  # the drive letter and colon
    names, cur = [], []
    for u in text + [0x5C]:
        if u in (0x5C, 0x2F):
            if cur:
                names.append(cur)
            cur = []
        else:
            cur.append(u)
    kept = []
    for n in names:
        raw = struct.pack("<%dH" % len(n), *n)
        try:
            s = raw.decode("utf-16-le")  # strict: a lone surrogate fails
        except UnicodeDecodeError:
            return ERROR_INVALID_NAME, None
        if "\0" in s:
            return ERROR_INVALID_NAME, None
        b = s.encode("utf-8")
        if len(b) > 255:
            return ERROR_FILENAME_EXCED_RANGE, None
        if drive and b == b".":
            continue
        if drive and b == b"..":
            kept = kept[:-1]
            continue
        kept.append(b)
    out = root
    for b in kept:
        if out and not out.endswith("/"):
            out += "/"
        out += b.decode("latin-1")
    if not out:
        out = "."
    return 0, out.encode("latin-1")


cases = [path() for _ in range(3000)]
data = "".join("".join("%02x%02x" % (u & 0xFF, u >> 8) for u in cu) + "\n" for cu, _, _ in cases)
env = dict(os.environ, ZEL_PLATFORM_DRIVES=";".join("%s=%s" % kv for kv in DRIVES.items()))
out = subprocess.run([TOOL, "mappath"], input=data.encode(), capture_output=True, check=True, env=env)
lines = out.stdout.decode().splitlines()
assert len(lines) == len(cases), (len(lines), len(cases))
bad, counts = [], {}
for (cu, root, drive), line in zip(cases, lines):
    code, hexpath = line.split(" ")
    got = (int(code), None if int(code) else bytes.fromhex(hexpath))
    want = expect(cu, root, drive)
    counts[want[0]] = counts.get(want[0], 0) + 1
    if got != want:
        bad.append((cu[:40], got, want))
for b in bad[:10]:
    print("mismatch: units=%r ours=%r python=%r" % b)
print("%d paths, results %r, %d mismatches" % (len(cases), sorted(counts.items()), len(bad)))
# Every road must have been taken.
sys.exit(1 if bad or len(counts) < 3 else 0)
