#!/usr/bin/python3
"""Checks of the block buffer pipeline through bmmpipe against independent
tools: compressed output read frame by frame with python3's zlib and
python3-lzo, cmp-style byte equality of round trips, hashlib / coreutils /
xxhsum digests, and the exported symbol list (nm)."""
import argparse
import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile

# The codec library's own oracle reads its frames with zlib and python3-lzo.
sys.path.insert(0, os.path.join(os.environ["ZEL_SRC"], "outside", "libzelcdmm", "tests"))
from oracle_python import LZO, ZLIB, frames, py_decode  # noqa: E402
sys.path.insert(0, os.path.join(os.environ["ZEL_SRC"], "tools"))
import reduced  # noqa: E402

ARGS = None
FAILS = []

# The sanitizer pass (ZEL_REDUCED=1, tools/reduced.py) runs the same table
# on less data and fewer processes (each costs a quarter of a second there):
# the long stream has 16 blocks instead of 64, the random one 512 KiB
# instead of 5 MiB, each length meets one consumer, in turn, instead of
# every one, and each digest type one of the two modes.
REDUCED = reduced.on()
LONG_BLOCKS = 16 if REDUCED else 64
RANDOM_BYTES = (512 << 10) if REDUCED else (5 << 20)

LENGTH_NAMES = ["0", "1", "block-1", "block", "2.5 blocks", "64 blocks+1", "5 MiB random"]


