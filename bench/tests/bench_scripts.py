#!/usr/bin/env python3
"""The benchmark scripts stop every process they start, however they end.

    bench_scripts.py BUILD_DIR

Each case runs bench/run in a session of its own, with a marker in its
environment, on a tiny size (ZEL_BENCH_TINY=1), and afterwards looks for
any process left in that session or carrying the marker: there must be
none. Every wait is bounded (150 s for the run to the end, 60 s for a
stand-in to start or the pipe's reader to see the end, 30 s after a
signal: 570 s at worst, below the test's TIMEOUT); a bench/run past its
bound is killed, and so is every process found left.
  - every script is guarded: each shell script under bench/ sources
    bench/lib.sh (directly or through cam/fake.sh), and none sets a trap of
    its own, which would replace the guard's;
  - a run to the end of the topics that start servers, peers and
    background jobs (in subshells too), every row a median of at least
    three pairs;
  - runs ended at a known point (a program of the build replaced by a
    stand-in that waits, started once the script's server or peer is up,
    which the case checks is running): by an error (the stand-in fails; the
    script's own guard must stop its server, not the runner's check after
    it), SIGTERM, Ctrl-C (SIGINT to the process group), SIGHUP, and the
    output pipe closed by its reader as `| head -1` does.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools"))
import testproc  # noqa: E402

# Topics that start helpers: test servers inside subshells (camcpparchive),
# servers and curl (camcpp), socat sinks and an agent harness (carstream),
# openssl s_server and s_client (korsess), background peers (kormgr),
# servers started inside command substitutions (korflat), a harness with
# children of its own (specos).
FINISH = ["camcpparchive", "camcpp", "carstream", "korsess", "kormgr", "korflat", "specos"]

# name, topic, program replaced, helper that must be up when it is held,
# ending, exit status of bench/run
ENDINGS = [
    ("error", "camcpp", "zelcamcpp_probe", "fakesoap", "fail", 1),
    ("SIGTERM", "camcpp", "zelcamcpp_probe", "fakesoap", signal.SIGTERM, 128 + signal.SIGTERM),
    ("Ctrl-C", "kormgr", "kormgrtool", "kormgr_echopeer", "ctrl-c", 128 + signal.SIGINT),
    ("SIGHUP", "carstream", "carstream_drv", "socat", signal.SIGHUP, 128 + signal.SIGHUP),
    ("pipe closed", "kormgr", None, None, "pipe", 128 + signal.SIGPIPE),
]

ROW = re.compile(r" ours=\S+ .*\[\S+\.\.\S+\]  theirs\(.+\)=\S+ .*\[\S+\.\.\S+\]  "
                 r"ratio=\S+ \[\S+\.\.\S+\]  \((\d+) pairs\)")

STAND_IN = """#!/bin/sh
# Stands in for a program of the build: tells the test it runs, then waits
# for its word (10 minutes at most) and fails.
: > "$ZEL_BENCH_HOLD/held"
i=0
while [ ! -e "$ZEL_BENCH_HOLD/release" ] && [ $i -lt 12000 ]; do sleep 0.05; i=$((i + 1)); done
exit 3
"""


def processes(mark, sid):
    """{pid: command} of the processes in session `sid` or whose
    environment holds `mark`."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                stat = f.read().decode("ascii", "replace")
            fields = stat[stat.rfind(")") + 2:].split()
            if fields[0] == "Z":
                continue
            in_session = int(fields[3]) == sid
            try:
                with open("/proc/%d/environ" % pid, "rb") as f:
                    marked = mark.encode() in f.read().split(b"\0")
            except OSError:
                marked = False
            if in_session or marked:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    found[pid] = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except (OSError, IndexError, ValueError):
            continue
    return found


def leftovers(mark, sid):
    """The processes left behind, named; they are killed."""
    left = processes(mark, sid)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return ["%d %s" % (p, c) for p, c in sorted(left.items())]


def stand_in_build(build, tmp, program):
    """A build directory whose programs are the build's, `program` replaced
    by the stand-in."""
    fake = os.path.join(tmp, "build")
    os.makedirs(os.path.join(fake, "bin"))
    os.symlink(os.path.join(build, "lib"), os.path.join(fake, "lib"))
    for name in os.listdir(os.path.join(build, "bin")):
        target = os.path.join(fake, "bin", name)
        if name == program:
            with open(target, "w") as f:
                f.write(STAND_IN)
            os.chmod(target, 0o755)
        else:
            os.symlink(os.path.join(build, "bin", name), target)
    return fake


def start(build, topics, mark, hold, stdout, stderr=subprocess.STDOUT):
    env = dict(os.environ, ZEL_BENCH_TINY="1", ZEL_BENCH_HOLD=hold)
    env[mark.split("=")[0]] = mark.split("=")[1]

    def child():
        # What a terminal's shell gives a command it starts.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    return subprocess.Popen([os.path.join(BENCH, "run"), build] + topics, env=env, stdout=stdout,
                            stderr=stderr, start_new_session=True, preexec_fn=child)


