#!/usr/bin/env python3
"""Checks of the native stream against a reader written from the block
format alone (8-byte headers, two big-endian u32: id and value; only block 4
carries a payload of `value` bytes), with coreutils (od, sha256sum, cmp) and
nm as the other witnesses; the dynamic loader's listing for what loads at
start.

usage: mdm_oracle.py --mdmpipe PATH --lib PATH CHECK
"""
import argparse
import hashlib
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

from mdmcheck import SANITIZED, blocks, check, finish, run


def parse_stream(data, buffer_size):
    """Checks the grammar; returns [(object id, object status, {tag: bytes})]."""
    bl = blocks(data)
    assert bl[0] == (1, 1000, b""), "stream starts with block 1 / 1000: %r" % (bl[0],)
    assert bl[-1][:2] == (8, 0), "stream ends with block 8 / 0"
    assert sum(1 for b in bl if b[0] == 1) == 1 and sum(1 for b in bl if b[0] == 8) == 1
    objects, i = [], 1
    while bl[i][0] != 8:
        assert bl[i][0] == 2, "object starts with block 2 at %d" % i
        oid, i, tags, order = bl[i][1], i + 1, {}, []
        while bl[i][0] == 3:
            tag, i = bl[i][1], i + 1
            order.append(tag)
            payload = bytearray()
            while bl[i][0] == 4:
                assert 1 <= bl[i][1] <= buffer_size, "data block of %d bytes" % bl[i][1]
                payload += bl[i][2]
                i += 1
            assert bl[i][:2] == (5, 0), "end of data 5/0"
            assert bl[i + 1][0] == 6, "end of tag"
            i += 2
            tags[tag] = bytes(payload)
        assert bl[i][0] == 7, "object ends with block 7"
        signed = [struct.unpack(">i", struct.pack(">I", t))[0] for t in order]
        assert signed == sorted(signed), "tags in ascending signed order: %r" % order
        objects.append((oid, bl[i][1], tags))
        i += 1
    assert i == len(bl) - 1
    return objects


def make_stream(objects, piece):
    """A stream from python: [(id, {tag: bytes})], data cut at `piece`."""
    out = bytearray(struct.pack(">II", 1, 1000))
    for oid, tags in objects:
        out += struct.pack(">II", 2, oid)
        for tag, data in tags.items():
            out += struct.pack(">II", 3, tag)
            for at in range(0, len(data), piece):
                chunk = data[at:at + piece]
                out += struct.pack(">II", 4, len(chunk)) + chunk
            out += struct.pack(">IIII", 5, 0, 6, 0)
        out += struct.pack(">II", 7, 0)
    out += struct.pack(">II", 8, 0)
    return bytes(out)


def sha256sum(path):
    return run(["sha256sum", path]).stdout.split()[0].decode()


def check_exact(a):
    with tempfile.TemporaryDirectory() as d:
        f = os.path.join(d, "five")
        with open(f, "wb") as h:
            h.write(b"hello")
        r = run([a.mdmpipe, "mux", "-i", "7", "-t", "110=" + f])
        check(r.returncode == 0, "mux of 5 bytes exits 0")
        dump = run(["od", "-An", "-tx1"], stdin=r.stdout).stdout.decode().split()
        want = ("00 00 00 01 00 00 03 e8 00 00 00 02 00 00 00 07 00 00 00 03 00 00 00 6e "
                "00 00 00 04 00 00 00 05 68 65 6c 6c 6f 00 00 00 05 00 00 00 00 "
                "00 00 00 06 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 08 00 00 00 00").split()
        check(dump == want, "od of the 5-byte object: %s" % " ".join(dump))


