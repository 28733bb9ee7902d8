#!/usr/bin/env python3
"""Criteria, their organisations and the values on items, through
zelcamcpp_probe against the test SOAP server playing a scenario
(scenarios/metadata.json), with python3's sqlite3 and the journal as the
oracles.

  roundtrip  values with a quote, a backslash, non-ASCII letters, 10,000
             characters and the empty text stored on each kind of item:
             the "objectList" the server received and the values read back;
             a removed value gone; an element never changed never sent
  sql        every search clause the probe prints, for each type and each
             sample value, run by sqlite3 on a one-column TEXT table of the
             samples: it parses and selects exactly the rows of its value
  orgs       the organisation tree walked by names, a missing organisation
             and a criterion in it created, a second run creating nothing

Uses the server oracle's test server and probe runner.
"""
import json
import os
import re
import sqlite3
import sys

import camcpp_server_oracle as base
from camcpp_server_oracle import Fake, expect, fail, param, probe

KINDS = {"object": ("O_NODE", 5002), "job": ("J_NODE", 6001), "instance": ("I_NODE", 7001),
         "archive": ("A_NODE", 3000000001)}
ROUND_VALUES = {"Owner": "O'Brien", "Tag": "abc\\", "Site": "Zoë Ærøskøbing", "Notes": "x" * 10000,
                "Stage": ""}


def table_columns(request):
    for p in request["params"]:
        if p[0] == "table":
            _, names, nb, cols = p
            return names, {name: cells for name, (element, cells) in zip(names, cols)}
    return None, {}


def values_of(out):
    """{name: (value, opcode)} of the probe's last printed list."""
    got = {}
    last = out.rfind("count ")
    for m in re.finditer(r"^metadata Metadata\( C_NODE\[(-?\d+)\] C_TYPE\[(-?\d+)\] C_NAME\[(.*?)\] "
                         r"CO_VALUE\[(.*)\] \) opcode (-?\d+)$", out[last:], re.M):
        got[m.group(3)] = (m.group(4), int(m.group(5)))
    return got


def with_round_criteria(model):
    model["criteria"] += [
        {"C_NODE": 201, "C_NAME": "Notes", "C_TYPE": 3, "C_DEFAULT": 0, "CO_NODE": 11}]
    for kind, (column, node) in KINDS.items():
        model["values"].append({"kind": column, "node": node, "C_NODE": 106, "CO_VALUE": "7"})


def check_roundtrip(work):
    with Fake(work, "metadata.json", with_round_criteria) as fake:
        for kind, (column, node) in KINDS.items():
            sets = ["%s=%s" % (k, v) for k, v in ROUND_VALUES.items()]
            before = len(fake.journal())
            out, _ = probe(fake, ["metadata-item", kind, str(node)] + sets)
            expect("stored 0" in out, "%s: store %s" % (kind, out[-300:]))
            sent = [e for e in fake.journal()[before:] if e.get("method", "").startswith("set_criterion_object_")]
            expect(len(sent) == 1 and sent[0]["method"] == "set_criterion_object_" + kind,
                   "%s: one store request %s" % (kind, [e["method"] for e in sent]))
            if not sent:
                continue
            names, cols = table_columns(sent[0])
            expect(names == ["C_NODE", "CO_VALUE", "Opcode", column], "%s: objectList columns %s" % (kind, names))
            expect(cols.get("CO_VALUE") == list(ROUND_VALUES.values()),
                   "%s: values sent %r" % (kind, [v[:40] for v in cols.get("CO_VALUE", [])]))
            expect(cols.get("Opcode") == ["1"] * len(ROUND_VALUES), "%s: opcodes %s" % (kind, cols.get("Opcode")))
            expect(cols.get(column) == [str(node)] * len(ROUND_VALUES), "%s: item column %s" % (kind, column))
            # The value the item already carried (Frames) was never changed:
            # never sent.
            expect("106" not in cols.get("C_NODE", []), "%s: an unchanged element was sent" % kind)
            got = values_of(out)
            for name, value in ROUND_VALUES.items():
                expect(got.get(name, (None,))[0] == value,
                       "%s: %s read back %r" % (kind, name, (got.get(name) or ("missing",))[0][:40]))
            # Removal, then the next load.
            out, _ = probe(fake, ["metadata-item", kind, str(node), "-Owner"])
            got = values_of(out)
            expect("Owner" not in got and "Notes" in got, "%s: after removing Owner %s" % (kind, sorted(got)))
            stores = [e for e in fake.journal() if e.get("method") == "set_criterion_object_" + kind]
            _, cols = table_columns(stores[-1])
            expect(cols.get("Opcode") == ["3"], "%s: the removal's opcodes %s" % (kind, cols.get("Opcode")))
        changes = [e for e in fake.journal() if "change" in e]
        expect(len(changes) == 4 * (len(ROUND_VALUES) + 1), "changes journaled: %d" % len(changes))
    print("roundtrip: %d values on 4 kinds of item, sent, read back and removed" % len(ROUND_VALUES))


# ---- sql -----------------------------------------------------------------------------------