def data_for(kind, block, rnd):
    """Test input: compressible text for the block-relative lengths,
    incompressible bytes for the large one."""
    if kind == "5 MiB random":
        return rnd.randbytes(RANDOM_BYTES)
    n = {"0": 0, "1": 1, "block-1": block - 1, "block": block,
         "2.5 blocks": block * 5 // 2, "64 blocks+1": block * LONG_BLOCKS + 1}[kind]
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\x00\x01\x02", b"archive", b"\n"]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + rnd.randbytes(rnd.randint(0, 3))
    return bytes(out[:n])


def run(args, data, check=True):
    p = subprocess.run([ARGS.bmmpipe] + args, input=data, capture_output=True)
    if check and p.returncode != 0:
        raise RuntimeError("bmmpipe %s failed (%d): %s" % (" ".join(args), p.returncode,
                                                          p.stderr.decode(errors="replace")[-2000:]))
    return p.stdout, p.stderr.decode(errors="replace")


def expect(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL:", what, flush=True)


def py_inflate(codec, packed, block, what):
    """Our compressed stream decoded without our code: one codec frame per
    read block of at most `block` bytes, each payload read by python3's
    zlib or python3-lzo."""
    try:
        out = []
        for raw, payload in frames(packed):
            expect(raw <= block, "%s: frame of %d raw bytes, block %d" % (what, raw, block))
            piece = py_decode({"zlib": ZLIB, "minilzo": LZO}[codec], raw, payload)
            expect(len(piece) == raw, "%s: frame says %d raw bytes, holds %d" % (what, raw, len(piece)))
            out.append(piece)
        return b"".join(out)
    except Exception as e:  # a damaged frame is a failure of ours
        expect(False, "%s: python cannot read our frames: %r" % (what, e))
        return None


def consumers(block, gather=False):
    """The consumers of the round-trip table; with gather, also the one that
    holds runs of blocks and releases several in one call (the passthrough
    and flush checks, where it is the benchmark's consumer)."""
    half = max(1, block // 2)
    return [("release", ["--release"]), ("keep 3", ["--keep", "3"]),
            ("pull half", ["--aligned", "--pull", str(half)])] + \
        ([("gather 3", ["--gather", "3"])] if gather else [])


def in_turn(choices, turn):
    """All the choices, or in the sanitizer pass the turn's one."""
    return [choices[turn % len(choices)]] if REDUCED else choices


def roundtrip(codec, plug, blocks=(1000, 4096, 65536)):
    rnd = random.Random(7 if codec == "zlib" else 11)
    for b, block in enumerate(blocks):
        for k, kind in enumerate(LENGTH_NAMES):
            data = data_for(kind, block, rnd)
            for cname, cargs in in_turn(consumers(block), b + k):
                common = ["-c", codec, "-b", str(block)] + cargs
                what = "%s block=%d len=%s consumer=%s%s" % (codec, block, kind, cname,
                                                            " plug" if plug else "")
                if plug:
                    out, _ = run(["-a", "deflate", "--plug"] + common, data)
                else:
                    packed, _ = run(["-a", "deflate"] + common, data)
                    expect(py_inflate(codec, packed, block, what) == data, what + " (python reads the frames)")
                    out, _ = run(["-a", "inflate"] + common, packed)
                expect(out == data, what)


def passthrough():
    rnd = random.Random(3)
    for b, block in enumerate((1000, 4096, 65536)):
        for k, kind in enumerate(LENGTH_NAMES[:-1]):
            data = data_for(kind, block, rnd)
            for cname, cargs in in_turn(consumers(block, gather=True), b + k):
                out, err = run(["-b", str(block)] + cargs, data)
                expect(out == data, "none block=%d len=%s consumer=%s" % (block, kind, cname))
                ends = re.findall(r"^DATA-END (\d+)$", err, re.M)
                expect(ends == [str(len(data))],
                       "one data end at %d (block=%d len=%s consumer=%s): %s"
                       % (len(data), block, kind, cname, ends))
    # Fewer write blocks than the stream needs, so the ring wraps many times.
    data = data_for("64 blocks+1", 4096, rnd)
    for cname, cargs in consumers(4096, gather=True):
        out, _ = run(["-b", "4096", "--wb", "4"] + cargs, data)
        expect(out == data, "none with 4 write blocks, consumer=%s" % cname)
        # A compressed block needs two free blocks in a row: a consumer
        # keeping three needs six blocks.
        packed, _ = run(["-a", "deflate", "-b", "4096", "--wb", "6"] + cargs, data)
        expect(py_inflate("zlib", packed, 4096, "zlib with 6 write blocks, consumer=%s" % cname) == data,
               "zlib with 6 write blocks, consumer=%s (python reads the frames)" % cname)
        out, _ = run(["-a", "inflate", "-b", "4096", "--wb", "6"] + cargs, packed)
        expect(out == data, "zlib with 6 write blocks, consumer=%s" % cname)


def reference(kind, data):
    if kind in ("xxh32", "xxh64"):
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            flag = "-H0" if kind == "xxh32" else "-H1"
            out = subprocess.run(["xxhsum", flag, f.name], capture_output=True, check=True)
            return out.stdout.split()[0].decode().upper()
    return hashlib.new(kind, data).hexdigest().upper()


def digest_of(err, which):
    m = re.search(r"^%s ([0-9A-F]+)$" % which, err, re.M)
    return m.group(1) if m else None


def digests():
    rnd = random.Random(5)
    data = data_for("64 blocks+1", 4096, rnd) + rnd.randbytes(12345)
    kinds = ["md5", "sha1", "sha224", "sha256", "sha384", "sha512", "xxh32", "xxh64"]
    actions = (["-a", "none"], ["-a", "deflate"], ["-a", "deflate", "-c", "minilzo"])
    for i, kind in enumerate(kinds):
        out_kind = kinds[(i + 3) % len(kinds)]
        # Every type with and without the driver; actions and consumers rotate.
        # Under the sanitizers every type in one of the two modes, the modes
        # taking turns from type to type (tools/reduced.py).
        for j, mode in enumerate(([], ["--auto"])):
            if REDUCED and j != i % 2:
                continue
            for action in (actions[0], actions[1 + (i + j) % 2]):
                for cons in ((["--release"], ["--keep", "2"])[(i + j) % 2],):
                    args = action + ["-b", "4096", "--in", kind, "--out", out_kind] + mode + cons
                    out, err = run(args, data)
                    what = " ".join(args)
                    expect(digest_of(err, "IN") == reference(kind, data), "IN digest: " + what)
                    expect(digest_of(err, "OUT") == reference(out_kind, out),
                           "OUT digest: " + what)
                    if action == ["-a", "none"]:
                        expect(out == data, "output with digests: " + what)
    # Pull consumer and the plugged pair carry digests too.
    out, err = run(["--aligned", "--pull", "1000", "-b", "4096", "--in", "sha256", "--out",
                    "md5"], data)
    expect(out == data and digest_of(err, "IN") == reference("sha256", data)
           and digest_of(err, "OUT") == reference("md5", data), "digests with pull")
    out, err = run(["-a", "deflate", "--plug", "-b", "4096", "--in", "sha1", "--out", "sha256"],
                   data)
    expect(out == data and digest_of(err, "IN") == reference("sha1", data)
           and digest_of(err, "OUT") == reference("sha256", data), "digests through a plug")
    # Digest types outside the table mean none: the stream still flows.
    out, err = run(["--in", "7", "-b", "4096"], data[:5000], check=False)
    expect(out == data[:5000], "type 7 passes data through")


def flush():
    rnd = random.Random(9)
    data = data_for("64 blocks+1", 1000, rnd)
    every = 2500
    for cname, cargs in consumers(1000, gather=True):
        out, err = run(["-b", "1000", "--flush-every", str(every)] + cargs, data)
        expect(out == data, "flush none consumer=%s" % cname)
        ends = [int(x) for x in re.findall(r"^FLUSH-END (\d+)$", err, re.M)]
        want = list(range(every, len(data) + 1, every))
        expect(ends == want, "flush ends at every %d bytes (%s): %s" % (every, cname, ends[:5]))
        expect(re.findall(r"^DATA-END (\d+)$", err, re.M) == [str(len(data))],
               "flush then data end (%s)" % cname)
        for codec in ("zlib", "minilzo"):
            packed, err = run(["-a", "deflate", "-c", codec, "-b", "1000", "--flush-every",
                               str(every)] + cargs, data)
            n = len(re.findall(r"^FLUSH-END \d+$", err, re.M))
            expect(n == len(data) // every, "one flush end per segment (%s %s): %d"
                   % (codec, cname, n))
            what = "flushed %s stream (%s)" % (codec, cname)
            expect(py_inflate(codec, packed, 1000, what) == data, what + ": python reads the frames")
            out, _ = run(["-a", "inflate", "-c", codec, "-b", "1000"] + cargs, packed)
            expect(out == data, "flushed %s stream inflates back (%s)" % (codec, cname))


def segments():
    rnd = random.Random(13)
    data = rnd.randbytes(30000)
    for seg in (3000, 4096, 7001):
        for action in (["-a", "none"], ["-a", "deflate"]):
            for kind in ("sha256", "md5"):
                _, err = run(action + ["-b", "1000", "--seg", str(seg), "--seg-type", kind], data)
                got = re.findall(r"^SEG \d+ ([0-9A-F]+)$", err, re.M)
                want = [hashlib.new(kind, data[i:i + seg]).hexdigest().upper()
                        for i in range(0, len(data), seg)]
                expect(got == want, "segment digests seg=%d %s %s" % (seg, " ".join(action), kind))


def exports():
    out = subprocess.run(["nm", "-D", "--defined-only", ARGS.lib], capture_output=True,
                         check=True, text=True).stdout
    names = sorted(l.split()[-1] for l in out.splitlines() if l.strip())
    names = [n for n in names if not n.startswith("_") and not n.startswith("BMMU")]
    bad = [n for n in names if not (n.startswith("Bmm") or n == "bmmCodecString")]
    expect(not bad, "only Bmm* and bmmCodecString exported: %s" % bad)
    expect(len(names) == 41, "40 functions and the codec table exported: %d" % len(names))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bmmpipe", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("check")
    ARGS = ap.parse_args()
    checks = {
        "roundtrip-plug": lambda: (roundtrip("zlib", True), roundtrip("minilzo", True)),
        "passthrough": passthrough,
        "digests": digests,
        "flush": flush,
        "segments": segments,
        "exports": exports,
    }
    m = re.match(r"roundtrip-(zlib|minilzo)-(\d+)$", ARGS.check)
    if m:
        roundtrip(m.group(1), False, (int(m.group(2)),))
    else:
        checks[ARGS.check]()
    if FAILS:
        print("%d failure(s)" % len(FAILS))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
