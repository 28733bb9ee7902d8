#!/usr/bin/env python3
"""Makes the seed corpora of the file access layer's fuzz targets.

    make_seeds.py BIN_DIR

A small tree (files with extended attributes, a sparse file, a directory,
symbolic links, one of them to the fuzzers' canary) is dumped with fam_dump
and zel_famaltbuf under several open flags; the record sequences, their stat
forms and the alternate-stream buffers become the seeds, next to this
script in <target>.corpus/. A few sequences written by hand stand for the
hostile ones a restore must survive. Run as root (the sparse and reserved
attributes are set by hand)."""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = sys.argv[1]


def win(p):
    return "C:" + p.replace("/", "\\")


def run(args, stdin=None):
    r = subprocess.run(args, input=stdin, capture_output=True)
    if r.returncode != 0:
        sys.exit("%s failed (%d): %s" % (args, r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout


def records(seq):
    """Splits a record sequence (what fam_dump writes before the data)."""
    at, out = 0, []
    while at + 36 <= len(seq):
        ver, kind, sid, _, _, _, nlen, dlen = struct.unpack(">IIIIIIIQ", seq[at:at + 36])
        end = at + 36 + nlen + dlen
        out.append((kind, sid, seq[at:end]))
        at = end
        if kind == 0x7fffffff:
            break
    return out, at


def header(kind, sid, name, data, platform=100):
    return struct.pack(">IIIIIIIQ", 1, kind, sid, 0, platform, 1, len(name), len(data)) + name + data


def net_stat(typ, enc, size, s=b"", attrs=0x20, t=0):
    w1 = len(s) if typ == 3 else (1 if typ == 2 and s else 0)
    w2 = len(s) if typ == 2 else 0
    return struct.pack(">IQQQQQQIIIIIIII", typ, size, t, t, t, 0, 0, 1, enc, attrs, 0, 0, 0o644, w1, w2) + s


def main():
    corpora = {}

    def add(target, data):
        corpora.setdefault(target, {})[hashlib.sha1(data).hexdigest()[:16]] = data

    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        f = os.path.join(tmp, "file")
        with open(f, "wb") as o:
            o.write(b"some data\n" * 50)
        os.setxattr(f, "user.colour", b"blue")
        os.setxattr(f, "user.note", b"x" * 300)
        sp = os.path.join(tmp, "sparse")
        with open(sp, "wb") as o:
            o.write(b"head")
            o.seek(48 << 10)
            o.write(b"tail")
        os.setxattr(sp, "user.zelfam.attrib", struct.pack("<I", 0x200 | 0x20))
        d = os.path.join(tmp, "dir")
        os.mkdir(d, 0o750)
        os.setxattr(d, "user.tag", b"d")
        os.symlink("file", os.path.join(tmp, "rel"))
        os.symlink("/mnt/canary/file", os.path.join(tmp, "abs"))
        os.symlink("../canary/dir", os.path.join(tmp, "up"))
        ro = os.path.join(tmp, "ro")
        with open(ro, "wb") as o:
            o.write(b"read only")
        os.chmod(ro, 0o444)
        names = ["file", "sparse", "dir", "rel", "abs", "up", "ro"]
        for name in names:
            for flags in (0x0, 0x1, 0x1 | 0x4 | 0x8 | 0x10 | 0x20):
                dump = run([os.path.join(BIN, "fam_dump"), win(os.path.join(tmp, name)), hex(flags)])
                recs, end = records(dump)
                seq = dump[:end]
                data = dump[end:][:4096]
                for rflags, seed in ((0x10 | 0x8, 1), (0x1000 | 0x8000, 7), (0x40000, 3), (0x8000000, 5)):
                    add("bar_write", struct.pack("<II", rflags, seed) + seq + data)
                add("altstream_walk", seq)
                add("altstream_stat", seq)
                for kind, sid, rec in recs:
                    if kind == 2:
                        add("ntoh_stat", rec[36:])
            for typ in (0, 1, 2):
                buf = run([os.path.join(BIN, "zel_famaltbuf"), "get", win(os.path.join(tmp, name)), "0x4", str(typ)])
                add("decompress", buf)
                add("altstream_walk", buf)
                add("altstream_stat", buf)
                add("set_compressed", struct.pack("<I", 0x10 | 0x8) + buf)
            if name not in ("abs", "up"):  # their targets are not there to be stated
                buf = run([os.path.join(BIN, "zel_famaltbuf"), "fromstat", win(os.path.join(tmp, name))])
                add("altstream_stat", buf)
                add("set_compressed", struct.pack("<I", 0) + buf)

    # Written by hand: a link, its attribute word, then a stat record that
    # does not decode; a UTF-8 link target of odd length; a named stream
    # without a name; a reservation far beyond the volume; a time at the
    # end of what a FILETIME holds.
    attrs = header(3, 101, b"", struct.pack("<I", 0x1 | 0x2 | 0x200 | 0x4000))
    end = header(0x7fffffff, 1, b"", b"")
    tgt = "C:\\mnt\\canary\\file".encode("utf-16-be") + b"\0\0"
    for target in (tgt, "..\\canary\\file".encode("utf-16-be") + b"\0\0"):
        seq = header(2, 100, b"", net_stat(3, 2, 0, target)) + attrs + header(2, 100, b"", b"\0" * 10) + end
        add("bar_write", struct.pack("<II", 0x10, 11) + seq)
        seq = header(2, 100, b"", net_stat(3, 2, 0, target)) + attrs + header(2, 100, b"", net_stat(1, 2, 5)) + end
        add("bar_write", struct.pack("<II", 0x10, 13) + seq)
    add("bar_write", struct.pack("<II", 0, 17) + header(2, 100, b"", net_stat(3, 1, 0, b"abcd\0")) + end)
    noname = struct.pack("<IIQI", 4, 0, 5, 0)
    add("bar_write", struct.pack("<II", 0, 19) + header(2, 100, b"", net_stat(1, 2, 5)) +
        header(3, 103, noname, b"value") + header(1, 105, b"", b"hello") + end)
    add("bar_write", struct.pack("<II", 0x8000, 23) + header(2, 100, b"", net_stat(1, 2, 40 << 30)) +
        header(1, 105, b"", b"abc") + end)
    add("bar_write", struct.pack("<II", 0, 29) + header(2, 100, b"", net_stat(1, 2, 3, t=(1 << 63) // 10)) +
        header(1, 105, b"", b"abc") + end)
    # Raw encrypted data for a directory (stat bit 0x8, attribute word
    # encrypted), on a handle opened for raw data: the raw writer takes none.
    raw_dir = bytearray(net_stat(2, 2, 0, attrs=0x10))
    raw_dir[68:72] = struct.pack(">I", 0x8)
    add("bar_write", struct.pack("<II", 0x400000, 31) + header(2, 100, b"", bytes(raw_dir)) +
        header(3, 101, b"", struct.pack("<I", 0x10 | 0x4000)) + header(1, 105, b"", b"r" * 300) + end)
    add("ntoh_stat", net_stat(3, 1, 0, b"abc"))
    add("ntoh_stat", net_stat(3, 2, 0, "ab".encode("utf-16-be") + b"\0\0"))
    add("ntoh_stat", net_stat(2, 1, 0, b"vol\0"))

    for target, seeds in corpora.items():
        out = os.path.join(HERE, target + ".corpus")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        for name, data in seeds.items():
            with open(os.path.join(out, name), "wb") as o:
                o.write(data)
        print("%s: %d seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
