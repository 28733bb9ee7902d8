#!/usr/bin/env python3
"""Searches through zelcamcpp_probe against the test SOAP server playing a
scenario (the Demo archive of scenarios/archives.json with a small object
tree and criterion values), with the journal, python3's sqlite3 and fnmatch
and xmllint as the oracles.

  table    a table of cases: a scenario change, a probe command, the lines
           it must print (in order) and the search requests the server must
           receive with their parameters; every saved request passes
           xmllint --noout
  sql      the filters of a table of criteria, as sent, run by sqlite3 over
           tiny OBJECT and INSTANCE tables of awkward names ("'", "\\", "%",
           "_", blanks, mixed case), each as it stands and negated: both
           parse, they split the rows in two, and the filter selects what
           python computes from the criteria (fnmatch for "*" and "?")
  hostile  result rows with a null or 100,000-byte relative path, a null
           path of a metadata result, a task that never ends

Uses the storage oracle's test server and probe runner.
"""
import fnmatch
import glob
import json
import os
import re
import shutil
import sqlite3
import sys

import camcpp_server_oracle as base
import camcpp_storage_oracle as storage
from camcpp_server_oracle import expect, fail, param
from camcpp_storage_oracle import entries, refuse, xmllint

HERE = os.path.dirname(os.path.abspath(__file__))
SEARCHES = ("search_criteria_auto", "next_task_back", "get_node_from_criterion")

# The Demo archive's tree below its root 13: node, name, type, parent, and
# its one instance (size, backup date, creation time) or None.
TREE = [
    (20, "docs", 2, 13, None),
    (21, "it's.TXT", 1, 13, (150, 1500, 40)),
    (22, "a.txt", 1, 13, (50, 1200, 60)),
    (23, "big.txt", 1, 20, (5000, 1800, 30)),
    (24, "Abc", 1, 20, (5, 900, 70)),
    (25, "50%off.txt", 1, 13, (100, 2500, 45)),
    (26, "x' OR '1'='1", 1, 13, (1, 1100, 80)),
    (27, "projects", 3, 13, None),
    (28, "back\\slash.txt", 1, 20, (3, 1300, 20)),
]
CRITERIA = [{"C_NODE": 102, "C_NAME": "Stage", "C_TYPE": 2, "C_DEFAULT": 1, "CO_NODE": None, "C_DISPLAY": "Stage",
             "combo": {"1": "Draft", "2": "Review", "3": "Final"}},
            {"C_NODE": 103, "C_NAME": "Owner", "C_TYPE": 3, "C_DEFAULT": 0, "CO_NODE": None, "C_DISPLAY": "Owner"}]
VALUES = [(21, 103, "O'Brien"), (21, 102, "2"), (23, 103, "O'Brien"), (23, 102, "1"), (24, 103, "Smith"),
          (24, 102, "2")]


def model(edit=None):
    m = json.load(open(os.path.join(HERE, "scenarios", "archives.json")))
    m["archive_trees"] = [{"A_NODE": 12, "root": 13, "objects": [
        {"O_NODE": n, "O_NAME": name, "O_TYPE": t, "O_LIKE_DIR": 1 if t in (2, 3) else 0, "P_NODE": p,
         "A_NODE": 12, "O_BUNDLE_TYPE": 0} for n, name, t, p, _ in TREE]}]
    m["object_instances"] = [
        {"I_NODE": 1000 + n, "O_NODE": n, "I_OS_SIZE": i[0], "I_BCK_DATE": i[1], "I_OS_CTIME": i[2],
         "I_OS_MTIME": i[1] - 5} for n, _, _, _, i in TREE if i is not None]
    m["criteria"] = [dict(c) for c in CRITERIA]
    m["values"] = [{"kind": "O_NODE", "node": n, "C_NODE": c, "CO_VALUE": v} for n, c, v in VALUES]
    if edit:
        edit(m)
    return m


def search(**settings):
    return lambda m: m.setdefault("search", {}).update(settings)


def both(*edits):
    def edit(m):
        for e in edits:
            e(m)
    return edit


