"""The python side of the Queue request bench, written from the command
frame's description: ROUNDS round trips on one keep-alive connection, each
a request holding a Queue record of every member (a one-line table), the
Queue column list and 20 criteria (built with xml.sax.saxutils and
str.join), and a reply whose 100-row Queue table is read with ElementTree
and str.split, each row made a record (ints for the number columns) and
handed to a callback that sums text lengths and numbers. Prints a checksum.

    python3 pyqueue.py SRC PORT ROUNDS
"""
import http.client
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from fakesoap import records  # noqa: E402  (the catalogue file's reader)
from pyenvelope import HEAD, TAIL  # noqa: E402  (the envelope every client sends)

QUEUE = records.load(os.path.join(sys.argv[1], "modules/CAM/include/zel/cam/cam_records.def"))["Queue"]
COLUMNS = [f[2] for f in QUEUE.fields]
KINDS = [f[3] for f in QUEUE.fields]


def member(ident, column, kind):
    if kind == "STRING":
        return "%s & <%d>" % (column, ident)
    if kind == "INT64":
        return str(6000000000 + ident)
    if kind == "BOOL32":
        return str(ident % 2)
    return str(ident * 3)


def table(names, cells):
    parts = ['<columns_name xsi:type="xsd:string">%s</columns_name>' % escape("\t".join(names)),
             '<NB_LINES xsi:type="xsd:int">1</NB_LINES>']
    parts += ['<%s xsi:type="xsd:string">%s</%s>' % (n, escape(c), n) for n, c in zip(names, cells)]
    return "".join(parts)


def request():
    record = table(COLUMNS, [member(i, c, k) for i, (c, k) in enumerate(zip(COLUMNS, KINDS))])
    items = "".join('<item xsi:type="xsd:string">%s</item>' % escape(c) for c in COLUMNS)
    collist = ('<QueueLstAttribute xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[%d]">'
               '%s</QueueLstAttribute>' % (len(COLUMNS), items))
    crit = table(COLUMNS[:20], [str(i * 7) for i in range(20)])
    return "".join([
        HEAD,
        '<test_queue><SES_ID xsi:type="xsd:long">4242</SES_ID>', record, collist, crit,
        '</test_queue>', TAIL])


def rows(body, callback):
    resp = ET.fromstring(body)[0][0]
    names = [i.text for i in resp.find("Queue")]
    types = [i.text for i in resp.find("Queue__")]
    lines = int(resp.find("Queue___").text)
    cols = {}
    for n, name in enumerate(names):
        text = resp.find("Queue_%d_" % n).text or ""
        cells = text.split("\t")
        cols[name] = [c if types[n] == "xsd:string" else int(c) for c in cells]
    for r in range(lines):
        callback({name: cols[name][r] for name in names})


def main():
    port, rounds = int(sys.argv[2]), int(sys.argv[3])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    total = [0]

    def callback(rec):
        total[0] += sum(len(v.encode()) if isinstance(v, str) else v for v in rec.values())


    for _ in range(rounds):
        conn.request("POST", "/soap", request(), {"Content-Type": "text/xml"})
        rows(conn.getresponse().read(), callback)

    print("rounds=%d checksum=%d" % (rounds, total[0]))


main()
