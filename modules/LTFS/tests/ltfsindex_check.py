#!/usr/bin/python3
"""Checks of the index functions against independent tools.

Builds indexes from manifests with the `ltfsindex` driver, checks each
written document with xmllint and with a checker written from the public
LTFS index format, reads it back and compares the listing with the manifest.
Then reads an index written here in the public format's shape.

Usage: ltfsindex_check.py <case>   (mixed, deep, wide, foreign)
"""
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET

BIN = os.environ.get("ZEL_BIN", "build/release/bin")
DRIVER = os.path.join(BIN, "ltfsindex")

TIME_RE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{9}Z$")
INDEX_ORDER = ["creator", "comment", "volumeuuid", "generationnumber", "updatetime",
               "location", "previousgenerationlocation", "allowpolicyupdate",
               "dataplacementpolicy", "highestfileuid", "volumelockstate", "directory"]
INDEX_REQUIRED = ["creator", "volumeuuid", "generationnumber", "updatetime", "location",
                  "allowpolicyupdate", "highestfileuid", "directory"]
ENTRY_COMMON = ["fileuid", "name", "creationtime", "changetime", "modifytime",
                "accesstime", "backuptime", "readonly"]
DIR_REQUIRED = ENTRY_COMMON + ["contents"]
FILE_REQUIRED = ENTRY_COMMON + ["length"]
EXTENT_REQUIRED = ["fileoffset", "partition", "startblock", "byteoffset", "bytecount"]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def esc_bytes(b):
    """Escape to bytes (keeps UTF-8 sequences as they are)."""
    out = bytearray()
    for c in b:
        if c < 0x20 or c == 0x7F or c == 0x25:
            out += b"%%%02X" % c
        else:
            out.append(c)
    return bytes(out)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def entry_name(elem):
    n = elem.find("name")
    text = n.text or ""
    if n.get("percentencoded") == "true":
        return urllib.parse.unquote_to_bytes(text)
    return text.encode("utf-8")


def check_entry(elem, uids, names):
    """Checks one finished directory or file element."""
    kids = [c.tag for c in elem]
    required = DIR_REQUIRED if elem.tag == "directory" else FILE_REQUIRED
    name = entry_name(elem)
    for t in required:
        if kids.count(t) != 1:
            fail("%s %r lacks %s (has %s)" % (elem.tag, name, t, kids))
    for t in ["creationtime", "changetime", "modifytime", "accesstime", "backuptime"]:
        if not TIME_RE.match(elem.find(t).text or ""):
            fail("time form of %s in %r" % (t, name))
    uids.append(int(elem.find("fileuid").text))
    names[id(elem)] = name
    if elem.tag == "directory":
        for child in elem.find("contents"):
            if child.tag not in ("directory", "file"):
                fail("contents child %s" % child.tag)
        return
    length = int(elem.find("length").text)
    info = elem.find("extentinfo")
    for ext in (info if info is not None else []):
        ek = [c.tag for c in ext]
        for t in EXTENT_REQUIRED:
            if ek.count(t) != 1:
                fail("extent of %r lacks %s" % (name, t))
        end = int(ext.find("fileoffset").text) + int(ext.find("bytecount").text)
        if end > length:
            fail("extent of %r ends at %d beyond length %d" % (name, end, length))


