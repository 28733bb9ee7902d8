#!/usr/bin/python3
"""Checks libzelcdmm against python's zlib and python3-lzo through zelcdmm_tool.

- frames we write: their payloads decode with zlib.decompress and
  lzo.decompress(payload, False, rawlen) to the original pieces;
- frames python writes (several levels and settings) decode through
  CDMMDecompressBuffer2Buffer, in default and in progressive mode;
- a progressive call on a partial frame asks for the exact byte count;
- damaged and truncated streams fail with a codec-library code, never a crash.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

import lzo

TOOL = os.path.join(os.environ["ZEL_BIN"], "zelcdmm_tool")
LZO, ZLIB = 1, 2
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def text(n, seed):
    rnd = random.Random(seed)
    words = [b"archive ", b"volume ", b"stream ", b"block\n", b"the ", b"0042 "]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words)
    return bytes(out[:n])


def noise(n, seed):
    return random.Random(seed).randbytes(n)


SAMPLES = {
    "empty": b"",
    "byte": b"\x00",
    "text": text(300_000, 1),
    "noise": noise(100_000, 2),
    "zeros": bytes(200_000),
    "mixed": text(50_000, 3) + noise(20_000, 4) + bytes(30_000) + text(10_007, 5),
}


def run(args, data, tmp):
    src = os.path.join(tmp, "in")
    dst = os.path.join(tmp, "out")
    with open(src, "wb") as f:
        f.write(data)
    if os.path.exists(dst):
        os.unlink(dst)
    p = subprocess.run([TOOL, args[0], str(args[1]), src] + ([dst] if args[0] != "step" else [])
                       + [str(a) for a in args[2:]], capture_output=True)
    out = None
    if p.returncode == 0 and args[0] != "step":
        with open(dst, "rb") as f:
            out = f.read()
    return p, out


def frames(blob):
    """Splits a stream of frames: [(raw length, payload)]."""
    pos, out = 0, []
    while pos < len(blob):
        raw, comp = struct.unpack_from(">II", blob, pos)
        payload = blob[pos + 8:pos + 8 + comp]
        if len(payload) != comp:
            raise ValueError("frame at %d runs past the end" % pos)
        out.append((raw, payload))
        pos += 8 + comp
    return out


def py_decode(codec, raw, payload):
    if codec == ZLIB:
        return zlib.decompress(payload)
    return lzo.decompress(payload, False, raw)


def frame(raw, payload):
    return struct.pack(">II", raw, len(payload)) + payload


def pieces(data, size):
    if not size or not data:
        return [data]
    return [data[i:i + size] for i in range(0, len(data), size)]


def compressed(codec, piece, data, tmp, what):
    """Our tool's frames of data cut in pieces: (blob, frames), or
    (None, None) after reporting a failed run."""
    p, blob = run(["compress", codec, piece], data, tmp)
    check(p.returncode == 0, what + ": tool rc %d %s" % (p.returncode, p.stderr))
    if p.returncode:
        return None, None
    return blob, frames(blob)


def ours_to_python(tmp):
    for codec in (LZO, ZLIB):
        for name, data in SAMPLES.items():
            for piece in (0, 4096, 65536):
                what = "ours->python codec %d %s piece %d" % (codec, name, piece)
                blob, fr = compressed(codec, piece, data, tmp, what)
                if blob is None:
                    continue
                want = pieces(data, piece)
                check(len(fr) == len(want), what + ": %d frames, %d pieces" % (len(fr), len(want)))
                for (raw, payload), chunk in zip(fr, want):
                    check(raw == len(chunk), what + ": raw length")
                    check(py_decode(codec, raw, payload) == chunk, what + ": payload")


def size_classes(tmp):
    """zlib pieces on both sides of the codec's 1 KiB stored bound, alone
    and cut from one input in several frames, decode with python's zlib."""
    for n in (1, 1023, 1024, 1025, 5000):
        for name, data in (("text", text(n, n)), ("noise", noise(n, n))):
            for piece in (0, 1023, 1024):
                what = "size class %s %d piece %d" % (name, n, piece)
                blob, fr = compressed(ZLIB, piece, data, tmp, what)
                if blob is None:
                    continue
                want = pieces(data, piece)
                check([raw for raw, _ in fr] == [len(c) for c in want], what + ": raw lengths")
                check(b"".join(zlib.decompress(payload) for _, payload in fr) == data, what + ": payloads")
                p, out = run(["decompress", ZLIB, 700], blob, tmp)
                check(p.returncode == 0 and out == data, what + ": ours back, progressive")


def python_frames(codec, data, piece, variant):
    out = b""
    for chunk in pieces(data, piece):
        if codec == ZLIB:
            if variant == "level0":
                payload = zlib.compress(chunk, 0)
            elif variant == "level9":
                payload = zlib.compress(chunk, 9)
            else:  # small window, small memory: other block boundaries
                c = zlib.compressobj(6, zlib.DEFLATED, 9, 1)
                payload = c.compress(chunk) + c.flush()
        else:
            payload = lzo.compress(chunk, 9 if variant == "level9" else 1, False)
        out += frame(len(chunk), payload)
    return out