def run(work, edit, args):
    """(probe output, journal, saved request files)."""
    save = os.path.join(work, "requests")
    shutil.rmtree(save, ignore_errors=True)
    os.makedirs(save)
    with storage.Fake(work, model(edit), save) as fake:
        out, _ = base.probe(fake, args, None)
        journal = fake.journal()
    return out, journal, sorted(glob.glob(os.path.join(save, "*.xml")))


def searches(journal):
    return [e["method"] for e in journal if e.get("method") in SEARCHES]


def texts(entry, name):
    p = param(entry, name)
    return [t for _, t in p[3]] if p and p[1] == "array" else None


def in_order(name, out, patterns):
    printed = out.split("\n")
    at = 0
    for pattern in patterns:
        while at < len(printed) and not re.search(pattern, printed[at]):
            at += 1
        expect(at < len(printed), "%s: %r not printed in order:\n%s" % (name, pattern, out[-2500:]))
        at = min(at + 1, len(printed))


# ---- table ------------------------------------------------------------------------------

WORKED = [
    (["-name", "*.txt", "-min", "100", "-files", "-bckfrom", "1000", "-bckbefore", "2000"],
     "UPPER(OBJECT.O_NAME) LIKE '%.TXT' ESCAPE '\\' AND I_OS_SIZE >= 100 AND OBJECT.O_TYPE IN (1) AND "
     "( INSTANCE.I_BCK_DATE >= 1000 AND INSTANCE.I_BCK_DATE < 2000 )", ["INSTANCE"]),
    (["-name", "A?c", "-case"], "OBJECT.O_NAME LIKE 'A_c' ESCAPE '\\'", []),
    (["-name", "A?c"], "UPPER(OBJECT.O_NAME) LIKE 'A_C' ESCAPE '\\'", []),
    (["-max", "5"], "I_OS_SIZE <= 5", ["INSTANCE"]),
    (["-dirs", "-folders"], "OBJECT.O_TYPE IN (0,2,3)", []),
    (["-cbefore", "50"], "( INSTANCE.I_OS_CTIME < 50 )", ["INSTANCE"]),
    ([], "", []),
    (["-files=2", "-dirs=2", "-folders=2"], "", []),
    (["-files=2", "-dirs"], "OBJECT.O_TYPE IN (2)", []),
]


def worked_args():
    args = ["obj", "Demo"]
    for a, _, _ in WORKED:
        args += ["find"] + a
    return args


def check_worked(journal):
    sent = entries(journal, "search_criteria_auto")
    expect(len(sent) == len(WORKED), "worked: %d searches, not %d" % (len(sent), len(WORKED)))
    for (a, text, tables), e in zip(WORKED, sent):
        names = [p[0] for p in e["params"]]
        expect(names == ["O_NODE", "SQLDir", "SQLFilter", "RefTableLst", "TimerTimeOut", "SearchContent"],
               "worked %s: the parameters %s" % (a, names))
        expect((param(e, "SQLFilter")[2:] or [""]) == [text], "worked %s: the filter %s" % (
            a, param(e, "SQLFilter")))
        expect(texts(e, "RefTableLst") == tables, "worked %s: the tables %s" % (a, param(e, "RefTableLst")))
        expect(param(e, "TimerTimeOut")[1:] == ["xsd:int", "5"], "worked %s: %s" % (a, param(e, "TimerTimeOut")))
        expect(param(e, "O_NODE")[2] == "13" and param(e, "SQLDir")[2:] in ([""], []) and
               param(e, "SearchContent")[1] == "nil", "worked %s: %s" % (a, e["params"]))


def check_batches(journal):
    backs = entries(journal, "next_task_back")
    first = entries(journal, "search_criteria_auto")[0]
    expect(len(backs) == 2, "batches: %d next_task_back, not 2" % len(backs))
    expect(all(param(b, "TaskBackId")[2] == "7000" for b in backs), "batches: the task ids %s" %
           [param(b, "TaskBackId") for b in backs])
    expect(param(first, "SQLFilter")[2] == "UPPER(OBJECT.O_NAME) LIKE '%.TXT' ESCAPE '\\'", "batches: the filter")


