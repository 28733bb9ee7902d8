"""The python side of the monitor bench, written from the command's
description: ROUNDS round trips on one keep-alive connection, each a
request asking for the 74 monitor types (built with xml.sax.saxutils and
str.join) and a reply whose "MonitorInfo" line is read with ElementTree and
str.split, every value applied by its type's kind (text, or int). Prints a
checksum.

    python3 pymonitor.py PORT ROUNDS
"""
import http.client
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
from pyenvelope import HEAD, TAIL  # noqa: E402  (the envelope every client sends)

KINDS = ([1, 1, 0, 3, 1, 1, 0, 3, 1, 1, 0, 3, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0]
         + [1] * 14 + [0 if t % 2 else 1 for t in range(37, 74)])


def request(types):
    items = "".join('<item xsi:type="xsd:int">%d</item>' % t for t in types)
    return "".join([
        HEAD,
        '<get_monitor_info><SES_ID xsi:type="xsd:long">%s</SES_ID>' % escape("4242"),
        '<monitorInfoList xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[%d]">%s'
        '</monitorInfoList></get_monitor_info>' % (len(types), items), TAIL])


def apply(body, values):
    resp = ET.fromstring(body)[0][0]
    names = [i.text for i in resp.find("MonitorInfo")]
    for n, name in enumerate(names):
        text = resp.find("MonitorInfo_%d_" % n).text or ""
        cell = text.split("\t")[0]
        t = int(name)
        values[t] = cell if KINDS[t] == 0 else int(cell)


def main():
    port, rounds = int(sys.argv[1]), int(sys.argv[2])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    types = list(range(74))
    values = {}
    total = 0
    for _ in range(rounds):
        conn.request("POST", "/soap", request(types), {"Content-Type": "text/xml"})
        apply(conn.getresponse().read(), values)
        total += sum(len(v.encode()) if isinstance(v, str) else v for v in values.values())
    print("rounds=%d checksum=%d" % (rounds, total))


main()
