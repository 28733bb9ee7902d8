#!/usr/bin/env python3
"""Jobs, job lists, capacities, archiving policies and job parameters
through zelcamcpp_probe against the test SOAP server playing
scenarios/jobs.json (tools/fakesoap/scenario_jobs.py, written from the
server's SOAP forms). A case is one server and a few probe runs: the
probe's lines that must appear (in order), the job requests of the
server's journal (in order) with checks on their parameters, and xmllint
on every request the server saved.

  zelcamcpp_jobs_oracle.py --probe P --src S [--reduced] [CASE...]
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import reduced  # noqa: E402
import testproc  # noqa: E402
JOB_METHODS = {"get_job_info", "get_job_list", "create_job", "cancel_job", "update_job_status",
               "update_job", "set_job_archive_validation", "close_job", "get_capacity_list",
               "get_capacity_value", "get_regex_capacity_value", "get_archive_policy_list",
               "get_archive_policy_info"}
JOB_COLUMNS = ["U_NAME", "J_UPDATE_STAMPS", "J_VOLUME", "J_NB_DIR", "J_NB_FILE_EXPECTED", "J_STATUS",
               "J_STAMPS", "J_TYPE", "J_NB_DIR_EXPECTED", "U_ACTIVE", "J_VOLUME_EXPECTED", "A_NODE",
               "J_NODE", "J_PRIORITY", "A_NAME", "J_HOST", "J_NB_FILE", "J_CAPMASK", "JA_ACTION",
               "Q_NODE_FATHER", "_J_VOLUME_DISPLAY", "_J_VOLUME_EXPECTED", "_J_PROGRESSION",
               "J_RESTARTABLE"]
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


class Fake:
    """The test SOAP server on the jobs scenario, saving every request;
    stopped with a bounded wait (SIGTERM, 5 s, SIGKILL)."""

    def __init__(self, work):
        self.journal_path = os.path.join(work, "journal.jsonl")
        self.save = os.path.join(work, "requests")
        os.makedirs(self.save)
        env = dict(os.environ, PYTHONPATH=os.path.join(ARGS.src, "tools"))
        self.proc = subprocess.Popen([sys.executable, "-m", "fakesoap", "--scenario",
                                      os.path.join(HERE, "scenarios", "jobs.json"),
                                      "--journal", self.journal_path, "--save", self.save,
                                      "--log", os.path.join(work, "fake.log")],
                                     stdout=subprocess.PIPE, text=True, env=env)
        m = re.match(r"PORT (\d+)", self.proc.stdout.readline())
        if not m:
            self.stop()
            raise RuntimeError("the test server did not start")
        self.port = int(m.group(1))

    def stop(self):
        why = testproc.stop(self.proc, "the test SOAP server")
        if why:
            fail(why)
        self.proc.stdout.close()

    def requests(self):
        if not os.path.exists(self.journal_path):
            return []
        entries = [json.loads(l) for l in open(self.journal_path) if l.strip()]
        return [e for e in entries if e["method"] in JOB_METHODS]


def run_probe(port, args, env):
    e = dict(os.environ)
    e.pop("ZEL_TEST_TIME_SCALE", None)
    e.update(env)
    p = subprocess.run([ARGS.probe, "--port", str(port)] + args, capture_output=True, text=True,
                       env=e, timeout=120)
    if p.returncode != 0:
        fail("probe %s ended with %d: %s" % (" ".join(args), p.returncode, p.stderr.strip()[-500:]))
    return p.stdout.splitlines()


def param(entry, name):
    for p in entry["params"]:
        if p[0] == name:
            return p
    return None


def criteria(entry):
    """The criteria table of a request as [(name, value)], in order."""
    for p in entry["params"]:
        if p[0] == "table":
            return [(n, cells[0] if cells != "nil" else None) for n, (_, cells) in zip(p[1], p[3])]
    return None


def column_list(entry, name="JobLstAttribute"):
    p = param(entry, name)
    return [text for _, text in p[3]] if p else None


# ---- journal checks -------------------------------------------------------------------

def job_list_sent(want):
    def check(reqs):
        lists = [r for r in reqs if r["method"] == "get_job_list"]
        if len(lists) != 1:
            return "%d get_job_list" % len(lists)
        if criteria(lists[0]) != want:
            return "criteria %s" % criteria(lists[0])
        if column_list(lists[0]) != JOB_COLUMNS:
            return "columns %s" % column_list(lists[0])
        return None
    return check


def scalar_sent(method, name, text, index=0):
    def check(reqs):
        sent = [r for r in reqs if r["method"] == method]
        if len(sent) <= index:
            return "no %s" % method
        p = param(sent[index], name)
        if p is None or p[-1] != text:
            return "%s %s is %s" % (method, name, p)
        return None
    return check


def priority_sent(reqs):
    sent = [r for r in reqs if r["method"] == "update_job"]
    if len(sent) != 1:
        return "%d update_job" % len(sent)
    table = param(sent[0], "table")
    if table is None or table[1] != ["J_NODE", "J_PRIORITY"] or [c[1] for c in table[3]] != [["9001"], ["50"]]:
        return "record %s" % table
    if column_list(sent[0]) != ["J_PRIORITY"]:
        return "attributes %s" % column_list(sent[0])
    return None


def create_sent(reqs):
    sent = [r for r in reqs if r["method"] == "create_job"]
    table = param(sent[0], "table") if sent else None
    if table is None:
        return "no create_job record"
    record = {n: cells[0] for n, (_, cells) in zip(table[1], table[3]) if cells != "nil"}
    if (record.get("A_NODE"), record.get("J_HOST"), record.get("J_TYPE")) != ("3", "srv1", "1"):
        return "create_job record %s" % record
    return None


def none_of(method):
    return lambda reqs: ("%s sent" % method) if any(r["method"] == method for r in reqs) else None


def exactly(lines, prefix, want):
    """Every output line that starts with prefix, exactly."""
    got = [l for l in lines if l.startswith(prefix)]
    return None if got == want else "lines %r: %r" % (prefix, got)


# ---- the cases ----------------------------------------------------------------------------
# (name, [(probe arguments, environment)], output lines in order, job requests in
# order, further checks of the requests, further checks of the output)

SCALE = {"ZEL_TEST_TIME_SCALE": "1000"}
INFO = "get_job_info"

CASES = [
    ("job", [(["job", "42"], {})],
     ["debug Job::refresh()",
      'toString Job( J_NODE=42 U_ACTIVE=1 J_TYPE=1 J_STATUS=8 A_NAME="media" J_HOST="srv1" J_VOLUME=1000 '
      'J_VOLUME_EXPECTED=4000 U_NAME="root" J_STAMPS=1700000000 J_UPDATE_STAMPS=1700000500 J_NB_FILE=2 '
      'J_NB_FILE_EXPECTED=8 J_NB_DIR=1 J_NB_DIR_EXPECTED=3 J_PRIORITY=100 J_CAPMASK=5 J_RESTARTABLE=1 )',
      "status ZEL_JOB_STATUS_RUNNING active 1 canceled 0 monitorable 1 priority 100",
      "percent 50 progression 50.50"],
     [INFO], [], []),
    ("job-task", [(["job", "44"], {})],
     ["error Job::computePercent(): No percentage available for this type of job", "thrown CamRetCode 10"],
     [INFO], [], []),
    ("job-unknown", [(["job", "999"], {})],
     ["error Job::refresh(): Can't get job info", "thrown CamRetCode 42", "last-error 0 17"],
     [INFO], [], []),
    ("job-empty-names", [(["job", "49"], {})],
     ['toString Job( J_NODE=49 U_ACTIVE=1 J_TYPE=-2147483647 J_STATUS=-2147483647 A_NAME="" J_HOST="" '],
     [INFO], [], []),
    ("jobs-by", [(["jobs-by", "3", "42"], {})],
     ["debug Session::getJobList(ZEL_JOB_FILTER, s64_t)", "jobs 2"],
     ["get_job_list", INFO, INFO],
     [job_list_sent([("Q_NODE_FATHER", "42"), ("LIMIT", "333"), ("ORDER", "J_STAMPS,J_NODE")])], []),
    ("jobs-status", [(["jobs-status", "8", "1000", "1", "0", "0"], {})],
     ["debug Session::getJobList(ZEL_JOB_STATUS, time_t, ZEL_JOB_FILTER, time_t, ZEL_JOB_FILTER)", "jobs 1"],
     ["get_job_list", INFO],
     [job_list_sent([("J_STATUS", "8"), (">_J_UPDATE_STAMPS", "1000"), ("LIMIT", "333"),
                     ("ORDER", "J_STAMPS,J_NODE")])], []),
    ("jobs-bad-filter", [(["jobs-by", "7", "1"], {})],
     ["error JobList::getFieldName: Invalid Filter !", "thrown CamRetCode 5"], [], [], []),
    ("job-wait", [(["job-wait", "45", "1"], SCALE)],
     ["time scale 1000", "waiting from ZEL_JOB_STATUS_ON_QUEUE", "changed ZEL_JOB_STATUS_RUNNING",
      "changed ZEL_JOB_STATUS_TERMINATED", "waited ZEL_JOB_STATUS_TERMINATED"],
     [INFO] * 4, [], []),
    ("job-wait-stop-first", [(["job-wait", "45", "1", "--stop-first"], SCALE)],
     ["changed ZEL_JOB_STATUS_RUNNING", "waited ZEL_JOB_STATUS_RUNNING"], [INFO] * 2, [], []),
    ("job-create-priority", [(["job-create", "3", "srv1", "1"], {}), (["job-refresh", "9001"], {}),
                             (["job-priority", "9001", "50"], {})],
     ["create 0 node 9001", "status ZEL_JOB_STATUS_ON_CREATION active 1", "priority 0 kept 100",
      "priority after refresh 50"],
     ["create_job", INFO, INFO, INFO, INFO, "update_job", INFO],
     [priority_sent, create_sent], []),
    ("job-priority-running", [(["job-priority", "42", "50"], {})],
     ["error Job::setPriority(): Can't change job priority, job is running or terminated",
      "thrown CamRetCode 1"], [INFO, INFO], [none_of("update_job")], []),
    ("job-cancel-creating", [(["job-cancel", "48"], {})],
     ["cancel 0 canceled 1", "status ZEL_JOB_STATUS_ABORTED active 0 canceled 0"],
     [INFO, INFO, "cancel_job", INFO], [], []),
    ("job-cancel-running", [(["job-cancel", "42"], {})],
     ["cancel 0 canceled 1", "status ZEL_JOB_STATUS_ABORTED active 0 canceled 0"],
     [INFO, INFO, "update_job_status", INFO], [scalar_sent("update_job_status", "status", "32")], []),
    ("job-validate-refuse", [(["job-validate", "43", "0"], {})],
     ["validate 0"], [INFO, INFO, "update_job_status"], [scalar_sent("update_job_status", "status", "64")], []),
    ("job-validate-accept", [(["job-validate", "5000000000", "1"], {})],
     ["validate 0"], [INFO, INFO, "set_job_archive_validation"],
     [scalar_sent("set_job_archive_validation", "jNode", "5000000000"),
      scalar_sent("set_job_archive_validation", "acceptAllObjects", "1")], []),
    ("job-validate-retrieval", [(["job-validate", "45", "1"], {})],
     ["error Job::validate(): Retreival job cannot be on validation", "thrown CamRetCode 1"],
     [INFO, INFO], [], []),
    ("job-close-argv", [(["job-close", "46", "--argv"], {})],
     ["close 0 execute 1 argv set argc 2", "arg 0 run", "arg 1 now"], [INFO, "close_job", INFO, INFO],
     [scalar_sent("close_job", "J_NODE", "46")], []),
    ("job-close-no-execute", [(["job-close", "47", "--argv"], {})],
     ["close 0 execute 0 argv null argc 0"], [INFO, "close_job", INFO, INFO], [], []),
    ("job-close-plain", [(["job-close", "48"], {})], ["close 0 execute 0"], [INFO, "close_job", INFO], [], []),
    ("capacities", [(["capacities"], {})],
     ["[0] [1] post archive", "[1] [2] ", "capacities 2", '4 "1" value "1"', '71 "" value "0"'],
     ["get_capacity_list"], [], []),
    ("caplist", [(["caplist", "4=1", "71=0", "4=0", "--policy", "gold"], {})],
     ["capacities 4", '71 "0" value ""', '4 "0" value ""', '6 "12" value ""', '7 "12" value ""'],
     ["get_archive_policy_info"], [scalar_sent("get_archive_policy_info", "kValue", "gold")], []),
    ("caplist-range", [(["caplist", "4=1", "--get", "1"], {})],
     ["error CapacityList::getCapacity(): Capacity out of range", "thrown CamRetCode 5"], [], [], []),
    ("capacity-value", [(["capacity-value", "66", "3"], {}), (["capacity-value", "67", "3"], {})],
     ['capacity-value 0 "1"', 'capacity-value 42 "(null)"'], ["get_capacity_value"] * 2,
     [scalar_sent("get_capacity_value", "cyNode", "66")], []),
    ("capacity-regex", [(["capacity-regex", "10", "3"], {}), (["capacity-regex", "8", "3"], {}),
                        (["capacity-regex", "34", "3"], {})],
     ['capacity-regex 0 "(a)|(b)"', 'capacity-regex 0 "^x|y"', 'capacity-regex 0 "untouched"'],
     ["get_regex_capacity_value"] * 3, [], []),
    ("policies", [(["policies"], {}), (["policy", "nope"], {})],
     ["policies 4", '12 "gold"', '13 "silver"', '14 "gold"', '15 ""',
      "error ArchivingPolicy: CAMGetArchivePolicyInfoNew failed !", "thrown CamRetCode 42"],
     ["get_archive_policy_list", "get_archive_policy_info"], [], []),
    ("jobparam-policies", [(["jobparam", "1", "--policy", "gold", "--policy", "silver"], {})],
     ["type 1 priority 100 crosslink 0 async 0 createdir 0 mode 0 retrieval -1 copy 0", "capacities none",
      'policy 13 "silver"', "crosslink set 0", "rule capacity none"],
     ["get_archive_policy_info"] * 2, [],
     [lambda lines: exactly(lines, "policy capacity", ['policy capacity 6 "13"', 'policy capacity 7 "13"'])]),
    ("jobparam-retrieval", [(["jobparam", "2", "--policy", "gold", "--caps", "4=1,71=0", "--crosslink", "0"], {})],
     ["type 2 priority 100 crosslink 0 async 0 createdir 0 mode 0 retrieval -1 copy 0", "capacities 2",
      "crosslink set 1"],
     ["get_archive_policy_info"], [],
     [lambda lines: exactly(lines, "policy capacity", ['policy capacity 77 "12"'])]),
    ("jobparam-task", [(["jobparam", "3"], {})], ["thrown CamRetCode 13"], [], [], []),
    ("jobparam-rules", [(["jobparam", "1", "--rule", "weekly", "--rule", "daily"], {}),
                        (["jobparam", "2", "--rule", "weekly"], {})],
     ["rule daily", 'rule capacity 46 "8"', "thrown CamRetCode 13"], [], [], []),
]


def in_order(lines, want):
    at = 0
    for w in want:
        while at < len(lines) and not lines[at].startswith(w):
            at += 1
        if at == len(lines):
            return w
        at += 1
    return None


def run_case(case, work):
    name, steps, want_lines, want_methods, request_checks, output_checks = case
    fake = Fake(work)
    try:
        lines = []
        for args, env in steps:
            lines += run_probe(fake.port, args, env)
        reqs = fake.requests()
    finally:
        fake.stop()
    missing = in_order(lines, want_lines)
    if missing is not None:
        fail("%s: no line %r in order in:\n  %s" % (name, missing, "\n  ".join(lines)))
    methods = [r["method"] for r in reqs]
    if methods != want_methods:
        fail("%s: requests %s, wanted %s" % (name, methods, want_methods))
    for check in request_checks:
        why = check(reqs)
        if why:
            fail("%s: %s" % (name, why))
    for check in output_checks:
        why = check(lines)
        if why:
            fail("%s: %s" % (name, why))
    saved = sorted(glob.glob(os.path.join(fake.save, "*.xml")))
    if not saved:
        fail("%s: no request saved" % name)
    else:
        x = subprocess.run(["xmllint", "--noout"] + saved, capture_output=True, text=True)
        if x.returncode != 0:
            fail("%s: xmllint: %s" % (name, x.stderr.strip()[-500:]))
    return len(saved)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--reduced", action="store_true", default=reduced.on(),
                    help="every other case (the sanitizer builds' default, ZEL_REDUCED=1)")
    ap.add_argument("case", nargs="*")
    ARGS = ap.parse_args()
    cases = [c for c in CASES if not ARGS.case or c[0] in ARGS.case]
    if ARGS.reduced and not ARGS.case:
        cases = cases[::2]
    def one(case):
        work = tempfile.mkdtemp(prefix="camcpp-jobs-")
        try:
            return run_case(case, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        saved = sum(pool.map(one, cases))
    print("%d cases, %d requests accepted by xmllint" % (len(cases), saved))
    if failures:
        print("%d failures" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
