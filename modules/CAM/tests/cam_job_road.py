#!/usr/bin/env python3
"""The job road over a tree made here, checked against python3's os.stat
and coreutils' sha256sum.

camjob creates a job with two capacities, adds one object row per file of
the tree and closes the job, against the fake SOAP server (strict, every
request kept). The fake's script expects the capacities as given and the
object rows as the oracles give them (relative path, size, modification
time, digest type 3 and the SHA-256), in sorted path order; the close
answers EXECUTE 1 and a two-column ARGV, which camjob must print in column
order. The kept requests are decoded again here, and xmllint must find
nothing in them but its "xmlns:" namespace message.

    cam_job_road.py --camjob PATH --tools DIR --sparse BYTES
"""
import argparse
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import testproc  # noqa: E402
# The tree: (relative path, content or None for a sparse file).
TREE = [
    ("empty", b""),
    ("one", b"x"),
    ("mebi.bin", bytes(range(256)) * 4096),
    ("sparse.img", None),
    ("r&d \"q\" 'a' \u00e9t\u00e9 \u03a9.txt", b"name"),
    ("sub/inner.txt", b"inside\n"),
]
ARGV = ["--job", "42 & \"x\""]


def make_tree(root, sparse):
    for rel, content in TREE:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content is None:
            subprocess.run(["truncate", "-s", str(sparse), path], check=True)
            with open(path, "r+b") as f:  # one byte at the end, past the hole
                f.seek(sparse - 1)
                f.write(b"z")
        else:
            with open(path, "wb") as f:
                f.write(content)


def sparse_sha256(size):
    """python3's SHA-256 of the sparse file as make_tree writes it (a hole,
    then one "z"), without reading it: reading gigabytes of hole through
    the kernel costs some thirty processor seconds here, hashing zeros a
    tenth of that."""
    h = hashlib.sha256()
    zeros = bytes(1 << 20)
    left = size - 1
    while left > 0:
        n = min(left, len(zeros))
        h.update(zeros[:n] if n < len(zeros) else zeros)
        left -= n
    h.update(b"z")
    return h.hexdigest()


def expected_rows(root):
    """The object rows the oracles give: os.stat, coreutils' sha256sum for
    the files with contents, python3's hashlib for the sparse one."""
    rows = []
    for rel, content in sorted(TREE, key=lambda t: t[0]):
        path = os.path.join(root, rel)
        st = os.stat(path)
        if content is None:
            digest = sparse_sha256(st.st_size)
        else:
            digest = subprocess.run(["sha256sum", "--", path], check=True, capture_output=True,
                                    text=True).stdout.split()[0]
        rows.append({"QAC_NODE": "1", "O_TYPE": "1", "QAD_RELATIVE_DEST_PATH": rel,
                     "I_OS_SIZE": str(st.st_size), "I_OS_MTIME": str(int(st.st_mtime)),
                     "I_DIGEST_TYPE": "3", "I_DIGEST_VALUE": digest})
    return rows


