"""Checker of an emulated tape written by the volume: one directory per
partition ("part0", "part1"), one file per block ("blockN"), an empty file
being a file mark. Written from the public LTFS layout, independently of the
library: labels, file marks, index locations and back pointers, the
generations of the two partitions, file uids, and every extent of every
index inside the data written on the data partition before that index."""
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


def xmllint_all(docs):
    """Runs xmllint once over the documents ({what: bytes}); raises on the
    first that it does not find well-formed."""
    with tempfile.TemporaryDirectory() as d:
        names = {}
        for i, (what, data) in enumerate(docs.items()):
            name = os.path.join(d, f"doc{i}.xml")
            with open(name, "wb") as f:
                f.write(data)
            names[name] = what
        p = subprocess.run(["xmllint", "--noout", *names], capture_output=True, text=True)
        if p.returncode != 0:
            bad = [what for name, what in names.items() if name in p.stderr]
            raise LayoutError(f"{bad[0] if bad else 'a document'} is not well-formed")


def parse(data, what):
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        raise LayoutError(f"{what} is not well-formed: {e}")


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


def check_uids(ix, where):
    """File uids are unique and none is above the index's highest."""
    uids = [int(e.findtext("fileuid")) for e in ix.iter() if e.tag in ("directory", "file")]
    _need(len(uids) == len(set(uids)), f"{where}: file uid used twice")
    _need(max(uids) <= int(ix.findtext("highestfileuid")), f"{where}: file uid above highestfileuid")


def check_extents(ix, data, before, where):
    """Every extent with bytes lies in data blocks of the data partition
    (`data`: block number -> bytes, data runs only) in front of block
    `before`, read as a reader reads it: from its byte offset in its start
    block on, then each following block from its start."""
    for e in ix.iter("extent"):
        count = int(e.findtext("bytecount"))
        if count == 0:
            continue
        _need(e.findtext("partition") == "b", f"{where}: extent on partition {e.findtext('partition')}")
        block, offset = int(e.findtext("startblock")), int(e.findtext("byteoffset"))
        while count > 0:
            _need(block < before and block in data,
                  f"{where}: extent bytes in block {block}, which holds no data written before the index")
            size = len(data[block])
            _need(offset < size, f"{where}: extent offset {offset} in block {block} of {size} bytes")
            count -= min(count, size - offset)
            block, offset = block + 1, 0


def check_partition(tape, part, docs):
    """Checks one partition; returns its indexes as dicts in tape order, its
    label and its data blocks. Its documents are added to `docs`."""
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
    docs[f"part{part} label"] = label
    root = parse(label, f"part{part} label")
    _need(root.tag == "ltfslabel", f"part{part}: label root {root.tag}")
    _need(root.findtext("location/partition") == letter, f"part{part}: label names another partition")
    _need(end + 1 < len(blocks) and len(blocks[end]) == 0 and len(blocks[end + 1]) == 0,
          f"part{part}: label not followed by two file marks")
    _need(end == 3, f"part{part}: label longer than a block")
    _need(len(blocks[-1]) == 0, f"part{part}: data behind the last file mark")
    indexes = []
    data = {}
    for first, last, doc in runs(blocks, 5):
        if not doc.startswith(b"<?xml"):
            _need(part == 1, f"part{part}: data outside an index")
            data.update((i, blocks[i]) for i in range(first, last + 1))
            continue
        docs[f"part{part} index at {first}"] = doc
        ix = parse(doc, f"part{part} index at {first}")
        _need(ix.tag == "ltfsindex", f"part{part}: document at {first} is {ix.tag}")
        _need(len(blocks[first - 1]) == 0, f"part{part}: index at {first} not behind a file mark")
        _need(last + 1 < len(blocks) and len(blocks[last + 1]) == 0,
              f"part{part}: index at {first} not followed by a file mark")
        loc = position(ix, "location")
        _need(loc == (letter, first), f"part{part}: index at {first} says location {loc}")
        check_directories(ix, f"part{part} index {first}")
        check_uids(ix, f"part{part} index {first}")
        indexes.append({"gen": int(ix.findtext("generationnumber")), "loc": loc,
                        "prev": position(ix, "previousgenerationlocation"),
                        "uuid": ix.findtext("volumeuuid"), "first": first, "last": last,
                        "xml": doc, "tree": ix})
    _need(indexes, f"part{part}: no index")
    _need(indexes[0]["first"] == 5, f"part{part}: first index not at block 5")
    if part == 0:
        _need(len(indexes) == 1, "part0 holds more than one index")
        _need(len(blocks) == indexes[0]["last"] + 2, "part0: blocks behind its index")
    return indexes, label, data


def check_tape(tape):
    """Checks the whole tape; returns (partition-0 index, partition-1 indexes)."""
    docs = {}
    p0, label0, _ = check_partition(tape, 0, docs)
    p1, label1, data = check_partition(tape, 1, docs)
    xmllint_all(docs)
    l0, l1 = ET.fromstring(label0), ET.fromstring(label1)
    u0 = l0.findtext("volumeuuid")
    _need(u0 == l1.findtext("volumeuuid"), "labels differ in UUID")
    for l in (l0, l1):
        _need(l.findtext("partitions/index") == "a" and l.findtext("partitions/data") == "b",
              "label places the partitions elsewhere")
    for tag in ("formattime", "blocksize", "compression"):
        _need(l0.findtext(tag) == l1.findtext(tag), f"labels differ in {tag}")
    for ix in p0 + p1:
        _need(ix["uuid"] == u0, "index UUID differs from the label's")
    last = p0[0]
    _need(last["prev"] == p1[-1]["loc"], f"part0 index points back to {last['prev']}, "
          f"part1's last is at {p1[-1]['loc']}")
    _need(last["gen"] == p1[-1]["gen"], "part0 and last part1 index differ in generation")
    for a, b in zip(p1, p1[1:]):
        _need(b["gen"] == a["gen"] + 1, f"generations {a['gen']} then {b['gen']}")
        _need(b["prev"] == a["loc"], f"part1 index at {b['loc']} points back to {b['prev']}")
    for ix in p1:
        check_extents(ix["tree"], data, ix["first"], f"part1 index {ix['first']}")
    check_extents(last["tree"], data, p1[-1]["first"], "part0 index")
    return last, p1


if __name__ == "__main__":
    import sys
    check_tape(sys.argv[1])
    print("layout ok")
