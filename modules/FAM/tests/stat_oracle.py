"""FamStatObjMB against os.lstat / os.stat, stat(1) birth times, pwd and grp;
access times under the time methods; quick mode under strace."""
import grp
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_famobjtool")
failures = []
skipped = []  # checks that cannot apply here; they make the run a skip, never a pass


def check(cond, what):
    if not cond:
        failures.append(what)


def win(path):
    return "C:" + path.replace("/", "\\")


def run(args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    out = subprocess.run([TOOL] + args, capture_output=True, text=True, env=e, check=True).stdout
    records, cur = [], None
    for line in out.splitlines():
        k, _, v = line.partition("=")
        if k == "rc":
            cur = {"rc": int(v)}
            records.append(cur)
        else:
            cur[k] = v
    return records


def us(ns):
    return max(ns, 0) // 1000


def birth_us(path, follow):
    out = subprocess.run(["stat"] + (["-L"] if follow else []) + ["-c", "%.9W", path], capture_output=True, text=True, check=True).stdout.strip()
    sec, _, frac = out.partition(".")
    if sec == "0" and not frac.strip("0"):
        return None
    return int(sec) * 1000000 + int((frac + "000000000")[:6])


def names(st):
    try:
        owner = "\\" + pwd.getpwuid(st.st_uid).pw_name
    except KeyError:
        owner = None
    try:
        group = "\\" + grp.getgrgid(st.st_gid).gr_name if owner else None
    except KeyError:
        group = None
    return owner, group


FULL = 0x1F6  # fs info, owner, name, attributes, times, target, ids


import stat as S


def stat_table(d):
    with open(os.path.join(d, "file"), "wb") as f:
        f.write(b"x" * 1234)
    open(os.path.join(d, "empty"), "wb").close()
    os.mkdir(os.path.join(d, "dir"))
    os.symlink("file", os.path.join(d, "lfile"))
    os.symlink(os.path.join(d, "dir"), os.path.join(d, "ldir"))
    os.symlink("missing", os.path.join(d, "dangling"))
    old = os.path.join(d, "old")
    open(old, "wb").close()
    os.utime(old, (-315619200, -315619200))  # 1960-01-01
    cases = [("file", False), ("empty", False), ("dir", False), ("lfile", False), ("ldir", False),
             ("dangling", False), ("old", False), ("lfile", True), ("ldir", True)]
    args = []
    for name, follow in cases:
        args += [hex(FULL | (0 if follow else 0x1)), win(os.path.join(d, name))]
    recs = run(["stat"] + args)
    for (name, follow), r in zip(cases, recs):
        p = os.path.join(d, name)
        st = os.stat(p) if follow else os.lstat(p)
        tag = f"{name}{' (followed)' if follow else ''}"
        check(r["rc"] == 0, f"{tag}: rc {r['rc']}")
        if r["rc"]:
            continue
        if S.S_ISLNK(st.st_mode):
            want_type, size = 3, 0
        elif S.S_ISDIR(st.st_mode):
            want_type, size = 2, 0
        else:
            want_type, size = 1, st.st_size
        check(int(r["type"]) == want_type, f"{tag}: type {r['type']} != {want_type}")
        check(int(r["size"]) == size and int(r["rawSize"]) == size, f"{tag}: size {r['size']}/{r['rawSize']} != {size}")
        check(int(r["atime"]) == us(st.st_atime_ns), f"{tag}: atime {r['atime']} != {us(st.st_atime_ns)}")
        check(int(r["mtime"]) == us(st.st_mtime_ns), f"{tag}: mtime {r['mtime']} != {us(st.st_mtime_ns)}")
        b = birth_us(p, follow)
        if b is not None:
            check(int(r["ctime"]) == b, f"{tag}: creation {r['ctime']} != birth {b}")
        check(int(r["device"]) == st.st_dev, f"{tag}: device {r['device']} != {st.st_dev}")
        check(int(r["fileId"]) == st.st_ino, f"{tag}: fileId {r['fileId']} != {st.st_ino}")
        check(int(r["linkCount"]) == st.st_nlink, f"{tag}: links {r['linkCount']} != {st.st_nlink}")
        owner, group = names(st)
        check(r["owner"] == (owner or "(null)"), f"{tag}: owner {r['owner']} != {owner}")
        check(r["group"] == (group or "(null)"), f"{tag}: group {r['group']} != {group}")
        check(int(r["encoding"]) == 1, f"{tag}: encoding {r['encoding']}")
        if want_type == 3:
            t = os.readlink(p)
            want = win(t) if t.startswith("/") else t.replace("/", "\\")
            check(r.get("linkTarget") == want, f"{tag}: target {r.get('linkTarget')} != {want}")
            check(int(r["extendedInfo"]) == (128 if os.path.isdir(p) else 32), f"{tag}: extendedInfo {r['extendedInfo']}")
        if name == "ldir" and follow:
            check(int(r["extendedInfo"]) == 128, f"{tag}: a followed link must show in extendedInfo")
        if name == "old":
            check(int(r["mtime"]) == 0 and int(r["atime"]) == 0, f"old: times before 1970 must read 0")


def access_times(d):
    p = os.path.join(d, "file")
    for method in ("1", "2"):
        two_days = os.stat(p).st_mtime - 2 * 86400
        os.utime(p, (two_days, os.stat(p).st_mtime))
        before = subprocess.run(["stat", "-c", "%X", p], capture_output=True, text=True).stdout
        r = run(["stat", "0x1F7", win(p)], {"FAM_SET_TIME_METHOD": method})
        after = subprocess.run(["stat", "-c", "%X", p], capture_output=True, text=True).stdout
        check(r[0]["rc"] == 0, f"method {method}: rc {r[0]['rc']}")
        check(before == after, f"method {method}: access time moved {before.strip()} -> {after.strip()}")


def quick_mode(d):
    p = os.path.join(d, "file")
    strace = shutil.which("strace")
    if not strace:
        check(False, "strace is missing (tools/deps lists it): the quick-mode open check cannot run")
    elif subprocess.run([strace, "-f", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
        skipped.append("quick-mode open check (ptrace refused here)")
    else:
        # The leak checker of a sanitizer build cannot run under ptrace.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        out = subprocess.run([strace, "-f", "-e", "trace=open,openat,openat2", TOOL, "stat", "0x80000061", win(p)],
                             capture_output=True, text=True, env=env)
        check(out.returncode == 0, f"strace run failed: {out.stderr[-500:]}")
        opened = [l for l in out.stderr.splitlines() if p in l]
        check(not opened, f"quick mode opened the file: {opened}")
    lf = os.path.join(d, "lfile")
    r = run(["stat", "0x80000081", win(lf)])
    check(r[0]["rc"] == 0 and int(r[0]["type"]) == 3 and r[0].get("linkTarget") == "file",
          f"0x80000081 on a link: {r[0]}")


def errors(d):
    r = subprocess.run([TOOL, "stat", "0x8", win(os.path.join(d, "file"))], capture_output=True, text=True)
    check("rc=13" in r.stdout and "Invalid flag=0x8" in r.stderr, f"flags 0x8 alone: {r.stdout} {r.stderr}")
    r = subprocess.run([TOOL, "stat", "0x1F7", win(os.path.join(d, "nothing-here"))], capture_output=True, text=True)
    check("rc=5" in r.stdout and r.stderr == "", f"missing object: {r.stdout} {r.stderr}")
    r = run(["stat", "0x1F7", "\\\\?\\C:"])
    check(r[0]["rc"] == 0 and int(r[0]["type"]) == 2, f"bare long-form drive root: {r[0]}")
    # An owner without a passwd entry: both names absent.
    if os.geteuid() != 0:
        skipped.append("owner without a passwd entry (needs root to give a file away)")
        return
    p = os.path.join(d, "nobody-file")
    open(p, "wb").close()
    os.chown(p, 54321, 54321)
    r = run(["stat", "0x1F7", win(p)])
    check(r[0]["owner"] == "(null)" and r[0]["group"] == "(null)", f"unmapped owner: {r[0]}")


def main():
    d = tempfile.mkdtemp(prefix="zelfam-stat.", dir="/tmp")
    try:
        stat_table(d)
        access_times(d)
        quick_mode(d)
        errors(d)
    finally:
        shutil.rmtree(d)
    for f in failures:
        print("stat oracle:", f)
    if failures:
        sys.exit(1)
    for what in skipped:
        print("stat oracle: skipped:", what)
    if skipped:
        sys.exit(77)
    print("stat oracle: ok")


main()
