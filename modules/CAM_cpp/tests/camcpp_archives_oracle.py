#!/usr/bin/env python3
"""Archives, archive lists and archive organisations through zelcamcpp_probe
against the test SOAP server playing a scenario (scenarios/archives.json),
with the journal and xmllint as the oracles.

  table    a table of cases: a scenario change, a probe command, the lines
           it must print (in order) and the requests the server must receive
           after the connection; every saved request passes xmllint --noout
  create   an organisation made below Projects: its stamps between two
           readings of date +%s, then found again by a second run that
           creates nothing
  hostile  null names, unset nodes, 10,000 archives, 100,000 organisation
           rows of which three are children, an expression of 100,000 bytes

Uses the storage oracle's test server and probe runner.
"""
import json
import os
import re
import subprocess
import sys

import camcpp_server_oracle as base
import camcpp_storage_oracle as storage
from camcpp_server_oracle import expect, param
from camcpp_storage_oracle import columns, entries, refuse, xmllint

HERE = os.path.dirname(os.path.abspath(__file__))
UNSET = "-9223372036854775807"
REDUCED = False


def model(edit=None):
    m = json.load(open(os.path.join(HERE, "scenarios", "archives.json")))
    if edit:
        edit(m)
    return m


def run(work, edit, args):
    """(probe output, requests after the connection, journal, saved files)."""
    return storage.run_model(work, model(edit), args)


def archive(node, edit_caps=None, **columns_):
    def edit(m):
        for a in m["archives"]:
            if a["A_NODE"] == node:
                a.update(columns_)
                if edit_caps:
                    a["capacities"].update(edit_caps)
    return edit


def both(*edits):
    def edit(m):
        for e in edits:
            e(m)
    return edit


CAPS = ["get_capacity_value"] * 2 + ["get_regex_capacity_value"] * 4
LIST3 = ["get_archive_list"] + CAPS * 3


def kv(e):
    return (param(e, "kName")[2], param(e, "kValue")[2])


def journal_checks(name, journal):
    if name == "list":
        e = entries(journal, "get_archive_list")[0]
        expect(columns(e) == ["A_NAME", "A_NODE", "O_NODE"], "list: the columns %s" % columns(e))
        crit = [p for p in e["params"] if p[0] == "table"][0]
        expect(crit[1] == ["A_TYPE"] and crit[3][0][1] == ["2"], "list: the criterion %s" % crit)
        kinds = [param(c, "cyNode")[2] if c["method"] == "get_capacity_value" else param(c, "CY_NODE")[2]
                 for c in journal if c.get("method", "").endswith("capacity_value")]
        expect(kinds == ["26", "4", "10", "8", "34", "33"] * 3, "list: the kinds %s" % kinds)
        keys = [(param(c, "kName")[2], param(c, "kValue")[2], param(c, "refOrder")[1])
                for c in entries(journal, "get_capacity_value")][:2]
        expect(keys == [("A_NODE", "12", "nil")] * 2, "list: the capacity keys %s" % keys)
    if name == "root":
        crit = [p for p in entries(journal, "get_archive_list")[0]["params"] if p[0] == "table"][0]
        expect(crit[1] == ["AO_NODE"] and crit[3][0][1] in (["\n"], "nil"), "root: the null cell %s" % crit)
    if name == "by-node":
        e = entries(journal, "get_archive_info")[0]
        expect(kv(e) == ("A_NODE", "12"), "by-node: the key %s" % (kv(e),))
        expect(columns(e) == ["A_NODE", "A_NAME", "O_NODE"], "by-node: the columns %s" % columns(e))
    if name == "stats":
        e = entries(journal, "get_primary_stat")[0]
        expect(kv(e) == ("A_NODE", "12"), "stats: the key")
        expect(columns(e) == ["PRS_NB_FILE", "PRS_NB_DIR", "PRS_NB_FOLDER", "PRS_NB_LINK", "PRS_VOLUME"],
               "stats: the columns %s" % columns(e))
    if name == "capacity-host":
        e = entries(journal, "get_capacity_value")[-2]
        expect(kv(e) == ("H_NODE", "7") and param(e, "cyNode")[2] == "66", "capacity-host: %s" % (kv(e),))
    if name == "org-archives":
        crit = [p for p in entries(journal, "get_archive_list")[0]["params"] if p[0] == "table"][0]
        expect(crit[1] == ["AO_NODE"] and crit[3][0][1] == ["4"], "org-archives: the criterion %s" % crit)
    if name == "org-archives":
        crit = [p for p in entries(journal, "get_media_list_v2")[0]["params"] if p[0] == "table"][0]
        expect(crit[1] == ["STREAM.A_NODE_from_AO_NODE_tree"] and crit[3][0][1] == ["4"],
               "org-archives: the media key %s" % crit)
    if name == "media":
        crit = [p for p in entries(journal, "get_media_list_v2")[0]["params"] if p[0] == "table"][0]
        expect(crit[1] == ["STREAM.A_NODE"] and crit[3][0][1] == ["12"], "media: the key %s" % crit)
    if name == "orgs":
        e = entries(journal, "get_archive_organisation_list")[0]
        expect(param(e, "aoNode")[1] == "nil" and param(e, "isSubTree")[2] in ("1", "true"),
               "orgs: the request %s" % e["params"])
        expect(columns(e) == ["AO_NODE", "AO_NAME", "AO_FATHER", "AO_CMT", "AO_STAMPS"], "orgs: the columns")


