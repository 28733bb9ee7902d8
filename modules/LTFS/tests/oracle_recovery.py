"""A volume on the emulated tape after a failed or interrupted write, through
the ltfsvol driver: an append stopped by a failed call of the Windows layer
(its faults armed from the environment), by SIGKILL at a system call (strace
injects the signal), by a full file system (a small tmpfs) or by a read-only
one. After each, in new processes: the files an earlier index write saved
load and come back whole (cmp), the new file is absent or whole, and the next
append leaves a tape that the independent layout checker accepts.

usage: oracle_recovery.py CASE   (repro, faults, kills, full, readonly)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.environ.get("ZEL_SRC", os.path.join(HERE, "..", "..", "..")), "tools"))
import reduced  # noqa: E402
import tape_layout  # noqa: E402
from oracle_common import BIN, expect, finish, tape_digest  # noqa: E402

BLOCK = 524288
LTFSVOL = os.path.join(BIN, "ltfsvol")


def vol(tape, *cmds, env=None, prefix=(), user=None):
    """Runs ltfsvol; a run killed on purpose ends with -9."""
    pre = None
    if user is not None:
        def pre():
            os.setgroups([])
            os.setresgid(user, user, user)
            os.setresuid(user, user, user)
    return subprocess.run([*prefix, LTFSVOL, tape, *cmds], capture_output=True, env=env, timeout=300,
                          preexec_fn=pre)


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


class Sources:
    """Host files: a and b saved by a first session, c the new file of the
    append under test, d the file of the append after it."""

    def __init__(self, root, c_size):
        self.dir = os.path.join(root, "src")
        os.makedirs(self.dir, exist_ok=True)
        for name, size in (("a", 100000), ("b", 700001), ("c", c_size), ("d", 5000)):
            with open(self.path(name), "wb") as f:
                f.write(os.urandom(size))

    def path(self, name):
        return os.path.join(self.dir, name)


def first_session(tape, src):
    os.makedirs(tape)
    p = vol(tape, "format", "mkdir", "/d", "add", src.path("a"), "/d", "add", src.path("b"), "/d",
            "write-index")
    if p.returncode != 0:
        raise SystemExit("first session failed: " + p.stderr.decode(errors="replace")[-2000:])


def listing(tape, env=None):
    p = vol(tape, "load", "ls", "/d", env=env)
    names = {l.split()[1]: l.split()[2] for l in p.stdout.decode().splitlines() if l.startswith("f ")}
    return p, names


def verify(tape, src, what, out_root):
    """What a failed or stopped append must leave; returns whether c is on
    the volume. Appends d and checks the tape's layout."""
    out = tempfile.mkdtemp(dir=out_root)
    p, names = listing(tape)
    expect(p.returncode == 0, f"{what}: load ls fails: {p.stderr.decode(errors='replace')[-600:]}")
    if p.returncode != 0:
        return False
    expect(names.get("a") == "100000" and names.get("b") == "700001", f"{what}: listed {names}")
    saved = ["a", "b"] + (["c"] if "c" in names else [])
    cmds = []
    for n in saved:
        cmds += ["restore", "/d/" + n, out]
    p = vol(tape, "load", *cmds)
    expect(p.returncode == 0, f"{what}: restore fails: {p.stderr.decode(errors='replace')[-600:]}")
    for n in saved:
        expect(same(src.path(n), os.path.join(out, n)), f"{what}: {n} does not come back whole")
    p = vol(tape, "load", "add", src.path("d"), "/d", "write-index")
    expect(p.returncode == 0, f"{what}: the next append fails: {p.stderr.decode(errors='replace')[-600:]}")
    try:
        tape_layout.check_tape(tape)
    except tape_layout.LayoutError as e:
        expect(False, f"{what}: after the next append: {e}")
    p = vol(tape, "load", "restore", "/d/d", out, "restore", "/d/a", out)
    expect(p.returncode == 0 and b"Inconsistent" not in p.stderr,
           f"{what}: load after the next append: {p.stderr.decode(errors='replace')[-600:]}")
    expect(same(src.path("d"), os.path.join(out, "d")), f"{what}: d does not come back whole")
    shutil.rmtree(out)
    return "c" in names


