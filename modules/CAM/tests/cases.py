#!/usr/bin/env python3
"""Runs a case table (JSON lines) against the fake SOAP server through
`camcli call`.

A case: {"call", "args", "context"?, "rowtype"?, "sends", "reply"?, "result", "last"?,
"outs"?, "rows"?, "records"?, "udata"?, "log"?, "log_has"?, "monitor"?,
"indexes"?, "connected"?, "error"?}
("error": camcli must refuse the call's arguments with that text).
`sends` is {"method", "params"} (the parameters as the fake normalises
them, SES_ID left out, or their names; "then": script steps of requests
made from inside the call) or null: nothing may be sent. Each
case with `sends` becomes one step of the fake's script (`reply` its
answer, default retcode 1); the fake runs strict, so a request that no case
expects is an error. At the end the fake's summary must count exactly the
cases with `sends` and no error.

    cases.py --camcli PATH --tools DIR FILE
    cases.py --camcli PATH --tools DIR --smoke

The smoke pass runs every row once with nominal arguments against the
fake's default reply (return code 1, no out parameter): each row must be
accepted, send exactly one request, and end in 0, 5 (an out parameter or
table the default reply lacks) or its own code for an absent value (32).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

CHECKED = ("last", "outs", "rows", "records", "udata", "log", "monitor", "indexes", "connected")


def load(path):
    cases = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            case = json.loads(line)
            case["_line"] = n
            for key in ("call", "args", "sends", "result"):
                if key not in case:
                    raise SystemExit("%s:%d: case without %r" % (path, n, key))
            cases.append(case)
    return cases


def start_fake(tools, script, log, strict):
    env = dict(os.environ, PYTHONPATH=tools)
    fake = subprocess.Popen([sys.executable, "-m", "fakesoap", "--script", script, "--log", log]
                            + (["--strict"] if strict else []),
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
            fake.terminate()
            fake.wait(timeout=30)
        answers = [json.loads(l) for l in run.stdout.splitlines() if l.strip()]
        for got in answers:
            if "error" in got or got.get("result") not in (0, 5, 32):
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
    ap.add_argument("file", nargs="?")
    a = ap.parse_args()
    if a.smoke:
        return smoke(a)
    cases = load(a.file)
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
                    f.write(json.dumps(step) + "\n")
                    # Requests made from inside the call (a row callback
                    # running a command), in order.
                    for extra in c["sends"].get("then", []):
                        f.write(json.dumps(extra) + "\n")
        fake, port = start_fake(a.tools, script, log, True)
        try:
            calls = "".join(json.dumps({k: c[k] for k in ("call", "args", "context", "rowtype")
                                        if k in c})
                            + "\n" for c in cases)
            run = subprocess.run([a.camcli, "--port", port, "call"], input=calls,
                                 capture_output=True, text=True, timeout=120)
        finally:
            fake.terminate()
            fake.wait(timeout=30)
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
                if key in c and got[key] != c[key]:
                    failures.append("%s: %s %s, want %s" % (where, key, json.dumps(got[key]),
                                                             json.dumps(c[key])))
            for line in c.get("log_has", []):
                if line not in got["log"]:
                    failures.append("%s: log %s lacks %r" % (where, got["log"], line))
        with open(log) as f:
            fake_log = f.read()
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
