#!/usr/bin/env python3
"""libzelsqm's exported functions are exactly those it offers today,
unmangled (nm -D --defined-only), and it links the file access layer, not
the server client (ldd)."""
import subprocess
import sys

WANTED = {"SQMInitModule", "SQMSetProxyIOList", "SQMFlushList", "SQMRelease",
          "SQMResolveRemotePath", "SQMResolveProxyIOPath",
          "SQMSplitGlobalPath", "SQMGetGlobalInfoFromLocaPath",
          "SQMCheckCompatibilityGlobalPathAndHostInfo", "SQMFreeFsInfo",
          "SQMAddObject", "SQMGetNextClass", "SQMClassGetOsPath", "SQMClassGetArchivePath",
          "SQMClassGetRelativePathCount", "SQMClassGetRelativePath"}


def main():
    lib = sys.argv[1]
    lines = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    # Functions (T) only: the C++ run time may leave weak data of its own.
    funcs = {l.split()[-1] for l in lines if len(l.split()) == 3 and l.split()[1] == "T"}
    problems = []
    if funcs != WANTED:
        problems.append("exported functions %s, wanted %s" % (sorted(funcs), sorted(WANTED)))
    others = [l.split()[-1] for l in lines if len(l.split()) == 3 and l.split()[1] not in "TwWVuv"
              and not l.split()[-1].startswith("_")]
    if others:
        problems.append("other exported names: %s" % others)
    ldd = subprocess.run(["ldd", lib], capture_output=True, text=True, check=True).stdout
    if "libzelcam" in ldd:
        problems.append("links the server client:\n" + ldd)
    if "libzelfam" not in ldd:
        problems.append("does not link the file access layer:\n" + ldd)
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("libzelsqm: %d functions exported, libzelfam linked, no libzelcam" % len(funcs))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