SAMPLES = ["it's", "1", "0", "42", "20240305", "123e4567-e89b-12d3-a456-426614174000", "1 OR 1=1", "abc\\",
           "x' OR '1'='1", ""]
NUMERIC = {2: (-2**31, 2**31 - 1), 4: (-2**63, 2**63 - 1), 5: (-2**63, 2**63 - 1), 6: (-2**63, 2**63 - 1),
           7: (0, 2**64 - 1)}


def reads_as(text, low, high):
    """The leading decimal integer of a text, as the C library reads it,
    held within the type's range."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)(\d*)", text)
    n = int(m.group(2)) if m.group(2) else 0
    if m.group(1) == "-":
        n = -n
    return min(max(n, low), high)


def with_sample_values(model):
    model["criteria"] = []
    model["values"] = []
    node = 300
    for ctype in range(1, 10):
        for i, sample in enumerate(SAMPLES):
            node += 1
            model["criteria"].append({"C_NODE": node, "C_NAME": "t%d-%d" % (ctype, i), "C_TYPE": ctype,
                                      "C_DEFAULT": 0, "CO_NODE": 11})
            model["values"].append({"kind": "O_NODE", "node": 9001, "C_NODE": node, "CO_VALUE": sample})


def check_sql(work):
    with Fake(work, "metadata.json", with_sample_values) as fake:
        out, _ = probe(fake, ["metadata-sql", "object", "9001"])
    clauses = [l for l in out.splitlines() if l.startswith("CO_VALUE")]
    expect(len(clauses) == 9 * len(SAMPLES), "clauses printed: %d" % len(clauses))
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (CO_VALUE TEXT)")
    db.executemany("INSERT INTO t VALUES (?)", [(s,) for s in SAMPLES])
    k = 0
    for ctype in range(1, 10):
        for sample in SAMPLES:
            if k >= len(clauses):
                break
            clause = clauses[k]
            k += 1
            try:
                rows = [r[0] for r in db.execute("SELECT CO_VALUE FROM t WHERE " + clause)]
            except sqlite3.Error as e:
                fail("type %d %r: %s does not parse: %s" % (ctype, sample, clause, e))
                continue
            if ctype in NUMERIC:
                n = reads_as(sample, *NUMERIC[ctype])
                expect(re.fullmatch(r"CO_VALUE = -?\d+", clause) is not None and clause.endswith(" %d" % n),
                       "type %d %r: clause %s" % (ctype, sample, clause))
                want = [s for s in SAMPLES if s == str(n)]
            else:
                want = [sample]
            expect(sorted(rows) == sorted(want), "type %d %r: %s selects %r, not %r" % (
                ctype, sample, clause, rows, want))
    print("sql: %d clauses run by sqlite3, each selecting the rows of its value" % len(clauses))


# ---- orgs ---------------------------------------------------------------------------------

def check_orgs(work):
    with Fake(work, "metadata.json") as fake:
        out, _ = probe(fake, ["metadata-orgs"])
        roots = re.findall(r"^  MetadataOrganisation\( CO_NODE=(\d+) CO_NAME=(\S*)", out, re.M)
        expect([n for _, n in roots] == ["Projects", "Production", "Pro"], "root organisations %s" % roots)
        out, _ = probe(fake, ["metadata-orgs", "Pro", "PRO"])
        picked = re.findall(r"^organisation MetadataOrganisation\( CO_NODE=(\d+) CO_NAME=(\S*)", out, re.M)
        expect([n for _, n in picked][:1] == ["Pro"], "Pro picks the organisation of that whole name %s" % picked)
        for run in (1, 2):
            before = len(fake.journal())
            out, _ = probe(fake, ["metadata-create", "Projects", "Review+", "--", "Reviewer", "3"])
            methods = [e["method"] for e in fake.journal()[before:] if "method" in e]
            made = [e for e in fake.journal()[before:] if e.get("method", "").startswith("create_criterion")]
            if run == 1:
                expect([e["method"] for e in made] == ["create_criterion_organisation", "create_criterion"],
                       "first run creates %s" % methods)
                if len(made) == 2:
                    names, cols = table_columns(made[0])
                    expect(names == ["CO_NAME", "CO_FATHER", "CO_STAMPS"] and cols["CO_NAME"] == ["Review"] and
                           cols["CO_FATHER"] == ["11"], "organisation record %s %s" % (names, cols))
                    org = re.search(r"CO_NODE=(\d+) CO_NAME=Review ", out)
                    names, cols = table_columns(made[1])
                    expect(org is not None and cols.get("CO_NODE") == [org.group(1)] and
                           cols.get("C_NAME") == ["Reviewer"], "criterion record %s" % cols)
                expect("after 1" in out, "the list holds the new criterion:\n" + out[-400:])
            else:
                expect(made == [], "second run creates %s" % [e["method"] for e in made])
                expect("opcode -2147483647" in out, "second run finds the stored criterion:\n" + out[-400:])
    print("orgs: roots, names, creation and a second run that finds both")


CHECKS = {"roundtrip": check_roundtrip, "sql": check_sql, "orgs": check_orgs}


def main():
    return base.run_checks(CHECKS, "camcpp-metadata-")


if __name__ == "__main__":
    sys.exit(main())
