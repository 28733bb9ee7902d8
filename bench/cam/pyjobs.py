"""The python side of the job, archive and browse benches, written from
the command Parts: ROUNDS round trips on one keep-alive connection
(http.client), requests built with xml.sax.saxutils and str.join, replies
read with ElementTree, str.split and int. Prints a checksum of what was
read (text lengths in bytes and numbers, as camjob sums them).

    python3 pyjobs.py SRC PORT archives|jobs|browse ROUNDS

archives: "get_archive_list" with 3 criteria and the 27-column list, each
row of "Archive" made a record and handed to a callback; jobs: a job road
("create_job" with a full Job record and 2 capacities,
"add_object_on_job_archive" with 1,000 object rows and 3 metadata rows,
"close_job" reading EXECUTE and ARGV); browse: "br_chdir_ls" with the
18-column list, each row of "object" to a callback.
"""
import http.client
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from fakesoap import records  # noqa: E402  (the catalogue file's reader)
from pyenvelope import HEAD, TAIL  # noqa: E402  (the envelope every client sends)

TYPES = records.load(os.path.join(sys.argv[1], "modules/CAM/include/zel/cam/cam_records.def"))
XSD = {"STRING": "xsd:string", "INT64": "xsd:long", "INT32": "xsd:int", "BOOL32": "xsd:boolean"}


def full_record(rtype, salt):
    """Every member set: texts "<column> & <id>", numbers from the id."""
    out = []
    for ident, _, column, kind in TYPES[rtype].fields:
        if kind == "STRING":
            out.append((column, kind, "%s & %d" % (column, salt + ident)))
        elif kind == "INT64":
            out.append((column, kind, str(6000000000 + salt + ident)))
        elif kind == "BOOL32":
            out.append((column, kind, str((salt + ident) % 2)))
        else:
            out.append((column, kind, str(salt + ident)))
    return out


def table(columns, lines):
    """A table parameter: its column names, line count, one TAB-joined text
    per column."""
    parts = ['<columns_name xsi:type="xsd:string">%s</columns_name>' % escape("\t".join(columns)),
             '<NB_LINES xsi:type="xsd:int">%d</NB_LINES>' % len(lines)]
    for i, name in enumerate(columns):
        parts.append('<%s xsi:type="xsd:string">%s</%s>'
                     % (name, escape("\t".join(l[i] for l in lines)), name))
    return "".join(parts)


def column_list(rtype):
    names = [f[2] for f in TYPES[rtype].fields]
    items = "".join('<item xsi:type="xsd:string">%s</item>' % escape(n) for n in names)
    return ('<%sLstAttribute xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[%d]">%s'
            '</%sLstAttribute>' % (rtype, len(names), items, rtype))


def scalar(name, typ, value):
    if value is None:
        return '<%s xsi:nil="true"/>' % name
    return '<%s xsi:type="%s">%s</%s>' % (name, typ, escape(value), name)


def request(method, parts):
    return "".join([HEAD, "<%s>" % method, scalar("SES_ID", "xsd:long", "4711")] + parts +
                   ["</%s>" % method, TAIL])


def reply(body):
    return ET.fromstring(body)[0][0]


def rows(resp, name, callback):
    names = [i.text for i in resp.find(name)]
    types = [i.text for i in resp.find(name + "__")]
    lines = int(resp.find(name + "___").text)
    cols = {}
    for n, column in enumerate(names):
        cells = (resp.find("%s_%d_" % (name, n)).text or "").split("\t")
        cols[column] = [c if types[n] == "xsd:string" else int(c) for c in cells]
    for r in range(lines):
        callback({column: cols[column][r] for column in names})


def main():
    port, what, rounds = int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    total = [0]

    def callback(rec):
        total[0] += sum(len(v.encode()) if isinstance(v, str) else v for v in rec.values())

    def post(text):
        conn.request("POST", "/soap", text, {"Content-Type": "text/xml"})
        return reply(conn.getresponse().read())

    if what == "archives":
        crit = table(["A_TYPE", "G_A_STAMPS", "A_NAME"], [["1", "1700000000", "main & co"]])
        for _ in range(rounds):
            rows(post(request("get_archive_list", [crit, column_list("Archive")])), "Archive",
                 callback)
    elif what == "jobs":
        job = full_record("Job", 0)
        job_table = table([c for c, _, _ in job], [[v for _, _, v in job]])
        caps = [full_record("Capacity", s) for s in (1, 2)]
        cap_table = table(["CY_NODE", "CJ_VALUE"],
                          [[dict((c, v) for c, _, v in cap)[k] for k in ("CY_NODE", "CJ_VALUE")]
                           for cap in caps])
        objs = [full_record("ObjectOnQueueArchiveClass", i) for i in range(1000)]
        obj_table = table([c for c, _, _ in objs[0]], [[v for _, _, v in o] for o in objs])
        metas = [dict((c, v) for c, _, v in full_record("Criterion", i)) for i in range(3)]
        meta_table = table(["C_NODE", "CO_VALUE", "Opcode"],
                           [[m["C_NODE"], m["CO_VALUE"], m["Opcode"]] for m in metas])
        for _ in range(rounds):
            resp = post(request("create_job", [job_table, cap_table]))
            node = int(resp.find("J_NODE").text)
            post(request("add_object_on_job_archive", [scalar("jNode", "xsd:long", str(node)),
                                                      obj_table, meta_table,
                                                      scalar("manageProxyIo", "xsd:string",
                                                             "no")]))
            resp = post(request("close_job", [scalar("J_NODE", "xsd:long", str(node))]))
            execute = int(resp.find("EXECUTE").text)
            argv = [(resp.find("ARGV_%d_" % i).text or "") for i in
                    range(len(resp.find("ARGV")))]
            total[0] += node + execute + len(argv) + sum(len(a.encode()) for a in argv)
    elif what == "browse":
        for _ in range(rounds):
            rows(post(request("br_chdir_ls", [scalar("hd", "xsd:string", "br-1"),
                                               scalar("path", "xsd:string", "/archive/dir"),
                                               column_list("BrLsObject"),
                                               scalar("Null", None, None),
                                               scalar("isLikeDir", "xsd:boolean", "1"),
                                               scalar("searchCriteriaList", None, None)])),
                 "object", callback)
    print("rounds=%d checksum=%d" % (rounds, total[0]))


main()
