"""The python side of the record bench: fetches one reply with http.client
and turns each row of its one table into a dict of converted values
(ElementTree; str.split for the TAB form; int for numbers and booleans; a
lone newline is None). Prints the row count and a checksum.

    python3 pyrecords.py PORT
"""
import http.client
import sys
import xml.etree.ElementTree as ET

XSI = "{http://www.w3.org/2001/XMLSchema-instance}"
ENC = "{http://schemas.xmlsoap.org/soap/encoding/}"


def convert(kind):
    if "string" in kind:
        return lambda t: None if t == "\n" else t
    return lambda t: None if t == "\n" else int(t)


def rows_of(body):
    root = ET.fromstring(body)
    resp = root[0][0]
    names = [i.text for i in resp.find("_")]
    table = names[-1]
    cols = [i.text for i in resp.find(table)]
    types = resp.find(table + "__")
    cells = []
    if types is not None:
        kinds = [i.text for i in types]
        for n in range(len(cols)):
            text = resp.find("%s_%d_" % (table, n)).text or ""
            cells.append([convert(kinds[n])(t) for t in text.split("\t")])
    else:
        for n in range(len(cols)):
            e = resp.find("%s_%d_" % (table, n))
            kind = e.get(ENC + "arrayType").split("[")[0]
            f = convert(kind)
            cells.append([f(i.text or "") for i in e])
    nrows = len(cells[0]) if cells else 0
    return [{cols[c]: cells[c][r] for c in range(len(cols))} for r in range(nrows)]


def main():
    port = int(sys.argv[1])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    req = ('<?xml version="1.0" encoding="UTF-8"?><soap:Envelope '
           'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
           '<read_records/></soap:Body></soap:Envelope>')
    conn.request("POST", "/soap", req, {"Content-Type": "text/xml"})
    body = conn.getresponse().read()
    rows = rows_of(body)
    total = 0
    for r in rows:
        for v in r.values():
            if isinstance(v, str):
                total += len(v.encode())
            elif v is not None:
                total += v & 0xffff
    print("rows=%d checksum=%d" % (len(rows), total))


main()
