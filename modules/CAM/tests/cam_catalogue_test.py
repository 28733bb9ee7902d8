#!/usr/bin/python3
"""Checks of tools/cam-catalogue.

  check-committed  the committed catalogue file keeps every rule, with the
                   expected counts and aliases;
  tool             extract and check on small texts and files made here:
                   what they accept, and each rule they must refuse.

usage: cam_catalogue_test.py --tool PATH (check-committed|tool)
"""
import argparse
import os
import subprocess
import sys
import tempfile

EXPECTED = [
    "types 141 in 4 groups (35, 34, 34, 38)",
    "fields 1512 (string 583, int64 483, int32 364, bool32 82)",
    "N from 1 (BQNDrivePropertiesEdit) to 67 (Queue), column cache 100",
    "columns beginning with _: 16",
    "aliases 11: ArchiveOrg AvidProfile dedup_domain Media MediaUsageCustomRule RESULT "
    "SML_AGENT_LIST taskl taskw TDdomain User_info",
    "column-list writers 137; none for 4: JobSearchCriteria ObjectOnQueueArchiveClass "
    "ObjectOnQueueRestitutionClass KVB_SERVER",
]

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run(tool, *args):
    return subprocess.run([sys.executable, tool, *args], capture_output=True, text=True)


def check_committed(tool):
    r = run(tool, "check")
    check(r.returncode == 0, "check exits 0: %s" % r.stderr)
    check(r.stdout.splitlines() == EXPECTED, "check prints the counts:\n%s" % r.stdout)


GOOD = """\
# Section one

Some text. It gives 2 record types of the client.

`CAMStr_ArchivePolicy`: a policy. Reply table names tried: "ArchivePolicy", then "archivepolicy", then "archive_policy", then "AP". Fields (id, column, kind): 0 `AP_NODE` int64; 1 `_AP_CMT` string.

`CAMStr_Smtp`: mail. Reply table name tried: "smtp" (its lower-case form is the same name). Fields (id, column, kind): 0 `P1` bool32; 1 `P2` int32. Field 1 is odd.

# Section two

Nothing here; no entries (`CAMStr_<X>` is mentioned but not as an entry).

# Section three

The 1 record types from DBInfo to DBInfo.

`CAMStr_DBInfo`: db. Reply table names tried: "DBInfo", then "dbinfo". Fields (id, column, kind): 0 `X` string.
"""

# (what is changed, text replaced, replacement): each must be refused.
BAD_TEXTS = [
    ("a section holds fewer types than it states", "It gives 2 record", "It gives 3 record"),
    ("ids out of order", "1 `_AP_CMT`", "2 `_AP_CMT`"),
    ("a column twice", "1 `_AP_CMT` string", "1 `AP_NODE` string"),
    ("a column that is not a C identifier", "`_AP_CMT`", "`AP-CMT`"),
    ("an unknown kind", "1 `P2` int32", "1 `P2` double"),
    ("no snake form", '"archivepolicy", then "archive_policy"', '"archivepolicy"'),
    ("two aliases", '"AP". Fields', '"AP", then "AQ". Fields'),
    ("lower case missing", '"DBInfo", then "dbinfo"', '"DBInfo", then "DBI"'),
    ("no field list", "Fields (id, column, kind): 0 `X` string.", "Nothing."),
    ("a type twice", "`CAMStr_DBInfo`", "`CAMStr_Smtp`"),
]


def tool_checks(tool):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "types.md")
        out = os.path.join(tmp, "records.def")
        with open(src, "w") as f:
            f.write(GOOD)
        r = run(tool, "extract", src, "-o", out, "--no-column-list", "Smtp")
        check(r.returncode == 0, "extract of a good text: %s" % r.stderr)
        check("column-list writers 2; none for 1: Smtp" in r.stdout, "extract flags: %s" % r.stdout)
        r2 = run(tool, "extract", src, "-o", os.path.join(tmp, "x.def"), "--no-column-list", "Nope")
        check(r2.returncode == 1 and "names no type: Nope" in r2.stderr,
              "extract refuses an unknown --no-column-list type: %s" % r2.stderr)
        check("types 3 in 2 groups (2, 1)" in r.stdout, "extract counts: %s" % r.stdout)
        check("aliases 1: AP" in r.stdout, "extract aliases: %s" % r.stdout)
        lines = open(out).read().splitlines()
        for want in ['CAM_RECORD(ArchivePolicy, 2, ("ArchivePolicy", "archivepolicy", "archive_policy", "AP"), (1))',
                     'CAM_FIELD(ArchivePolicy, 1, col_AP_CMT, "_AP_CMT", STRING)',
                     'CAM_RECORD(Smtp, 2, ("smtp"), (0))',
                     'CAM_FIELD(Smtp, 0, P1, "P1", BOOL32)',
                     'CAM_FIELD(Smtp, 1, P2, "P2", INT32)',
                     "CAM_RECORD_END(DBInfo)"]:
            check(want in lines, "extract wrote %s" % want)
        good_def = open(out).read()
        r = run(tool, "check", out)
        check(r.returncode == 0 and "fields 5 (string 2, int64 1, int32 1, bool32 1)" in r.stdout,
              "check of the extracted file: %s %s" % (r.stdout, r.stderr))

        for what, old, new in BAD_TEXTS:
            assert old in GOOD, old
            with open(src, "w") as f:
                f.write(GOOD.replace(old, new, 1))
            r = run(tool, "extract", src, "-o", os.path.join(tmp, "bad.def"))
            check(r.returncode == 1 and r.stderr.startswith("cam-catalogue: "),
                  "extract refuses %s: %s" % (what, r.stdout))

        bad_defs = [
            ("N unlike its fields", "CAM_RECORD(Smtp, 2,", "CAM_RECORD(Smtp, 3,"),
            ("a member name that is not the column", "col_AP_CMT,", "AP_CMT,"),
            ("a field of another type", "CAM_FIELD(Smtp, 1,", "CAM_FIELD(DBInfo, 1,"),
            ("a group count unlike its types", "group of 2 types", "group of 3 types"),
            ("a column-list flag other than 0 or 1", '("smtp"), (0))', '("smtp"), (X))'),
            ("no column-list flag", '("smtp"), (0))', '("smtp"), ())'),
            ("a column-list flag of 2", '("smtp"), (0))', '("smtp"), (2))'),
            ("an unknown kind", '"P2", INT32)', '"P2", FLOAT)'),
            ("a record not ended", "CAM_RECORD_END(DBInfo)\n", ""),
            ("a stray line", "CAM_RECORD_END(Smtp)\n", "CAM_RECORD_END(Smtp)\nint x;\n"),
            ("a bad derivation", '"archive_policy", "AP"', '"AP", "archive_policy"'),
        ]
        for what, old, new in bad_defs:
            assert old in good_def, old
            with open(out, "w") as f:
                f.write(good_def.replace(old, new, 1))
            r = run(tool, "check", out)
            check(r.returncode == 1 and r.stderr.startswith("cam-catalogue: "),
                  "check refuses %s: %s" % (what, r.stdout))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("what", choices=["check-committed", "tool"])
    args = ap.parse_args()
    if args.what == "check-committed":
        check_committed(args.tool)
    else:
        tool_checks(args.tool)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
