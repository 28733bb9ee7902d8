"""FamCompareDirectoryMB (options 15, type mask 7) against python.

Codes 4 and 1 must be exactly filecmp.dircmp's left_only and right_only;
code 8 the common names whose os.lstat types differ; code 2 the common
names of one type whose size or modification time in microseconds (files),
modification time (directories) or os.readlink (links) differ. dircmp's
shallow check reads contents when times differ, so it is no oracle for 2.
"""
import filecmp
import os
import random
import stat
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_famsearchtool")


def win(p):
    return "C:" + p.replace("/", "\\")


def make(root, rng):
    a, b = os.path.join(root, "A"), os.path.join(root, "B")
    os.mkdir(a)
    os.mkdir(b)
    kinds = ["file", "dir", "link"]
    names = ["n%03d" % i for i in range(300)] + ["é%d" % i for i in range(20)] + ["x y", "[z]", "*q", "中文"]
    for name in names:
        where = rng.choice(["A", "B", "both", "both", "both"])
        ka, kb = rng.choice(kinds), rng.choice(kinds)
        if rng.random() < 0.6:
            kb = ka
        base = 1_600_000_000_000_000_000 + rng.randrange(10) * 1_000_000_000
        for side, kind in (("A", ka), ("B", kb)):
            if where not in (side, "both"):
                continue
            p = os.path.join(root, side, name)
            ns = base + (rng.choice([0, 0, 0, 1000, 999, 5_000_000_000]) if side == "B" else 0)
            if kind == "file":
                size = rng.choice([0, 10, 10, 10, 11])
                with open(p, "wb") as f:
                    f.write(b"z" * size)
                os.utime(p, ns=(ns, ns))
            elif kind == "dir":
                os.mkdir(p)
                if rng.random() < 0.3:
                    open(os.path.join(p, "inner"), "w").close()
                os.utime(p, ns=(ns, ns))
            else:
                os.symlink(rng.choice(["t1", "t2", "../A", "n000"]), p)
    return a, b


def expected(a, b):
    d = filecmp.dircmp(a, b, ignore=[])
    want = {(4, n) for n in d.left_only} | {(1, n) for n in d.right_only}
    for n in d.common:
        sa, sb = os.lstat(os.path.join(a, n)), os.lstat(os.path.join(b, n))
        ta, tb = stat.S_IFMT(sa.st_mode), stat.S_IFMT(sb.st_mode)
        if ta != tb:
            want.add((8, n))
        elif stat.S_ISREG(ta):
            if sa.st_size != sb.st_size or sa.st_mtime_ns // 1000 != sb.st_mtime_ns // 1000:
                want.add((2, n))
        elif stat.S_ISDIR(ta):
            if sa.st_mtime_ns // 1000 != sb.st_mtime_ns // 1000:
                want.add((2, n))
        elif stat.S_ISLNK(ta):
            if os.readlink(os.path.join(a, n)) != os.readlink(os.path.join(b, n)):
                want.add((2, n))
    return want


def main():
    bad = 0
    for seed in range(3):
        with tempfile.TemporaryDirectory(prefix="zelfam-cmp-oracle.") as root:
            a, b = make(root, random.Random(seed))
            want = expected(a, b)
            out = subprocess.run([TOOL, "compare", win(a), win(b), "15", "7"], capture_output=True,
                                 check=True).stdout.decode("utf-8").splitlines()
            assert out[-1] == "rc 0", out[-1]
            got = set()
            for line in out[:-1]:
                code, _, _, name = line.split("\t", 3)
                got.add((int(code), name))
            if got != want:
                bad += 1
                print("seed", seed, "only ours:", sorted(got - want)[:10], "only python:", sorted(want - got)[:10])
            else:
                print("seed", seed, len(want), "reports agree", {c: sum(1 for k, _ in want if k == c) for c in (1, 2, 4, 8)})
    sys.exit(1 if bad else 0)


main()
