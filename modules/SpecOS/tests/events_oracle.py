#!/usr/bin/env python3
"""An event reported through the operating-system tools reaches a python3
receiver on the datagram socket that ZEL_PLATFORM_EVENTLOG names, in the
form glibc's syslog(3) writes."""
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from specos_oracle import TOOL, check, finish  # noqa: E402


with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "log")
    rx = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    rx.bind(path)
    rx.settimeout(10)
    env = dict(os.environ, ZEL_PLATFORM_EVENTLOG=path)
    r = subprocess.run([TOOL, "event", "-", "src", "1", "3", "7", "text"], capture_output=True, text=True, env=env)
    pid = re.search(r"pid=(\d+)", r.stdout).group(1)
    check("rc", r.stdout.split()[0], "rc=0x0")
    got = rx.recv(4096).decode()
    check("priority", got[:4], "<11>")
    check("time stamp", bool(re.match(r"<11>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d ", got)), True)
    check("tag and text", got.split(" ", 4)[-1] if False else got[20:], f"src[{pid}]: [7/3] text")
    r = subprocess.run([TOOL, "event", "-", "src", "16", "0", "4294967295", "h\u00e9"], capture_output=True,
                       text=True, env=env)
    got = rx.recv(4096).decode()
    check("audit failure as warning", got[:4], "<12>")
    check("UTF-8 text and full id", got.endswith("]: [4294967295/0] h\u00e9"), True)
    rx.close()
    r = subprocess.run([TOOL, "event", "-", "src", "1", "3", "7", "lost"], capture_output=True, text=True, env=env)
    check("nobody listens", ("rc=0x7fffffff" in r.stdout, "ReportEvent failed" in r.stderr), (True, True))
    r = subprocess.run([TOOL, "event", "elsewhere", "src", "1", "3", "7", "x"], capture_output=True, text=True,
                       env=env)
    check("remote server", ("rc=0x7fffffff" in r.stdout, "RegisterEventSource on elsewhere failed" in r.stderr),
          (True, True))

finish()
