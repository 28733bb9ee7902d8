"""Reply tables of the server client's record types, built from the record
catalogue file (modules/CAM/include/zel/cam/cam_records.def), which this
module reads on its own.

    load()                        {type: Record} in catalogue order
    value(kind, column, row, id)  the distinct value of a cell (rows 0 and 1;
                                  any other row is unset)
    table(type, ...)              a table object for reply.build

In a script, a table object with the key "records" is built here:

    {"records": "Queue", "rows": 3, "form": "item", "name": "queue",
     "shuffle": 7, "drop": ["SMC_NODE"], "extra": 2, "unset": [[0, "URI"]],
     "retype": {"URI": "xsd:float"}, "cells": {"URI": ["a", "b"]},
     "underscore": true, "rename": {"URI": "uri"}, "lines": null,
     "typelist": false}

"rows" is a number of generated rows (values from value(); every row from
the third on all unset) or a list of rows, each a {column: cell} object.
"""
import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DEF = os.path.join(HERE, "..", "..", "modules", "CAM", "include", "zel", "cam",
                           "cam_records.def")

XSD = {"STRING": "xsd:string", "INT64": "xsd:long", "INT32": "xsd:int", "BOOL32": "xsd:boolean"}

_RECORD = re.compile(r'^CAM_RECORD\((\w+), (\d+), \(([^)]*)\), \(([^)]*)\)\)$')
_FIELD = re.compile(r'^CAM_FIELD\((\w+), (\d+), (\w+), "([^"]*)", (\w+)\)$')


class Record:
    def __init__(self, name, n, tables):
        self.name = name
        self.n = n
        self.tables = tables
        self.fields = []      # (id, member, column, kind)

    def columns(self):
        return [f[2] for f in self.fields]


_cache = {}


def load(path=None):
    path = path or os.environ.get("ZEL_CAM_RECORDS_DEF") or DEFAULT_DEF
    if path in _cache:
        return _cache[path]
    types = {}
    cur = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            m = _RECORD.match(line)
            if m:
                tables = [t.strip().strip('"') for t in m.group(3).split(",") if t.strip()]
                cur = Record(m.group(1), int(m.group(2)), tables)
                types[cur.name] = cur
                continue
            m = _FIELD.match(line)
            if m:
                cur.fields.append((int(m.group(2)), m.group(3), m.group(4), m.group(5)))
    _cache[path] = types
    return types


def value(kind, column, row, ident):
    """The generated cell of a field: distinct per row and column; None
    (the unset cell) from row 2 on."""
    if row not in (0, 1):
        return None
    if kind == "INT32":
        # Near both ends, never the unset 0x80000001.
        return 2147483647 - ident if row == 0 else -2147483646 + ident
    if kind == "INT64":
        return 5000000000 + 1000003 * ident if row == 0 else -(1 << 40) - 7 * ident
    if kind == "BOOL32":
        return (ident + row) % 2
    return "%s&<\"'\u00e9\u00df\u03a9 %d" % (column, row)


def filled_rows(rtype, n, path=None):
    """n rows of the type with every member set, distinct per row and
    column (the benches' replies; texts hold "&")."""
    rec = load(path)[rtype]
    out = []
    for r in range(n):
        row = {}
        for ident, member, column, kind in rec.fields:
            if kind == "STRING":
                row[column] = "%s & %d" % (column, r)
            elif kind == "INT64":
                row[column] = 7000000000 + ident * 100 + r
            elif kind == "BOOL32":
                row[column] = (ident + r) % 2
            else:
                row[column] = ident * 1000 + r
        out.append(row)
    return out