ORG_PROJECTS = r"^ArchiveOrganisation\( AO_NODE=4 AO_NAME=Projects AO_FATHER=%s AO_CMT= AO_STAMPS=1700000000 \)$" % UNSET
DEMO = r'^Archive\( A_NODE=12 A_NAME="Demo" O_NODE=13 \)$'

# name, scenario change, probe arguments, lines printed (regular expressions,
# in order), requests after the connection
CASES = [
    ("list", None, ["archives", "name", "Media", "node", "16", "index", "1", "exists", "14", "exists", "Mail"],
     [r"^ArchiveList\( Demo, Media, Mail \)$", DEMO, r"^expressions \(\.\*\\\.mxf\$\) tmp null \(cache\)$",
      r'^Archive\( A_NODE=14 A_NAME="Media" O_NODE=15 \)$', r"^expressions null null \(src\) null$",
      r'^Archive\( A_NODE=16 A_NAME="Mail"', r"^expressions null null null null$",
      r'A_NAME="Media"', r'A_NAME="Mail"', r'A_NAME="Media"', r"^exists 1$", r"^exists 1$"],
     LIST3),
    ("list-misses", None, ["archives", "name", "demo", "node", "99", "index", "3", "exists", "demo", "exists", "-5"],
     [r"^error ArchiveList::getArchiveByName\(\): Can't find archive$", r"^thrown CamRetCode 24$",
      r"^error ArchiveList::getArchiveByANode\(\): Can't find archive$", r"^thrown CamRetCode 24$",
      r"^error ArchiveList::getArchiveByIndex\(\): Value out of range$", r"^thrown CamRetCode 24$",
      r"^exists 0$", r"^exists 0$"],
     LIST3),
    ("negative-and-wide", both(archive(14, A_NODE=-5), archive(16, A_NODE=4294967301)),
     ["archives", "exists", "-5", "exists", "5", "node", "4294967301"],
     [r"^exists 1$", r"^exists 0$", r'A_NODE=4294967301 A_NAME="Mail"'], None),
    ("same-names", archive(14, A_NAME="Demo"), ["archives", "name", "Demo"],
     [r"^ArchiveList\( Demo, Demo, Mail \)$", r"^exists|^Archive\( A_NODE=12 "], LIST3),
    ("list-refused", refuse("get_archive_list"), ["archives"],
     [r"^error Session::getArchiveList\(\): Can't get archive list$", r"^thrown CamRetCode 42$",
      r"^last-error 0 42$"], ["get_archive_list"]),
    ("loadex-second-refused", refuse("get_capacity_value", skip=2), ["archives"],
     [r"^warning Archive::loadEx: get the capacity compute digest on select failed \(CamRet = 42\)$",
      r"^error ArchiveList::load\(\): Can't load archive extended parameters$", r"^thrown CamRetCode 42$"],
     ["get_archive_list"] + CAPS + ["get_capacity_value"]),
    ("root", None, ["archives", "root"],
     [r"^debug Session::getRootArchiveList\(\)$", r"^ArchiveList\( Mail, Old \)$",
      r'^Archive\( A_NODE=16 A_NAME="Mail"', r"^expressions null null null null$"],
     ["get_archive_list"]),
    ("by-node", None, ["archive", "#12"], [DEMO, r"^expressions \(\.\*\\\.mxf\$\) tmp null \(cache\)$"],
     ["get_archive_info"] + CAPS),
    ("by-name-refused", None, ["archive", "Nope"],
     [r"^error Archive::load\(\): load archive failed$", r"^thrown CamRetCode 42$", r"^last-error 42 17$"], ["get_archive_info"]),
    ("stats", None, ["archive", "Demo", "stats", "stats", "clone"],
     [r"^stats files=5000000000 dirs=7 folders=2 links=1 volume=8589934592$",
      r"^stats files=5000000000 dirs=7 folders=2 links=1 volume=8589934592$", DEMO,
      r"^expressions \(\.\*\\\.mxf\$\) tmp null \(cache\)$", r"^stats files=5000000000 "],
     ["get_archive_info"] + CAPS + ["get_primary_stat"]),
    ("stats-set", None, ["archive", "Demo", "set", "VOLUME", "5", "get", "VOLUME", "get", "FILES", "get", "VOLUME"],
     [r"^VOLUME 5$", r"^FILES 5000000000$", r"^VOLUME 8589934592$"],
     ["get_archive_info"] + CAPS + ["get_primary_stat"]),
    ("stats-refused", refuse("get_primary_stat"), ["archive", "Demo", "get", "FILES", "get", "DIRS"],
     [r"^error Archive: get primary stat failed$", r"^FILES -9223372036854775807$", r"^DIRS 7$"],
     ["get_archive_info"] + CAPS + ["get_primary_stat", "get_primary_stat"]),
    ("crosslink", None, ["archive", "Demo", "crosslink"], [r"^crosslink 0$"],
     ["get_archive_info"] + CAPS + ["get_capacity_value"]),
    ("crosslink-0", archive(12, {"66": "0"}), ["archive", "Demo", "crosslink"], [r"^crosslink 1$"], None),
    ("crosslink-2", archive(12, {"66": "2"}), ["archive", "Demo", "crosslink"], [r"^crosslink 1$"], None),
    ("crosslink-1x", archive(12, {"66": " 1x"}), ["archive", "Demo", "crosslink"], [r"^crosslink 0$"], None),
    ("crosslink-nil", archive(12, {"66": None}), ["archive", "Demo", "crosslink"], [r"^crosslink 1$"], None),
    ("crosslink-refused", refuse("get_capacity_value", skip=2), ["archive", "Demo", "crosslink"],
     [r"^debug Could not get Capa crosslink$", r"^crosslink 1$"],
     ["get_archive_info"] + CAPS + ["get_capacity_value"]),
    ("open", None, ["archive", "Demo", "open"], [r"^open 0$", DEMO], ["get_archive_info"] + CAPS + ["get_archive_info"]),
    ("open-two-rows", archive(12, switch=1), ["archive", "Demo", "open"], [r"^open 5$", DEMO],
     ["get_archive_info"] + CAPS + ["get_archive_info"]),
    ("open-refused", refuse("get_archive_info", skip=1), ["archive", "Demo", "open"], [r"^open 42$", DEMO],
     ["get_archive_info"] + CAPS + ["get_archive_info"]),
    ("capacity-host", None, ["archive", "Demo", "capacity", "66", "@7", "capacity", "4"],
     [r"^capacity 66 value=1 job=1$", r"^capacity 4 value=keep;verify job=keep;verify$"],
     ["get_archive_info"] + CAPS + ["get_capacity_value", "get_capacity_value"]),
    ("media", None, ["archive", "Demo", "media"], [r"^media-count 2$"], None),
    ("orgs", None, ["archive-orgs", "Projects", "2024", "index", "0"],
     [r"^organisations 2$", ORG_PROJECTS, r"^ArchiveOrganisation\( AO_NODE=5 AO_NAME=Legal ", ORG_PROJECTS,
      r"^organisations 1$", r"^ArchiveOrganisation\( AO_NODE=6 AO_NAME=2024 AO_FATHER=4 ",
      r"^ArchiveOrganisation\( AO_NODE=6 AO_NAME=2024 ", r"^organisations 1$", r"AO_NODE=7 AO_NAME=Q1 AO_FATHER=6 "],
     ["get_archive_organisation_list"] * 3),
    ("org-archives", None, ["archive-orgs", "projects", "archives", "media"],
     [r"^ArchiveList\( Demo \)$", DEMO, r"^expressions null null null null$", r"^media-count 2$"],
     ["get_archive_organisation_list"] * 2 + ["get_archive_list", "get_media_list_v2"] +
     ["get_bqn_info_media"] * 2),
    ("org-missing", None, ["archive-orgs", "Nope", "index", "2"],
     [r"^debug ArchiveOrganisationList::getOrganisation\(\)$",
      r"^error ArchiveorganisationList::getOrganisation\(\): Organisation not found$", r"^thrown CamRetCode 5$",
      r"^error ArchiveorganisationList::getOrganisation\(\): Organisation out of range$", r"^thrown CamRetCode 5$"],
     ["get_archive_organisation_list"]),
    ("org-exact-first", lambda m: m["archive_organisations"].append(
        {"AO_NODE": 9, "AO_NAME": "PRO", "AO_FATHER": None, "AO_STAMPS": 1}),
     ["archive-orgs", "pro"], [r"^organisations 3$", r"^ArchiveOrganisation\( AO_NODE=9 AO_NAME=PRO "],
     ["get_archive_organisation_list"] * 2),
    ("org-prefix", None, ["archive-orgs", "pro"], [r"^ArchiveOrganisation\( AO_NODE=4 AO_NAME=Projects "],
     ["get_archive_organisation_list"] * 2),
    ("orgs-refused", refuse("get_archive_organisation_list"), ["archive-orgs"],
     [r"^error ArchiveOrganisation::getOrganisationList\(\): Can't get archive organisation$",
      r"^thrown CamRetCode 42$"], ["get_archive_organisation_list"]),
    ("org-create-refused", refuse("create_archive_organisation"), ["archive-orgs", "Projects", "2025+"],
     [r"^error ArchiveorganisationList::getOrganisation\(\): Can't create archive organisation$",
      r"^thrown CamRetCode 42$"],
     ["get_archive_organisation_list"] * 2 + ["create_archive_organisation"]),
    ("capacity-int", archive(12, {"26": {"type": "xsd:int", "value": "5"}}), ["archive", "Demo"],
     [r"^warning Archive::loadEx: get the capacity compute digest on select failed \(CamRet = 36\)$",
      r"^thrown CamRetCode 36$"], ["get_archive_info", "get_capacity_value"]),
    ("regex-refused", refuse("get_regex_capacity_value", skip=3), ["archive", "Demo"],
     [r"^warning Archive::loadEx: get the regular expression of capacity directroy to excludde failed "
      r"\(CamRet = 42\)$", r"^thrown CamRetCode 42$"], ["get_archive_info"] + CAPS),
    ("media-rule", None, ["media-archive", "7", "0"],
     [r'^Archive\( A_NODE=14 A_NAME="Media" O_NODE=15 \)$', r"^expressions null null \(src\) null$"],
     ["get_media_list_v2"] + ["get_bqn_info_media"] * 2 + LIST3),
    ("media-rule-type-1-archive", lambda m: m["media"][1].update(A_NODE=18), ["media-archive", "7", "1"],
     [r"^error ArchiveList::getArchiveByANode\(\): Can't find archive$", r"^thrown CamRetCode 24$"],
     ["get_media_list_v2"] + ["get_bqn_info_media"] * 2 + LIST3),
]


