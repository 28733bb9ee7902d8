#!/usr/bin/env python3
"""Runs a case table (JSON lines) against the fake SOAP server through
`camcli call`.

A case: {"call", "args", "context"?, "rowtype"?, "sends", "reply"?, "result", "last"?,
"outs"?, "rows"?, "records"?, "udata"?, "log"?, "log_has"?, "monitor"?,
"indexes"?, "connected"?, "error"?, "delay"?, "spy_has"?, "spy_lacks"?}
(in expected values, {"repeat": v, "count": n} stands for a list of n v;
"error": camcli must refuse the call's arguments with that text; "delay":
seconds the fake waits before answering; "spy_has", "spy_lacks": texts
the spy file of the whole table must hold or lack, camcli then run with
--spy).
`sends` is {"method", "params"} (the parameters as the fake normalises
them, SES_ID left out, or their names; "then": script steps of requests
made from inside the call) or null: nothing may be sent. Each
case with `sends` becomes one step of the fake's script (`reply` its
answer, default retcode 1); the fake runs strict, so a request that no case
expects is an error. At the end the fake's summary must count exactly the
cases with `sends` and no error.

    cases.py --camcli PATH --tools DIR [--xmllint] [--soaplite SCRIPT] FILE
    cases.py --camcli PATH --tools DIR --smoke

--soaplite: Perl's SOAP::Lite (the script modules/CAM/tests/soaplite.pl)
reads every request the table made and must find the method and the
parameters the fake read from the same bytes; and a case whose reply is
{"soaplite": {retcode, faultstring, out, tables}} gets the reply that
SOAP::Serializer builds from it (sent by the fake as {"raw": ...}).

The smoke pass runs every row once with nominal arguments against the
fake's default reply (return code 1, no out parameter): each row must be
accepted, send exactly one request, and end in 0, 5 (an out parameter or
table the default reply lacks) or its own code for an absent value (ABSENT).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import testproc  # noqa: E402
# What a row may give for the fake's default reply: 0, 5 (an out parameter
# or table it lacks), or a command's own code for an absent or unusable
# out parameter (27 archive project or SML application and metadata, 31
# user group, 32 job, 33 and 34 queue classes, 35 folder, 40 deduplication
# domain, 41 policy or container, 45 and 46 capacities, 49 host, 51
# trusted domain, 53 task lock).
ABSENT = (0, 5, 27, 31, 32, 33, 34, 35, 40, 41, 45, 46, 49, 51, 53)

# "stdout": what the call wrote to standard output (context {"stdout": true}).
CHECKED = ("last", "outs", "rows", "records", "udata", "log", "monitor", "indexes", "connected",
           "stdout")


def catalogue_rows(tools, want):
    """Expected rows or records: a list whose entries are a row (its members
    as camcli prints them) or {"records": T, "rows": N, "only": [columns],
    "cells": {column: [cell per row]}, "unset": [[row, column]], "zeroed":
    true, "nulls": false}, which stands for the N rows the fake generates for
    T (records.value), member by member in id order: a null cell gives an
    empty text (no member with "nulls": false) and an unset number; a
    column not in "only" is not read (0 for a number with "zeroed", a record
    zeroed before the read); a lone such object is the list of its rows."""
    if isinstance(want, dict):
        want = [want]
    if not isinstance(want, list) or not any(isinstance(w, dict) for w in want):
        return want
    sys.path.insert(0, tools)
    from fakesoap import records
    out = []
    for w in want:
        if not isinstance(w, dict):
            out.append(w)
            continue
        rec = records.load()[w["records"]]
        unset = {(r, col) for r, col in w.get("unset", [])}
        for r in range(w.get("rows", 3)):
            members = []
            for ident, _, column, kind in rec.fields:
                v = records.value(kind, column, r, ident)
                if column in w.get("cells", {}):
                    v = w["cells"][column][r]
                if (r, column) in unset:
                    v = None
                if "only" in w and column not in w["only"]:
                    # not read: a record zeroed before the read keeps 0
                    if w.get("zeroed") and kind != "STRING":
                        members.append("%s=0" % column)
                    continue
                if v is None:
                    # the null cell: an empty text (null with capacity flag 1,
                    # "nulls": false), an unset number
                    if kind == "STRING" and w.get("nulls", True):
                        members.append("%s=" % column)
                    continue
                members.append("%s=%s" % (column, v))
            out.append(members)
    return out


def xmllint_requests(folder):
    """Every saved request through xmllint --noout: only the known namespace
    message on the "xmlns:" prefix is allowed."""
    problems = []
    for name in sorted(os.listdir(folder)):
        r = subprocess.run(["xmllint", "--noout", os.path.join(folder, name)],
                           capture_output=True, text=True)
        errors = [l for l in r.stderr.splitlines() if "error" in l]
        others = [l for l in errors if "namespace error : Failed to parse QName 'xmlns:'" not in l]
        if others or (r.returncode != 0 and not errors):
            problems.append("xmllint %s: %s" % (name, r.stderr.strip()))
    return problems


def soaplite_replies(script, cases):
    """Replies written by SOAP::Serializer in place of {"soaplite": ...}."""
    todo = [c for c in cases if isinstance(c.get("reply"), dict) and "soaplite" in c["reply"]]
    if not todo:
        return
    lines = "".join(json.dumps(dict(c["reply"]["soaplite"], method=c["sends"]["method"])) + "\n"
                    for c in todo)
    r = subprocess.run(["perl", script, "reply"], input=lines, capture_output=True, text=True,
                       timeout=120)
    built = [json.loads(l) for l in r.stdout.splitlines() if l.strip()]
    if r.returncode != 0 or len(built) != len(todo):
        raise SystemExit("soaplite.pl reply: status %d\n%s" % (r.returncode, r.stderr))
    for c, xml in zip(todo, built):
        c["reply"] = {"raw": xml}


def flat_params(data, urn):
    """The fake's reading of a request as the flat list SOAP::Lite gives: the
    session id first, every child of the command element as [name, type by
    local name, nil, text or [[item type, text], ...]], a table as its
    "columns_name", "NB_LINES" and column elements."""
    from fakesoap import request
    method, params, ses = request.read_request(data, urn)
    local = lambda t: t.split(":")[-1] if t is not None else None
    out = []
    if ses is not None:
        out.append([ses[0], local(ses[1]), 0, ses[2]])
    for p in params:
        if p[0] == "table":
            # (no column names: the fake read a nil "columns_name")
            out.append(["columns_name", "string", 0, "\t".join(p[1])] if p[1] else
                       ["columns_name", None, 1, None])
            out.append(["NB_LINES", "int", 0, str(p[2])])
            for col, cells in p[3]:
                out.append([col, None, 1, None] if cells == "nil" else
                           [col, "string", 0, "\t".join(cells)])
        elif p[1] == "nil":
            out.append([p[0], None, 1, None])
        elif p[1] in ("array", "hash"):
            out.append([p[0], "Array", 0, [[local(t), v] for t, v in p[3]]
                        if p[1] == "array" else p[3]])
        else:
            out.append([p[0], local(p[1]), 0, p[2]])
    return method, out


def soaplite_requests(script, folder, urn="SOAP_Agent"):
    """Every saved request read by SOAP::Lite against the fake's reading."""
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    if not files:
        return []
    r = subprocess.run(["perl", script, "read"] + files, capture_output=True, text=True,
                       timeout=300)
    if r.returncode != 0:
        return ["soaplite.pl read: status %d: %s" % (r.returncode, r.stderr.strip())]
    problems = []
    read = {}
    for l in r.stdout.splitlines():
        if l.strip():
            d = json.loads(l)
            read[d["file"]] = d
    for f in files:
        with open(f, "rb") as fh:
            method, params = flat_params(fh.read(), urn)
        got = read.get(f)
        if got is None:
            problems.append("soaplite %s: not read" % os.path.basename(f))
            continue
        theirs = [[p[0], p[1], p[2], p[3]] for p in got["params"]]
        if got["method"] != method or got["uri"] != "urn:" + urn or theirs != params:
            problems.append("soaplite %s: %s %s %s, the fake read %s %s"
                            % (os.path.basename(f), got["method"], got["uri"],
                               json.dumps(theirs), method, json.dumps(params)))
    return problems


