"""Volume on the emulated tape through the ltfsvol driver: files written in
one process and restored in another compared with cmp and sha256sum, the
tape checked by the layout checker after every index write."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tape_layout  # noqa: E402
from oracle_common import BIN, expect, finish, tape_digest  # noqa: E402

BLOCK = 524288


def vol(tape, *cmds, check=True):
    p = subprocess.run([os.path.join(BIN, "ltfsvol"), tape, *cmds], capture_output=True)
    if check and p.returncode != 0:
        raise SystemExit(f"ltfsvol {cmds} failed: {p.stderr.decode(errors='replace')[-2000:]}")
    return p


def layout(tape, what):
    try:
        return tape_layout.check_tape(tape)
    except tape_layout.LayoutError as e:
        expect(False, f"{what}: {e}")
        return None, []


def same_file(a, b):
    if subprocess.run(["cmp", "-s", a, b]).returncode != 0:
        return False
    sums = subprocess.run(["sha256sum", a, b], capture_output=True, text=True).stdout.split()
    return len(sums) == 4 and sums[0] == sums[2]


def roundtrip(tmp):
    tape = os.path.join(tmp, "tape")
    os.mkdir(tape)
    files = {"empty": b"", "one": b"x", "twohalf": os.urandom(BLOCK * 5 // 2),
             "random3m": os.urandom(3 << 20), "flat": os.urandom(BLOCK + 17)}
    src = os.path.join(tmp, "src")
    os.mkdir(src)
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    p = vol(tape, "format")
    expect(p.stdout == b"Will format volume\n", f"format prints {p.stdout!r}")
    expect(b"Will format volume" not in p.stderr, "format line on standard error")
    last, p1 = layout(tape, "after format")
    expect(last and last["gen"] == 2 and len(p1) == 1, "format writes generation 2 once")

    cmds = ["load", "mkdir", "/d/e", "-r"]
    for name in files:
        cmds += (["write", os.path.join(src, name), "/d"] if name == "flat"
                 else ["add", os.path.join(src, name), "/d/e"])
    vol(tape, *cmds, "write-index")
    last, p1 = layout(tape, "after adding")
    expect(last and last["gen"] == 3 and len(p1) == 2, "one write-index raises the generation by one")

    out = os.path.join(tmp, "out")
    os.mkdir(out)
    cmds = ["load"]
    for name in files:
        cmds += ["restore", ("/d/" if name == "flat" else "/d/e/") + name, out]
    vol(tape, *cmds)
    for name in files:
        expect(same_file(os.path.join(src, name), os.path.join(out, name)), f"{name} restored")

    listing = vol(tape, "load", "ls", "/d/e").stdout.decode().splitlines()
    expect(any(l.startswith(f"f twohalf {BLOCK * 5 // 2} 1 ") for l in listing),
           f"listing {listing}")

    # Nothing changed: a write-index writes nothing.
    before = tape_digest(tape)
    vol(tape, "load", "write-index")
    expect(tape_digest(tape) == before, "write-index without changes wrote")

    # Each write-index after a load: partition 0 keeps one index, the
    # partition-1 chain grows by one generation.
    for n in range(2):
        vol(tape, "load", "mkdir", f"/more{n}", "write-index")
        last, p1 = layout(tape, f"after load and write-index {n}")
        expect(last and last["gen"] == 4 + n and len(p1) == 3 + n, f"generation after {n}")
    vol(tape, "load", "restore", "/d/e/random3m", out, "restore", "/d/flat", out)
    expect(same_file(os.path.join(src, "random3m"), os.path.join(out, "random3m")),
           "data still readable after later indexes")

    # A format of a loaded tape, data still waiting, starts a new tape.
    vol(tape, "load", "write", os.path.join(src, "flat"), "/", "format")
    last, p1 = layout(tape, "format after load")
    expect(last and len(p1) == 1 and last["gen"] == 2, "reformatted tape holds one index")
    expect(len(os.listdir(os.path.join(tape, "part1"))) == 7, "old blocks left after format")


def multiblock(tmp):
    tape = os.path.join(tmp, "tape")
    os.mkdir(tape)
    src = os.path.join(tmp, "src")
    os.mkdir(src)
    cmds = ["format", "mkdir", "/big"]
    for i in range(5000):
        path = os.path.join(src, f"file-with-a-longer-name-{i:05d}")
        open(path, "wb").close()
        cmds += ["add", path, "/big"]
    with open(os.path.join(src, "keep"), "wb") as f:
        f.write(b"kept data")
    cmds += ["add", os.path.join(src, "keep"), "/", "write-index"]
    vol(tape, *cmds)
    last, p1 = layout(tape, "large index")
    expect(last and last["last"] > last["first"], "the index spans several blocks")
    names = vol(tape, "load", "ls", "/big").stdout.decode().splitlines()
    expect(len(names) == 5000, f"{len(names)} entries listed")

    vol(tape, "load", "rm", "/big", "write-index")
    last, p1 = layout(tape, "after shrinking")
    expect(last and last["last"] == last["first"] == 5, "shrunk index in one block at 5")
    expect(len(os.listdir(os.path.join(tape, "part0"))) == 7, "stale blocks left on part0")
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    p = vol(tape, "load", "ls", "/", "restore", "keep", out)
    root = p.stdout.decode().splitlines()
    expect(len(root) == 1 and root[0].startswith("f keep 9 1 "), f"root after shrinking {root}")
    expect(same_file(os.path.join(src, "keep"), os.path.join(out, "keep")), "keep restored")


def win(path):
    """The file access layer's drive form of a native path (drive C is /)."""
    return "C:" + path.replace("/", "\\")