def check_metadata(journal):
    e = entries(journal, "get_node_from_criterion")[0]
    expect([p[0] for p in e["params"]] == ["coValues", "options", "coNodes"], "metadata: the order %s" % e["params"])
    expect(texts(e, "coValues") == ["CO_VALUE = 'O''Brien'", "CO_VALUE = 2"], "metadata: the clauses %s" %
           texts(e, "coValues"))
    expect(texts(e, "coNodes") == ["103", "102"], "metadata: the nodes %s" % texts(e, "coNodes"))
    expect(param(e, "options")[2:] in ([""], []), "metadata: the options %s" % param(e, "options"))


TXT5 = [r"^found 5$", r"^50%off\.txt 25 1 100 2500 name=50%off\.txt path=/50%off\.txt updated=null search=1$",
        r"^a\.txt 22 1 50 1200 ", r"^docs/back\\slash\.txt 28 1 3 1300 name=slash\.txt path=/docs/back\\slash\.txt ",
        r"^docs/big\.txt 23 ", r"^it's\.TXT 21 "]
SEARCH_FAILED = [r"^error ArchiveObject::searchByCriteria\(\): Search failed$", r"^thrown CamRetCode 42$"]

# name, scenario change, probe arguments, lines printed (regular expressions,
# in order), search requests, further checks of the journal
CASES = [
    ("worked", None, worked_args(),
     [r"^filter UPPER\(OBJECT\.O_NAME\) LIKE '%\.TXT' ESCAPE '\\' AND I_OS_SIZE >= 100 ", r"^tables INSTANCE$",
      r"^found 2$", r"^docs/big\.txt 23 1 5000 1800 name=big\.txt path=/docs/big\.txt updated=null search=1$",
      r"^it's\.TXT 21 1 150 1500 ", r"^filter OBJECT\.O_NAME LIKE 'A_c' ESCAPE '\\'$", r"^found 1$",
      r"^docs/Abc 24 ",
      r"^filter UPPER\(OBJECT\.O_NAME\) LIKE 'A_C' ESCAPE '\\'$", r"^found 1$", r"^docs/Abc 24 ",
      r"^filter I_OS_SIZE <= 5$", r"^found 3$", r"^filter OBJECT.O_TYPE IN \(0,2,3\)$", r"^found 2$", r"^docs 20 2 ",
      r"^projects 27 3 0 0 ", r"^filter \( INSTANCE.I_OS_CTIME < 50 \)$", r"^found 4$", r"^filter $", r"^tables$",
      r"^found 9$", r"^filter $", r"^found 9$", r"^filter OBJECT.O_TYPE IN \(2\)$", r"^found 1$"],
     ["search_criteria_auto"] * len(WORKED), check_worked),
    ("below-docs", None, ["obj", "Demo", "/docs", "find", "-name", "*"],
     [r"^found 3$", r"^Abc 24 1 5 900 name=Abc path=/docs/Abc ", r"^back\\slash\.txt 28 ", r"^big\.txt 23 "],
     ["search_criteria_auto"], None),
    ("typed-percent", None, ["obj", "Demo", "find", "-name", "50%", "-case"],
     [r"^filter OBJECT\.O_NAME LIKE '50%' ESCAPE '\\'$", r"^found 1$", r"^50%off\.txt 25 "],
     ["search_criteria_auto"], None),
    ("quote", None, ["obj", "Demo", "find", "-name", "it's*"],
     [r"^filter UPPER\(OBJECT\.O_NAME\) LIKE 'IT''S%' ESCAPE '\\'$", r"^found 1$", r"^it's\.TXT 21 "],
     ["search_criteria_auto"], None),
    ("injection", None, ["obj", "Demo", "find", "-name", "x' OR '1'='1", "-case"],
     [r"^filter OBJECT\.O_NAME LIKE 'x'' OR ''1''=''1' ESCAPE '\\'$", r"^found 1$", r"^x' OR '1'='1 26 1 1 1100 "],
     ["search_criteria_auto"], None),
    ("batches", search(batch=2), ["obj", "Demo", "find", "-name", "*.txt"], TXT5,
     ["search_criteria_auto", "next_task_back", "next_task_back"], check_batches),
    # "MOREROW" typed xsd:boolean, as a SOAP toolkit writes it, or as "1"
    # and "0" with blanks.
    ("batches-boolean", search(batch=2, more=["xsd:boolean", "false", "true"]),
     ["obj", "Demo", "find", "-name", "*.txt"], TXT5,
     ["search_criteria_auto", "next_task_back", "next_task_back"], check_batches),
    ("batches-boolean-digits", search(batch=2, more=["xsd:boolean", " 0 ", "\n1\n"]),
     ["obj", "Demo", "find", "-name", "*.txt"], TXT5,
     ["search_criteria_auto", "next_task_back", "next_task_back"], check_batches),
    ("one-reply", None, ["obj", "Demo", "find", "-name", "*.txt"], TXT5, ["search_criteria_auto"], None),
    ("refused", refuse("search_criteria_auto"), ["obj", "Demo", "find", "-name", "*.txt", "stat"],
     SEARCH_FAILED + [r"^last-error 0 42$", r"^path /$"], ["search_criteria_auto"], None),
    ("batch-refused", both(search(batch=2), refuse("next_task_back", skip=1)),
     ["obj", "Demo", "find", "-name", "*.txt"], SEARCH_FAILED,
     ["search_criteria_auto", "next_task_back", "next_task_back"], None),
    ("removed", None, ["obj", "Demo", "/a.txt", "rm", "find", "-name", "*"],
     [r"^removed$", r"^error ArchiveObject::searchByCriteria\(\): Permission denied$", r"^thrown CamRetCode 1$"],
     [], None),
    ("metadata", None, ["search-metadata", "Owner=O'Brien", "Stage=2"],
     [r"^found 1$", r"^/it's\.TXT 21 1 12 1500$"], ["get_node_from_criterion"], check_metadata),
    ("metadata-one", None, ["search-metadata", "Owner=O'Brien", "options", "opt", "cd", "."],
     [r"^found 2$", r"^/it's\.TXT 21 1 12 1500$", r"No parent archive$", r"^thrown CamRetCode 13$",
      r"^/docs/big\.txt 23 1 12 1800$", r"No parent archive$", r"^thrown CamRetCode 13$"],
     ["get_node_from_criterion"], None),
    ("metadata-empty", None, ["search-metadata"],
     [r"^error Session::searchByMetadata\(\): Search error$", r"^thrown CamRetCode 13$"], [], None),
    ("metadata-refused", refuse("get_node_from_criterion"), ["search-metadata", "Stage=2"],
     [r"^error Session::searchByMetadata\(\): Search error$", r"^thrown CamRetCode 42$"],
     ["get_node_from_criterion"], None),
]


