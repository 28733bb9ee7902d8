"""Object operations against stat(1), readlink, find and os.path.realpath:
creation, recursive deletion with statistics, access checks as root and as
an unprivileged user, path resolution, attributes, times and sizes."""
import os
import shutil
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_famobjtool")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def win(path):
    return "C:" + path.replace("/", "\\")


def run(args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([TOOL] + args, capture_output=True, text=True, env=e)
    rec = {"stderr": p.stderr}
    for line in p.stdout.splitlines():
        k, _, v = line.partition("=")
        rec[k] = v
    rec["rc"] = int(rec.get("rc", "-1"))
    return rec


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True, check=True).stdout.strip()


def creation(d):
    r = run(["create", "1", win(f"{d}/newfile")])
    check(r["rc"] == 0 and os.path.isfile(f"{d}/newfile"), f"create file: {r}")
    r = run(["create", "2", win(f"{d}/newdir")])
    check(r["rc"] == 0 and os.path.isdir(f"{d}/newdir"), f"create directory: {r}")
    r = run(["create", "3", win(f"{d}/newlink"), win(f"{d}/newdir"), "0x80"])
    check(r["rc"] == 0 and os.readlink(f"{d}/newlink") == f"{d}/newdir", f"create link: {r}")
    r = run(["create", "3", win(f"{d}/rellink"), "newdir\\sub"])
    check(r["rc"] == 0 and os.readlink(f"{d}/rellink") == "newdir/sub", f"relative link: {r}")
    umask = os.umask(0)
    os.umask(umask)
    check(sh(f"stat -c %a {d}/newfile") == "%o" % (0o666 & ~umask), "file mode must be 0666 less umask")
    check(sh(f"stat -c %a {d}/newdir") == "%o" % (0o777 & ~umask), "directory mode must be 0777 less umask")
    r = run(["create", "2", win(f"{d}/newdir")])
    check(r["rc"] == 14 and r["stderr"] == "", f"existing directory: {r}")
    r = run(["create", "5", win(f"{d}/dev")])
    check(r["rc"] == 10 and "Unable to create the object" in r["stderr"] and "of type 5" in r["stderr"],
          f"type 5: {r}")
    r = run(["create", "1", win(f"{d}/no/such/dir/f")])
    check(r["rc"] == 22, f"missing parent gives 22: {r}")
    # Directory reports.
    os.makedirs(f"{d}/a")
    r = run(["mkdirs", win(f"{d}/a/b/c")])
    check(r["rc"] == 0 and r["count"] == "2" and os.path.isdir(f"{d}/a/b/c"), f"mkdirs: {r}")
    os.makedirs(f"{d}/x")
    open(f"{d}/x/b", "w").close()
    r = run(["mkdirs", win(f"{d}/x/b/c")])
    check(r["rc"] == 22, f"mkdirs through a file: {r}")


def deletion(d):
    t = f"{d}/tree"
    os.makedirs(f"{t}/s1/s2")
    os.makedirs(f"{t}/s3")
    for i, p in enumerate(["f1", "s1/f2", "s1/s2/f3", "s3/f4"]):
        with open(f"{t}/{p}", "wb") as f:
            f.write(b"y" * (100 * i + 7))
    os.symlink("f1", f"{t}/s3/lf")
    dirs = int(sh(f"find {t} -type d | wc -l"))
    others = int(sh(f"find {t} ! -type d | wc -l"))
    size = sum(int(x) for x in sh(f"find {t} -type f -printf '%s\\n'").split())
    r = run(["delete", win(f"{t}/s1"), "0", "0"])
    check(r["rc"] == 15 and r["stderr"] == "", f"non-empty directory without recursion: {r}")
    r = run(["delete", win(t), "1", "0"])
    check(r["rc"] == 0 and not os.path.exists(t), f"recursive delete: {r}")
    check((int(r["dirs"]), int(r["files"]), int(r["bytes"])) == (dirs, others, size),
          f"statistics {r['dirs']} {r['files']} {r['bytes']} != {dirs} {others} {size}")
    # A link to a directory outside the tree: the link goes, the outside stays.
    outside = f"{d}/outside"
    os.makedirs(outside)
    open(f"{outside}/keep", "w").close()
    t2 = f"{d}/tree2"
    os.makedirs(t2)
    os.symlink(outside, f"{t2}/out")
    r = run(["delete", win(t2), "1", "0"])
    check(r["rc"] == 0 and not os.path.lexists(t2), f"tree with an outside link: {r}")
    check(os.path.exists(f"{outside}/keep"), "the files of the link's target were deleted")


