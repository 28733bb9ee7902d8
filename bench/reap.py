#!/usr/bin/env python3
"""Stops the processes a benchmark script started.

    reap.py TOKEN [--root PID] [--grace SECONDS] [--report LABEL]

Every process whose environment variable ZEL_BENCH_TAGS holds the word
TOKEN (bench/lib.sh adds one per script to what the script exports, so
that every program it starts carries it, also one a subshell started and
left to init), and with --root every process below PID in the process
tree (the script's own subshells, which do not carry it), is sent
SIGTERM; those still running after GRACE seconds get SIGKILL. PID itself,
this program, its ancestors and process 1 are spared. A shell of the script may start a new program as
its child ends: the scan is repeated until it finds nothing (at most five
rounds). Each process gets GRACE seconds (default 5) to end after SIGTERM
and two more after SIGKILL, so the whole takes a bounded time.

With --report, each process found is named on standard error after LABEL
("LABEL left running: PID COMMAND"). The exit status is 1 when one
survived SIGKILL (or, with --report, when any was found), else 0.
"""
import argparse
import os
import signal
import sys
import time


def stat_of(pid):
    """(state, ppid, start time) of a process, None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            text = f.read().decode("ascii", "replace")
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[19])


def carries(pid, token):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = f.read().split(b"\0")
    except OSError:  # gone, or not ours to read
        return False
    for item in env:
        if item.startswith(b"ZEL_BENCH_TAGS="):
            return token in item[len(b"ZEL_BENCH_TAGS="):].split()
    return False


def say(text):
    """A line on standard error, which may be a pipe its reader closed: the
    processes are stopped all the same."""
    try:
        print(text, file=sys.stderr, flush=True)
    except OSError:
        pass


def command_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()[:160]
    except OSError:
        return "?"


def scan(token, root, spared):
    """{pid: start time} of the live processes to stop: those carrying
    `token`, and with a root (not None) those below it."""
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = stat_of(int(name))
            if st is not None and st[0] != "Z":
                table[int(name)] = st
    below = {root} if root is not None else set()
    grew = bool(below)
    while grew:
        grew = False
        for pid, (_, ppid, _) in table.items():
            if ppid in below and pid not in below:
                below.add(pid)
                grew = True
    return {pid: st[2] for pid, st in table.items()
            if pid not in spared and (pid in below or carries(pid, token.encode()))}


def alive(pid, start):
    st = stat_of(pid)
    return st is not None and st[0] != "Z" and st[2] == start


def signal_all(found, sig):
    for pid, start in found.items():
        if alive(pid, start):
            try:
                os.kill(pid, sig)
            except OSError:
                pass


def wait_gone(found, seconds):
    """The processes of `found` still running after at most `seconds`."""
    end = time.monotonic() + seconds
    while True:
        left = {p: s for p, s in found.items() if alive(p, s)}
        if not left or time.monotonic() >= end:
            return left
        time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("token")
    ap.add_argument("--root", type=int)
    ap.add_argument("--grace", type=float, default=5.0)
    ap.add_argument("--report", metavar="LABEL")
    a = ap.parse_args()
    spared = {1, a.root}
    pid = os.getpid()
    while pid > 1:
        spared.add(pid)
        st = stat_of(pid)
        if st is None:
            break
        pid = st[1]
    status = 0
    for _ in range(5):
        found = scan(a.token, a.root, spared)
        if not found:
            break
        names = {p: command_of(p) for p in found}
        signal_all(found, signal.SIGTERM)
        if a.report:
            status = 1
            for p in sorted(found):
                say("%s left running: %d %s" % (a.report, p, names[p]))
        left = wait_gone(found, a.grace)
        if left:
            signal_all(left, signal.SIGKILL)
            left = wait_gone(left, 2.0)
        for p in sorted(left):
            say("could not stop process %d (%s)" % (p, names[p]))
            status = 1
        spared.update(left)
    return status


if __name__ == "__main__":
    sys.exit(main())