def matches(want, got):
    """Equal, where {"repeat": v, "count": n} stands for a list of n v."""
    if isinstance(want, dict) and set(want) == {"repeat", "count"}:
        return isinstance(got, list) and len(got) == want["count"] and \
            all(matches(want["repeat"], g) for g in got)
    if isinstance(want, list):
        return isinstance(got, list) and len(want) == len(got) and \
            all(matches(w, g) for w, g in zip(want, got))
    return want == got


def load(path):
    cases = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            case = json.loads(line)
            case["_line"] = n
            # Sanitizer passes (the asan and fuzz test presets set
            # ASAN_OPTIONS) run a case's reduced form, when it gives one.
            if os.environ.get("ASAN_OPTIONS") and "reduced" in case:
                case.update(case.pop("reduced"))
            case.pop("reduced", None)
            for key in ("call", "args", "sends", "result"):
                if key not in case:
                    raise SystemExit("%s:%d: case without %r" % (path, n, key))
            cases.append(case)
    return cases


def start_fake(tools, script, log, strict, save=None):
    env = dict(os.environ, PYTHONPATH=tools)
    fake = subprocess.Popen([sys.executable, "-m", "fakesoap", "--script", script, "--log", log]
                            + (["--strict"] if strict else [])
                            + (["--save", save] if save else []),
                            stdout=subprocess.PIPE, env=env, text=True)
    first = fake.stdout.readline().split()
    if len(first) != 2 or first[0] != "PORT":
        fake.kill()
        raise SystemExit("fakesoap did not start: %r" % first)
    return fake, first[1]


