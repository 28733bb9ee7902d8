"""Mount lookups against findmnt and os.statvfs on a tmpfs mounted inside a
drive; the volume list against the drive and share tables; the DDP
stand-in's log of the values it was passed."""
import os
import shutil
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_famobjtool")
LIB = os.environ["ZEL_LIB"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([TOOL] + args, capture_output=True, text=True, env=e)
    recs, cur = [], None
    for line in p.stdout.splitlines():
        k, _, v = line.partition("=")
        if k == "rc":
            cur = {"rc": int(v), "stderr": p.stderr}
            recs.append(cur)
        elif k == "volume" and "|" in v:
            cur.setdefault("list", []).append(v.split("|"))
        else:
            cur[k] = v
    return recs


def mounts(d):
    drive = f"{d}/drive"
    mnt = f"{drive}/mnt/v"
    os.makedirs(mnt)
    os.makedirs(f"{drive}/plain")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "zelfamtest", mnt], check=True)
    try:
        env = {"ZEL_PLATFORM_DRIVES": f"C=/;T={drive}:fixed"}
        recs = run(["mount", "T:\\mnt\\v\\x", "T:\\plain", "T:\\", "C:" + mnt.replace("/", "\\")], env)
        os.makedirs(f"{mnt}/x", exist_ok=True)
        tm = subprocess.run(["findmnt", "-no", "TARGET", "-T", mnt], capture_output=True, text=True).stdout.strip()
        check(tm == mnt, f"findmnt sees {tm}")
        inner, plain, root, viaC = recs
        check(inner["rc"] == 0 and inner["mountPoint"].rstrip("\\") == "T:\\mnt\\v", f"tmpfs lookup: {inner}")
        check(root["rc"] == 0 and root["mountPoint"] == "T:\\", f"drive root after the nested mount: {root}")
        check(root["volume"] != inner["volume"], f"the drive root must keep its own volume: {root} {inner}")
        check(plain["rc"] == 0 and plain["mountPoint"] == "T:\\", f"plain directory of the drive: {plain}")
        # Through C:, the drive root is /, and the tmpfs is still its own mount.
        check(viaC["rc"] == 0 and viaC["mountPoint"].rstrip("\\") == "C:" + mnt.replace("/", "\\"),
              f"tmpfs through C: {viaC}")
        check(int(inner["type"]) == 1 and int(inner["remote"]) == 0, f"tmpfs is a local NTFS-like volume: {inner}")
        sv = os.statvfs(mnt)
        r = run(["volsize", "T:\\mnt\\v\\x"], env)[0]
        check(r["rc"] == 0 and int(r["total"]) == sv.f_blocks * sv.f_frsize and
              int(r["free"]) == sv.f_bfree * sv.f_frsize and int(r["avail"]) == sv.f_bavail * sv.f_frsize,
              f"volume sizes {r} vs {sv}")
        # Named streams live on the tmpfs (no per-inode xattr limit there).
        f = f"{mnt}/streams"
        open(f, "w").close()
        subprocess.run(["setfattr", "-n", "user.big", "-v", "0x" + "61" * 32769, f], check=True)
    finally:
        subprocess.run(["umount", mnt], check=True)


