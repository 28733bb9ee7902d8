#!/usr/bin/env python3
"""Booleans in replies against XML Schema's own reading of them.

    cam_boolean_oracle.py --camcli PATH --tools DIR

Each text of TEXTS goes into replies as an out parameter typed xsd:boolean
("MOREROW" of "next_task_back") and as a cell of a boolean column (one
line, in the TAB form and as items). python3 reads the same reply bytes
(ElementTree), and xmllint validates each text it read against a schema
whose element is of type xs:boolean: a valid text is true when its
collapsed form is "true" or "1". What the client must give:

- out parameter: the boolean's value (1 or 0); -127 for any text xmllint
  refuses, a missing text or a nil parameter;
- cell: the boolean's value; for a text xmllint refuses, the number the
  text starts with (blanks, a sign, decimal digits, as C's strtol reads
  it; 0 without digits), cut to 32 bits; the null cell (a lone newline)
  is -127. Line 0 of a TAB-form column is its text up to its first TAB.

The cases then run through cases.py (camcli call against the fake).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
UNSET = -127

TEXTS = [
    "1", "0", "true", "false", " true", "false ", "\ttrue\n", "\r\n0\r\n", " \t 1 \n ", "\n\nfalse",
    "TRUE", "True", "FALSE", "yes", "no", "on", "t", "f", "truex", "xtrue", "tru e", "true false",
    "1 0", "2", "-1", "+1", "01", "00", "1.0", "0x1", "-0", " 7up", "", " ", "\n", "\n\n",
    "true\u00a0", "\u00a0true", "\u2003false", "\uff11", "true\u200b",
]

SCHEMA = """<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="b" type="xs:boolean"/>
</xs:schema>
"""

NUMBER = re.compile(r"[ \t\n\v\f\r]*([+-]?[0-9]+)")


def escape(text):
    """Element content that an XML reader gives back as text, blanks and all."""
    out = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return out.replace("\r", "&#13;").replace("\t", "&#9;").replace("\n", "&#10;")


def xsd_boolean(text, work):
    """1 or 0 for a text xmllint finds a valid xs:boolean, None otherwise."""
    schema = os.path.join(work, "b.xsd")
    if not os.path.exists(schema):
        with open(schema, "w") as f:
            f.write(SCHEMA)
    doc = os.path.join(work, "b.xml")
    with open(doc, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<b>%s</b>\n' % escape(text))
    r = subprocess.run(["xmllint", "--noout", "--schema", schema, doc], capture_output=True, text=True)
    if r.returncode not in (0, 3):
        raise SystemExit("xmllint: status %d\n%s" % (r.returncode, r.stderr))
    if r.returncode != 0:
        return None
    return 1 if text.strip(" \t\r\n") in ("true", "1") else 0


def leading_number(text):
    m = NUMBER.match(text)
    v = int(m.group(1)) if m else 0
    v &= 0xffffffff
    return v - (1 << 32) if v >= 1 << 31 else v


def cell_value(text, work):
    if text == "\n":
        return UNSET
    v = xsd_boolean(text, work)
    return v if v is not None else leading_number(text)


def texts_of(raw, names):
    """The texts python3 reads in the reply for the elements named (local
    names), in order; "" for an element without text."""
    root = ET.fromstring(raw.encode("utf-8"))
    found = {}
    for e in root.iter():
        local = e.tag.rsplit("}", 1)[-1]
        if local in names and local not in found:
            found[local] = e
    return found


def cases(tools, work):
    sys.path.insert(0, tools)
    from fakesoap import reply
    out = []
    # Out parameters.
    for text in TEXTS + [None]:
        param = ["MOREROW", "nil"] if text is None else ["MOREROW", "xsd:boolean", text]
        raw = reply.build("next_task_back", {
            "out": [["TASKID", "xsd:long", "4"], param],
            "tables": [{"name": "OutputLst", "columns": ["SRC_RELATIVE_PATH"], "rows": [["a"]]}]}).decode()
        e = texts_of(raw, {"MOREROW"})["MOREROW"]
        nil = any(k.endswith("nil") for k in e.attrib)
        v = None if nil else xsd_boolean(e.text or "", work)
        out.append({"call": "CAMNextTaskBack",
                    "args": [{"out": "i64"}, {"out": "bool"}, {"cb": None}, {"udata": None}],
                    "sends": {"method": "next_task_back"}, "reply": {"raw": raw}, "result": 0,
                    "outs": [4, UNSET if v is None else v], "_text": text})
    # Cells: one line, one column per text.
    columns = ["c%d" % i for i in range(len(TEXTS))]
    for form in ("tab", "item"):
        raw = reply.build("test_cells", {"tables": [{
            "name": "LINE", "columns": columns, "types": ["xsd:boolean"] * len(TEXTS),
            "rows": [TEXTS], "form": form}]}).decode()
        if form == "tab":
            elements = texts_of(raw, {"LINE_%d_" % i for i in range(len(TEXTS))})
            read = [(elements["LINE_%d_" % i].text or "").split("\t")[0] for i in range(len(TEXTS))]
        else:
            root = ET.fromstring(raw.encode("utf-8"))
            read = []
            for i in range(len(TEXTS)):
                col = [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == "LINE_%d_" % i][0]
                read.append(list(col)[0].text or "")
        want = [[c, 6, cell_value(t, work)] for c, t in zip(columns, read)]
        out.append({"call": "CAMTestCells", "args": [{"out": "cells"}, {"out": "u32"}],
                    "sends": {"method": "test_cells"}, "reply": {"raw": raw}, "result": 0,
                    "outs": [want, len(TEXTS)], "_text": form})
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--camcli", required=True)
    ap.add_argument("--tools", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        table = cases(a.tools, work)
        # Both readings agree on the boolean forms themselves: the oracle
        # must accept these and refuse these, or it checks nothing.
        for text, v in (("true", 1), (" 0\n", 0), ("TRUE", None), ("\u00a0true", None), ("", None)):
            if xsd_boolean(text, work) != v:
                raise SystemExit("xmllint reads %r as %r, not %r" % (text, xsd_boolean(text, work), v))
        path = os.path.join(work, "booleans.jsonl")
        with open(path, "w", encoding="utf-8") as f:
            for c in table:
                c = dict(c)
                c.pop("_text")
                f.write(json.dumps(c, ensure_ascii=False) + "\n")
        r = subprocess.run([sys.executable, os.path.join(HERE, "cases.py"), "--camcli", a.camcli,
                            "--tools", a.tools, path], capture_output=True, text=True, timeout=540)
        sys.stdout.write(r.stdout)
        sys.stderr.write(r.stderr)
        valid = sum(1 for t in TEXTS if xsd_boolean(t, work) is not None)
        print("booleans: %d texts (%d XML Schema booleans), %d cases" % (len(TEXTS), valid, len(table)))
        return r.returncode


if __name__ == "__main__":
    sys.exit(main())