def smoke(a):
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "script.jsonl")
        log = os.path.join(tmp, "fake.log")
        open(script, "w").close()
        fake, port = start_fake(a.tools, script, log, False)
        try:
            run = subprocess.run([a.camcli, "--port", port, "smoke"], capture_output=True,
                                 text=True, timeout=120)
        finally:
            stopped = testproc.stop(fake, "the fake SOAP server")
        if stopped:
            failures.append(stopped)
        answers = [json.loads(l) for l in run.stdout.splitlines() if l.strip()]
        for got in answers:
            if "error" in got or got.get("result") not in ABSENT:
                failures.append("%s %s: %s" % (got.get("call"), json.dumps(got.get("args")),
                                               got.get("error", got.get("result"))))
        with open(log) as f:
            summary = [l for l in f.read().splitlines() if l.startswith("SUMMARY")]
    want = "requests=%d" % len(answers)
    if not answers or not summary or want not in summary[-1] or "errors=0" not in summary[-1]:
        failures.append("fake: %s, want %s errors=0 (%d rows, status %d)\n%s"
                        % (summary[-1] if summary else "no summary", want, len(answers),
                           run.returncode, run.stderr))
    for f in failures:
        print("FAIL " + f)
    print("smoke: %d rows, %d failures" % (len(answers), len(failures)))
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--camcli", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--xmllint", action="store_true",
                    help="check every request the fake saves with xmllint --noout")
    ap.add_argument("--soaplite", metavar="SCRIPT",
                    help="SOAP::Lite reads every request; replies built by it")
    ap.add_argument("file", nargs="?")
    a = ap.parse_args()
    if a.smoke:
        return smoke(a)
    sys.path.insert(0, a.tools)
    cases = load(a.file)
    if a.soaplite:
        soaplite_replies(a.soaplite, cases)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "script.jsonl")
        log = os.path.join(tmp, "fake.log")
        with open(script, "w") as f:
            for c in cases:
                if c["sends"] is not None:
                    step = {"method": c["sends"]["method"],
                            "reply": c.get("reply", {"retcode": 1})}
                    if "params" in c["sends"]:
                        step["expect"] = c["sends"]["params"]
                    if "delay" in c:
                        step["delay"] = c["delay"]
                    f.write(json.dumps(step) + "\n")
                    # Requests made from inside the call (a row callback
                    # running a command), in order.
                    for extra in c["sends"].get("then", []):
                        f.write(json.dumps(extra) + "\n")
        saved = os.path.join(tmp, "requests") if a.xmllint or a.soaplite else None
        if saved:
            os.mkdir(saved)
        fake, port = start_fake(a.tools, script, log, True, saved)
        spy = os.path.join(tmp, "spy.txt")
        spied = any("spy_has" in c or "spy_lacks" in c for c in cases)
        try:
            calls = "".join(json.dumps({k: c[k] for k in ("call", "args", "context", "rowtype")
                                        if k in c})
                            + "\n" for c in cases)
            run = subprocess.run([a.camcli, "--port", port] + (["--spy", spy] if spied else [])
                                 + ["call"], input=calls,
                                 capture_output=True, text=True, timeout=120)
        finally:
            stopped = testproc.stop(fake, "the fake SOAP server")
        if stopped:
            failures.append(stopped)
        answers = [json.loads(l) for l in run.stdout.splitlines() if l.strip()]
        if len(answers) != len(cases):
            raise SystemExit("camcli answered %d of %d cases (status %d)\n%s"
                             % (len(answers), len(cases), run.returncode, run.stderr))
        for c, got in zip(cases, answers):
            where = "%s:%d %s" % (os.path.basename(a.file), c["_line"], c["call"])
            if "error" in c:
                # camcli refuses the call before making it.
                if c["error"] not in got.get("error", ""):
                    failures.append("%s: %s, want the error %r" % (where, got, c["error"]))
                continue
            if "error" in got:
                failures.append("%s: %s" % (where, got["error"]))
                continue
            if got["result"] != c["result"]:
                failures.append("%s: result %s, want %s (log %s)"
                                % (where, got["result"], c["result"], got["log"]))
            for key in CHECKED:
                want = catalogue_rows(a.tools, c[key]) if key in ("rows", "records") and key in c \
                    else c.get(key)
                if key in c and not matches(want, got[key]):
                    failures.append("%s: %s %s, want %s" % (where, key, json.dumps(got[key]),
                                                             json.dumps(want)))
            for line in c.get("log_has", []):
                if line not in got["log"]:
                    failures.append("%s: log %s lacks %r" % (where, got["log"], line))
        if spied:
            with open(spy, encoding="utf-8", errors="replace") as f:
                spy_text = f.read()
            for c in cases:
                where = "%s:%d %s" % (os.path.basename(a.file), c["_line"], c["call"])
                for t in c.get("spy_has", []):
                    if t not in spy_text:
                        failures.append("%s: the spy file lacks %r" % (where, t))
                for t in c.get("spy_lacks", []):
                    if t in spy_text:
                        failures.append("%s: the spy file holds %r" % (where, t))
        with open(log) as f:
            fake_log = f.read()
        if saved and a.xmllint:
            failures += xmllint_requests(saved)
        if saved and a.soaplite:
            failures += soaplite_requests(a.soaplite, saved)
    sent = sum(1 + len(c["sends"].get("then", [])) for c in cases if c["sends"] is not None)
    summary = [l for l in fake_log.splitlines() if l.startswith("SUMMARY")]
    want = "requests=%d" % sent
    if not summary or want not in summary[-1] or "errors=0" not in summary[-1]:
        failures.append("fake: %s, want %s errors=0\n%s"
                        % (summary[-1] if summary else "no summary", want,
                           "\n".join(l for l in fake_log.splitlines() if l.startswith("ERR"))))
    for f in failures:
        print("FAIL " + f)
    print("%d cases, %d requests, %d failures" % (len(cases), sent, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