def python_to_ours(tmp):
    for codec in (LZO, ZLIB):
        variants = ("level1", "level9") if codec == LZO else ("level0", "level9", "window9")
        for variant in variants:
            for name, data in SAMPLES.items():
                blob = python_frames(codec, data, 32768, variant)
                what = "python->ours codec %d %s %s" % (codec, variant, name)
                p, out = run(["decompress", codec], blob, tmp)
                check(p.returncode == 0 and out == data, what + " (whole): rc %d %s" % (p.returncode, p.stderr))
                for feed, cap in ((4093, 0), (65536, 100)):
                    p, out = run(["decompress", codec, feed, cap], blob, tmp)
                    check(p.returncode == 0 and out == data,
                          what + " (progressive feed %d cap %d): rc %d %s" % (feed, cap, p.returncode, p.stderr))
    # Byte by byte on a small stream.
    data = SAMPLES["mixed"][:3000]
    for codec in (LZO, ZLIB):
        blob = python_frames(codec, data, 700, "level9")
        p, out = run(["decompress", codec, 1], blob, tmp)
        check(p.returncode == 0 and out == data, "python->ours codec %d fed byte by byte" % codec)


def exact_counts(tmp):
    data = text(5000, 6)
    for codec in (LZO, ZLIB):
        one = python_frames(codec, data, 0, "level9")
        n = len(one)
        for k in sorted({0, 1, 7, 8, 9, n // 2, n - 1}):
            p, _ = run(["step", codec, 8192], one[:k], tmp)
            want = "rc=14 produced=0 count=%d" % (8 if k < 8 else n)
            check(p.stdout.decode().strip() == want,
                  "codec %d prefix %d: %r, want %r" % (codec, k, p.stdout.decode().strip(), want))
        p, _ = run(["step", codec, 8192], one + one[:20], tmp)
        check(p.stdout.decode().strip() == "rc=0 produced=5000 count=20", "codec %d frame and a half" % codec)


def must_fail(codec, blob, what, tmp):
    for args in (["decompress", codec], ["decompress", codec, 100]):
        p, _ = run(args, blob, tmp)
        check(p.returncode == 3, "%s %s: rc %d (want 3) %s" % (what, args[2:], p.returncode, p.stderr[-300:]))


def damaged(tmp):
    data = text(20000, 7)
    for codec in (LZO, ZLIB):
        good = python_frames(codec, data, 8192, "level1" if codec == LZO else "level9")
        fr = frames(good)
        raw0, pay0 = fr[0]
        rest = good[8 + len(pay0):]
        must_fail(codec, good[:-1], "codec %d truncated stream" % codec, tmp)
        must_fail(codec, good[:5], "codec %d truncated header" % codec, tmp)
        must_fail(codec, frame(raw0 + 1, pay0) + rest, "codec %d raw length +1" % codec, tmp)
        must_fail(codec, frame(raw0 - 1, pay0) + rest, "codec %d raw length -1" % codec, tmp)
        must_fail(codec, struct.pack(">II", raw0, len(pay0) - 1) + pay0 + rest,
                  "codec %d payload length -1" % codec, tmp)
        must_fail(codec, struct.pack(">II", raw0, len(pay0) + 1) + pay0 + rest,
                  "codec %d payload length +1" % codec, tmp)
        must_fail(codec, struct.pack(">II", 0xFFFFFFFF, 0xFFFFFFF0) + pay0,
                  "codec %d absurd lengths" % codec, tmp)
        if codec == ZLIB:
            bad = bytearray(good)
            bad[8 + len(pay0) // 2] ^= 0x10
            must_fail(codec, bytes(bad), "zlib flipped payload bit", tmp)
            bad = bytearray(good)
            bad[8 + len(pay0) - 1] ^= 0x01  # checksum
            must_fail(codec, bytes(bad), "zlib flipped checksum bit", tmp)
    # Random damage: a failure code or a result, never a crash.
    rnd = random.Random(99)
    for codec in (LZO, ZLIB):
        good = python_frames(codec, text(3000, 8), 1000, "level1")
        for i in range(20):
            bad = bytearray(good)
            for _ in range(rnd.randint(1, 6)):
                bad[rnd.randrange(len(bad))] = rnd.randrange(256)
            args = ["decompress", codec] + ([rnd.randint(1, 500)] if i % 2 else [])
            p, _ = run(args, bytes(bad), tmp)
            check(p.returncode in (0, 3), "codec %d random damage %d %s: rc %d %s"
                  % (codec, i, args[2:], p.returncode, p.stderr[-300:]))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        ours_to_python(tmp)
        size_classes(tmp)
        python_to_ours(tmp)
        exact_counts(tmp)
        damaged(tmp)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all oracle checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
