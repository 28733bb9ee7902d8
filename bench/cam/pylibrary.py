"""The python side of the library command bench, written from the command
frame's description: ROUNDS round trips on one keep-alive connection of
either "get_bqn_info_media" (the key "MD_NODE" sent, row 0 of the reply's
"media" table made a record) or "get_host_list" (the nil "filter" and the
Host column list sent, every row of the reply's "Host" table made a record
and handed to a callback). Requests built with xml.sax.saxutils and
str.join, replies read with ElementTree and str.split, numbers with int.
Each record is summed (text lengths in bytes and numbers); prints a
checksum.

    python3 pylibrary.py SRC PORT media|hosts ROUNDS
"""
import http.client
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from fakesoap import records  # noqa: E402  (the catalogue file's reader)
from pyenvelope import HEAD, TAIL  # noqa: E402  (the envelope every client sends)

CATALOGUE = records.load(os.path.join(sys.argv[1], "modules/CAM/include/zel/cam/cam_records.def"))


def media_request():
    return "".join([HEAD, '<get_bqn_info_media><SES_ID xsi:type="xsd:long">4242</SES_ID>',
                    '<kName xsi:type="xsd:string">%s</kName>' % escape("MD_NODE"),
                    '<kvalue xsi:type="xsd:string">%s</kvalue>' % escape("4711"),
                    '</get_bqn_info_media>', TAIL])


def hosts_request():
    names = [f[2] for f in CATALOGUE["Host"].fields]
    items = "".join('<item xsi:type="xsd:string">%s</item>' % escape(n) for n in names)
    return "".join([HEAD, '<get_host_list><SES_ID xsi:type="xsd:long">4242</SES_ID>',
                    '<filter xsi:nil="1"/>',
                    '<HostLstAttribute xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[%d]">'
                    '%s</HostLstAttribute>' % (len(names), items),
                    '</get_host_list>', TAIL])


def rows(body, name, rtype, callback):
    """Each row of the reply table name as a record of rtype (members by
    name; numbers made ints), handed to callback."""
    kinds = {f[2]: f[3] for f in CATALOGUE[rtype].fields}
    resp = ET.fromstring(body)[0][0]
    names = [i.text for i in resp.find(name)]
    lines = int(resp.find(name + "___").text)
    cols = {}
    for n, column in enumerate(names):
        text = resp.find("%s_%d_" % (name, n)).text or ""
        cells = text.split("\t")
        cols[column] = cells if kinds.get(column) == "STRING" else [int(c) for c in cells]
    for r in range(lines):
        callback({column: cols[column][r] for column in names})


def record_sum(rec):
    return sum(len(v.encode()) if isinstance(v, str) else v for v in rec.values())


def main():
    port, what, rounds = int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    total = [0]

    def callback(rec):
        total[0] += record_sum(rec)

    for _ in range(rounds):
        if what == "media":
            conn.request("POST", "/soap", media_request(), {"Content-Type": "text/xml"})
            got = []
            rows(conn.getresponse().read(), "media", "BQNInfoMedia", got.append)
            callback(got[0])
        else:
            conn.request("POST", "/soap", hosts_request(), {"Content-Type": "text/xml"})
            rows(conn.getresponse().read(), "Host", "Host", callback)
    print("rounds=%d checksum=%d" % (rounds, total[0]))


main()