def append_c(tape, src, **kw):
    return vol(tape, "load", "add", src.path("c"), "/d", "write-index", **kw)


def repro(tmp):
    """The plainest stop: the data partition holds the new index, the index
    partition still the one before it."""
    src = Sources(tmp, 300000)
    tape, copy = os.path.join(tmp, "tape"), os.path.join(tmp, "copy")
    first_session(tape, src)
    shutil.copytree(tape, copy)
    p = append_c(tape, src)
    expect(p.returncode == 0, "second session failed")
    shutil.rmtree(os.path.join(tape, "part0"))
    shutil.copytree(os.path.join(copy, "part0"), os.path.join(tape, "part0"))
    try:
        tape_layout.check_tape(tape)
        expect(False, "the layout checker accepts a tape whose partitions disagree")
    except tape_layout.LayoutError:
        pass
    p, names = listing(tape)
    err = p.stderr.decode(errors="replace")
    expect(p.returncode == 0 and "c" in names, f"load ls: {p.returncode} {names} {err[-600:]}")
    expect("LTFS volume recovered: the index of generation 4 at b/" in err, f"log names the index: {err}")
    expect(verify(tape, src, "repro", tmp), "c lost in the recovery")
    # The checker finds an extent that points into an index.
    part1 = os.path.join(tape, "part1")
    last = max(int(n[5:]) for n in os.listdir(part1) if n[5:].isdigit())
    name = os.path.join(part1, f"block{last - 1}")
    with open(name, "rb") as f:
        doc = f.read()
    bad = re.sub(rb"(<extentinfo><extent><partition>b</partition><startblock>)\d+",
                 rb"\g<1>" + str(last - 1).encode(), doc, count=1)
    expect(bad != doc, "no extent to move in the last index")
    with open(name, "wb") as f:
        f.write(bad)
    try:
        tape_layout.check_tape(tape)
        expect(False, "the layout checker accepts an extent inside an index")
    except tape_layout.LayoutError as e:
        expect("extent bytes in block" in str(e), f"checker: {e}")


def copy_base(base, tape):
    if os.path.exists(tape):
        shutil.rmtree(tape)
    shutil.copytree(base, tape)


FAULTS = [{"name": "WriteFile", "error": 112}, {"name": "MoveFileW", "error": 112},
          {"name": "CreateFileW", "error": 112}, {"name": "DeleteFileW", "error": 5}]
SAME_FAULTS = {"MoveFileW": "WriteFile", "CreateFileW": "WriteFile"}


def faults(tmp):
    """One failed call at each step of the append and of both index writes."""
    src = Sources(tmp, 2 * BLOCK + 999)
    base, tape = os.path.join(tmp, "base"), os.path.join(tmp, "tape")
    first_session(base, src)
    # Once the k-th call comes after the append's last, every append
    # succeeds. CreateFileW fails at some steps only, up to three in a row
    # succeeding between them; the rows the sanitizer pass keeps fail at
    # every step until their last.
    run_out = 4 if reduced.on() else 12
    for row in reduced.rows(FAULTS, SAME_FAULTS):
        failed = successes = 0
        for k in range(80):
            copy_base(base, tape)
            env = dict(os.environ, ZEL_WIN_FAULTS=f"{row['name']}={row['error']}@{k}")
            p = append_c(tape, src, env=env)
            what = f"{row['name']} failing after {k}"
            if p.returncode == 0:
                successes += 1
                if successes == run_out:
                    break
                continue
            successes = 0
            failed += 1
            expect(p.returncode == 1 and re.search(rb"FAILED \S+ rc=\d+", p.stderr),
                   f"{what}: not reported: {p.returncode} {p.stderr[-300:]}")
            verify(tape, src, what, tmp)
        print(f"{row['name']}: {failed} appends failed")
        expect(failed > 0, f"no failure of {row['name']} reached the append")