def access(d):
    p = f"{d}/ro"
    with open(p, "w") as f:
        f.write("r")
    os.chmod(p, 0o444)
    os.chmod(d, 0o755)
    r = run(["access", win(p)])
    check(r["rc"] == 0 and r["access"] == "0xf", f"root access: {r}")
    r = run(["asuser", "65534", "access", win(p)])
    check(r["rc"] == 0 and r["access"] == "0x1", f"unprivileged access: {r}")
    r = run(["access", win(f"{d}/missing")])
    check(r["rc"] == 0 and r["access"] == "0x0", f"missing object: {r}")
    # A read-only file that cannot be deleted keeps its read-only attribute.
    sub = f"{d}/locked"
    os.makedirs(sub)
    q = f"{sub}/file"
    open(q, "w").close()
    os.chown(q, 65534, 65534)
    r = run(["setattr", win(q), "4", "0x1", "0", "0"])
    check(r["rc"] == 0, f"setattr read-only: {r}")
    r = run(["asuser", "65534", "delete", win(q), "0", "1"])
    check(r["rc"] == 1 and os.path.exists(q), f"delete in a locked directory: {r}")
    ro = sh(f"getfattr --absolute-names -e hex -n user.zelfam.attrib {q} | tail -n +2")
    check(ro.endswith("0x01000000") or "=0x01" in ro, f"read-only attribute lost: {ro}")
    r = run(["delete", win(q), "0", "0"])
    check(r["rc"] == 1 and os.path.exists(q), f"read-only file deleted without clearing: {r}")
    r = subprocess.run([os.path.join(os.environ["ZEL_BIN"], "zel_famtool"), "rename", win(q), win(q + "2")],
                       capture_output=True, text=True)
    check(r.stdout.strip().splitlines()[-1] == "1" and os.path.exists(q), f"read-only file renamed: {r.stdout}")
    r = run(["delete", win(q), "0", "1"])
    check(r["rc"] == 0 and not os.path.exists(q), f"read-only file with clearing: {r}")


def resolution(d):
    os.makedirs(f"{d}/r/real1/real2")
    open(f"{d}/r/real1/real2/f", "w").close()
    os.symlink(f"{d}/r/real1", f"{d}/r/l1")
    os.symlink("real2", f"{d}/r/real1/l2")
    path = f"{d}/r/l1/l2/f"
    r = run(["resolve", win(path)])
    want = win(os.path.realpath(path))
    check(r["rc"] == 0 and r["resolved"] == want, f"resolve {r} != {want}")
    r = run(["resolve", win(f"{d}/r/nothing/f")])
    check(r["rc"] == 5 and r["resolved"] == "(null)", f"missing path: {r}")
    r = run(["resolve", win(f"{d}/r/real1/real2/f/x")])
    check(r["rc"] == 0x7FFFFFFF or r["rc"] != 0, f"file in mid-path: {r}")
    r = run(["resolve", win(f"{d}/r/real1/real2/f")])
    check(r["rc"] == 0 and r["resolved"] == win(f"{d}/r/real1/real2/f"), f"no links: {r}")


def attributes(d):
    p = f"{d}/attr"
    open(p, "w").close()
    r = run(["setattr", win(p), "4", "0x5", "0", "0"])
    check(r["rc"] == 0, f"setattr 4: {r}")
    s = run(["stat", "0x20", win(p)])
    check(int(s["attributes"], 16) & 0x5 == 0x5, f"read-only and hidden not set: {s}")
    check(sh(f"stat -c %A {p}").count("w") == 0, "read-only must drop the write bits")
    r = run(["setattr", win(p), "8", "0", "0", "0"])
    check(r["rc"] == 0 and 'Setting the unix \\"mode\\" attribute makes no sense' not in r["stderr"] and
          "makes no sense on this platform" in r["stderr"], f"selection 8: {r}")
    run(["setattr", win(p), "4", "0x8", "0", "0"])
    at, mt = 1600000000123456, 1500000000654321
    r = run(["setattr", win(p), "3", "0", str(at), str(mt)])
    st = os.stat(p)
    check(r["rc"] == 0 and st.st_atime_ns // 1000 == at and st.st_mtime_ns // 1000 == mt,
          f"times {st.st_atime_ns} {st.st_mtime_ns}: {r}")
    r = run(["truncate", win(f"{d}/grown"), "70000"])
    check(r["rc"] == 0 and os.path.getsize(f"{d}/grown") == 70000, f"truncate creates: {r}")
    r = run(["truncate", win(f"{d}/grown"), "10"])
    check(r["rc"] == 0 and os.path.getsize(f"{d}/grown") == 10, f"truncate shrinks: {r}")


def main():
    d = tempfile.mkdtemp(prefix="zelfam-obj.", dir="/tmp")
    try:
        creation(d)
        deletion(d)
        resolution(d)
        attributes(d)
        root = os.geteuid() == 0
        if root:
            access(d)
    finally:
        subprocess.run(["chattr", "-R", "-i", d], capture_output=True)
        shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("objects oracle:", f)
    if failures:
        sys.exit(1)
    if not root:
        print("objects oracle: skipped: access checks (need root to act as another user)")
        sys.exit(77)
    print("objects oracle: ok")


main()
