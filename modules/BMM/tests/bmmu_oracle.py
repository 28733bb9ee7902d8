#!/usr/bin/python3
"""Checks of the threaded pipeline through bmmulaunch against independent
tools: compressed outputs read frame by frame with python3's zlib, byte
equality of outputs (cmp), hashlib and xxhash digests of the input and of the
written bytes (the middle digest of a two-stage run against those of a
separate deflating run, which is our own code too), and a reader of the
statistics file written here from its layout."""
import argparse
import hashlib
import os
import random
import subprocess
import sys
import tempfile

# The codec library's own oracle reads its frames with zlib and python3-lzo.
sys.path.insert(0, os.path.join(os.environ["ZEL_SRC"], "outside", "libzelcdmm", "tests"))
from oracle_python import ZLIB, frames, py_decode  # noqa: E402
sys.path.insert(0, os.path.join(os.environ["ZEL_SRC"], "tools"))
import reduced  # noqa: E402

ARGS = None
FAILS = []
LINE = 146
HEADER = ("Time                RateIN              RateOUT             TheoricOUT          "
          "TotalIN             TotalOUT            FillRate            SesId")


def expect(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL:", what, flush=True)


def digest(kind, data):
    if kind == "xxh64":
        import xxhash
        return xxhash.xxh64(data).hexdigest().upper()
    return hashlib.new(kind, data).hexdigest().upper()


def py_inflate(packed, block):
    """A zlib-compressed output decoded by python3's zlib: one codec frame
    per read block of at most `block` bytes; None when a frame is damaged."""
    try:
        out = []
        for raw, payload in frames(packed):
            piece = py_decode(ZLIB, raw, payload)
            if raw > block or len(piece) != raw:
                return None
            out.append(piece)
        return b"".join(out)
    except Exception:
        return None


def launch(args):
    p = subprocess.run([ARGS.bmmulaunch] + args, capture_output=True)
    out = p.stdout.decode()
    if p.returncode != 0:
        raise RuntimeError("bmmulaunch %s failed: %s" % (" ".join(args), p.stderr.decode()[-2000:]))
    res = dict(line.split("=", 1) for line in out.split())
    err = p.stderr.decode(errors="replace")
    if res.get("result") != "0":
        # What the pipeline logged is the only trace of why a run failed.
        print("bmmulaunch %s: result %s\n%s" % (" ".join(args), res.get("result"), err[-4000:]), flush=True)
    return res, err


def inputs(work, n, rnd):
    """Session inputs: text with random runs, sizes around block multiples,
    one empty when there are several sessions."""
    files = []
    words = [b"alpha ", b"beta ", b"archive ", b"block\n", b"\x00\x01\x02"]
    for k in range(n):
        size = [300000, 0, 65536 * 2 + 1, 123457][k % 4] if n > 1 else 700001
        buf = bytearray()
        while len(buf) < size:
            buf += rnd.choice(words)
            if rnd.random() < 0.2:
                buf += rnd.randbytes(rnd.randint(1, 40))
        data = bytes(buf[:size])
        path = os.path.join(work, "in.%d" % k)
        with open(path, "wb") as f:
            f.write(data)
        files.append(path)
    return files


def session_args(files, base):
    args = []
    for k, f in enumerate(files):
        args += ["-i", f, "-o", "%s.%d" % (base, k)]
    return args + ["-n", str(len(files))]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_roundtrips():
    rnd = random.Random(5)
    with tempfile.TemporaryDirectory() as work:
        for n in (1, 4):
            files = inputs(work, n, rnd)
            datas = [read(f) for f in files]
            last = datas[-1]
            blocks = ["--rb", "8", "--rs", "65536", "--wb", "8", "--ws", "32768", "--poll", "200"]
            # Under the sanitizers one pair of digests: the pipeline takes
            # the same paths for every kind, and bmmudigest_oracle and
            # bmm_oracle check each kind against its own tool.
            pairs = reduced.rows([("md5", "sha256"), ("sha1", "xxh64"), ("sha512", "md5")],
                                 {"sha1/xxh64": "md5/sha256", "sha512/md5": "md5/sha256"},
                                 name=lambda p: "%s/%s" % p)
            for din, dout in pairs:
                # No action: the written bytes are the input.
                res, _ = launch(session_args(files, work + "/plain") + blocks +
                                ["--in", din, "--out", dout])
                expect(res["result"] == "0", "plain n=%d result %s" % (n, res["result"]))
                for k, d in enumerate(datas):
                    expect(read("%s/plain.%d" % (work, k)) == d, "plain n=%d session %d cmp" % (n, k))
                expect(res["IN"] == digest(din, last), "plain n=%d IN %s" % (n, din))
                expect(res["OUT"] == digest(dout, last), "plain n=%d OUT %s" % (n, dout))

                # A deflating run, then an inflating run of its output.
                res, _ = launch(session_args(files, work + "/z") + blocks +
                                ["-a", "deflate", "-c", "zlib", "--in", din, "--out", dout])
                expect(res["result"] == "0", "deflate n=%d result" % n)
                zlast = read("%s/z.%d" % (work, n - 1))
                expect(res["IN"] == digest(din, last), "deflate n=%d IN" % n)
                expect(res["OUT"] == digest(dout, zlast), "deflate n=%d OUT" % n)
                zfiles = ["%s/z.%d" % (work, k) for k in range(n)]
                for k, d in enumerate(datas):
                    expect(py_inflate(read(zfiles[k]), 65536) == d,
                           "deflate n=%d session %d: python's zlib reads the frames back" % (n, k))
                res, _ = launch(session_args(zfiles, work + "/back") + blocks +
                                ["-a", "inflate", "-c", "zlib", "--in", din, "--out", dout])
                expect(res["result"] == "0", "inflate n=%d result" % n)
                for k, d in enumerate(datas):
                    expect(read("%s/back.%d" % (work, k)) == d, "deflate+inflate n=%d session %d cmp" % (n, k))
                expect(res["IN"] == digest(din, zlast), "inflate n=%d IN" % n)
                expect(res["OUT"] == digest(dout, last), "inflate n=%d OUT" % n)

                # Both stages in one run: MID is the first stage's output.
                res, _ = launch(session_args(files, work + "/two") + blocks +
                                ["-a", "deflate", "-c", "zlib", "--a2", "inflate", "--c2", "zlib",
                                 "--s2b", "8", "--s2s", "65536",
                                 "--in", din, "--mid", dout, "--out", din])
                expect(res["result"] == "0", "two stages n=%d result %s" % (n, res["result"]))
                for k, d in enumerate(datas):
                    expect(read("%s/two.%d" % (work, k)) == d, "two stages n=%d session %d cmp" % (n, k))
                expect(res["IN"] == digest(din, last), "two stages n=%d IN" % n)
                expect(res["MID"] == digest(dout, zlast), "two stages n=%d MID" % n)
                expect(res["OUT"] == digest(din, last), "two stages n=%d OUT" % n)


def lines_of(blob, what):
    expect(len(blob) % LINE == 0, "%s: size %d not whole lines" % (what, len(blob)))
    return [blob[i:i + LINE] for i in range(0, len(blob), LINE)]


def check_line(line, what):
    """A written line: 145 characters and a newline, eight columns."""
    expect(len(line) == LINE and line.endswith(b"\n"), "%s: line form %r" % (what, line[:40]))
    text = line[:-1].decode("ascii")
    cols = [text[i:i + 20].strip() for i in range(0, 140, 20)] + [text[140:].strip()]
    for c in cols[:6]:
        expect(c.isdigit(), "%s: column %r" % (what, c))
    float(cols[6])
    expect(cols[7] == "*" or cols[7].isdigit(), "%s: session %r" % (what, cols[7]))
    return cols


def check_stats():
    rnd = random.Random(9)
    with tempfile.TemporaryDirectory() as work:
        files = inputs(work, 2, rnd)
        total = sum(os.path.getsize(f) for f in files)
        slow = ["--smooth", "1", "--rates", "4000000", "--delta", "2000", "--ws", "16384",
                "--wb", "8", "--poll", "200"]
        for n_lines, per in ((3, False), (4, True), (0, True), (0, False)):
            stats = os.path.join(work, "stats.txt")
            args = session_args(files, work + "/o") + slow + ["--stats", stats, "--stats-delta", "3000"]
            if n_lines:
                args += ["--stats-lines", str(n_lines)]
            if per:
                args += ["--per-session"]
            res, _ = launch(args)
            what = "stats N=%d per=%s" % (n_lines, per)
            expect(res["result"] == "0", what + " result")
            blob = read(stats)
            ring = n_lines * (2 if per else 1)
            if ring:
                expect(len(blob) == (ring + 2) * LINE, what + " size %d" % len(blob))
                lines = lines_of(blob, what)
                head = lines[0].decode("ascii")
                expect(len(head) == LINE and head.endswith("\n") and head[40:-1] == " " * 105,
                       what + " line 0 form")
                pos, count = int(head[:20]), int(head[20:40])
                # How many rounds ran depends on the machine: the ring is full
                # or still filling from position 1.
                expect(1 <= pos <= ring and 1 <= count <= ring and (count == ring or pos == count),
                       what + " line 0 %d %d" % (pos, count))
                for p in range(count + 1, ring + 1):
                    if count < ring:
                        expect(lines[p + 1] == bytes(LINE), what + " unwritten line %d" % p)
                expect(lines[1] == HEADER.encode() + b"\n", what + " header")
                # Newest first: position pos, then back, wrapping from 1 to N.
                order = [(pos - 1 - i) % ring + 1 for i in range(count)]
                cols = [check_line(lines[p + 1], what) for p in order]
                times = [int(c[0]) for c in cols]
                expect(times == sorted(times, reverse=True), what + " ring order %s" % times)
                expect(cols[0][7] == "*", what + " newest line is a total line")
                # A session counts as finished once its last block is pushed;
                # the consumer may still be writing then.
                expect(int(cols[0][4]) == total and 0 < int(cols[0][5]) <= total,
                       what + " final totals %s %s" % (cols[0][4], cols[0][5]))
            else:
                lines = lines_of(blob, what)
                expect(lines[0] == HEADER.encode() + b"\n", what + " header")
                cols = [check_line(l, what) for l in lines[1:]]
                expect(len(cols) >= 1, what + " no lines")
                times = [int(c[0]) for c in cols]
                expect(times == sorted(times), what + " growing order")
                totals = [c for c in cols if c[7] == "*"]
                expect(len(totals) >= 1 and cols[-1][7] == "*", what + " total lines")
                expect(int(totals[-1][4]) == total and 0 < int(totals[-1][5]) <= total,
                       what + " final totals")
                sessions = {c[7] for c in cols if c[7] != "*"}
                expect(sessions == ({"0", "1"} if per else set()), what + " session lines %s" % sessions)


def check_stats_one_session():
    """One session with per-session lines asked for: only total lines."""
    with tempfile.TemporaryDirectory() as work:
        files = inputs(work, 1, random.Random(3))
        stats = os.path.join(work, "stats.txt")
        res, _ = launch(session_args(files, work + "/o") +
                        ["--rates", "4000000", "--ws", "16384", "--wb", "8", "--poll", "200",
                         "--stats", stats, "--stats-delta", "3000", "--per-session"])
        expect(res["result"] == "0", "one session stats result")
        lines = lines_of(read(stats), "one session")
        expect(lines[0] == HEADER.encode() + b"\n", "one session header")
        cols = [check_line(l, "one session") for l in lines[1:]]
        expect(len(cols) >= 1 and all(c[7] == "*" for c in cols),
               "one session: only total lines %s" % {c[7] for c in cols})


def check_exports():
    out = subprocess.run(["nm", "-D", "--defined-only", ARGS.lib], capture_output=True,
                         check=True).stdout.decode()
    names = {l.split()[-1] for l in out.splitlines() if l.strip()}
    for n in ("BMMULaunchBMM", "BMMUUpdateErrCode", "BMMUErrorInternalIsRetCode",
              "BMMUInitSmoothContext", "BMMUManageSmooth", "BMMUCloseSmoothContext"):
        expect(n in names, "export " + n)
    expect(not any(n.startswith("bmmu") for n in names), "internal names exported")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bmmulaunch", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("check", choices=["roundtrips", "stats", "exports"])
    ARGS = ap.parse_args()
    {"roundtrips": check_roundtrips, "stats": lambda: (check_stats(), check_stats_one_session()),
     "exports": check_exports}[ARGS.check]()
    if FAILS:
        print("%d failure(s)" % len(FAILS))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