def check_table(work):
    for name, edit, args, lines, methods in CASES:
        out, got, journal, saved = run(work, edit, args)
        at = 0
        printed = out.split("\n")
        for pattern in lines:
            while at < len(printed) and not re.search(pattern, printed[at]):
                at += 1
            expect(at < len(printed), "%s: %r not printed in order:\n%s" % (name, pattern, out[-2500:]))
            at = min(at + 1, len(printed))
        if methods is not None:
            expect(got == methods, "%s: requests %s, not %s" % (name, got, methods))
        journal_checks(name, journal)
        xmllint(saved)
    print("table: %d cases" % len(CASES))


def table_rows(entry):
    for p in entry["params"]:
        if p[0] == "table":
            return {name: cells[0] for name, (_, cells) in zip(p[1], p[3])}
    return {}


def check_create(work):
    save = os.path.join(work, "requests")
    os.makedirs(save, exist_ok=True)
    before = int(subprocess.run(["date", "+%s"], capture_output=True, text=True, check=True).stdout)
    with storage.Fake(work, model(), save) as fake:
        first, _ = base.probe(fake, ["archive-orgs", "Projects", "2025+"])
        after = int(subprocess.run(["date", "+%s"], capture_output=True, text=True, check=True).stdout)
        second, _ = base.probe(fake, ["archive-orgs", "Projects", "2025+"])
        journal = fake.journal()
    made = entries(journal, "create_archive_organisation")
    expect(len(made) == 1, "create: %d creations, not 1" % len(made))
    if made:
        row = table_rows(made[0])
        expect(row.get("AO_NAME") == "2025" and row.get("AO_FATHER") == "4", "create: the record %s" % row)
        expect(before <= int(row.get("AO_STAMPS", "0")) <= after,
               "create: stamps %s not within %d..%d" % (row.get("AO_STAMPS"), before, after))
    m = re.search(r"^ArchiveOrganisation\( AO_NODE=(\d+) AO_NAME=2025 AO_FATHER=4 AO_CMT= AO_STAMPS=(\d+) \)$",
                  first, re.M)
    expect(m is not None, "create: the new organisation is not printed:\n" + first[-800:])
    if m:
        expect(re.search(r"^ArchiveOrganisation\( AO_NODE=%s AO_NAME=2025 AO_FATHER=4 " % m.group(1), second, re.M)
               is not None, "create: the second run does not find it:\n" + second[-800:])
    xmllint(sorted(os.path.join(save, f) for f in os.listdir(save)))
    print("create: one organisation, stamps within %d..%d" % (before, after))