def table(rtype, rows=3, form="tab", name=None, shuffle=None, drop=(), extra=0,
          unset=(), retype=None, cells=None, underscore=False, lines=False,
          typelist=True, rename=None, path=None):
    rec = load(path)[rtype]
    cols = []
    for ident, member, column, kind in rec.fields:
        if column in drop:
            continue
        send = "_" if underscore and column == "UNDERSCORE" else column
        # The server names a range bound's column with ">" or "<" for
        # "sup" or "inf".
        if column.startswith("sup_") or column.startswith("inf_"):
            send = (">" if column[0] == "s" else "<") + column[3:]
        send = (rename or {}).get(column, send)
        cols.append((send, column, XSD[kind], kind, ident))
    if isinstance(rows, int):
        data = [{c[1]: value(c[3], c[1], r, c[4]) for c in cols} for r in range(rows)]
    else:
        data = [dict(r) for r in rows]
    for r, column in unset:
        data[r][column] = None
    for column, texts in (cells or {}).items():
        for r, t in enumerate(texts):
            data[r][column] = t
    for k in range(extra):
        cols.append(("EXTRA_%d" % k, "EXTRA_%d" % k, "xsd:string", "STRING", -1))
        for r, row in enumerate(data):
            row["EXTRA_%d" % k] = "extra %d %d" % (k, r)
    if shuffle is not None:
        random.Random(shuffle).shuffle(cols)
    types = [(retype or {}).get(c[1], c[2]) for c in cols]
    out = {"name": name or rec.tables[0], "columns": [c[0] for c in cols], "types": types,
           "rows": [[row.get(c[1]) for c in cols] for row in data], "form": form,
           "typelist": typelist}
    if lines is not False:
        out["lines"] = lines
    return out


def from_script(desc):
    """A table object of a script: {"records": TYPE, ...} as table() takes."""
    args = {k: v for k, v in desc.items() if k != "records"}
    if "unset" in args:
        args["unset"] = [tuple(u) for u in args["unset"]]
    return table(desc["records"], **args)


def main():
    import argparse
    import json
    import sys
    from . import reply
    ap = argparse.ArgumentParser(prog="fakesoap.records")
    ap.add_argument("type")
    ap.add_argument("--rows", type=int, default=3)
    ap.add_argument("--form", default="tab")
    ap.add_argument("--name")
    ap.add_argument("--reply", metavar="METHOD", help="print a whole reply of that method")
    a = ap.parse_args()
    t = table(a.type, rows=a.rows, form=a.form, name=a.name)
    if a.reply:
        sys.stdout.buffer.write(reply.build(a.reply, {"tables": [t]}))
    else:
        print(json.dumps(t, ensure_ascii=False))


if __name__ == "__main__":
    main()


def _kinds_by_column(rec):
    """The kind of each column name as it may come in a request: the
    stored name, "G_..."/"L_..." for "sup_..."/"inf_...", "_" for
    "UNDERSCORE"."""
    kinds = {}
    for _, _, column, kind in rec.fields:
        kinds[column] = kind
        if column.startswith("sup_") or column.startswith("inf_"):
            kinds[("G" if column[0] == "s" else "L") + column[3:]] = kind
        if column.startswith("UNDERSCORE"):
            kinds["_"] = kind
    return kinds


def echo(params, name, rtype):
    """The first table of a request's parameters as a reply table named
    name, its columns typed from the catalogue entry of rtype ("G_" and "L_"
    names sent back as ">_" and "<_"; names the type lacks as strings).
    Numbers and booleans go back as the request wrote them."""
    tables = [p for p in params if p[0] == "table"]
    if not tables:
        raise ValueError("echo: the request holds no table")
    _, names, nb, cols = tables[0]
    kinds = _kinds_by_column(load()[rtype])
    columns, types, cells = [], [], []
    for (element, texts) in cols:
        kind = kinds.get(element, "STRING")
        back = element
        if element[:2] in ("G_", "L_") and element in kinds:
            back = (">" if element[0] == "G" else "<") + element[1:]
        columns.append(back)
        types.append(XSD[kind])
        if texts == "nil":
            texts = ["\n"] * nb
        cells.append(texts)
    rows = [[None if c[r] == "\n" else c[r] for c in cells] for r in range(nb)]
    return {"name": name, "columns": columns, "types": types, "rows": rows, "form": "tab"}


def check_name_list(params, rtype, column_list):
    """None when the parameters (SES_ID left out) are exactly one string
    array of the type's column names in id order, named "<X>LstAttribute"
    (column_list) or "<X>"; else the problem."""
    rec = load()[rtype]
    want_name = rtype + "LstAttribute" if column_list else rtype
    want = [c for _, _, c, _ in rec.fields]
    if len(params) != 1 or params[0][1] != "array":
        return "%s: parameters %s, one string array wanted" % (want_name, json_short(params))
    name, _, array_type, items = params[0]
    got = [text for _, text in items]
    if name != want_name or array_type != "xsd:string[%d]" % len(want) or got != want:
        return "%s: got %s %s %s, wanted the %d names in id order" % (
            want_name, name, array_type, got, len(want))
    return None


def json_short(v):
    import json
    text = json.dumps(v)
    return text if len(text) < 300 else text[:300] + "..."
