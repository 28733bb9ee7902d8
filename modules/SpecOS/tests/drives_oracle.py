#!/usr/bin/env python3
"""Drives against findmnt, shares and paths as the table declares them,
read-only flags against stat -c %a."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from specos_oracle import TOOL, check, finish  # noqa: E402


def tool(*args, env=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, env=env)


def deeper(a, b):
    return a if len(a) >= len(b) else b


with tempfile.TemporaryDirectory() as d:
    os.mkdir(os.path.join(d, "data"))
    env = dict(os.environ)
    env["ZEL_PLATFORM_DRIVES"] = f"C=/;T={d}:fixed;E={d}/data;D={d}/nodisc:cdrom;R={d}/nomedium:removable"
    env["ZEL_PLATFORM_SHARES"] = f"localhost\\Data={d}/data;localhost\\backup$={d};nas\\Media={d}/data:nfs"
    roots = {"C": "/", "T": d, "E": d + "/data"}
    r = tool("drives", "-", env=env)
    check("drives rc", r.returncode, 0)
    rows = {line.split("\t")[0]: line.split("\t") for line in r.stdout.splitlines()}
    check("drive roots", sorted(rows), ["C:\\", "D:\\", "E:\\", "R:\\", "T:\\"])
    for letter, root in roots.items():
        row = rows[letter + ":\\"]
        target = subprocess.run(["findmnt", "-n", "-o", "TARGET", "--target", root],
                                capture_output=True, text=True).stdout.strip()
        # The mount point in drive form, never above the drive's root.
        want = deeper(target, root)
        mp = row[3]
        check(f"{letter} mount point form", mp.startswith(letter + ":\\"), True)
        native = root.rstrip("/") + "/" + mp[3:].replace("\\", "/")
        check(f"{letter} mount point", os.path.normpath(native), os.path.normpath(want))
        check(f"{letter} type", row[1], "3")
    check("optical without disc", rows["D:\\"][1:], ["5", "0", "-", "-", str(0x7fffffff)])
    check("removable without medium", rows["R:\\"][1:], ["2", "0", "-", "-", str(0x7fffffff)])

    r = tool("shares", "-", env=env)
    check("local shares", r.stdout, "Data\tDISK\t\nbackup$\tADMIN\t\n")
    r = tool("shares", "nas", env=env)
    check("server shares", r.stdout, "Media\tDISK\t\n")
    r = tool("shares", "unknown", env=env)
    check("unknown server", (r.returncode, "WNetOpenEnum on unknown failed OsRet=0x35" in r.stderr), (5, True))
    r = tool("sharepath", "-", "backup$", env=env)
    check("share path", r.stdout.strip(), "T:\\")
    r = tool("sharepath", "-", "data", env=env)
    check("share path through the longest drive", r.stdout.strip(), "E:\\")
    r = tool("connect", "\\\\nas\\media", env=env)
    check("connect and disconnect", r.stdout.split(), ["connect=0", "disconnect=0"])

    f = os.path.join(d, "f")
    open(f, "w").close()
    os.chmod(f, 0o644)

    def mode():
        return subprocess.run(["stat", "-c", "%a", f], capture_output=True, text=True).stdout.strip()

    check("get", tool("readonly", "get", f).stdout.strip(), "0")
    tool("readonly", "set", f)
    check("set loses the write bits", mode(), "444")
    check("get after set", tool("readonly", "get", f).stdout.strip(), "1")
    tool("readonly", "unset", f)
    check("unset regains them", mode(), "644")

finish()
