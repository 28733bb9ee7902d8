#!/usr/bin/env python3
"""The request of camreq's bench case built by python alone: the same
envelope, a 1,000 x 10 table (ints, doubles, texts with 10% '&') and a
1 MiB text, escaped with xml.sax.saxutils and joined with str.join.

usage: pyreq.py N [text] -- builds it N times, prints the last one."""
import sys
from xml.sax.saxutils import escape

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<soap:Envelope '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" '
        'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
        'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
        '<soap:Body><bench xmlns:="urn:SOAP_Agent">')
TAIL = '</bench></soap:Body></soap:Envelope>\n'


def bench_text(size):
    x, out = 12345, []
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append("&" if (x >> 16) % 10 == 0 else chr(ord("a") + (x >> 8) % 26))
    return "".join(out)


def elem(name, text):
    return '<%s xsi:type="xsd:string">%s</%s>' % (name, escape(text), name)


LINES = 1000
INTS = [str(l * 7 - 300) for l in range(LINES)]
DBLS = ["%f" % (l * 0.25) for l in range(LINES)]
TEXTS = [bench_text(20 + l % 13)[l % 7:] + str(l) for l in range(LINES)]
BLOB = bench_text(1 << 20)


def build(with_table):
    parts = [HEAD]
    if with_table:
        names = ["col%d" % c for c in range(10)]
        parts.append(elem("columns_name", "\t".join(names)))
        parts.append('<NB_LINES xsi:type="xsd:int">%d</NB_LINES>' % LINES)
        for c, name in enumerate(names):
            cells = INTS if c % 3 == 0 else DBLS if c % 3 == 1 else TEXTS
            parts.append(elem(name, "\t".join(cells)))
    parts.append(elem("blob", BLOB))
    parts.append(TAIL)
    return "".join(parts).encode()


n = int(sys.argv[1])
with_table = not (len(sys.argv) > 2 and sys.argv[2] == "text")
for _ in range(n):
    out = build(with_table)
sys.stdout.buffer.write(out)
