#!/usr/bin/python3
"""The record catalogue as python's ctypes finds it in libzelcam.so.

Reads the catalogue file on its own (no code of the project), then for every
type looks up CAMAll<X>Field, CAMNumtoName_<X> and CAMZero_<X> in the shared
library: the ids 0 to N-1 and the end marker, the N column names, and the
zero record laid out as a ctypes structure of the kinds (natural alignment)
with every member unset. The symbol sizes that nm reports must be those of
the ctypes layouts.

usage: cam_records_ctypes.py --lib libzelcam.so --def cam_records.def
"""
import argparse
import ctypes
import re
import subprocess
import sys

CTYPE = {"STRING": ctypes.c_char_p, "INT64": ctypes.c_int64,
         "INT32": ctypes.c_int32, "BOOL32": ctypes.c_int32}
UNSET = {"STRING": None, "INT64": -0x7fffffffffffffff, "INT32": -0x7fffffff, "BOOL32": -127}


def read_def(path):
    types = []
    for line in open(path, encoding="utf-8"):
        m = re.match(r"CAM_RECORD\((\w+), (\d+),", line)
        if m:
            types.append({"name": m.group(1), "n": int(m.group(2)), "fields": []})
            continue
        m = re.match(r'CAM_FIELD\((\w+), (\d+), (\w+), "([^"]*)", (\w+)\)', line)
        if m:
            assert m.group(1) == types[-1]["name"]
            types[-1]["fields"].append((int(m.group(2)), m.group(3), m.group(4), m.group(5)))
    return types


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--def", dest="deffile", required=True)
    args = ap.parse_args()
    lib = ctypes.CDLL(args.lib)
    nm = subprocess.run(["nm", "-D", "--defined-only", "-S", args.lib],
                        capture_output=True, text=True, check=True).stdout
    sizes = {}
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 4:
            sizes[parts[3]] = int(parts[1], 16)
    failures = []
    types = read_def(args.deffile)
    for t in types:
        name, n, fields = t["name"], t["n"], t["fields"]
        if [f[0] for f in fields] != list(range(n)):
            failures.append("%s: ids" % name)
            continue
        layout = type("CAMStr_" + name, (ctypes.Structure,),
                      {"_fields_": [(f[1], CTYPE[f[3]]) for f in fields]})
        wrong = False
        for sym, size in (("CAMAll%sField" % name, 4 * (n + 1)),
                          ("CAMNumtoName_%s" % name, 8 * (n + 1)),
                          ("CAMZero_%s" % name, ctypes.sizeof(layout))):
            if sizes.get(sym) != size:
                failures.append("%s: symbol size %s, expected %d" % (sym, sizes.get(sym), size))
                wrong = True
        if wrong:
            continue  # reading through a wrong layout could follow garbage pointers
        try:
            allf = (ctypes.c_uint32 * (n + 1)).in_dll(lib, "CAMAll%sField" % name)
            names = (ctypes.c_char_p * (n + 1)).in_dll(lib, "CAMNumtoName_%s" % name)
            zero = layout.in_dll(lib, "CAMZero_%s" % name)
        except ValueError as e:
            failures.append("%s: %s" % (name, e))
            continue
        if list(allf) != list(range(n)) + [0x100000]:
            failures.append("%s: CAMAll%sField %s" % (name, name, list(allf)))
        if names[n] is not None:
            failures.append("%s: CAMNumtoName_%s has no null entry after its names" % (name, name))
        got = [s.decode() for s in names[:n]]
        if got != [f[2] for f in fields]:
            failures.append("%s: CAMNumtoName_%s %s" % (name, name, got))
        for _, member, _, kind in fields:
            if getattr(zero, member) != UNSET[kind]:
                failures.append("%s: CAMZero_%s.%s = %r" % (name, name, member, getattr(zero, member)))
    exported = {s for s in sizes if re.match(r"CAM(All\w+Field|NumtoName_\w+|Zero_\w+)$", s)}
    if len(exported) != 3 * len(types):
        failures.append("%d catalogue symbols exported for %d types" % (len(exported), len(types)))
    for f in failures[:40]:
        print("FAIL:", f)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("%d types, %d fields: every table found and the zero records unset"
          % (len(types), sum(t["n"] for t in types)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
