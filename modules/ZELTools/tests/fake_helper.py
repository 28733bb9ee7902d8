#!/usr/bin/env python3
"""A stand-in for a desktop helper (xdg-open, wl-paste) on PATH: appends
its argv as one JSON line to $ZT_FAKE_RECORD. Asked for "--list-types"
(wl-paste's type listing), it prints $ZT_FAKE_TYPES and exits 0, or exits 1
when that is unset (nothing copied). Otherwise it writes its pid to
$ZT_FAKE_PIDFILE, prints $ZT_FAKE_OUTPUT, sleeps $ZT_FAKE_SLEEP seconds and
exits with $ZT_FAKE_EXIT (default 0)."""
import json
import os
import sys
import time

record = os.environ.get("ZT_FAKE_RECORD")
if record:
    with open(record, "a") as f:
        f.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\n")
if "--list-types" in sys.argv[1:]:
    types = os.environ.get("ZT_FAKE_TYPES")
    if types is None:
        sys.exit(1)
    sys.stdout.buffer.write(os.environb[b"ZT_FAKE_TYPES"])
    sys.exit(0)
pidfile = os.environ.get("ZT_FAKE_PIDFILE")
if pidfile:
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
sys.stdout.buffer.write(os.environb.get(b"ZT_FAKE_OUTPUT", b""))
sys.stdout.flush()
time.sleep(float(os.environ.get("ZT_FAKE_SLEEP", "0")))
sys.exit(int(os.environ.get("ZT_FAKE_EXIT", "0")))
