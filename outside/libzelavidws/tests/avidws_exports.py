#!/usr/bin/env python3
"""libzelavidws exports exactly its six calls, unmangled (nm -D
--defined-only), and links libcurl and libxml2 (ldd)."""
import subprocess
import sys

WANTED = {"AvidWSInitModule", "AvidWSSetLogCb", "AvidWSCloseModule", "AvidWSSetConnectionInfo",
          "AvidWSCheckLocalHost", "AvidWSMemFreeWorkgroupDetail"}


def main():
    lib = sys.argv[1]
    lines = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    fields = [l.split() for l in lines if len(l.split()) == 3]
    funcs = {f[2] for f in fields if f[1] == "T"}
    problems = []
    if funcs != WANTED:
        problems.append("exported functions %s, wanted %s" % (sorted(funcs), sorted(WANTED)))
    others = [f[2] for f in fields if f[1] not in "TwWVuv" and not f[2].startswith("_")]
    if others:
        problems.append("other exported names: %s" % others)
    ldd = subprocess.run(["ldd", lib], capture_output=True, text=True, check=True).stdout
    for needed in ("libcurl", "libxml2"):
        if needed not in ldd:
            problems.append("does not link %s:\n%s" % (needed, ldd))
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("libzelavidws: %d functions exported, libcurl and libxml2 linked" % len(funcs))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
