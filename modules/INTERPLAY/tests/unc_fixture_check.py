#!/usr/bin/env python3
"""The UNC fixture against the Windows layer's path map: the share's UNC
paths (any case of server and share), the drive's AAF directory and the
job's AAF file map into the fixture's scratch directories, through
zel_wintool mappath run with the environment the fixture sets.

Run: unc_fixture_check.py --wintool PATH
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unc_fixture  # noqa: E402


def mapped(wintool, env, paths):
    lines = "".join("".join("%02x%02x" % (ord(c) & 0xFF, ord(c) >> 8) for c in p) + "\n" for p in paths)
    p = subprocess.run([wintool, "mappath"], input=lines.encode(), env=env, capture_output=True, timeout=60)
    if p.returncode != 0:
        raise SystemExit("zel_wintool mappath failed: %s" % p.stderr.decode(errors="replace"))
    out = []
    for line in p.stdout.decode().splitlines():
        rc, _, hexpath = line.partition(" ")
        out.append((int(rc), bytes.fromhex(hexpath).decode("utf-8", "replace") if hexpath != "-" else ""))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wintool", required=True)
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="zel-unc-fixture-")
    failures = []
    try:
        env = dict(os.environ)
        env["ZEL_PLATFORM_DRIVES"] = "C=/;D=/elsewhere;T=/tmp"
        env["ZEL_PLATFORM_SHARES"] = "other\\x=/srv/x;MEDIASRV\\media=/stale"
        fx = unc_fixture.UncFixture(job_id="J133")
        fx.setup(root, env, media={"clips/F1.mxf": b"one"}, aaf={"Show Seq.aaf": b"aaf"},
                 mtimes={fx.unc("clips/F1.mxf"): 1700000000})
        # the other drives and shares stay; the fixture's replace older ones
        if "T=/tmp" not in env["ZEL_PLATFORM_DRIVES"] or "/elsewhere" in env["ZEL_PLATFORM_DRIVES"]:
            failures.append("drives %r" % env["ZEL_PLATFORM_DRIVES"])
        if "other\\x=/srv/x" not in env["ZEL_PLATFORM_SHARES"] or "/stale" in env["ZEL_PLATFORM_SHARES"]:
            failures.append("shares %r" % env["ZEL_PLATFORM_SHARES"])
        cases = [
            (fx.unc("clips/F1.mxf"), os.path.join(fx.share_dir, "clips", "F1.mxf")),
            ("\\\\MediaSrv\\MEDIA\\clips\\F1.mxf", os.path.join(fx.share_dir, "clips", "F1.mxf")),
            (fx.aaf_path("Show Seq.aaf"), os.path.join(fx.drive_dir, "Media", "ArchiveImpl", "J133", "Show Seq.aaf")),
            (fx.aaf_dir(), os.path.join(fx.drive_dir, "Media", "ArchiveImpl", "J133")),
        ]
        for (path, want), (rc, got) in zip(cases, mapped(args.wintool, env, [c[0] for c in cases])):
            if rc != 0 or os.path.normpath(got) != os.path.normpath(want):
                failures.append("%s maps to %r (rc %d), want %r" % (path, got, rc, want))
        if fx.aaf_path("x.aaf").find("\\ArchiveImpl\\J133\\") < 0:
            failures.append("the AAF path lacks \\ArchiveImpl\\<JobID>\\")
        with open(fx.local(fx.aaf_path("Show Seq.aaf")), "rb") as f:
            if f.read() != b"aaf":
                failures.append("the AAF file's bytes")
        if int(os.stat(fx.local(fx.unc("clips/F1.mxf"))).st_mtime) != 1700000000:
            failures.append("the media file's modification time")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    print("%d failure(s)" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