def strace_counts(args, calls, stdin=None):
    """How often the run calls each system call."""
    with tempfile.NamedTemporaryFile(mode="r") as f:
        subprocess.run(["strace", "-f", "-qq", "-c", "-o", f.name, "-e", "trace=" + ",".join(calls), *args],
                       input=stdin, capture_output=True, env=traced_env(), timeout=300)
        counts = {}
        for line in f.read().splitlines():
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
            if m:
                counts[m.group(2)] = int(m.group(1))
        return counts


def traced_env():
    # The leak checker cannot run in a traced process.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return env


KILLS = [{"name": "rename", "call": "renameat2", "step": 1},
         {"name": "unlink", "call": "unlinkat", "step": 1},
         {"name": "write", "call": "write", "step": 1},
         {"name": "open", "call": "openat", "step": 3}]
SAME_KILLS = {"write": "rename", "open": "rename"}


def kills(tmp):
    """SIGKILL at each block written by `load add 6MiB-file /d write-index`:
    at the rename that puts a block in place, at the removal of a block
    behind the end of data, at the write of a block's bytes, at the open of
    a file."""
    if not shutil.which("strace") or subprocess.run(["strace", "-f", "-o", "/dev/null", "true"],
                                                    capture_output=True).returncode != 0:
        expect(False, "strace is missing or cannot trace here (tools/deps lists it)")
        return
    src = Sources(tmp, 6 << 20)
    base, tape = os.path.join(tmp, "base"), os.path.join(tmp, "tape")
    first_session(base, src)
    copy_base(base, tape)
    args = [LTFSVOL, tape, "load", "add", src.path("c"), "/d", "write-index"]
    counts = strace_counts(args, [r["call"] for r in KILLS])
    expect(counts.get("renameat2", 0) >= 13, f"block renames counted: {counts}")
    present = absent = 0
    for row in reduced.rows(KILLS, SAME_KILLS):
        total = counts.get(row["call"], 0)
        # The opens of the libraries come first: the last ones are the tape's.
        first = max(1, total - 60) if row["call"] == "openat" else 1
        for k in reduced.moments(range(first, total + 1, row["step"])):
            copy_base(base, tape)
            what = f"killed at {row['call']} {k}"
            p = append_c(tape, src, env=traced_env(),
                         prefix=["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + row["call"],
                                 "-e", f"inject={row['call']}:signal=KILL:when={k}"])
            expect(p.returncode in (-9, 137) or k > total - 2 and p.returncode == 0,
                   f"{what}: ended with {p.returncode}")
            if verify(tape, src, what, tmp):
                present += 1
            else:
                absent += 1
    print(f"system calls counted {counts}; c whole on {present} tapes, absent from {absent}")
    expect(present > 0 and absent > 0, f"kills left c on {present} tapes and not on {absent}")


class Tmpfs:
    def __init__(self, root, size):
        self.dir = os.path.join(root, "m")
        os.makedirs(self.dir)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.dir],
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            raise SystemExit("mount tmpfs: " + r.stderr.decode())

    def remount(self, mode):
        subprocess.run(["mount", "-o", f"remount,{mode}", self.dir], check=True, timeout=60)

    def free(self):
        st = os.statvfs(self.dir)
        return st.f_bavail * st.f_frsize

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", self.dir], timeout=60)


def fill(where, leave, free):
    filler = os.path.join(where, "filler")
    with open(filler, "wb") as f:
        f.truncate(0)
        size = max(0, free - leave)
        chunk = b"\0" * (1 << 20)
        while size > 0:
            n = min(size, len(chunk))
            f.write(chunk[:n])
            size -= n
    return filler