def volumes(d):
    cd = f"{d}/cd"
    os.makedirs(cd)
    share = f"{d}/share"
    os.makedirs(share)
    env = {"ZEL_PLATFORM_DRIVES": f"C=/;D={cd}:cdrom", "ZEL_PLATFORM_SHARES": f"srv\\data={share}"}
    r = run(["volumes"], env)[0]
    rows = r.get("list", [])
    check(r["rc"] == 0 and int(r["count"]) == len(rows), f"volume list: {r}")
    byMount = {row[1]: row for row in rows}
    check("C:\\" in byMount and byMount["C:\\"][2] == "0", f"C: missing or remote: {rows}")
    check(byMount.get("D:\\", [None, None, None, None])[0] == "(null)" and
          byMount.get("D:\\", [0, 0, 0, ""])[3] == "0x7fffffff", f"cdrom drive: {rows}")
    shares = [row for row in rows if row[0] == "srv:data"]
    check(len(shares) == 1 and shares[0][1] == "\\\\srv\\data" and shares[0][2] == "1", f"share: {rows}")
    r = run(["mount", "T:\\x"], env)[0]
    check(r["rc"] == 5 and 'Drive "T:\\" does not exist' in r["stderr"], f"undeclared drive: {r}")
    recs = run(["mount", "\\\\?\\UNC\\srv\\data\\d", "\\\\srv\\data\\d"], env)
    check(all(x["rc"] == 0 and x["volume"] == "srv:data" and x["mountPoint"] == "\\\\srv\\data" and
              x["remote"] == "1" for x in recs), f"share lookups: {recs}")
    for forced, remote in (("1", "1"), ("5", "0")):
        e = dict(env, FAM_REPLACE_MOUNT_POINT=f"\\\\srv\\data|{forced}|forcedvol")
        x = run(["mount", "\\\\srv\\data\\d"], e)[0]
        check(x["rc"] == 0 and x["type"] == forced and x["remote"] == remote and x["volume"] == "forcedvol",
              f"forced type {forced}: {x}")


def ddp(d):
    log = f"{d}/ddp.log"
    base = {"FAM_EXTERN_LIB_PATH": LIB, "DDPZEL_LOG": log, "DDPZEL_ROWS": "hostA:vol1;hostB:vol2"}
    r = run(["ddpmount", "0x11", "0x22", "0x33"], base)[0]
    check(r["rc"] == 10, f"mount without the client flag: {r}")
    client = dict(base, DDPZEL_CLIENT="1")
    r = run(["ddpmount", "0x11", "0x22", "0x33"], client)[0]
    check(r["rc"] == 0, f"mount: {r}")
    r = run(["ddpunmount", "0x44", "0x55"], client)[0]
    check(r["rc"] == 0, f"unmount: {r}")
    text = open(log).read()
    check("DDPMountvolume 0x11 0x22 0x33" in text, f"mount values: {text}")
    check("DDPUnmountVolume 0x44 0x55" in text, f"unmount values: {text}")
    r = run(["ddpmount", "1", "2", "3"], dict(client, DDPZEL_RESULT="7"))[0]
    check(r["rc"] == 0x7FFFFFFF and "Unable to mount the DDP volume, error=7" in r["stderr"], f"failed mount: {r}")
    # Two listings within the refresh period list the DDP volumes once.
    os.remove(log)
    run(["volumes", "2"], dict(client, DDPZEL_ROWS="hostA:vol1"))
    calls = [l for l in open(log).read().splitlines() if l.startswith("DDPListMountedVolumes")]
    check(len(calls) == 1, f"two listings refreshed {len(calls)} times")
    # Too small once: one more call with the size asked for; twice: refused.
    os.remove(log)
    r = run(["volumes"], dict(client, DDPZEL_TOO_SMALL="1"))[0]
    calls = [l for l in open(log).read().splitlines() if l.startswith("DDPListMountedVolumes")]
    check(r["rc"] == 0 and len(calls) == 2 and calls[1].endswith("size=4096"), f"-5 then larger: {calls}")
    os.remove(log)
    r = run(["volumes"], dict(client, DDPZEL_TOO_SMALL="always"))[0]
    calls = [l for l in open(log).read().splitlines() if l.startswith("DDPListMountedVolumes")]
    check(len(calls) == 2 and "Unable list DDP mounted volumes, FAM error=-5" in r["stderr"], f"-5 twice: {calls} {r}")


def main():
    d = tempfile.mkdtemp(prefix="zelfam-mnt.", dir="/tmp")
    try:
        root = os.geteuid() == 0
        if root:
            mounts(d)
        volumes(d)
        ddp(d)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("mounts oracle:", f)
    if failures:
        sys.exit(1)
    if not root:
        print("mounts oracle: skipped: tmpfs checks (need root to mount)")
        sys.exit(77)
    print("mounts oracle: ok")


main()