def check_guarded():
    errors = []
    for top, _, files in os.walk(BENCH):
        for name in files:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, BENCH)
            if not name.endswith(".sh") or rel in ("lib.sh", os.path.join("cam", "fake.sh")):
                continue
            text = open(path).read()
            if not re.search(r'^\. .*/(lib|fake)\.sh"', text, re.M):
                errors.append("%s does not source lib.sh or cam/fake.sh" % rel)
            if re.search(r"^\s*trap ", text, re.M):
                errors.append("%s sets a trap of its own" % rel)
    for name in sorted(os.listdir(BENCH)):
        if os.path.isdir(os.path.join(BENCH, name)) and name != "tests" and \
                os.path.exists(os.path.join(BENCH, name, "CMakeLists.txt")) and \
                not os.path.exists(os.path.join(BENCH, name, "run.sh")):
            errors.append("bench/%s has no run.sh" % name)
    return errors


def check_finish(build):
    mark = "ZEL_BENCH_TEST_MARK=%s" % uuid.uuid4().hex
    with tempfile.TemporaryDirectory() as tmp:
        proc = start(build, FINISH, mark, tmp, subprocess.PIPE)
        try:
            out, _ = testproc.finish(proc, "bench/run", 150)
        except testproc.Stuck as e:
            return [str(e)] + leftovers(mark, proc.pid)
    text = out.decode("utf-8", "replace")
    errors = []
    if proc.returncode != 0:
        errors.append("bench/run ended with %d:\n%s" % (proc.returncode, text[-3000:]))
    for topic in FINISH:
        if "== %s\n" % topic not in text:
            errors.append("no output of %s" % topic)
    rows = [line for line in text.splitlines() if " ours=" in line and " theirs(" in line]
    if not rows:
        errors.append("no rows printed")
    for line in rows:
        m = ROW.search(line)
        if not m or int(m.group(1)) < 3:
            errors.append("not a median of three pairs at least: %s" % line)
    errors += ["left running after the run: " + p for p in leftovers(mark, proc.pid)]
    return errors


def wait_for(path, proc, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end and proc.poll() is None:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def check_ending(build, name, topic, program, helper, ending, status):
    mark = "ZEL_BENCH_TEST_MARK=%s" % uuid.uuid4().hex
    errors = []
    with tempfile.TemporaryDirectory() as tmp:
        run_build = stand_in_build(build, tmp, program) if program else build
        log = open(os.path.join(tmp, "out"), "wb+")
        if ending == "pipe":
            rd, wr = os.pipe()
            proc = start(run_build, [topic], mark, tmp, wr, log)
            os.close(wr)
            with os.fdopen(rd, "rb") as out:
                first = out.readline()        # "== TOPIC", then the reader goes
            if not first.startswith(b"== "):
                errors.append("%s: first line %r" % (name, first))
            try:
                testproc.wait(proc, "bench/run", 60)
            except testproc.Stuck as e:
                errors.append("%s: %s" % (name, e))
        else:
            proc = start(run_build, [topic], mark, tmp, log)
            if not wait_for(os.path.join(tmp, "held"), proc, 60):
                why = testproc.stop(proc, "bench/run")
                return ["%s: %s never ran (bench/run status %s) %s" % (name, program, proc.returncode, why)] + \
                    leftovers(mark, proc.pid)
            running = processes(mark, proc.pid)
            if not any(helper in command for command in running.values()):
                errors.append("%s: no %s running when %s was held: %s" % (name, helper, program, running))
            if ending == "fail":
                open(os.path.join(tmp, "release"), "w").close()
            elif ending == "ctrl-c":
                os.killpg(proc.pid, signal.SIGINT)
            else:
                proc.send_signal(ending)
            try:
                testproc.wait(proc, "bench/run", 30)
            except testproc.Stuck as e:
                errors.append("%s: %s" % (name, e))
        # The script's own guard stops its processes: the runner finds none
        # left to name after it.
        log.seek(0)
        errors += ["%s: %s" % (name, line) for line in log.read().decode("utf-8", "replace").splitlines()
                   if "left running" in line]
        log.close()
        if proc.returncode != status:
            errors.append("%s: bench/run ended with %s, not %d" % (name, proc.returncode, status))
        errors += ["%s: left running: %s" % (name, p) for p in leftovers(mark, proc.pid)]
    return errors


def main():
    build = os.path.abspath(sys.argv[1])
    errors = check_guarded()
    errors += check_finish(build)
    for case in ENDINGS:
        errors += check_ending(build, *case)
    for e in errors:
        print("FAIL", e)
    print("%d problems" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