def check_table(work):
    for name, edit, args, lines, methods, more in CASES:
        out, journal, saved = run(work, edit, args)
        in_order(name, out, lines)
        got = searches(journal)
        expect(got == methods, "%s: search requests %s, not %s" % (name, got, methods))
        if more:
            more(journal)
        xmllint(saved)
    print("table: %d cases" % len(CASES))


# ---- sql --------------------------------------------------------------------------------

# The rows the filters run on: node, name, type, size, backup date,
# creation time.
ROWS = [
    (1, "it's.TXT", 1, 150, 1500, 40), (2, "a.txt", 1, 50, 1200, 60), (3, "A.TXT", 1, 100, 1000, 50),
    (4, "back\\slash", 1, 0, 2000, 10), (5, "50%off", 1, 7, 1999, 49), (6, "under_score", 1, 99, 500, 51),
    (7, "two  blanks.txt", 1, 101, 1001, 0), (8, "x' OR '1'='1", 1, 1, 3000, 100), (9, "Abc", 2, 0, 1000, 1000),
    (10, "abc", 3, 0, 999, 999), (11, "aBc.txt", 0, 5, 1, 1), (12, "\u00e9t\u00e9.txt", 1, 12, 1500, 30),
    (13, "", 3, 0, 0, 0), (14, "x", 1, 2 ** 40, -5, -5), (15, "a&b<c>\"d", 1, 3, 3, 3),
]

