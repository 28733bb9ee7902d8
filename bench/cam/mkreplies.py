#!/usr/bin/env python3
"""Writes the bench replies: DIR/canned.xml (five out parameters and a
200 x 10 table) and DIR/big-tab.xml, DIR/big-item.xml (a 67 x 10,000 table
in both forms).  usage: mkreplies.py SRC DIR [ROWS]"""
import os
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from fakesoap import reply  # noqa: E402

out = sys.argv[2]
rows = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
kinds = ["xsd:int", "xsd:string", "xsd:long", "xsd:float"]


def table(name, ncols, nrows, form):
    types = [kinds[c % 4] for c in range(ncols)]

    def cell(r, c):
        t = types[c]
        if t == "xsd:string":
            return None if (r + c) % 17 == 0 else "name %d & %d" % (r, c)
        if t == "xsd:float":
            return "%f" % (r * 0.25 + c)
        return str(r * 7 + c)
    return {"name": name, "columns": ["COL_%d" % c for c in range(ncols)], "types": types,
            "rows": [[cell(r, c) for c in range(ncols)] for r in range(nrows)], "form": form}


canned = reply.build("bench", {"out": [["count", "xsd:int", "12"], ["total", "xsd:long", "123456789012"],
                                       ["ratio", "xsd:float", "0.5"], ["name", "xsd:string", "bench"],
                                       ["state", "xsd:string", "done"]],
                               "tables": [table("rows", 10, 200, "tab")]})
open(os.path.join(out, "canned.xml"), "wb").write(canned)
for form in ("tab", "item"):
    body = reply.build("list", {"tables": [table("BIG", 67, rows, form)]})
    open(os.path.join(out, "big-%s.xml" % form), "wb").write(body)