def xattrs(path):
    d, name = os.path.split(path)
    p = subprocess.run(["getfattr", "-d", "-m", "-", "-e", "hex", name], cwd=d,
                       capture_output=True, text=True)
    return p.stdout


def altstreams(tmp):
    mnt = os.path.join(tmp, "m")
    os.mkdir(mnt)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", mnt]).returncode != 0:
        expect(False, "tmpfs for large extended attributes could not be mounted")
        return
    try:
        src = os.path.join(mnt, "src")
        out = os.path.join(mnt, "out")
        os.mkdir(src)
        os.mkdir(out)
        files = {"small": b"small data\n", "large": os.urandom(70000), "plain": b"no streams"}
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        subprocess.run(["setfattr", "-n", "user.note", "-v", "hello there",
                        os.path.join(src, "small")], check=True)
        subprocess.run(["setfattr", "-n", "user.bin", "-v", "0x00ff10",
                        os.path.join(src, "small")], check=True)
        for i in range(3):
            subprocess.run(["setfattr", "-n", f"user.big{i}", "-v", "0x" + os.urandom(16000).hex(),
                            os.path.join(src, "large")], check=True)
        tape = os.path.join(tmp, "tape")
        os.mkdir(tape)
        cmds = ["format"]
        for name in files:
            cmds += ["add", win(os.path.join(src, name)), "/"]
        vol(tape, *cmds, "write-index")
        layout(tape, "after adding files with streams")
        listing = {l.split()[1]: l.split()[2:] for l in
                   vol(tape, "load", "ls", "/").stdout.decode().splitlines()}
        expect(listing["large"][2] == "1" and int(listing["large"][3]) > 48000,
               f"large blob {listing['large']}")
        cmds = ["load"]
        for name in files:
            cmds += ["restore", name, win(out)]
        vol(tape, *cmds)
        for name in files:
            a, b = os.path.join(src, name), os.path.join(out, name)
            expect(same_file(a, b), f"{name} data restored")
            expect(xattrs(a) == xattrs(b) and "user." in xattrs(b) or name == "plain",
                   f"{name} streams restored: {xattrs(b)[:200]}")
        expect("user." not in xattrs(os.path.join(out, "plain")), "plain gained streams")
    finally:
        subprocess.run(["umount", mnt])


CASES = {"roundtrip": roundtrip, "multiblock": multiblock, "altstreams": altstreams}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        CASES[sys.argv[1]](tmp)
    finish()