def table(columns, rows):
    return ["table", columns, len(rows), [[c, [r[c] for r in rows]] for c in columns]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--camjob", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--sparse", type=int, required=True)
    a = ap.parse_args()
    failures = []
    sys.path.insert(0, a.tools)
    from fakesoap import request
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        make_tree(root, a.sparse)
        rows = expected_rows(root)
        objects = table(["QAC_NODE", "O_TYPE", "QAD_RELATIVE_DEST_PATH", "I_OS_SIZE",
                         "I_OS_MTIME", "I_DIGEST_TYPE", "I_DIGEST_VALUE"], rows)
        capacities = table(["CY_NODE", "CJ_VALUE"], [{"CY_NODE": "7001", "CJ_VALUE": "10 GB"},
                                                     {"CY_NODE": "7002",
                                                      "CJ_VALUE": "r&d \"north\""}])
        job = table(["U_NAME", "J_TYPE"], [{"U_NAME": "camjob", "J_TYPE": "1"}])
        connect = {"method": "connect", "reply": {"out": [["SES_ID", "xsd:long", "4711"],
                                                          ["PRODUCT_VERSION", "xsd:string", "7.2"],
                                                          ["SERVER", "xsd:string", "archive-1"]]}}
        steps = [
            connect,
            {"method": "create_job", "expect": [job, capacities],
             "reply": {"out": [["J_NODE", "xsd:long", "9000000001"]]}},
            {"method": "add_object_on_job_archive",
             "expect": [["jNode", "xsd:long", "9000000001"], objects,
                        ["manageProxyIo", "xsd:string", "no"]]},
            {"method": "close_job", "expect": [["J_NODE", "xsd:long", "9000000001"]],
             "reply": {"out": [["EXECUTE", "xsd:int", "1"]],
                       "tables": [{"name": "ARGV", "columns": ["0", "1"], "rows": [ARGV]}]}},
            {"method": "disconnect", "expect": []},
        ]
        script = os.path.join(tmp, "script.jsonl")
        with open(script, "w") as f:
            for s in steps:
                f.write(json.dumps(s) + "\n")
        saved = os.path.join(tmp, "requests")
        os.mkdir(saved)
        log = os.path.join(tmp, "fake.log")
        env = dict(os.environ, PYTHONPATH=a.tools)
        fake = subprocess.Popen([sys.executable, "-m", "fakesoap", "--script", script, "--log", log,
                                 "--strict", "--save", saved], stdout=subprocess.PIPE, env=env,
                                text=True)
        try:
            port = fake.stdout.readline().split()[1]
            run = subprocess.run([a.camjob, "--port", port, root], capture_output=True, text=True,
                                 timeout=600)
        finally:
            stopped = testproc.stop(fake, "the fake SOAP server")
        if stopped:
            failures.append(stopped)
        out = [json.loads(l) for l in run.stdout.splitlines() if l.strip()]
        steps_out = {o["step"]: o for o in out}
        if run.returncode != 0:
            failures.append("camjob status %d: %s %s" % (run.returncode, run.stdout, run.stderr))
        if steps_out.get("create_job", {}).get("job") != 9000000001:
            failures.append("job node: %s" % steps_out.get("create_job"))
        if steps_out.get("add_object_on_job_archive", {}).get("objects") != len(TREE):
            failures.append("objects: %s" % steps_out.get("add_object_on_job_archive"))
        close = steps_out.get("close_job", {})
        if close.get("execute") != 1 or close.get("argv") != ARGV:
            failures.append("close_job: %s, want execute 1 and %s" % (close, ARGV))
        with open(log) as f:
            fake_log = f.read()
        summary = [l for l in fake_log.splitlines() if l.startswith("SUMMARY")]
        if not summary or "requests=%d " % len(steps) not in summary[-1] + " " \
                or "errors=0" not in summary[-1]:
            failures.append("fake: %s\n%s" % (summary, "\n".join(
                l[:2000] for l in fake_log.splitlines() if l.startswith("ERR"))))
        # The kept requests decoded again: the objects in row order.
        files = sorted(glob.glob(os.path.join(saved, "request-*.xml")))
        decoded = {}
        for path in files:
            with open(path, "rb") as f:
                method, params, _ = request.read_request(f.read(), "SOAP_Agent")
            decoded[method] = params
        if decoded.get("add_object_on_job_archive", [None, None])[1] != objects:
            failures.append("objectList decoded as %s, want %s"
                            % (decoded.get("add_object_on_job_archive"), objects))
        lint = subprocess.run(["xmllint", "--noout"] + files, capture_output=True, text=True)
        # Its messages ("file:line: kind error : text"), each followed by
        # an excerpt of the line and a caret.
        other = [l for l in lint.stderr.splitlines()
                 if re.match(r"^\S+\.xml:\d+: ", l) and "Failed to parse QName 'xmlns:'" not in l]
        if not files or other:
            failures.append("xmllint on %d requests: %s" % (len(files), other))
    for f in failures:
        print("FAIL " + f)
    print("job road: %d files, %d failures" % (len(TREE), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
