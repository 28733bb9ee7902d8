"""The python side of the media list bench, written from the command
descriptions: ROUNDS round trips on one keep-alive connection, each a
"get_media_list_v2" request with three criteria and the Media column list of
the wanted members (built with xml.sax.saxutils and str.join), and a reply
whose Media table is read with ElementTree and str.split; for each row the
wanted members only are converted (ints for the number columns) and handed
to a callback that sums text lengths and numbers. Prints a checksum.

    python3 pymedia.py SRC PORT ROUNDS [all]
"""
import http.client
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from fakesoap import records  # noqa: E402  (the catalogue file's reader)
from pyenvelope import HEAD, TAIL  # noqa: E402  (the envelope every client sends)

MEDIA = records.load(os.path.join(sys.argv[1], "modules/CAM/include/zel/cam/cam_records.def"))["Media"]
COLUMNS = [f[2] for f in MEDIA.fields]
WANTED = [0, 1, 2, 3, 9, 14, 40, 60]


def request(wanted):
    crit = [("MD_TYPE", "2"), ("LMD_STAMPS", "9000000000"), ("MD_NAME", "T*")]
    crit_names = ["MD_TYPE", "<MD_STAMPS", "MD_NAME"]
    parts = ['<columns_name xsi:type="xsd:string">%s</columns_name>' % escape("\t".join(crit_names)),
             '<NB_LINES xsi:type="xsd:int">1</NB_LINES>']
    parts += ['<%s xsi:type="xsd:string">%s</%s>' % (n, escape(v), n) for n, v in crit]
    items = "".join('<item xsi:type="xsd:string">%s</item>' % escape(COLUMNS[i]) for i in wanted)
    parts.append('<MediaLstAttribute xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[%d]">'
                 '%s</MediaLstAttribute>' % (len(wanted), items))
    return "".join([
        HEAD,
        '<get_media_list_v2><SES_ID xsi:type="xsd:long">4242</SES_ID>'] + parts + [
        '</get_media_list_v2>', TAIL])


def rows(body, wanted, callback):
    resp = ET.fromstring(body)[0][0]
    names = [i.text for i in resp.find("Media")]
    types = [i.text for i in resp.find("Media__")]
    lines = int(resp.find("Media___").text)
    want = {COLUMNS[i] for i in wanted}
    cols = {}
    for n, name in enumerate(names):
        if name not in want:
            continue
        cells = (resp.find("Media_%d_" % n).text or "").split("\t")
        cols[name] = cells if types[n] == "xsd:string" else [int(c) for c in cells]
    for r in range(lines):
        callback({name: cells[r] for name, cells in cols.items()})


def main():
    port, rounds = int(sys.argv[2]), int(sys.argv[3])
    wanted = list(range(len(COLUMNS))) if len(sys.argv) > 4 and sys.argv[4] == "all" else WANTED
    conn = http.client.HTTPConnection("127.0.0.1", port)
    total = [0]

    def callback(rec):
        total[0] += sum(len(v.encode()) if isinstance(v, str) else v for v in rec.values())

    for _ in range(rounds):
        conn.request("POST", "/soap", request(wanted), {"Content-Type": "text/xml"})
        rows(conn.getresponse().read(), wanted, callback)
    print("rounds=%d checksum=%d" % (rounds, total[0]))


main()
