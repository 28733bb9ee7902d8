#!/usr/bin/env python3
"""The web-services fake (tools/fakeavidws) against curl, an independent
client: credentials checked (401 without or with a wrong password), the
workgroup by host name, scripted answers in order, the journal and the
saved requests without the password, a bounded stop."""
import json
import os
import subprocess
import sys
import tempfile

SRC = os.environ.get("ZEL_SRC", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools"))
import testproc  # noqa: E402

PASSWORD = "Curl-5b0c2e-secret"


def post(port, body, user="u1", password=PASSWORD):
    cmd = ["curl", "-s", "--noproxy", "*", "-o", "-", "-w", "\n%{http_code}", "--max-time", "60",
           "-H", "Content-Type: application/xml", "--data-binary", body,
           "http://127.0.0.1:%d/avidws" % port]
    if user is not None:
        cmd[1:1] = ["-u", "%s:%s" % (user, password)]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=120).stdout
    text, _, code = out.rpartition("\n")
    return int(code or 0), text


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="zel-fakeavidws-") as d:
        scenario = {"user": "u1", "password": PASSWORD,
                    "workgroups": {"Alpha": "WG-A"}, "default_workgroup": "WG-D",
                    "answers": {"CheckLocalHost": [{"result": 9}, {"status": 503, "body": "busy"}]}}
        with open(os.path.join(d, "s.json"), "w") as f:
            json.dump(scenario, f)
        journal = os.path.join(d, "j.jsonl")
        env = dict(os.environ, PYTHONPATH=os.path.join(SRC, "tools"))
        proc = subprocess.Popen([sys.executable, "-m", "fakeavidws", "--scenario", os.path.join(d, "s.json"),
                                 "--journal", journal, "--save", os.path.join(d, "saved")],
                                stdout=subprocess.PIPE, env=env, text=True)
        try:
            port = int(proc.stdout.readline().split()[1])
            req = '<avidws op="CheckLocalHost" host="alpha"/>'
            check(post(port, req, user=None)[0] == 401, "no credentials: 401")
            check(post(port, req, password="nope")[0] == 401, "wrong password: 401")
            code, text = post(port, req)
            check(code == 200 and 'rc="9"' in text, "first scripted answer: rc 9, got %d %s" % (code, text))
            code, text = post(port, req)
            check(code == 503 and text == "busy", "second scripted answer: 503 busy, got %d %s" % (code, text))
            code, text = post(port, req)
            check(code == 200 and 'name="WG-A"' in text and 'rc="0"' in text, "workgroup by name: %s" % text)
            code, text = post(port, '<avidws op="CheckLocalHost" host="beta"/>')
            check('name="WG-D"' in text, "default workgroup: %s" % text)
            check(post(port, "not xml")[0] == 400, "a body that is no request: 400")
        finally:
            why = testproc.stop(proc, "fakeavidws")
            check(why == "", why)
        lines = [json.loads(l) for l in open(journal)]
        check([l.get("auth") for l in lines[:3]] == ["none", "refused", "ok"], "journal auth: %s" % lines[:3])
        check(all(l.get("user") in (None, "u1") for l in lines), "journal users: %s" % lines)
        kept = open(journal).read()
        for name in os.listdir(os.path.join(d, "saved")):
            kept += open(os.path.join(d, "saved", name)).read()
        check(PASSWORD not in kept and "nope" not in kept, "a password was kept")
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("fakeavidws against curl: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
