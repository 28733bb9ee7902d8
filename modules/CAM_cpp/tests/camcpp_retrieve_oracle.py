#!/usr/bin/env python3
"""Restore jobs and a job's path resolution through zelcamcpp_probe against
the test SOAP server playing a scenario, with the journal as the oracle.

  resolve  a job's remote then proxy resolution of shares, mapped drives,
           proxy rules, "cifs@" paths under both connection kinds and local
           paths (the probe's two lines per path)
  model    the restore side of the scenario model driven directly: a job's
           type and capacities kept from "create_job", restitution classes
           and their objects (refusals of a foreign class or object), a
           request failed on its n-th call, an output left out

Uses the server oracle's helpers.
"""
import json
import os
import re
import sys
import tempfile

import camcpp_server_oracle as base
from camcpp_server_oracle import expect

UNSET = "unset"


def share_env(work):
    """A share and two mapped drives of this host, one of them NFS."""
    root = tempfile.mkdtemp(dir=work)
    for d in ("share", "N", "T"):
        os.mkdir(os.path.join(root, d))
    return {"ZEL_PLATFORM_SHARES": "srv\\share=%s/share" % root,
            "ZEL_PLATFORM_DRIVES": "N=%s/N;T=%s/T" % (root, root),
            "FAM_REPLACE_MOUNT_POINT": "N:\\|218|h:/exp"}


# (path, host, OS type, probe options, remote line, proxy line). site.json:
# host "srv" is node 40, "h" node 50; the proxy rules move "\\srv\share"
# to host 30 and "cifs@\\nas\media" to host 12.
RESOLVE_CASES = [
    ("\\\\srv\\share\\d\\f", "5", "1", (),
     "cifs@\\\\srv\\share\\d\\f host=40 os=2",
     "D:\\share\\d\\f host=30 os=2 previous-host=40 previous-os=2"),
    ("N:\\d\\f", "5", "2", (),
     "nfs@h:/exp/d/f host=50 os=1",
     "nfs@h:/exp/d/f host=50 os=1 previous-host=unset previous-os=0"),
    ("T:\\d\\f", "5", "2", (),
     "T:\\d\\f host=5 os=2",
     "T:\\d\\f host=5 os=2 previous-host=unset previous-os=0"),
    # A proxy answer fills the previous pair with the caller's.
    ("cifs@\\\\NAS\\media\\clip.mxf", "7", "2", (),
     "cifs@\\\\NAS\\media\\clip.mxf host=7 os=2",
     "/export/media/clip.mxf host=12 os=1 previous-host=7 previous-os=2"),
    # A share path without a rule under a light-weight connection is a
    # Windows path whatever its case; under another connection it keeps
    # the caller's type, and a type other than 1 is never changed.
    ("CIFS@\\\\srv\\x", "7", "1", ("--lws",),
     "CIFS@\\\\srv\\x host=7 os=1",
     "CIFS@\\\\srv\\x host=7 os=2 previous-host=unset previous-os=0"),
    ("cifs@\\\\srv\\x", "7", "1", (),
     "cifs@\\\\srv\\x host=7 os=1",
     "cifs@\\\\srv\\x host=7 os=1 previous-host=unset previous-os=0"),
    ("cifs@\\srv\\x", "7", "1", ("--lws",),
     "cifs@\\srv\\x host=7 os=1",
     "cifs@\\srv\\x host=7 os=1 previous-host=unset previous-os=0"),
    ("cifs@\\\\", "7", "1", ("--lws",),
     "cifs@\\\\ host=7 os=1",
     "cifs@\\\\ host=7 os=2 previous-host=unset previous-os=0"),
    ("/local/f", UNSET, "1", ("--lws",),
     "/local/f host=unset os=1",
     "/local/f host=unset os=1 previous-host=unset previous-os=0"),
]


def check_resolve(work):
    env = share_env(work)
    with base.Fake(work, "site.json") as fake:
        for path, host, os_type, options, remote, proxy in RESOLVE_CASES:
            out, _ = base.probe(fake, ["resolve", path, host, os_type], env=env, options=options)
            got = [l for l in out.splitlines() if re.match(r"(remote|proxy) ", l)]
            want = ["remote " + remote, "proxy " + proxy]
            expect(got == want, "resolve %s %s %s %s: %s, wanted %s" % (path, host, os_type, options, got, want))
        # Resolution asks the server nothing beyond the host look-ups.
        methods = {e["method"] for e in fake.journal()}
        expect(methods <= {"connect", "get_host_info", "get_host_info_v2", "get_host_list", "get_proxyio_list",
                           "get_host_ostype", "lws_connect", "disconnect", "log_event_pkg", "application_connect"},
               "resolve: requests %s" % sorted(methods))
    print("resolve: %d paths" % len(RESOLVE_CASES))


# ---- the scenario model -----------------------------------------------------------------

