#!/usr/bin/env python3
"""The push request's work after its job, end to end on the request runner
of interplay_cases.py and the tables of push_cases.py: sources left out as
archived are deleted only when their bundle's copy has their size and
modification time, the asset is deleted from the media host (CAPMASK 1, profile "All") unless
it is reserved, else the three attributes are written. The media files lie on the UNC
fixture's share (the AAF copy's deletion is shown on the provider's
objects, push_post_test.cpp).

Runs with ZEL_TEST_TIME_SCALE=100.

Run: push_post_cases.py --driver D --provider P --tools TOOLS_DIR [--only NAME]
"""
import os
import re
import socket
import sys

import interplay_cases as ic
import push_cases as pc
import unc_fixture

ARCHIVED_TIME = 1700000000
SOURCE = b"archived source " * 256  # 4,096 bytes


def bundle_with(name, size, mtime):
    """The archive's /A/B/C with the bundle "Clip 1" holding one archived
    file of that name, size and modification time."""
    objects = [(12, 13, [pc.folder(30, "A", 13), pc.folder(31, "B", 30), pc.folder(32, "C", 31),
                         pc.folder(33, "Clip 1", 32, 2),
                         {"O_NODE": 34, "O_NAME": name, "O_TYPE": 1, "O_LIKE_DIR": 0, "P_NODE": 33, "A_NODE": 12}])]
    instances = [{"I_NODE": 8034, "O_NODE": 34, "I_OS_SIZE": size, "I_OS_MTIME": mtime, "I_BCK_DATE": mtime}]
    return objects, instances


def soap_with_copy(capmask, name="f1.MXF", size=len(SOURCE), mtime=ARCHIVED_TIME):
    objects, instances = bundle_with(name, size, mtime)
    # The AAF copy is added from this host (the platform of a drive path),
    # which the session names by its address.
    hosts = pc.HOSTS + [{"H_NAME": "127.0.0.1", "H_NODE": 78, "os_mask": 2},
                        {"H_NAME": socket.gethostname(), "H_NODE": 79, "os_mask": 2}]
    return pc.soap(profiles=[pc.profile("/A", capmask=capmask)], objects=objects, mob_values=[(33, "C1")],
                   extra={"object_instances": instances, "hosts": hosts})


def ws(resolution="DNxHD", reservations=None, answers=None):
    m = pc.ws_model(pc.show(), profiles=[{"name": "Archive Show", "resolution": resolution}], answers=answers)
    if reservations:
        m["reservations"] = {"SEQ": reservations}
    return m


def calls(r, op):
    return [e for e in r.ws_calls if e.get("op") == op]


def server_log(r):
    return "\n".join(ic.describe(e) for e in r.journals[0])