# Criteria: pattern (None: none), case-sensitive, min, max, files, dirs,
# folders, backup from, before, created from, before.
SQL_CASES = [
    {"name": "*.txt"}, {"name": "*.txt", "case": 1}, {"name": "?bc"}, {"name": "?bc", "case": 1},
    {"name": "it's*"}, {"name": "*'*"}, {"name": "x' OR '1'='1", "case": 1}, {"name": "x' OR '1'='1"},
    {"name": "*  *"}, {"name": "a*", "case": 1}, {"name": "A*"}, {"name": ""}, {"name": "*"}, {"name": "???"},
    {"name": "\u00e9*"}, {"name": "'"}, {"name": "''"}, {"name": "A&B<C>\"*"}, {"name": "*>*", "case": 1},
    {"min": 100}, {"max": 50}, {"min": 5, "max": 100}, {"max": 2 ** 41},
    {"files": 1}, {"dirs": 1}, {"folders": 1}, {"files": 1, "dirs": 1}, {"files": 2, "folders": 1},
    {"files": 1, "dirs": 1, "folders": 1},
    {"bckfrom": 1000}, {"bckbefore": 1500}, {"bckfrom": 1000, "bckbefore": 2000}, {"bckbefore": 0, "bckfrom": -10},
    {"cfrom": 40, "cbefore": 60}, {"cbefore": 1},
    {"name": "*.txt", "min": 10, "files": 1, "bckfrom": 1000, "bckbefore": 2000, "cfrom": 1, "cbefore": 100},
    {"name": "*b*", "dirs": 1, "folders": 1},
    # Wildcards and the escape character typed by the caller: the filters
    # must parse and split the rows; what they select is theirs.
    {"name": "50%*"}, {"name": "under_*", "case": 1}, {"name": "back\\*"}, {"name": "*\\"}, {"name": "\\'"},
]
COMPUTED = lambda c: not any(ch in (c.get("name") or "") for ch in "%_\\")


def ascii_upper(text):
    return "".join(chr(ord(ch) - 32) if "a" <= ch <= "z" else ch for ch in text)


def probe_args(c):
    args = ["find"]
    if c.get("name") is not None:
        args += ["-name", c["name"]]
    if c.get("case"):
        args += ["-case"]
    for key in ("min", "max", "bckfrom", "bckbefore", "cfrom", "cbefore"):
        if c.get(key):
            args += ["-" + key, str(c[key])]
    for key in ("files", "dirs", "folders"):
        if c.get(key):
            args += ["-%s=%d" % (key, c[key])]
    return args


def selected(c):
    """The rows python selects for the criteria."""
    out = set()
    types = set()
    if c.get("folders") == 1:
        types |= {0, 3}
    if c.get("files") == 1:
        types.add(1)
    if c.get("dirs") == 1:
        types.add(2)
    for node, name, otype, size, bck, ctime in ROWS:
        if c.get("name") is not None:
            pattern, subject = c["name"], name
            if not c.get("case"):
                pattern, subject = ascii_upper(pattern), ascii_upper(subject)
            if not fnmatch.fnmatchcase(subject, pattern):
                continue
        if c.get("min") and size < c["min"] or c.get("max") and size > c["max"]:
            continue
        if types and otype not in types:
            continue
        if c.get("bckfrom") and bck < c["bckfrom"] or c.get("bckbefore") and bck >= c["bckbefore"]:
            continue
        if c.get("cfrom") and ctime < c["cfrom"] or c.get("cbefore") and ctime >= c["cbefore"]:
            continue
        out.add(node)
    return out