def check_table(a):
    rnd = random.Random(18)
    with tempfile.TemporaryDirectory() as d:
        for buf in (4096,) if SANITIZED else (4096, 131072):
            sizes = {"empty": 0, "one": 1, "buffer-1": buf - 1, "buffer": buf,
                     "2.5 buffers": buf * 5 // 2, "5 MiB": 5 << 20}
            if SANITIZED:
                sizes = {"empty": 0, "buffer": buf, "2.5 buffers": buf * 5 // 2, "1 MiB": 1 << 20}
            for sname, size in sizes.items():
                files = {}
                for tag in (112, 100, 0, 110):
                    p = os.path.join(d, "in.%d" % tag)
                    with open(p, "wb") as h:
                        h.write(rnd.randbytes(size))
                    files[tag] = p
                for tagset in ([110], [112, 100, 0]):
                    for n in (0, 3):
                        what = "buffer %d, %s, tags %r, session %d" % (buf, sname, tagset, n)
                        args = [a.mdmpipe, "mux", "-b", str(buf), "-i", "10"]
                        for t in tagset:
                            args += ["-t", "%d=%s" % (t, files[t])]
                        if n:
                            args += ["-n", str(n)]
                        r = run(args)
                        check(r.returncode == 0, what + ": mux exits 0 (%s)" % r.stderr[-300:])
                        try:
                            objs = parse_stream(r.stdout, buf)
                        except (AssertionError, ValueError, IndexError) as e:
                            check(False, what + ": stream grammar: %s" % e)
                            continue
                        check(len(objs) == (n or 1), what + ": object count")
                        for k, (oid, status, tags) in enumerate(objs):
                            check(oid == 10 + k and status == 0, what + ": object id and status")
                            check(sorted(tags) == sorted(tagset), what + ": tags")
                            for t in tagset:
                                check(hashlib.sha256(tags.get(t, b"")).hexdigest() ==
                                      sha256sum(files[t]), what + ": sha256 of tag %d" % t)
                        # back through demux into files ID.TAG
                        outdir = os.path.join(d, "out")
                        subprocess.run(["rm", "-rf", outdir])
                        os.mkdir(outdir)
                        r2 = run([a.mdmpipe, "demux", "-b", str(buf), "-o", outdir], stdin=r.stdout)
                        check(r2.returncode == 0 and b"result=0" in r2.stderr, what + ": demux")
                        for k in range(n or 1):
                            for t in tagset:
                                got = os.path.join(outdir, "%d.%d" % (10 + k, t))
                                check(os.path.exists(got) and
                                      run(["cmp", got, files[t]]).returncode == 0,
                                      what + ": cmp of %d.%d" % (10 + k, t))
        # python-made streams with data blocks cut at other sizes
        data = rnd.randbytes(3 << 20)
        for piece in (1, 7, 4095, 65536, 1 << 20):
            body = data[:4096] if piece < 16 else data
            stream = make_stream([(1, {110: body})], piece)
            r = run([a.mdmpipe, "demux", "-b", "4096"], stdin=stream)
            check(r.returncode == 0 and r.stdout == body, "python stream cut at %d" % piece)
        stream = make_stream([(1, {0: data[:1000], 100: b"", 112: data[:200000]}),
                              (2, {110: data[5:70000]})], 3000)
        outdir = os.path.join(d, "multi")
        os.mkdir(outdir)
        r = run([a.mdmpipe, "demux", "-o", outdir], stdin=stream)
        check(r.returncode == 0, "two-object python stream")
        for name, want in (("1.0", data[:1000]), ("1.100", b""), ("1.112", data[:200000]),
                           ("2.110", data[5:70000])):
            p = os.path.join(outdir, name)
            check(os.path.exists(p) and open(p, "rb").read() == want, "python stream file " + name)


def check_cuts(a):
    stream = make_stream([(3, {100: b"alt", 110: b"some data here"})], 5)
    for cut in range(0, len(stream), 9 if SANITIZED else 1):
        r = run([a.mdmpipe, "demux"], stdin=stream[:cut], timeout=20)
        check(r.returncode != 0 and b"result=0" not in r.stderr, "cut at %d fails" % cut)
        check(r.returncode in (0, 1), "cut at %d: no crash (%d)" % (cut, r.returncode))
    r = run([a.mdmpipe, "demux"], stdin=stream)
    check(r.returncode == 0, "the whole stream passes")


def check_damaged(a):
    p = lambda *w: struct.pack(">%dI" % len(w), *w)
    head = p(1, 1000, 2, 1, 3, 110)
    rows = [
        ("data block of 0", head + p(4, 0), "Empty data block"),
        ("end of data 1", head + p(5, 1), "Invalid block"),
        ("end of tag in phase 4", head + p(4, 1) + b"x" + p(6, 0), "Invalid block: read 6"),
        ("version 999", p(1, 999), "Invalid version:999"),
        ("id 9", p(1, 1000, 9, 0), "Invalid block identifier=9"),
        ("short payload", head + p(4, 10) + b"abc",
         "Error while reading input stream:read 3 bytes, expcted 10 bytes"),
        ("cut between blocks", head, "Invalid block identifier=0"),
        ("length near 4 GiB", head + p(4, 0xFFFFFFFF) + b"abc",
         "Invalid data block length=4294967295"),
    ]
    for name, stream, message in rows:
        r = run([a.mdmpipe, "demux"], stdin=stream, timeout=20)
        err = r.stderr.decode(errors="replace")
        check(r.returncode == 1 and "result=2147483647" in err, name + ": result 0x7fffffff")
        check(re.search(r"\t[0-9]\t:" + re.escape(message) + r"(\n|$)", err) is not None,
              name + ": message %r in %r" % (message, err[-300:]))


EXPORTED = """MdmInitModule MdmCloseModule MdmMemAlloc MdmMemRealloc MdmMemFree MdmMemManage
MdmMemUnmanage MdmSetLogCb MdmGetLogCb MdmSetLogLevel MdmLogMessage MdmFamSetLogCb
MdmSetBufferSize MdmGetBufferSize MdmResetBuffer MdmSetCurrentBuffer MdmGetCurrentBuffer
MdmMoveBufferPtr RegisterInCallback RegisterOutCallback GetRegistedInCallback
GetRegistedOutCallback MdmResetInCbList MdmResetOutCbList MdmFreeInCbList MdmFreeOutCbList
MdmSetNotifyCb MdmGetNotifyCb MdmNotifyEvent MdmSetObjectTypeCb MdmSetPostProcessingCb
MdmSetMutexCallback MdmGetInternalFamCtx MdmGetInternalBmmCtx MdmGetCurrentPhase
Multiplex Demultiplex MdmStartMultiplexSession MdmEndMultiplexSession MdmStartDemultiplexSession
MdmEndDemultiplexSession MdmDecodeMdmHeader MdmSendWriterEvent MdmLogWriterEvent
MdmFormatOperator MdmOperatorReadData MdmBufCellWriteCb MdmOperatorWriteData MdmFreeBufCells
MdmLoadStorageAccessLib MdmReleaseStorageAccessLib MdmOpenAndWaitReady MultiplexFAMStreams
MultiplexFAMStreamsOp DemultiplexFAMStreams DemultiplexFAMStreamsOp
MdmBuildFamObjInfoStream MdmBuildRetCodeInfoStream MdmDecodeFamObjInfoStream MdmReadInfoBuffer
MdmHandleObjectTypeCb MultiplexObjectList DemultiplexObjectList MultiplexBufferAsFAMData
DemultiplexFAMDataToBuffer MultiplexObjectListEnvelop DemultiplexObjectListEnvelop
MdmBufferReadData MdmBufferBmmReadData MdmBufferWriteData MdmBufferBmmWriteData
DemultiplexObjectListToPax MdmCheckGlobalHeader MdmDecodeGlobalHeader DemultiplexObjectListToRaw DemultiplexObjectListToLtfs
MultiplexObjectListFromRaw""".split()


def check_exports(a):
    out = run(["nm", "-D", "--defined-only", a.lib]).stdout.decode()
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    ours = {n for n in names if re.match(r"(Mdm|Multiplex|Demultiplex|Register|GetRegisted)", n)}
    expected = set(EXPORTED)
    check(ours == expected, "exported names: missing %r, unexpected %r"
          % (sorted(expected - ours), sorted(ours - expected)))
    check(not any(n.startswith("mdm_") for n in names), "no internal helper exported")


# Libraries a program of the multiplexer must not load when it starts: the
# LTFS library (with its XML parser, ICU and apr-util) is bound by the LTFS
# writer on first use, libcap by the layer's first privilege call.
NOT_AT_START = ["libzelltfs.so", "libxml2.so", "libicuuc.so", "libaprutil-1.so", "libcap.so"]


def check_loads(a):
    # The dynamic loader's own listing of what the program loads (as ldd).
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    r = subprocess.run([a.mdmpipe], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
    check(r.returncode == 0, "loader listing: exit %d %r" % (r.returncode, r.stderr[-300:]))
    names = [line.split()[0] for line in r.stdout.decode().splitlines() if line.strip()]
    check("libzelmdm.so" in names, "loader listing without libzelmdm.so: %r" % names)
    for lib in NOT_AT_START:
        check(not any(n.startswith(lib) for n in names), "%s loaded at start: %r" % (lib, names))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdmpipe", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("check")
    a = ap.parse_args()
    {"exact": check_exact, "table": check_table, "cuts": check_cuts, "damaged": check_damaged,
     "exports": check_exports, "loads": check_loads}[a.check](a)
    return finish("mdm oracle " + a.check)


if __name__ == "__main__":
    sys.exit(main())