def main():
    fx = unc_fixture.UncFixture(job_id="J1")
    files = [("C1", "F1", fx.unc("F1.mxf")), ("C2", "F2", fx.unc("F2.mxf"))]
    media = {"F1.mxf": SOURCE, "F2.mxf": os.urandom(4096)}
    aaf = {}
    same_time = {fx.unc("F1.mxf"): ARCHIVED_TIME}

    def source_gone(gone):
        def check(r):
            there = os.path.exists(r.unc.local(fx.unc("F1.mxf")))
            ic.expect(there != gone, "F1.mxf %s" % ("still there" if there else "deleted"))
            ic.expect(os.path.exists(r.unc.local(fx.unc("F2.mxf"))), "F2.mxf (archived by the job) deleted")
        return check

    def attributes(location):
        def check(r):
            got = [e.get("attributes") for e in calls(r, "SetAttributes")]
            want = [[["1", "ZEL_SERVERID", "S1"], ["1", "ZEL_LOCATION", location], ["1", "ZEL_APPKEY", "****1234"]]]
            ic.expect(got == want, "attributes written %r, want %r" % (got, want))
            ic.expect(r.ws_calls and r.ws_calls[-1].get("op") == "SetAttributes",
                      "SetAttributes is not the last web-services call: %r" % [e.get("op") for e in r.ws_calls])
        return check

    def no_delete(r):
        ic.expect(calls(r, "DeleteAsset") == [], "DeleteAsset sent: %r" % calls(r, "DeleteAsset"))

    def deleted_by_path(r):
        got = [e.get("reference") for e in calls(r, "DeleteAsset")]
        ic.expect(got == ["/A/B/C/Show Seq"], "DeleteAsset %r" % got)
        ic.expect(calls(r, "SetAttributes") == [], "attributes written with the asset deleted")

    def line(pattern):
        def check(r):
            ic.expect(re.search(pattern, server_log(r)) is not None,
                      "server log lacks %r:\n%s" % (pattern, server_log(r)))
        return check

    base = {"verb": "-archive", "request": pc.request(pc.ONE, files=files), "exit": 0,
            "nowhere": ["K-0001234", "ws-Secret-1"]}
    table = [
        dict(base, name="CAPMASK 2: a source whose bundle copy has its size and time is deleted",
             soap=[soap_with_copy(2)], ws=ws(), media=media, aaf=aaf, mtimes=same_time,
             checks=[source_gone(True), attributes("Demo@/A/B/C/Show Seq"), no_delete]),
        dict(base, name="CAPMASK 2: a source changed since its copy (size) is kept with the line",
             soap=[soap_with_copy(2, size=len(SOURCE) + 1)], ws=ws(), media=media, aaf=aaf, mtimes=same_time,
             checks=[source_gone(False),
                     line(r"F1\.mxf differs from its archived copy in /A/B/C/Clip 1, source kept")]),
        dict(base, name="CAPMASK 2: a source changed since its copy (time) is kept",
             soap=[soap_with_copy(2, mtime=ARCHIVED_TIME - 60)], ws=ws(), media=media, aaf=aaf, mtimes=same_time,
             checks=[source_gone(False), line(r"F1\.mxf differs from its archived copy")]),
        dict(base, name="CAPMASK 0: the sources stay, the attributes are written",
             soap=[soap_with_copy(0)], ws=ws(), media=media, aaf=aaf, mtimes=same_time,
             checks=[source_gone(False), attributes("Demo@/A/B/C/Show Seq")]),
        dict(base, name="CAPMASK 1 and profile All, no reservation: the asset is deleted by its Path, no attribute",
             soap=[soap_with_copy(1)], ws=ws(resolution="all"), media=media, aaf=aaf, mtimes=same_time,
             checks=[deleted_by_path]),
        dict(base, name="CAPMASK 1 and profile All, reserved: the asset stays, the first reservation named, 0",
             soap=[soap_with_copy(1)], media=media, aaf=aaf, mtimes=same_time,
             ws=ws(resolution="All", reservations=[{"user": "editor", "expiry": "2027-01-31", "target": "/A/B/C/Show Seq"},
                                                   {"user": "other", "expiry": "2027-02-01", "target": "/A"}]),
             checks=[no_delete, line(r"Cannot delete Asset because at least a reservation has been found on "
                                     r"/A/B/C/Show Seq set by editor expired on 2027-01-31")]),
    ]

    for case in table:
        # Each run's own scratch directory holds its lock file.
        def lock(run, env):
            env["ZEL_PLATFORM_LOCK_DIR"] = run.dir

        case["prepare"] = unc_fixture.UncFixture(job_id="J1").prepare(
            media=case["media"], aaf=case["aaf"], mtimes=case["mtimes"], then=lock)
    return ic.run_table(table, prefix="zel-push-post-cases-")


if __name__ == "__main__":
    ARGS = ic.ARGS = ic.parse_args()
    # A tenth of the other tables' scale: the web-services client's call
    # time-out (60 s divided by the scale) stays above half a second on a
    # loaded machine; a poll of the job takes 200 ms.
    ic.TIME_SCALE = "100"
    sys.exit(main())
