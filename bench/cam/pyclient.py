#!/usr/bin/env python3
"""The round trips of camcli's bench mode done by python: http.client with
keep-alive, the request built with xml.sax.saxutils (SES_ID, three scalars
and a 100 x 5 table), the reply read with ElementTree and str.split, every
cell read.  usage: pyclient.py PORT ROUNDS | --request FILE (writes one request)"""
import http.client
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<soap:Envelope '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" '
        'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
        'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><bench xmlns:="urn:SOAP_Agent">')
INTS = [str(i * 3) for i in range(100)]
DBLS = ["%f" % (i * 0.5) for i in range(100)]
TEXTS = ["row & text %d" % i for i in range(100)]


def request(r):
    p = [HEAD, '<round xsi:type="xsd:int">%d</round>' % r,
         '<label xsi:type="xsd:string">%s</label>' % escape("bench <run>"),
         '<ratio xsi:type="xsd:double">1.500000</ratio>',
         '<columns_name xsi:type="xsd:string">c0\tc1\tc2\tc3\tc4</columns_name>',
         '<NB_LINES xsi:type="xsd:int">100</NB_LINES>']
    for c in range(5):
        cells = INTS if c % 3 == 0 else DBLS if c % 3 == 1 else TEXTS
        p.append('<c%d xsi:type="xsd:string">%s</c%d>' % (c, escape("\t".join(cells)), c))
    p.append('<SES_ID xsi:type="xsd:long">4242</SES_ID></bench></soap:Body></soap:Envelope>\n')
    return "".join(p).encode()


def main():
    if sys.argv[1] == "--request":
        open(sys.argv[2], "wb").write(request(0))
        return
    port, rounds = int(sys.argv[1]), int(sys.argv[2])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    total = 0
    for r in range(rounds):
        conn.request("POST", "/soap", body=request(r),
                     headers={"Content-Type": "text/xml", "Connection": "Keep-Alive"})
        body = conn.getresponse().read()
        root = ET.fromstring(body)
        values = {e.tag: e for e in root.iter()}
        total += int(values["count"].text) + int(values["total"].text)
        total += int(float(values["ratio"].text))
        total += len(values["name"].text) + len(values["state"].text)
        types = [i.text for i in values["rows__"].iter("item")]
        for c, t in enumerate(types):
            for cell in values["rows_%d_" % c].text.split("\t"):
                if cell == "\n":
                    continue
                if "int" in t or "long" in t:
                    total += int(cell)
                elif "float" in t:
                    total += int(float(cell))
                else:
                    total += len(cell)
    print("rounds=%d checksum=%d" % (rounds, total))


main()