def table(columns, rows):
    return ["table", list(columns), len(rows),
            [[c, [("" if r.get(c) is None else str(r.get(c))) for r in rows]] for c in columns]]


def scalar(name, value, kind="xsd:long"):
    return [name, kind, str(value)]


def out_of(desc, name):
    for o in desc.get("out", []):
        if o[0] == name:
            return o[2] if len(o) > 2 else None
    return None


def check_model(work):
    sys.path.insert(0, os.path.join(base.ARGS.src, "tools"))
    from fakesoap.scenario import Scenario
    model = {"archives": [{"A_NODE": 3, "A_NAME": "Demo", "O_NODE": 4}],
             "archive_trees": [{"A_NODE": 3, "root": 4,
                                "objects": [{"O_NODE": 20, "O_NAME": "clip", "O_TYPE": 1, "P_NODE": 4}]},
                               {"A_NODE": 5, "root": 6,
                                "objects": [{"O_NODE": 21, "O_NAME": "other", "O_TYPE": 1, "P_NODE": 6}]}],
             "refusals": [{"method": "create_queue_restitution_class", "skip": 2, "code": 1009},
                          {"method": "create_queue_restitution_class", "skip": 0, "drop": ["QRC_NODE"]}]}
    path = os.path.join(work, "model.json")
    json.dump(model, open(path, "w"))
    s = Scenario(path)

    def job(jtype, caps):
        params = [table(["A_NODE", "J_TYPE"], [{"A_NODE": 3, "J_TYPE": jtype}])]
        if caps:
            params.append(table(["CY_NODE", "CJ_VALUE"], caps))
        desc, _ = s.answer("create_job", params)
        return int(out_of(desc, "J_NODE"))

    restore = job(2, [{"CY_NODE": 77, "CJ_VALUE": "x"}, {"CY_NODE": 81, "CJ_VALUE": "1"}])
    copy = job(17, [])
    kept = {j["J_NODE"]: j for j in s.jobs}
    expect(int(kept[restore]["J_TYPE"]) == 2 and int(kept[copy]["J_TYPE"]) == 17, "model: job types kept")
    expect(kept[restore]["capacityList"] == [{"CY_NODE": "77", "CJ_VALUE": "x"}, {"CY_NODE": "81", "CJ_VALUE": "1"}],
           "model: capacities kept %s" % kept[restore]["capacityList"])
    expect(kept[copy]["capacityList"] == [], "model: no capacities")
    info, _ = s.answer("get_job_info", [scalar("node", restore)])
    expect("capacityList" not in info["tables"][0]["columns"], "model: capacities are not a job column")

    def qrc(jnode):
        return s.answer("create_queue_restitution_class",
                        [scalar("jNode", jnode), table(["O_NODE", "I_SRC_FULL_PATH"], [{"O_NODE": 20,
                                                                                        "I_SRC_FULL_PATH": "/t"}])])[0]

    first, second = qrc(restore), qrc(copy)
    expect(out_of(first, "QRC_NODE") == "70001" and out_of(second, "QRC_NODE") == "70002",
           "model: class nodes %s %s" % (first, second))
    expect(s.restitution_classes[0]["record"] == {"O_NODE": "20", "I_SRC_FULL_PATH": "/t"}, "model: record kept")
    third = qrc(restore)
    expect(third.get("retcode") == 1009, "model: the third call refused %s" % third)
    fourth = qrc(restore)
    expect("retcode" not in fourth and out_of(fourth, "QRC_NODE") is None, "model: node left out %s" % fourth)
    fifth = qrc(restore)
    expect(out_of(fifth, "QRC_NODE") == "70004", "model: served again %s" % fifth)
    unknown = qrc(99999)
    expect(unknown.get("retcode") == 17, "model: unknown job %s" % unknown)

    def add(jnode, rows):
        return s.answer("add_object_on_job_restitution",
                        [scalar("jNode", jnode), table(["QRC_NODE", "O_NODE", "O_NAME"], rows)])[0]

    expect(add(restore, [{"QRC_NODE": 70001, "O_NODE": 20}]) == {}, "model: object added")
    expect(add(restore, [{"QRC_NODE": 70001, "O_NODE": 20}, {"QRC_NODE": 70002, "O_NODE": 20}]).get("retcode") == 17,
           "model: a class of another job")
    expect(add(restore, [{"QRC_NODE": 70001, "O_NODE": 21}]).get("retcode") == 17, "model: an object of another archive")
    expect(add(restore, [{"QRC_NODE": 70001, "O_NODE": 999}]).get("retcode") == 17, "model: an unknown object")
    expect(len(s.restitution_objects) == 1, "model: refused rows not kept %s" % s.restitution_objects)
    print("model: job kinds, capacities, classes, objects, refusals by call, outputs left out")


CHECKS = {"resolve": check_resolve, "model": check_model}


def main():
    return base.run_checks(CHECKS, "camcpp-retrieve-")


if __name__ == "__main__":
    sys.exit(main())
