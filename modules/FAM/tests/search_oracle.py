"""FamSearchObjectByCriteriaMB, resumed with a limit of 7, against find.

- name "*.txt", type 1, size at least 1024: find -type f -iname '*.txt' -size +1023c
- type 3: find -type l; type 2: find -mindepth 1 -type d
- creation time at least / at most a cut: stat -c %.6W
- as uid 65534 in a child: the denied directories are those find reports
  "Permission denied" for (root only).
Every result comes once, in the drive form.
"""
import os
import random
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_famsearchtool")
failures = 0


def win(p):
    return "C:" + p.replace("/", "\\")


def make(root, rng):
    dirs = [root]
    for i in range(60):
        d = os.path.join(rng.choice(dirs), "d%02d%s" % (i, rng.choice(["", ".txt", " x", "é"])))
        os.mkdir(d)
        dirs.append(d)
    for i in range(400):
        d = rng.choice(dirs)
        name = "f%03d%s" % (i, rng.choice([".txt", ".TXT", ".Txt", ".dat", "txt", ".txt.gz", "é.txt"]))
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"y" * rng.choice([0, 1, 1023, 1024, 1025, 5000]))
    for i in range(30):
        d = rng.choice(dirs)
        target = rng.choice(["../", "nowhere", os.path.relpath(rng.choice(dirs), d)])
        os.symlink(target, os.path.join(d, "l%02d.txt" % i))
    return dirs


def run(args, preexec=None):
    out = subprocess.run([TOOL, "search"] + args, capture_output=True, check=True,
                         preexec_fn=preexec).stdout.decode("utf-8").splitlines()
    assert out[-1].startswith("rc "), out[-1]
    results = [tuple(l.split("\t", 2)[1:]) for l in out if l.startswith("R\t")]
    denied = [tuple(l.split("\t", 2)[1:]) for l in out if l.startswith("D\t")]
    calls = int(out[-2].split()[1])
    return int(out[-1].split()[1]), results, denied, calls


def find(args, **kw):
    p = subprocess.run(["find"] + args, capture_output=True, **kw)
    return p.stdout.decode("utf-8").splitlines(), p.stderr.decode("utf-8", "replace")


def check(what, got, want):
    global failures
    paths = [p for _, p in got]
    dups = len(paths) - len(set(paths))
    ok = set(paths) == {win(p) for p in want} and dups == 0
    print("%-40s %s (%d results, %d duplicates)" % (what, "agrees" if ok else "DIFFERS", len(paths), dups))
    if not ok:
        failures += 1
        print("  only ours:", sorted(set(paths) - {win(p) for p in want})[:5])
        print("  only find:", sorted({win(p) for p in want} - set(paths))[:5])


with tempfile.TemporaryDirectory(prefix="zelfam-search-oracle.") as top:
    root = os.path.join(top, "root")
    os.mkdir(root)
    make(root, random.Random(11))

    rc, res, den, calls = run([win(root), "7", "name=*.txt", "type=1", "minsize=1024"])
    want, _ = find([root, "-type", "f", "-iname", "*.txt", "-size", "+1023c"])
    assert rc == 0 and not den and calls > 1, (rc, den, calls)
    assert all(t == "1" for t, _ in res)
    check("*.txt, files, size >= 1024 (limit 7)", res, want)

    rc, res, _, _ = run([win(root) + "\\\\", "7", "type=3"])
    want, _ = find([root, "-type", "l"])
    assert rc == 0 and all(t == "3" for t, _ in res)
    check("links (root with trailing backslashes)", res, want)

    rc, res, _, _ = run([win(root), "7", "type=2"])
    want, _ = find([root, "-mindepth", "1", "-type", "d"])
    check("directories", res, want)

    rc, res, _, _ = run([win(root), "0", "type=1", "type=2", "type=3", "name=*.dat;F00?.TXT"])
    want, _ = find([root, "-mindepth", "1", "(", "-iname", "*.dat", "-o", "-iname", "f00?.txt", ")"])
    check("all types, pattern list", res, want)

    # Creation times in microseconds, cut at the median of the files'.
    lines, _ = find([root, "-type", "f", "-exec", "stat", "-c", "%.6W %n", "{}", "+"])
    births = {}
    for line in lines:
        w, p = line.split(" ", 1)
        births[p] = int(w.replace(".", ""))
    cut = sorted(births.values())[len(births) // 2]
    rc, res, _, _ = run([win(root), "7", "type=1", "minctime=%d" % cut])
    check("files created at or after the cut", res, [p for p, b in births.items() if b >= cut])
    rc, res, _, _ = run([win(root), "7", "type=1", "maxctime=%d" % (cut - 1)])
    check("files created before the cut", res, [p for p, b in births.items() if b < cut])

    if os.geteuid() == 0:
        os.chmod(top, 0o755)
        for d in sorted(os.listdir(root))[:3]:
            os.chmod(os.path.join(root, d), 0o700)
        inner = [os.path.join(dp, d) for dp, ds, _ in os.walk(root) for d in ds][-4:]
        for d in inner:
            os.chmod(d, 0o711)

        def nobody():
            os.setresgid(65534, 65534, 65534)
            os.setresuid(65534, 65534, 65534)

        rc, res, den, _ = run([win(root), "7", "type=1", "type=2"], preexec=nobody)
        want, err = find([root, "-mindepth", "1", "(", "-type", "f", "-o", "-type", "d", ")"], preexec_fn=nobody)
        refused = sorted(l.split("\u2018")[1].split("\u2019")[0] for l in err.splitlines()
                         if l.endswith("Permission denied"))
        got_denied = sorted(p for _, p in den)
        ok = got_denied == [win(p) for p in refused] and all(c == "1" for c, _ in den) and refused
        print("%-40s %s (%d denied)" % ("denied directories as uid 65534", "agrees" if ok else "DIFFERS",
                                         len(got_denied)))
        if not ok:
            failures += 1
            print("  ours:", got_denied[:5], "find:", refused[:5])
        check("what uid 65534 finds", res, want)
    else:
        print("denied directories: skipped (needs root to change user)")
        if not failures:
            sys.exit(77)

sys.exit(1 if failures else 0)
