"""Building replies in the form the server client parses: a return code, a
fault string, the "_" list of out parameters, out parameters, and tables in
their TAB form (one text per column, optional type list and line count) or
their item form (one item per cell, typed by the column's arrayType)."""
from xml.sax.saxutils import escape, quoteattr

from . import records

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
        'xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">'
        '<soap:Body>')
TAIL = '</soap:Body></soap:Envelope>\n'

PAGE500 = ('<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML 2.0//EN">\n<html><head>\n'
           '<title>500 Internal Server Error</title>\n</head><body>\n'
           '<h1>Internal Server Error</h1>\n</body></html>\n')
HTML = '<html><head><title>Hello</title></head><body>not SOAP</body></html>\n'


def _cell(v):
    return "\n" if v is None else str(v)


def _out(param):
    name = param[0]
    if len(param) == 2 and param[1] == "nil":
        return '<%s xsi:nil="true"/>' % name
    typ, text = param[1], param[2]
    type_attr = "" if typ is None else ' xsi:type=%s' % quoteattr(typ)
    if text is None:
        return '<%s%s/>' % (name, type_attr)
    return '<%s%s>%s</%s>' % (name, type_attr, escape(text), name)


def _wide(t):
    """{"name", "wide": n, "cell": text}: one line of n columns named 0 to
    n - 1, every cell the same text."""
    n = t["wide"]
    return {"name": t["name"], "columns": [str(i) for i in range(n)],
            "rows": [[t.get("cell", "1")] * n]}


def _table(t):
    if "wide" in t:
        t = _wide(t)
    name, cols = t["name"], t["columns"]
    types = t.get("types") or ["xsd:string"] * len(cols)
    rows = t.get("rows", [])
    form = t.get("form", "tab")
    out = ['<%s xsi:type="soapenc:Array" soapenc:arrayType="xsd:string[%d]">' % (name, len(cols))]
    out += ['<item>%s</item>' % escape(c) for c in cols]
    out.append('</%s>' % name)
    lines = t.get("lines", len(rows))
    if lines is not None:
        out.append('<%s___ xsi:type="xsd:int">%s</%s___>' % (name, lines, name))
    if form == "tab":
        if t.get("typelist", True):
            out.append('<%s__ xsi:type="soapenc:Array" soapenc:arrayType="xsd:string[%d]">'
                       % (name, len(types)))
            out += ['<item>%s</item>' % escape(ty) for ty in types]
            out.append('</%s__>' % name)
        for i in range(len(cols)):
            cells = [_cell(r[i]) for r in rows]
            text = "\t".join(cells)
            if text == "" and not rows:
                out.append('<%s_%d_/>' % (name, i))
            else:
                out.append('<%s_%d_>%s</%s_%d_>' % (name, i, escape(text), name, i))
    else:
        for i in range(len(cols)):
            out.append('<%s_%d_ xsi:type="soapenc:Array" soapenc:arrayType="%s[%d]">'
                       % (name, i, types[i], len(rows)))
            out += ['<item>%s</item>' % escape(_cell(r[i])) for r in rows]
            out.append('</%s_%d_>' % (name, i))
    return "".join(out)


def build(method, desc):
    """The reply text of a {retcode, faultstring, out, tables} object."""
    out = desc.get("out", [])
    tables = [records.from_script(t) if "records" in t else t for t in desc.get("tables", [])]
    names = [p[0] for p in out] + [t["name"] for t in tables]
    if "names" in desc:
        names = desc["names"]
    parts = [HEAD, '<%sResponse>' % method]
    if desc.get("retcode", 1) is not None:
        parts.append('<retcode xsi:type="xsd:int">%s</retcode>' % desc.get("retcode", 1))
    if desc.get("faultstring") is not None:
        parts.append('<faultstring>%s</faultstring>' % escape(desc["faultstring"]))
    if desc.get("underscore", True):
        parts.append('<_ xsi:type="soapenc:Array" soapenc:arrayType="xsd:string[%d]">' % len(names))
        parts += ['<item>%s</item>' % escape(n) for n in names]
        parts.append('</_>')
    parts += [_out(p) for p in out]
    parts += [_table(t) for t in tables]
    parts.append('</%sResponse>' % method)
    parts.append(TAIL)
    return "".join(parts).encode()


def default(method):
    return build(method, {"retcode": 1})