def check_hostile(work):
    n_archives = 1000 if REDUCED else 10000
    n_orgs = 10000 if REDUCED else 100000

    def nulls(m):
        m["archives"][2].update(A_NAME=None, A_NODE=None, O_NODE=None)
        m["archive_organisations"].append({"AO_NODE": 8, "AO_NAME": None, "AO_FATHER": None, "AO_CMT": None})
        m["archives"][0]["capacities"]["10"] = "(?:^" + "a" * 100000 + ")"

    out, _, _, _ = run(work, nulls, ["archives", "root", "index", "0", "name", ""])
    expect(len(re.findall(r'^Archive\( A_NODE=-9223372036854775807 A_NAME="" O_NODE=-9223372036854775807 \)$', out,
                          re.M)) == 3, "hostile: the null name and unset nodes:\n" + out[-800:])
    out, _, _, _ = run(work, nulls, ["archive", "#12"])
    expect(re.search(r"^expressions \(a{100000}\) tmp null \(cache\)$", out, re.M) is not None,
           "hostile: the long expression")
    out, _, _, _ = run(work, nulls, ["archive-orgs"])
    expect(re.search(r"^ArchiveOrganisation\( AO_NODE=8 AO_NAME= AO_FATHER=-9223372036854775807 AO_CMT= ", out,
                     re.M) is not None, "hostile: the null organisation texts:\n" + out[-800:])

    def many_archives(m):
        m["archives"] = [{"A_NODE": 1000 + i, "A_NAME": "A%d" % i, "O_NODE": 1, "A_TYPE": 2, "AO_NODE": None}
                         for i in range(n_archives)]

    out, got, _, _ = run(work, many_archives, ["archives", "root", "node", str(1000 + n_archives - 1)])
    expect(got == ["get_archive_list"], "hostile: one listing, %s" % got[:5])
    expect(len(re.findall(r"^Archive\( ", out, re.M)) == n_archives + 1, "hostile: %d archives" % n_archives)

    def many_orgs(m):
        rows = [{"AO_NODE": 1000 + i, "AO_NAME": "O%d" % i, "AO_FATHER": 999, "AO_STAMPS": 0} for i in range(n_orgs)]
        for i in (5, n_orgs // 2, n_orgs - 1):
            rows[i]["AO_FATHER"] = 4
        m["archive_organisations"] = m["archive_organisations"][:2] + [
            {"AO_NODE": 999, "AO_NAME": "Bulk", "AO_FATHER": 4}] + rows

    out, got, _, _ = run(work, many_orgs, ["archive-orgs", "Projects"])
    counts = re.findall(r"^organisations (\d+)$", out, re.M)
    expect(counts == ["2", "4"], "hostile: the levels hold %s, not 2 and 4" % counts)
    print("hostile: null texts, unset nodes, %d archives, %d organisation rows" % (n_archives, n_orgs))


CHECKS = {"table": check_table, "create": check_create, "hostile": check_hostile}


def prepare(args, work):
    global REDUCED
    REDUCED = args.reduced


def main():
    return base.run_checks(CHECKS, "camcpp-archives-", prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