def check_document(path, expected_paths=None, keep=True):
    """The public format's structure; returns (root, {path bytes: element}).
    Streams the document; with keep=False file elements are dropped once
    checked (large indexes)."""
    r = run(["xmllint", "--stream", "--huge", "--noout", path])
    if r.returncode != 0 or r.stderr:
        fail("xmllint: %s" % r.stderr.decode(errors="replace")[:500])
    uids = []
    names = {}
    subtree = {}  # directory element id -> [(relative path, element)]
    root = rootdir = None
    for _, elem in ET.iterparse(path, events=("end",)):
        root = elem  # the document element ends last
        if elem.tag not in ("directory", "file"):
            continue
        check_entry(elem, uids, names)
        if elem.tag == "file":
            if not keep:
                elem.clear()
            continue
        entries = []
        for child in elem.find("contents"):
            rel = b"/" + names.pop(id(child))
            entries.append((rel, child))
            if child.tag == "directory":
                entries.extend((rel + p, e) for p, e in subtree.pop(id(child)))
        subtree[id(elem)] = entries
        rootdir = elem

    if root.tag != "ltfsindex":
        fail("root element %s" % root.tag)
    tags = [c.tag for c in root]
    known = [t for t in tags if t in INDEX_ORDER]
    if known != sorted(known, key=INDEX_ORDER.index):
        fail("ltfsindex children out of order: %s" % tags)
    for t in INDEX_REQUIRED:
        if tags.count(t) != 1:
            fail("ltfsindex needs one %s" % t)
    if not TIME_RE.match(root.find("updatetime").text or ""):
        fail("updatetime form")
    if rootdir is not root.find("directory"):
        fail("root directory")
    highest = int(root.find("highestfileuid").text)
    if uids[-1] != 1:
        fail("root uid %d" % uids[-1])
    others = uids[:-1]
    if len(set(others)) != len(others):
        fail("a uid is given twice")
    if others and (min(others) < 2 or max(others) > highest):
        fail("uids outside 2..%d: %d..%d" % (highest, min(others), max(others)))
    found = dict(subtree[id(rootdir)])
    if expected_paths is not None and sorted(found) != sorted(expected_paths):
        missing = set(expected_paths) - set(found)
        extra = set(found) - set(expected_paths)
        fail("paths differ: missing %r extra %r" % (list(missing)[:5], list(extra)[:5]))
    return root, found