def full(tmp):
    """The append meets a full file system: with less room than its data
    need, and with 4 KiB steps of room left for the index writes."""
    src = Sources(tmp, BLOCK + 123457)
    with Tmpfs(tmp, "8m") as m:
        base, tape = os.path.join(m.dir, "base"), os.path.join(m.dir, "tape")
        first_session(base, src)
        copy_base(base, tape)
        before = m.free()
        p = append_c(tape, src)
        expect(p.returncode == 0, "append with room enough fails")
        need = before - m.free()
        shutil.rmtree(tape)
        failed = 0
        rows = [{"name": name, "leave": leave} for name, leave in
                (("none", 0), ("a third", need // 3), ("two thirds", 2 * need // 3))]
        rows += [{"name": "%+d KiB" % d, "leave": need + (d << 10)} for d in range(-48, 16, 4)]
        # The sanitizer pass steps 8 KiB at a time: each step meets the same
        # code as its neighbour, a block or an index write failing.
        same = {r["name"]: rows[i - 1]["name"] for i, r in enumerate(rows) if i > 3 and i % 2 == 0}
        margins = [r["leave"] for r in reduced.rows(rows, same)]
        for leave in margins:
            copy_base(base, tape)
            filler = fill(m.dir, leave, m.free())
            what = f"{leave} bytes free for {need}"
            p = append_c(tape, src)
            os.unlink(filler)
            if leave >= need + (8 << 10):
                expect(p.returncode == 0, f"{what}: fails: {p.stderr[-400:]}")
            if p.returncode != 0:
                failed += 1
                expect(p.returncode == 1 and b"FAILED" in p.stderr, f"{what}: not reported")
            verify(tape, src, what, tmp)
        print(f"{failed} of {len(margins)} appends met the full file system")
        expect(failed >= 3, f"only {failed} appends met the full file system")


def readonly(tmp):
    """A tape on a read-only file system, and one the user may not write: it
    loads (recovering what a stopped write left) and gives its files back;
    an append fails clearly and changes nothing."""
    src = Sources(tmp, 300000)
    with Tmpfs(tmp, "16m") as m:
        tape, copy = os.path.join(m.dir, "tape"), os.path.join(tmp, "copy")
        first_session(tape, src)
        shutil.copytree(tape, copy)
        append_c(tape, src)
        shutil.rmtree(os.path.join(tape, "part0"))
        shutil.copytree(os.path.join(copy, "part0"), os.path.join(tape, "part0"))
        before = tape_digest(tape)
        out = tempfile.mkdtemp(dir=tmp)
        os.chmod(out, 0o777)
        for how in ("read-only mount", "unprivileged user"):
            user = None
            if how == "read-only mount":
                m.remount("ro")
            else:
                m.remount("rw")
                user = 65534
            if user is None:
                p = vol(tape, "load", "restore", "/d/a", out, "restore", "/d/c", out)
                expect(p.returncode == 0, f"{how}: load fails: {p.stderr[-600:]}")
                expect(same(src.path("a"), os.path.join(out, "a")) and same(src.path("c"), os.path.join(out, "c")),
                       f"{how}: files not whole")
            else:
                # The files keep their owner's security, which this user
                # cannot give a restored file: the listing shows them.
                p = vol(tape, "load", "ls", "/d", user=user)
                expect(p.returncode == 0 and b"f c 300000 " in p.stdout, f"{how}: load fails: {p.stderr[-600:]}")
            p = vol(tape, "load", "add", src.path("d"), "/d", "write-index", user=user)
            expect(p.returncode == 1 and b"FAILED add rc=9" in p.stderr, f"{how}: append: {p.stderr[-400:]}")
            expect(tape_digest(tape) == before, f"{how}: the tape changed")
        m.remount("rw")
        expect(verify(tape, src, "after read-only", tmp), "c lost")


CASES = {"repro": repro, "faults": faults, "kills": kills, "full": full, "readonly": readonly}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as t:
        os.chmod(t, 0o755)
        CASES[sys.argv[1]](t)
    finish()
