#!/usr/bin/env python3
"""Remove requests end to end: zel_interplay_driver -delete runs
libzelinterplay.so against a test SOAP server whose archive holds the
asset's bundle of media files (tools/fakesoap/scenario_interplay.py), with
the runner and checks of interplay_cases.py.

The bundle /Projects/Show/Clip1 of archive 12 carries the asset's MOB ID
CLIP-1; its children, numbered from node 1000 in the order described (the
folders Projects 1000 and Show 1001, the bundle 1002, then each file and
its instances), carry their own MOB IDs on their instances. A listing of
the bundle comes in name order, bytewise: "Clip1.aaf" before "clip1_a.mxf"
before "clip1_v.mxf".

Run: remove_cases.py --driver D --provider P --tools TOOLS_DIR [--only NAME] [--keep]
(the options of interplay_cases.py)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interplay_cases as ic  # noqa: E402

BUNDLE = 1002
VIDEO, AUDIO, AAF = 1003, 1005, 1007  # with the three files of FILES
FILES = [{"name": "clip1_v.mxf", "mob": "MOB-V", "size": 1048576},
         {"name": "clip1_a.mxf", "mob": "MOB-A", "size": 65536},
         {"name": "Clip1.aaf", "size": 2048}]
SERVER_WORD = "0x2a"  # the refusals' server code, 42, as the catch lines print it


def model(files=None, bundle_mob="CLIP-1", refusals=None, more_archives=()):
    m = ic.soap_model(extra={"media_first_node": 1000,
                             "media_archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13,
                                                 "bundles": [{"path": "/Projects/Show/Clip1", "mob": bundle_mob,
                                                              "files": FILES if files is None else files}]}]
                             + list(more_archives)})
    if refusals:
        m["refusals"] = refusals
    return m


def refuse(method, skip=0):
    return [{"method": method, "skip": skip, "times": 1, "code": 42}]


def entry(mob, name, clip="CLIP-1"):
    return (clip, mob, "\\\\srv\\media\\" + name)


def remove(files, clip="CLIP-1"):
    return ic.request(ic.ONE, mob=clip, files=files)


BOTH = [entry("MOB-V", "clip1_v.mxf"), entry("MOB-A", "clip1_a.mxf")]


def deletions(r):
    return [ic.soap_param(e, "node") for e in r.journals[0] if e.get("method") == "delete_object"]


def deleted(*nodes):
    """A check: the "delete_object" requests named exactly these nodes, in
    this order."""
    want = [str(n) for n in nodes]

    def check(r):
        got = deletions(r)
        ic.expect(got == want, "deletions %r, want %r" % (got, want))
    return check


def statuses(*values):
    return [("count(//File)", str(len(values)))] + [
        ("string(//File[%d]/Status)" % (i + 1), str(v)) for i, v in enumerate(values)]


def not_asked_after_deletion(node):
    """A check: no request names the node once it was deleted."""
    def check(r):
        gone = False
        for e in r.journals[0]:
            named = [p[-1] for p in e.get("params", []) if len(p) > 2 and p[1] == "xsd:long"]
            if gone and str(node) in named:
                ic.expect(False, "%s names node %s after its deletion" % (e.get("method"), node))
                return
            if e.get("method") == "delete_object" and ic.soap_param(e, "node") == str(node):
                gone = True
        ic.expect(gone, "node %s was not deleted" % node)
    return check


def cases():
    return [
        {"name": "remove both media files: then the AAF file and the bundle",
         "soap": [model()], "request": remove(BOTH), "verb": "-delete",
         "exit": 0, "xpath": statuses(1, 1),
         "journal": [[r"^delete_object .*\"%d\"" % VIDEO, r"^delete_object .*\"%d\"" % AUDIO,
                      r"^delete_object .*\"%d\"" % AAF, r"^delete_object .*\"%d\"" % BUNDLE]],
         "checks": [deleted(VIDEO, AUDIO, AAF, BUNDLE)]},
        {"name": "remove one media file: the bundle and the two others stay",
         "soap": [model()], "request": remove([entry("MOB-V", "clip1_v.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1), "checks": [deleted(VIDEO)]},
        {"name": "an unknown MOB ID: the failure line, still a success",
         "soap": [model()], "request": remove([entry("MOB-X", "x.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1),
         "log": [r"\] DETRemoveV2::GetZELObj on \\\\srv\\media\\x\.mxf failed$"], "checks": [deleted()]},
        {"name": "a request ID in lower case matches the archived value",
         "soap": [model()], "request": remove([entry("mob-v", "clip1_v.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1), "checks": [deleted(VIDEO)]},
        {"name": "a bundle left with one child that is not an AAF file stays",
         "soap": [model(files=FILES[:2])], "request": remove([entry("MOB-V", "clip1_v.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1), "checks": [deleted(VIDEO)]},
        {"name": "a bundle left empty goes",
         "soap": [model(files=FILES[:2])], "request": remove(BOTH), "verb": "-delete",
         "exit": 0, "xpath": statuses(1, 1), "checks": [deleted(VIDEO, AUDIO, BUNDLE)]},
        {"name": "a child without instance before the matching child: logged, the later child goes",
         "soap": [model(files=[{"name": "a.mxf", "instances": []}] + FILES)],
         "request": remove([entry("MOB-V", "clip1_v.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1),
         "journal": [[r"^log_event_pkg .*No instance found for /Projects/Show/Clip1/a\.mxf",
                      r"^delete_object .*\"1004\""]],
         "checks": [deleted(1004)]},
        {"name": "a child removed for an earlier entry is not asked about again",
         "soap": [model()], "request": remove([entry("MOB-A", "clip1_a.mxf"), entry("MOB-V", "clip1_v.mxf")]),
         "verb": "-delete", "exit": 0, "xpath": statuses(1, 1),
         "checks": [deleted(AUDIO, VIDEO, AAF, BUNDLE), not_asked_after_deletion(AUDIO)]},
        {"name": "the first instance's MOB ID is the one compared",
         "soap": [model(files=[{"name": "two.mxf", "instances": [{"mob": "OLD"}, {"mob": "NEW"}]}])],
         "request": remove([entry("NEW", "two.mxf"), entry("OLD", "two.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1, 1),
         "log": [r"DETRemoveV2::GetZELObj on \\\\srv\\media\\two\.mxf failed$"], "checks": [deleted(1003, BUNDLE)]},
        {"name": "an empty request ID removes nothing, even a child whose value is empty",
         "soap": [model(files=[{"name": "blank.mxf", "mob": ""}] + FILES[:1])],
         "request": remove([entry("", "blank.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1), "log": [r"DETRemoveV2::GetZELObj on \\\\srv\\media\\blank\.mxf failed$"],
         "checks": [deleted()]},
        {"name": "a media MOB ID also archived elsewhere: only the bundle's child goes",
         "soap": [model(more_archives=[{"A_NODE": 40, "A_NAME": "Vault", "O_NODE": 41,
                                        "bundles": [{"path": "/Copy", "files": [{"name": "clip1_v.mxf",
                                                                                 "mob": "MOB-V"}]}]}])],
         "request": remove([entry("MOB-V", "clip1_v.mxf")]), "verb": "-delete",
         "exit": 0, "xpath": statuses(1), "checks": [deleted(VIDEO)]},
        {"name": "an asset MOB ID holding a quote finds its bundle",
         "soap": [model(bundle_mob="M'1")],
         "request": remove([entry("MOB-V", "clip1_v.mxf", clip="M'1")], clip="M'1"), "verb": "-delete",
         "exit": 0, "xpath": statuses(1),
         "journal": [[r"^get_node_from_criterion .*M''1"]], "checks": [deleted(VIDEO)]},
        {"name": "a matching child whose name leads elsewhere is not removed, nor what it leads to",
         "soap": [model(files=[{"name": "..", "mob": "MOB-V"}] + FILES[1:])],
         "request": remove([entry("MOB-V", "clip1_v.mxf")]), "verb": "-delete",
         "exit": 12, "xpath": statuses(0),
         "journal": [[r"^log_event_pkg .*cd to \.\. reached another object"]], "checks": [deleted()]},
        {"name": "the bundle cannot be entered: 12, every Status 0",
         "soap": [model(refusals=refuse("get_onode_by_path", skip=1))], "request": remove(BOTH), "verb": "-delete",
         "exit": 12, "xpath": statuses(0, 0),
         "journal": [[r"^log_event_pkg .*catch CamRetCode \(\d+\) LastError\(%s\) on ZEL::IArchiveObject->cd" %
                      SERVER_WORD]],
         "checks": [deleted()]},
        {"name": "the bundle cannot be listed: 12, every Status 0",
         "soap": [model(refusals=refuse("ls"))], "request": remove(BOTH), "verb": "-delete",
         "exit": 12, "xpath": statuses(0, 0),
         "journal": [[r"^log_event_pkg .*catch CamRetCode \(\d+\) LastError\(%s\) on ZEL::IArchiveObject->ls" %
                      SERVER_WORD]],
         "checks": [deleted()]},
        {"name": "a child that cannot be asked about ends the request with 12; removals done stay done",
         "soap": [model(refusals=refuse("get_instance_list", skip=2))], "request": remove(BOTH), "verb": "-delete",
         "exit": 12, "xpath": statuses(0, 0),
         "journal": [[r"^delete_object .*\"%d\"" % VIDEO,
                      r"^log_event_pkg .*catch CamRetCode \(\d+\) LastError\(%s\) on "
                      r"ZEL::IArchiveObject->getInstanceList" % SERVER_WORD]],
         "checks": [deleted(VIDEO)]},
        {"name": "a child's metadata cannot be read: 12",
         "soap": [model(refusals=refuse("get_criterion_object_list"))],
         "request": remove([entry("MOB-V", "clip1_v.mxf")]), "verb": "-delete",
         "exit": 12, "xpath": statuses(0),
         "journal": [[r"^log_event_pkg .*catch CamRetCode \(\d+\) LastError\(%s\) on "
                      r"ZEL::IArchiveObjectInstance->getMetadataList" % SERVER_WORD]],
         "checks": [deleted()]},
        {"name": "a removal refused: 12, every Status 0",
         "soap": [model(refusals=refuse("delete_object"))], "request": remove(BOTH), "verb": "-delete",
         "exit": 12, "xpath": statuses(0, 0),
         "journal": [[r"^log_event_pkg .*catch CamRetCode \(\d+\) LastError\(%s\) on "
                      r"ZEL::IArchiveObject->removeFromArchive" % SERVER_WORD]],
         "checks": [deleted(VIDEO)]},
        {"name": "the way back to the bundle refused after a removal: 12, the removal stays",
         "soap": [model(refusals=refuse("get_onode_by_path", skip=3))], "request": remove(BOTH), "verb": "-delete",
         "exit": 12, "xpath": statuses(0, 0),
         "journal": [[r"^delete_object .*\"%d\"" % VIDEO,
                      r"^log_event_pkg .*catch CamRetCode \(\d+\) LastError\(%s\) on ZEL::IArchiveObject->cd" %
                      SERVER_WORD]],
         "checks": [deleted(VIDEO)]},
        {"name": "the bundle cannot be listed again afterwards: 15, every Status 1",
         "soap": [model(refusals=refuse("ls", skip=1))], "request": remove(BOTH), "verb": "-delete",
         "exit": 15, "xpath": statuses(1, 1),
         "journal": [[r"^log_event_pkg .*catch CamRetCode\(\d+\) LastError\(%s\)\"" % SERVER_WORD]],
         "checks": [deleted(VIDEO, AUDIO)]},
        {"name": "the AAF file's removal refused: the bundle still goes",
         "soap": [model(refusals=refuse("delete_object", skip=2))], "request": remove(BOTH), "verb": "-delete",
         "exit": 0, "xpath": statuses(1, 1),
         "journal": [[r"^log_event_pkg .*catch CamRetCode\(\d+\) LastError\(%s\)\"" % SERVER_WORD]],
         "checks": [deleted(VIDEO, AUDIO, AAF, BUNDLE)]},
        {"name": "the bundle's removal refused: still a success",
         "soap": [model(refusals=refuse("delete_object", skip=3))], "request": remove(BOTH), "verb": "-delete",
         "exit": 0, "xpath": statuses(1, 1), "checks": [deleted(VIDEO, AUDIO, AAF, BUNDLE)]},
    ]


if __name__ == "__main__":
    ic.ARGS = ic.parse_args()
    sys.exit(ic.run_table(cases(), "zel-remove-cases-"))
