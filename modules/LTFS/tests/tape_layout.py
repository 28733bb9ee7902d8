"""Checker of an emulated tape written by the volume: one directory per
partition ("part0", "part1"), one file per block ("blockN"), an empty file
being a file mark. Written from the public LTFS layout, independently of the
library: labels, file marks, index locations and back pointers."""
import os
import re
import subprocess
import tempfile
import xml.etree.ElementTree as ET

BLOCK_MAX = 524288


class LayoutError(Exception):
    pass


def _need(cond, what):
    if not cond:
        raise LayoutError(what)


def read_partition(tape, part):
    d = os.path.join(tape, f"part{part}")
    blocks = {}
    for name in os.listdir(d):
        m = re.fullmatch(r"block(0|[1-9][0-9]*)", name)
        _need(m, f"part{part}: unexpected entry {name}")
        with open(os.path.join(d, name), "rb") as f:
            blocks[int(m.group(1))] = f.read()
    n = len(blocks)
    _need(sorted(blocks) == list(range(n)), f"part{part}: block numbers not contiguous")
    return [blocks[i] for i in range(n)]


def xmllint_ok(data):
    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
        f.write(data)
        name = f.name
    try:
        return subprocess.run(["xmllint", "--noout", name], capture_output=True).returncode == 0
    finally:
        os.unlink(name)


def runs(blocks, start):
    """Documents between file marks from block `start` on: (first, last, bytes)."""
    out = []
    i = start
    while i < len(blocks):
        if len(blocks[i]) == 0:
            i += 1
            continue
        first = i
        while i < len(blocks) and len(blocks[i]) > 0:
            i += 1
        out.append((first, i - 1, b"".join(blocks[first:i])))
    return out


def position(elem, tag):
    p = elem.find(tag)
    if p is None:
        return None
    return (p.findtext("partition"), int(p.findtext("startblock")))


def check_directories(elem, where):
    for d in elem.iter("directory"):
        _need(d.find("contents") is not None, f"{where}: directory without contents")


def check_partition(tape, part):
    """Checks one partition; returns its indexes as dicts in tape order."""
    letter = "ab"[part]
    blocks = read_partition(tape, part)
    _need(len(blocks) >= 7, f"part{part}: only {len(blocks)} blocks")
    for i, b in enumerate(blocks):
        _need(len(b) <= BLOCK_MAX, f"part{part}: block{i} of {len(b)} bytes")
    vol1 = blocks[0]
    _need(len(vol1) == 80, f"part{part}: VOL1 block of {len(vol1)} bytes")
    _need(vol1[0:4] == b"VOL1" and vol1[10:11] == b"L" and vol1[24:28] == b"LTFS"
          and vol1[79:80] == b"4", f"part{part}: VOL1 fields")
    _need(len(blocks[1]) == 0, f"part{part}: block1 is not a file mark")
    _need(len(blocks[2]) > 0, f"part{part}: no label")
    end = 2
    while end < len(blocks) and len(blocks[end]) > 0:
        end += 1
    label = b"".join(blocks[2:end])
    _need(xmllint_ok(label), f"part{part}: label is not well-formed")
    root = ET.fromstring(label)
    _need(root.tag == "ltfslabel", f"part{part}: label root {root.tag}")
    _need(root.findtext("location/partition") == letter, f"part{part}: label names another partition")
    _need(end + 1 < len(blocks) and len(blocks[end]) == 0 and len(blocks[end + 1]) == 0,
          f"part{part}: label not followed by two file marks")
    _need(end == 3, f"part{part}: label longer than a block")
    _need(len(blocks[-1]) == 0, f"part{part}: data behind the last file mark")
    indexes = []
    for first, last, doc in runs(blocks, 5):
        if not doc.startswith(b"<?xml"):
            _need(part == 1, f"part{part}: data outside an index")
            continue
        _need(xmllint_ok(doc), f"part{part}: index at {first} is not well-formed")
        ix = ET.fromstring(doc)
        _need(ix.tag == "ltfsindex", f"part{part}: document at {first} is {ix.tag}")
        _need(len(blocks[first - 1]) == 0, f"part{part}: index at {first} not behind a file mark")
        _need(last + 1 < len(blocks) and len(blocks[last + 1]) == 0,
              f"part{part}: index at {first} not followed by a file mark")
        loc = position(ix, "location")
        _need(loc == (letter, first), f"part{part}: index at {first} says location {loc}")
        check_directories(ix, f"part{part} index {first}")
        indexes.append({"gen": int(ix.findtext("generationnumber")), "loc": loc,
                        "prev": position(ix, "previousgenerationlocation"),
                        "uuid": ix.findtext("volumeuuid"), "first": first, "last": last,
                        "xml": doc})
    _need(indexes, f"part{part}: no index")
    _need(indexes[0]["first"] == 5, f"part{part}: first index not at block 5")
    if part == 0:
        _need(len(indexes) == 1, "part0 holds more than one index")
        _need(len(blocks) == indexes[0]["last"] + 2, "part0: blocks behind its index")
    return indexes, label


def check_tape(tape):
    """Checks the whole tape; returns (partition-0 index, partition-1 indexes)."""
    p0, label0 = check_partition(tape, 0)
    p1, label1 = check_partition(tape, 1)
    u0 = ET.fromstring(label0).findtext("volumeuuid")
    _need(u0 == ET.fromstring(label1).findtext("volumeuuid"), "labels differ in UUID")
    for ix in p0 + p1:
        _need(ix["uuid"] == u0, "index UUID differs from the label's")
    last = p0[0]
    _need(last["prev"] == p1[-1]["loc"], f"part0 index points back to {last['prev']}, "
          f"part1's last is at {p1[-1]['loc']}")
    _need(last["gen"] == p1[-1]["gen"], "part0 and last part1 index differ in generation")
    for a, b in zip(p1, p1[1:]):
        _need(b["gen"] == a["gen"] + 1, f"generations {a['gen']} then {b['gen']}")
        _need(b["prev"] == a["loc"], f"part1 index at {b['loc']} points back to {b['prev']}")
    return last, p1


if __name__ == "__main__":
    import sys
    check_tape(sys.argv[1])
    print("layout ok")
