#!/usr/bin/env python3
"""The test SOAP server's media assets (tools/fakesoap/scenario_interplay.py)
answered in process: the tree a description makes, the "MOB ID" values of
instances and objects, the search by criterion, deletions and what a later
request naming a deleted object gets, hosts by name, and a fault on a
chosen call of a method.

Run: media_scenario_check.py --tools TOOLS_DIR
"""
import argparse
import json
import os
import sys
import tempfile

FAILURES = []


def expect(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL: " + what)


def s(name, text, kind="xsd:string"):
    return [name, kind, str(text)]


def arr(name, texts):
    return [name, "array", "xsd:string[%d]" % len(texts), [["xsd:string", t] for t in texts]]


def rows(desc, table=None):
    """The rows of a reply's (first or named) table as dicts."""
    for t in desc.get("tables", []):
        if table is None or t["name"] == table:
            return [dict(zip(t["columns"], r)) for r in t["rows"]]
    return None


def out(desc, name):
    return next((o[2] for o in desc.get("out", []) if o[0] == name), None)


MODEL = {
    "server": {"name": "archive-1", "application_keys": ["K-1"]},
    "media_first_node": 500,
    "media_hosts": {"srv": 31, "other": 32},
    "media_archives": [
        {"A_NODE": 12, "A_NAME": "Media", "O_NODE": 13,
         "bundles": [{"path": "/Projects/Show/Clip1", "mob": "CLIP-1",
                      "files": [{"name": "clip1_v.mxf", "mob": "MOB-V", "size": 1048576, "bck_date": 1700000100},
                                {"name": "clip1_a.mxf", "mob": "MOB-A", "size": 4096},
                                {"name": "Clip1.aaf"},
                                {"name": "none.mxf", "instances": []},
                                {"name": "two.mxf", "instances": [{"mob": "OLD"}, {"mob": "NEW", "bck_date": 7}]}]},
                     {"path": "/Projects/Show/Clip2", "files": [{"name": "clip2.mxf", "mob": "MOB-2"}]}]},
        {"A_NODE": 40, "A_NAME": "Vault", "O_NODE": 41,
         "bundles": [{"path": "/Copy", "files": [{"name": "clip1_v.mxf", "mob": "MOB-V"}]}]}],
    "refusals": [{"method": "delete_object", "skip": 1, "times": 1, "code": 42}],
}


def main(tools):
    sys.path.insert(0, tools)
    from fakesoap import scenario as fake

    work = tempfile.mkdtemp(prefix="zel-media-scenario-")
    path = os.path.join(work, "model.json")
    with open(path, "w") as f:
        json.dump(MODEL, f)
    sc = fake.Scenario(path)
    ask = lambda method, *params: sc.answer(method, list(params))[0]  # noqa: E731

    # The tree: folders above the bundle, the bundle with its type, the files
    # in name order, numbered from the first node in the description's order.
    clip1 = out(ask("get_onode_by_path", s("objPath", "/Projects/Show/Clip1"), s("aNode", 12, "xsd:long")), "O_NODE")
    expect(clip1 == "502", "bundle node %r" % clip1)
    info = rows(ask("get_object_info", s("node", clip1, "xsd:long")))
    expect(info and info[0]["O_TYPE"] == 3 and info[0]["O_BUNDLE_TYPE"] == 1, "bundle row %r" % info)
    children = rows(ask("ls", s("oNode", clip1, "xsd:long")))
    names = [c["O_NAME"] for c in children]
    expect(names == ["Clip1.aaf", "clip1_a.mxf", "clip1_v.mxf", "none.mxf", "two.mxf"], "children %r" % names)
    by_name = {c["O_NAME"]: c for c in children}
    video = by_name["clip1_v.mxf"]
    expect(video["I_OS_SIZE"] == 1048576 and video["I_BCK_DATE"] == 1700000100, "video row %r" % video)
    archives = [a["A_NAME"] for a in rows(ask("get_archive_list"))]
    expect(archives == ["Media", "Vault"], "archives %r" % archives)

    # Instances and their "MOB ID" values; an object without instances has
    # an empty list; the application's definition.
    insts = rows(ask("get_instance_list", s("oNode", video["O_NODE"], "xsd:long")))
    expect(len(insts) == 1, "video instances %r" % insts)
    vals = rows(ask("get_criterion_object_list", s("kName", "I_NODE"), s("kValue", insts[0]["I_NODE"])))
    expect([(v["C_NAME"], v["CO_VALUE"]) for v in vals] == [("MOB ID", "MOB-V")], "instance values %r" % vals)
    two = rows(ask("get_instance_list", s("oNode", by_name["two.mxf"]["O_NODE"], "xsd:long")))
    first = rows(ask("get_criterion_object_list", s("kName", "I_NODE"), s("kValue", two[0]["I_NODE"])))
    expect([v["CO_VALUE"] for v in first] == ["OLD"], "first instance values %r" % first)
    none = ask("get_instance_list", s("oNode", by_name["none.mxf"]["O_NODE"], "xsd:long"))
    expect(rows(none) == [], "no instance %r" % none)
    aaf = rows(ask("get_instance_list", s("oNode", by_name["Clip1.aaf"]["O_NODE"], "xsd:long")))
    aaf_vals = rows(ask("get_criterion_object_list", s("kName", "I_NODE"), s("kValue", aaf[0]["I_NODE"])))
    expect(aaf_vals == [], "AAF values %r" % aaf_vals)
    ask("application_connect", s("appKey", "K-1"))
    crit = rows(ask("get_criterion_list", s("isApplication", 1, "xsd:int")), "CRITERION")
    expect([c["C_NAME"] for c in crit] == ["MOB ID"], "application criteria %r" % crit)

    # The search by criterion: the bundle by the asset's MOB ID, a file in
    # two archives, the newest instance's value only.
    def search(clause):
        return rows(ask("get_node_from_criterion", arr("coValues", [clause]), s("options", "0"), arr("coNodes", ["300"])))

    hit = search("CO_VALUE = 'CLIP-1'")
    expect([(h["ONODEPATH"], h["A_NODE"], h["O_TYPE"]) for h in hit] == [("/Projects/Show/Clip1", 12, 3)],
           "bundle search %r" % hit)
    hits = search("CO_VALUE = 'MOB-V'")
    expect([(h["ONODEPATH"], h["A_NODE"], h["I_BCK_DATE"]) for h in hits] ==
           [("/Projects/Show/Clip1/clip1_v.mxf", 12, 1700000100), ("/Copy/clip1_v.mxf", 40, 1700000000)],
           "file search %r" % hits)
    expect(search("CO_VALUE = 'OLD'") == [], "an older instance's value is found")
    expect([h["I_BCK_DATE"] for h in search("CO_VALUE = 'NEW'")] == [7], "newest instance's date")

    # Hosts by name with their platform nodes.
    host = rows(ask("get_host_info", s("kName", "HA_NAME"), s("kValue", "SRV")))
    expect(host and host[0]["H_NODE"] == 31, "host row %r" % host)

    # Deletions: a file, then a refused one (the second call), then the
    # bundle with what lies below it; later requests naming them get 17.
    audio = by_name["clip1_a.mxf"]["O_NODE"]
    d = ask("delete_object", s("node", video["O_NODE"], "xsd:long"), s("pNode", clip1, "xsd:long"))
    expect(d.get("retcode", 1) == 1, "first deletion %r" % d)
    d = ask("delete_object", s("node", audio, "xsd:long"), s("pNode", clip1, "xsd:long"))
    expect(d.get("retcode") == 42, "refused deletion %r" % d)
    for method, params in (("get_instance_list", [s("oNode", video["O_NODE"], "xsd:long")]),
                           ("get_object_info", [s("node", video["O_NODE"], "xsd:long")]),
                           ("delete_object", [s("node", video["O_NODE"], "xsd:long"), s("pNode", clip1, "xsd:long")]),
                           ("get_instance_list", [s("oNode", 999999, "xsd:long")])):
        r = ask(method, *params)
        expect(r.get("retcode") == 17, "%s after deletion: %r" % (method, r))
    names = [c["O_NAME"] for c in rows(ask("ls", s("oNode", clip1, "xsd:long")))]
    expect("clip1_v.mxf" not in names and "clip1_a.mxf" in names, "after one deletion %r" % names)
    d = ask("delete_object", s("node", clip1, "xsd:long"), s("pNode", "501", "xsd:long"))
    expect(d.get("retcode", 1) == 1, "bundle deletion %r" % d)
    r = ask("get_instance_list", s("oNode", audio, "xsd:long"))
    expect(r.get("retcode") == 17, "a file below a deleted bundle: %r" % r)
    expect(search("CO_VALUE = 'MOB-V'") == [hits[1]], "search after deletion")
    r = ask("get_onode_by_path", s("objPath", "/Projects/Show/Clip1"), s("aNode", 12, "xsd:long"))
    expect(r.get("retcode") == 17, "path of a deleted bundle: %r" % r)

    # A model without media is left alone; two loads number alike.
    from fakesoap import scenario_interplay as media
    expect(media.expand_media({"hosts": []}) == {"hosts": []}, "a model without media changed")
    again = media.expand_media(json.loads(json.dumps(MODEL)))
    expect(again == media.expand_media(json.loads(json.dumps(MODEL))), "two expansions differ")

    if FAILURES:
        print("%d failure(s); model in %s" % (len(FAILURES), work))
        return 1
    os.remove(path)
    os.rmdir(work)
    print("media scenario checks passed")
    return 0


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True)
    sys.exit(main(os.path.abspath(ap.parse_args().tools)))
