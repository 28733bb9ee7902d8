"""The python side of the storage bench, written from the command
descriptions: ROUNDS round trips on one keep-alive connection, either
"get_storage_manager_info" (SES_ID, "kName", "kValue", the column list of
four names; the reply's "StorageManager" row and "SMA_INFO" rows read) or
"get_session_list" (SES_ID, "I_NODE"; every "SESSION" row read). Requests
are built with xml.sax.saxutils and str.join, replies read with
ElementTree and str.split; each row becomes a dict (ints for the number
columns) handed to a callback summing text lengths and numbers. Prints a
checksum.

    python3 pystorage.py PORT ROUNDS storage|sessions
"""
import http.client
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
from pyenvelope import HEAD, TAIL  # noqa: E402  (the envelope every client sends)



def storage_request():
    names = ["SM_NODE", "SM_NAME", "SM_TYPE", "H_NODE"]
    items = "".join('<item xsi:type="xsd:string">%s</item>' % escape(n) for n in names)
    return "".join([HEAD, '<get_storage_manager_info><SES_ID xsi:type="xsd:long">4242</SES_ID>',
                    '<kName xsi:type="xsd:string">SM_NODE</kName>',
                    '<kValue xsi:type="xsd:string">8</kValue>',
                    '<StorageManagerLstAttribute xsi:type="SOAP-ENC:Array" '
                    'SOAP-ENC:arrayType="xsd:string[4]">', items, '</StorageManagerLstAttribute>',
                    '</get_storage_manager_info>', TAIL])


def sessions_request():
    return "".join([HEAD, '<get_session_list><SES_ID xsi:type="xsd:long">4242</SES_ID>',
                    '<I_NODE xsi:type="xsd:long">9</I_NODE></get_session_list>', TAIL])


def rows(resp, name, callback, first_only=False):
    names = [i.text for i in resp.find(name)]
    types = [i.text for i in resp.find(name + "__")]
    lines = int(resp.find(name + "___").text)
    cols = []
    for n in range(len(names)):
        cells = (resp.find("%s_%d_" % (name, n)).text or "").split("\t")
        cols.append([c if types[n] == "xsd:string" else int(c) for c in cells])
    for r in range(1 if first_only else lines):
        callback({names[n]: cols[n][r] for n in range(len(names))})


def main():
    port, rounds, what = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    conn = http.client.HTTPConnection("127.0.0.1", port)
    total = [0]

    def callback(rec):
        total[0] += sum(len(v.encode()) if isinstance(v, str) else v for v in rec.values())

    body = storage_request() if what == "storage" else sessions_request()
    for _ in range(rounds):
        conn.request("POST", "/soap", body, {"Content-Type": "text/xml"})
        resp = ET.fromstring(conn.getresponse().read())[0][0]
        if what == "storage":
            rows(resp, "StorageManager", callback, first_only=True)
            rows(resp, "SMA_INFO", callback)
        else:
            rows(resp, "SESSION", callback)
    print("rounds=%d checksum=%d" % (rounds, total[0]))


main()
