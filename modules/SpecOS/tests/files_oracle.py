#!/usr/bin/env python3
"""Files opened by the operating-system tools, checked with coreutils:
two agent-log streams on one file keep every line in order (cat), create
always truncates (stat -c %s), and the log lines of the demo come back."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from specos_oracle import TOOL, check, finish  # noqa: E402


with tempfile.TemporaryDirectory() as d:
    log = os.path.join(d, "zel_ca.log_1.txt")
    subprocess.run([TOOL, "twice", log, "50"], check=True)
    subprocess.run([TOOL, "twice", log, "50"], check=True)
    lines = subprocess.run(["cat", log], capture_output=True, text=True, check=True).stdout.splitlines()
    want = [f"line {i} from stream {i % 2}" for i in range(50)] * 2
    check("alternate streams", lines, want)

    f = os.path.join(d, "t")
    with open(f, "wb") as out:
        out.write(b"x" * 1000)
    subprocess.run([TOOL, "open", f, "0a", "abc"], check=True, capture_output=True)
    size = subprocess.run(["stat", "-c", "%s", f], capture_output=True, text=True, check=True).stdout.strip()
    check("0x0A truncates", size, "3")
    subprocess.run([TOOL, "open", f, "02", "Z"], check=True, capture_output=True)
    check("0x02 keeps the size", open(f, "rb").read(), b"Zbc")

    r = subprocess.run([TOOL, "open", os.path.join(d, "none", "x"), "16"], capture_output=True, text=True)
    check("missing parent", (r.returncode, r.stdout.strip()), (1, "error=3"))
    check("missing parent message", "Can not open" in r.stderr and "Msg=No such file or directory" in r.stderr, True)

finish()
