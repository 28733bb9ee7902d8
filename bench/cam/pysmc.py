"""The python side of the container bench, written from the creation
commands' description: ROUNDS round trips on one keep-alive connection,
each "create_storage_manager_cont" with the container record (every
member, both OS flags sent as 1) as a one-line table and 200 access rows
of the 12 access columns as a second table (built with
xml.sax.saxutils and str.join), and the reply's "SMC_NODE" read with
ElementTree and int. Prints the sum of the nodes.

    python3 pysmc.py SRC PORT ROUNDS
    python3 pysmc.py SRC --print          the request, once
"""
import http.client
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from fakesoap import records  # noqa: E402  (the catalogue file's reader)
from pyenvelope import HEAD, TAIL  # noqa: E402  (the envelope every client sends)

CAT = records.load(os.path.join(sys.argv[1], "modules/CAM/include/zel/cam/cam_records.def"))
SMC = CAT["StorageManagerCont"]
ACCESS = CAT["FsNasAccess"]
LINES = 200


def member(rec, ident, column, kind, row):
    """A member's cell, as the client's bench fills it: texts (one in ten
    with "&"), numbers and booleans by position."""
    k = row * rec.n + ident
    if kind == "STRING":
        return "%s%s%d" % (column, " & " if k % 10 == 0 else " ", row)
    if kind == "INT64":
        return str(row if (rec is ACCESS and ident == 0) else 6000000000 + k)
    if kind == "BOOL32":
        return str(k % 2)
    return str(k * 3)


def table(names, lines, columns):
    parts = ['<columns_name xsi:type="xsd:string">%s</columns_name>' % escape("\t".join(names)),
             '<NB_LINES xsi:type="xsd:int">%d</NB_LINES>' % lines]
    parts += ['<%s xsi:type="xsd:string">%s</%s>' % (n, escape("\t".join(c)), n)
              for n, c in zip(names, columns)]
    return "".join(parts)


def request():
    names, cells = [], []
    for ident, _, column, kind in SMC.fields:
        names.append(column)
        value = member(SMC, ident, column, kind, 0)
        if column in ("SMC_TYPE_WINDOWS", "SMC_TYPE_UNIX"):
            value = "1"
        cells.append([value])
    record = table(names, 1, cells)
    anames = [f[2] for f in ACCESS.fields]
    acols = [[member(ACCESS, ident, column, kind, r) for r in range(LINES)]
             for ident, _, column, kind in ACCESS.fields]
    rows = table(anames, LINES, acols)
    return "".join([
        HEAD,
        '<create_storage_manager_cont><SES_ID xsi:type="xsd:long">4242</SES_ID>', record, rows,
        '</create_storage_manager_cont>', TAIL])


def node(body):
    return int(ET.fromstring(body)[0][0].find("SMC_NODE").text)


def main():
    if sys.argv[2] == "--print":
        sys.stdout.write(request())
        return
    port, rounds = int(sys.argv[2]), int(sys.argv[3])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    total = 0
    for _ in range(rounds):
        conn.request("POST", "/soap", request(), {"Content-Type": "text/xml"})
        total += node(conn.getresponse().read())
    print("rounds=%d checksum=%d" % (rounds, total))


main()
