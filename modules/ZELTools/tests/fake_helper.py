#!/usr/bin/env python3
"""A stand-in for a desktop helper (xdg-open, wl-paste) on PATH: appends
its argv as one JSON line to $ZT_FAKE_RECORD, prints $ZT_FAKE_OUTPUT,
sleeps $ZT_FAKE_SLEEP seconds and exits with $ZT_FAKE_EXIT (default 0)."""
import json
import os
import sys
import time

record = os.environ.get("ZT_FAKE_RECORD")
if record:
    with open(record, "a") as f:
        f.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\n")
sys.stdout.write(os.environ.get("ZT_FAKE_OUTPUT", ""))
sys.stdout.flush()
time.sleep(float(os.environ.get("ZT_FAKE_SLEEP", "0")))
sys.exit(int(os.environ.get("ZT_FAKE_EXIT", "0")))