def check_sql(work):
    args = ["obj", "Demo"]
    for c in SQL_CASES:
        args += probe_args(c)
    out, journal, saved = run(work, None, args)
    xmllint(saved)
    printed = [l[len("filter "):] for l in out.split("\n") if l.startswith("filter ")]
    sent = [param(e, "SQLFilter")[2] if len(param(e, "SQLFilter")) > 2 else ""
            for e in entries(journal, "search_criteria_auto")]
    expect(printed == sent, "sql: the filters printed are not those sent:\n%s\n%s" % (printed, sent))
    expect(len(sent) == len(SQL_CASES), "sql: %d filters sent, not %d" % (len(sent), len(SQL_CASES)))
    db = sqlite3.connect(":memory:")
    db.execute("PRAGMA case_sensitive_like=ON")
    db.execute("CREATE TABLE OBJECT (O_NODE INTEGER, O_NAME TEXT, O_TYPE INTEGER)")
    db.execute("CREATE TABLE INSTANCE (O_NODE INTEGER, I_OS_SIZE INTEGER, I_BCK_DATE INTEGER, I_OS_CTIME INTEGER)")
    db.executemany("INSERT INTO OBJECT VALUES (?, ?, ?)", [r[:3] for r in ROWS])
    db.executemany("INSERT INTO INSTANCE VALUES (?, ?, ?, ?)", [(r[0],) + r[3:] for r in ROWS])
    every = {r[0] for r in ROWS}
    computed = 0
    for c, text in zip(SQL_CASES, sent):
        if not text:
            continue
        query = "SELECT O_NODE FROM OBJECT JOIN INSTANCE USING (O_NODE) WHERE "
        try:
            yes = {r[0] for r in db.execute(query + "(" + text + ")")}
            no = {r[0] for r in db.execute(query + "NOT (" + text + ")")}
        except sqlite3.Error as e:
            fail("sql %s: %s does not parse: %s" % (c, text, e))
            continue
        expect(not (yes & no) and (yes | no) == every, "sql %s: %s and its negation do not split the rows: %s %s" % (
            c, text, sorted(yes), sorted(no)))
        if COMPUTED(c):
            computed += 1
            want = selected(c)
            expect(yes == want, "sql %s: %s selects %s, not %s" % (c, text, sorted(yes), sorted(want)))
    print("sql: %d filters run by sqlite3 and negated, %d checked against python" % (len(sent), computed))


# ---- hostile ----------------------------------------------------------------------------

def check_hostile(work):
    long_path = "p" * 100000
    rows = [{"SRC_RELATIVE_PATH": None, "O_NODE": 90, "O_TYPE": 1},
            {"SRC_RELATIVE_PATH": long_path, "O_NODE": 91, "O_TYPE": 1, "I_OS_SIZE": 9},
            {"SRC_RELATIVE_PATH": "a\\b\\c.txt", "O_NODE": 92, "O_TYPE": 2, "I_OS_SIZE": 7, "I_BCK_DATE": 9,
             "O_BUNDLE_TYPE": None}]
    out, journal, _ = run(work, search(rows=rows), ["obj", "Demo", "find", "-name", "nothing"])
    in_order("hostile rows", out, [r"^found 3$", r"^ 90 1 0 0 name= path=/ updated=null search=1$",
                                   r"^p{100000} 91 1 9 0 name=p{100000} path=/p{100000} updated=null",
                                   r"^a\\b\\c\.txt 92 2 7 9 name=c\.txt path=/a\\b\\c\.txt updated=null"])
    records = [{"ONODEPATH": None, "O_NODE": 5, "A_NODE": 12, "O_TYPE": 1},
               {"ONODEPATH": "/" + "q" * 100000, "O_NODE": 6, "A_NODE": 12, "O_TYPE": 1, "I_BCK_DATE": 3}]
    out, _, _ = run(work, search(records=records), ["search-metadata", "Stage=2"])
    in_order("hostile records", out, [r"^found 2$", r"^/? 5 1 12 ", r"^/q{100000} 6 1 12 3$"])
    # A task that never ends is read until the server refuses a batch.
    out, journal, _ = run(work, both(search(batch=1, endless=True), refuse("next_task_back", code=61, skip=20)),
                          ["obj", "Demo", "find", "-name", "*.txt"])
    in_order("endless", out, [r"^error ArchiveObject::searchByCriteria\(\): Search failed$",
                              r"^thrown CamRetCode 42$", r"^last-error 0 61$"])
    got = searches(journal)
    expect(got == ["search_criteria_auto"] + ["next_task_back"] * 21, "endless: %d requests" % len(got))
    print("hostile: null and 100,000-byte paths, a task without end")


CHECKS = {"table": check_table, "sql": check_sql, "hostile": check_hostile}


def main():
    return base.run_checks(CHECKS, "camcpp-search-")


if __name__ == "__main__":
    sys.exit(main())