def unesc(b):
    """Undoes the manifest's %XX escapes, byte for byte."""
    return re.sub(rb"%([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), b)


def manifest_paths(lines):
    return [unesc(l.split(b"\t")[1]) for l in lines]


def roundtrip(tmp, lines, keep=True):
    """lines: manifest lines as bytes (escaped fields)."""
    man = os.path.join(tmp, "manifest.txt")
    out = os.path.join(tmp, "index.xml")
    with open(man, "wb") as f:
        f.write(b"".join(l + b"\n" for l in lines))
    r = run([DRIVER, "build", man, out])
    if r.returncode != 0:
        fail("build: %s" % r.stderr.decode(errors="replace")[:2000])
    root, found = check_document(out, manifest_paths(lines), keep)
    r = run([DRIVER, "dump", out])
    if r.returncode != 0:
        fail("dump: %s" % r.stderr.decode(errors="replace")[:2000])
    # 311 and 312 store under the same keys as 212 and 213.
    expected = []
    for l in lines:
        f = l.split(b"\t")
        if len(f) > 9 and f[9] in (b"311", b"312"):
            f[9] = {b"311": b"212", b"312": b"213"}[f[9]]
        expected.append(b"\t".join(f))
    got = r.stdout.split(b"\n")[:-1]
    if got != expected:
        for i, (a, b) in enumerate(zip(expected, got)):
            if a != b:
                fail("dump differs at line %d:\n want %r\n got  %r" % (i + 1, a[:300], b[:300]))
        fail("dump has %d lines, manifest %d" % (len(got), len(expected)))
    return root, found


def f_line(path, size=0, part=0, start=0, off=0, alt=(0, 0, 0), perm=None, digest=None):
    fields = [b"f", esc_bytes(path), b"%d" % size, b"%d" % part, b"%d" % start, b"%d" % off,
              b"%d" % alt[0], b"%d" % alt[1], b"%d" % alt[2]]
    if perm or digest:
        fields += [b"%d" % perm[0], esc_bytes(perm[1])] if perm else [b"-", b""]
    if digest:
        fields += [digest[0], digest[1]]
    return b"\t".join(fields)


def case_mixed(tmp):
    acl = ("user::rwx,group::r-x,other::r-x," * 200)[:5000].encode()
    names = [b"with space", b"trailing space ", b"100%", b"%41 not an escape",
             "d\u00e9j\u00e0 \u65e5\u672c\u8a9e".encode(), b"line\nfeed", b"tab\there",
             b"raw\x01one", b"raw\x02two", b"raw\x03three", b"del\x7f", b"amp&<lt>\"q'"]
    # Depth-first, in the order of insertion, as the dump lists them.
    lines = [b"d\t/a", b"d\t/a/b", b"d\t/a/b/c"]
    lines.append(f_line(b"/a/b/c/deep.bin", 4096, 1, 100, 512, (7, 8, 9)))
    lines.append(b"d\t/a/b/empty2")
    lines.append(f_line(b"/a/zero", 0, 0, 0, 0))
    lines.append(b"\t".join([b"l", b"/a/link", esc_bytes(b"../b/c/deep.bin"),
                             b"1", b"0", b"0", b"3", b"4", b"5"]))
    lines.append(b"\t".join([b"l", esc_bytes(b"/a/odd link\x01"), esc_bytes(b"target\x02with\nbytes"),
                             b"0", b"0", b"0", b"0", b"0", b"0"]))
    perms = [(109, b"O:BAG:SYD:(A;;FA;;;SY)"), (211, b"A::OWNER@:rwatTnNcCy"),
             (212, acl), (311, b"user::rw-"), (213, b"0644"), (312, b"0755")]
    for i, n in enumerate(names):
        perm = perms[i % len(perms)]
        digest = None
        if i % 3 == 0:
            digest = (b"ltfs.hash.md5sum", b"d41d8cd98f00b204e9800998ecf8427e")
        elif i % 3 == 1:
            digest = (b"ltfs.hash.sha256sum",
                      b"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
        lines.append(f_line(b"/a/" + n, 10 + i, i % 2, 1000 + i, i, (i, i, i), perm, digest))
    lines.append(b"d\t/empty")
    # Every six ids once more at the root, by the absolute "/name" form.
    for i, perm in enumerate(perms):
        lines.append(f_line(b"/perm%d" % perm[0], 1, 0, 5, 0, (0, 0, 0), perm))
    # Directories whose names need encoding too.
    lines += [b"d\t" + esc_bytes(b"/dir\x01raw"), f_line(b"/dir\x01raw/in", 3)]
    root, found = roundtrip(tmp, lines)
    # Names that XML cannot carry are percent-encoded, the rest are not.
    for p, elem in found.items():
        enc = elem.find("name").get("percentencoded") == "true"
        name = p.rsplit(b"/", 1)[1]
        needs = any(c < 0x20 or c == 0x7F for c in name)
        if needs != enc:
            fail("name %r percentencoded=%s" % (name, enc))
    # The 5,000-character ACL is stored whole.
    def values(path, key):
        return [x.find("value").text for x in found[path].iter("xattr")
                if x.find("key").text == key]
    for path in (b"/perm212", b"/a/" + names[2]):
        if values(path, "ltfs.permissions.posixacl") != [acl.decode()]:
            fail("5,000-character ACL of %r not stored whole" % path)
    if values(b"/perm311", "ltfs.permissions.posixacl") != ["user::rw-"]:
        fail("posixacl of /perm311")
    if found[b"/empty"].find("contents") is None or len(found[b"/empty"].find("contents")):
        fail("empty directory contents")


def case_deep(tmp):
    lines = []
    path = b""
    for i in range(300):
        path += b"/d%d" % i
        lines.append(b"d\t" + path)
    lines.append(f_line(path + b"/bottom", 42, 1, 9, 0))
    roundtrip(tmp, lines)


def case_wide(tmp):
    lines = [b"d\t/wide"]
    for i in range(100000):
        lines.append(f_line(b"/wide/file%06d" % i, i, i % 2, i, 0, (i, 0, 1)))
    roundtrip(tmp, lines, keep=False)


FOREIGN = """<?xml version="1.0" encoding="UTF-8"?>
<ltfsindex version="2.4.0">
  <creator>another writer 1.0</creator>
  <volumeuuid>8f1a2b3c-0d4e-4f5a-9b6c-7d8e9fa0b1c2</volumeuuid>
  <generationnumber>7</generationnumber>
  <updatetime>2024-02-29T23:59:59.000000005Z</updatetime>
  <location><partition>a</partition><startblock>12</startblock></location>
  <previousgenerationlocation><partition>b</partition><startblock>40</startblock></previousgenerationlocation>
  <allowpolicyupdate>true</allowpolicyupdate>
  <highestfileuid>3</highestfileuid>
  <directory>
    <fileuid>1</fileuid>
    <name>vol</name>
    <creationtime>2024-01-01T00:00:00.000000000Z</creationtime>
    <changetime>2024-01-01T00:00:00.000000000Z</changetime>
    <modifytime>2024-01-01T00:00:00.000000000Z</modifytime>
    <accesstime>2024-01-01T00:00:00.000000000Z</accesstime>
    <backuptime>2024-01-01T00:00:00.000000000Z</backuptime>
    <readonly>false</readonly>
    <contents>
      <directory>
        <fileuid>10</fileuid>
        <name percentencoded="true">sub%01dir</name>
        <creationtime>2024-01-01T00:00:00.000000000Z</creationtime>
        <changetime>2024-01-01T00:00:00.000000000Z</changetime>
        <modifytime>2024-01-01T00:00:00.000000000Z</modifytime>
        <accesstime>2024-01-01T00:00:00.000000000Z</accesstime>
        <backuptime>2024-01-01T00:00:00.000000000Z</backuptime>
        <readonly>false</readonly>
        <contents/>
      </directory>
      <file>
        <fileuid>57</fileuid>
        <name percentencoded="true">three%20extents%25.bin</name>
        <length>300</length>
        <readonly>false</readonly>
        <creationtime>2024-01-01T00:00:00.000000000Z</creationtime>
        <changetime>2024-01-01T00:00:00.000000000Z</changetime>
        <modifytime>2024-01-01T00:00:00.000000000Z</modifytime>
        <accesstime>2024-01-01T00:00:00.000000000Z</accesstime>
        <backuptime>2024-01-01T00:00:00.000000000Z</backuptime>
        <extendedattributes>
          <xattr><key>ltfs.hash.sha1sum</key><value type="text">da39a3ee5e6b4b0d3255bfef95601890afd80709</value></xattr>
          <xattr><key>ltfs.hash.md5sum</key><value>d41d8cd98f00b204e9800998ecf8427e</value></xattr>
        </extendedattributes>
        <openforwrite>false</openforwrite>
        <extentinfo>
          <extent><fileoffset>200</fileoffset><partition>b</partition><startblock>30</startblock><byteoffset>0</byteoffset><bytecount>100</bytecount></extent>
          <extent><fileoffset>0</fileoffset><partition>b</partition><startblock>10</startblock><byteoffset>0</byteoffset><bytecount>100</bytecount></extent>
          <extent><fileoffset>100</fileoffset><partition>b</partition><startblock>20</startblock><byteoffset>0</byteoffset><bytecount>100</bytecount></extent>
        </extentinfo>
      </file>
      <file>
        <fileuid>23</fileuid>
        <name>empty name elsewhere</name>
        <length>0</length>
        <creationtime>2024-01-01T00:00:00.000000000Z</creationtime>
        <changetime>2024-01-01T00:00:00.000000000Z</changetime>
        <modifytime>2024-01-01T00:00:00.000000000Z</modifytime>
        <accesstime>2024-01-01T00:00:00.000000000Z</accesstime>
        <backuptime>2024-01-01T00:00:00.000000000Z</backuptime>
        <readonly/>
        <extentinfo/>
      </file>
    </contents>
  </directory>
</ltfsindex>
"""


def case_foreign(tmp):
    src = os.path.join(tmp, "foreign.xml")
    with open(src, "w", encoding="utf-8") as f:
        f.write(FOREIGN)
    # xml.etree agrees that this is the public shape we mean.
    ET.parse(src)
    r = run([DRIVER, "dump", src])
    if r.returncode != 0:
        fail("dump of foreign index: %s" % r.stderr.decode(errors="replace"))
    want = [b"d\t/sub%01dir",
            b"e\t/three extents%25.bin\t0,100,200",
            b"f\t/three extents%25.bin\t300\t1\t10\t0\t\t\t\t-\t\tltfs.hash.sha1sum\t"
            b"da39a3ee5e6b4b0d3255bfef95601890afd80709",
            b"f\t/empty name elsewhere\t0\t-\t-\t-\t\t\t"]
    got = r.stdout.split(b"\n")[:-1]
    if got != want:
        fail("foreign dump:\n%r\nwant\n%r" % (got, want))
    if b"old version" not in r.stderr:
        fail("no warning about the old version: %r" % r.stderr)
    # Written back: same tree, extents in file order, unknown file child dropped.
    out = os.path.join(tmp, "back.xml")
    r = run([DRIVER, "copy", src, out])
    if r.returncode != 0:
        fail("copy: %s" % r.stderr.decode(errors="replace"))
    root, found = check_document(out, [b"/sub\x01dir", b"/three extents%.bin",
                                       b"/empty name elsewhere"])
    f = found[b"/three extents%.bin"]
    offs = [int(e.find("fileoffset").text) for e in f.find("extentinfo")]
    if offs != [0, 100, 200]:
        fail("extent order %r" % offs)
    if f.find("openforwrite") is not None:
        fail("unknown child written back")
    keys = [x.find("key").text for x in f.iter("xattr")]
    if keys != ["ltfs.hash.sha1sum", "ltfs.hash.md5sum"]:
        fail("attributes %r" % keys)
    if int(root.find("highestfileuid").text) < 57:
        fail("highestfileuid below the uids read")
    if root.get("version") != "2.5.1":
        fail("version written %r" % root.get("version"))
    # A file added after reading gets a uid above every uid read.
    r = run([DRIVER, "copy", src, os.path.join(tmp, "added.xml"), "/", "new"])
    if r.returncode != 0:
        fail("copy with add: %s" % r.stderr.decode(errors="replace"))
    uid = int(r.stdout.strip())
    if uid <= 57:
        fail("new uid %d collides with the uids read" % uid)
    check_document(os.path.join(tmp, "added.xml"))


def case_short(tmp):
    # Lines with too few fields are refused one by one; the good ones around
    # them still make the index.
    man = os.path.join(tmp, "short.txt")
    with open(man, "wb") as f:
        f.write(b"d\nd\t/kept\nf\nl\nf\t/kept/a\t3\n" + f_line(b"/kept/b") + b"\n")
    out = os.path.join(tmp, "short.xml")
    r = run([DRIVER, "build", man, out])
    if r.returncode != 1:
        fail("build of short lines exited %d" % r.returncode)
    refused = [int(x.split(b":")[0].split()[1]) for x in r.stderr.split(b"\n")
               if b"too few fields" in x]
    if refused != [1, 3, 4, 5]:
        fail("lines refused %r: %r" % (refused, r.stderr))
    check_document(out, [b"/kept", b"/kept/b"])


def main():
    case = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        {"mixed": case_mixed, "deep": case_deep, "wide": case_wide,
         "foreign": case_foreign, "short": case_short}[case](tmp)
    print("ok", case)


if __name__ == "__main__":
    main()
