#!/usr/bin/env python3
"""The tools library's descriptor select (the tool's `select` command) against
python3's select.select on the same socket pairs: readable, writable, one set
for both conditions, a full send buffer, a time-out and a descriptor that is
not open."""
import os
import select
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from specos_oracle import TOOL, check, finish  # noqa: E402


def ours(mode, timeout, fds):
    r = subprocess.run([TOOL, "select", mode, str(timeout), *map(str, fds)], capture_output=True, text=True,
                       pass_fds=[f for f in fds if f < 1000])
    out = dict(field.split("=", 1) for field in r.stdout.split())
    got = [int(x) for x in out["fds"].split(",") if x]
    return int(out["rc"]), got


pairs = [socket.socketpair() for _ in range(5)]
left = [a.fileno() for a, _ in pairs]
pairs[1][1].sendall(b"data")
pairs[3][1].sendall(b"more")
pairs[4][1].close()  # end of stream: readable
# Fill the send buffer of pair 2's left end: not writable.
pairs[2][0].setblocking(False)
try:
    while True:
        pairs[2][0].send(b"x" * 65536)
except BlockingIOError:
    pass

r, w, _ = select.select(left, left, [], 0)
check("readable", ours("r", 0, left), (0, [f for f in left if f in r]))
check("writable", ours("w", 0, left), (0, [f for f in left if f in w]))
check("either, one set", ours("rw", 0, left), (0, [f for f in left if f in r or f in w]))
check("no urgent data", ours("x", 0, left), (0, []))
idle = [pairs[0][0].fileno()]
t0 = time.monotonic()
check("time-out", ours("r", 1, idle), (0, []))
# The tool waited at least the second it was given. How long a busy machine
# takes to start and stop the tool is not measured.
check("waited its second", time.monotonic() - t0 >= 0.8, True)
rc, _ = ours("r", 0, [left[1], 1000])
check("closed descriptor", rc, 10038)
finish()
