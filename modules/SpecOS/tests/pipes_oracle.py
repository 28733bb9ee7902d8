#!/usr/bin/env python3
"""A python3 AF_UNIX client talks to a pipe the operating-system tools
created: bytes both ways through ReadFile and WriteFile, the socket file is
0600 (stat -c %a) and goes when the pipe is closed."""
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from specos_oracle import TOOL, check, finish  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import testproc  # noqa: E402


with tempfile.TemporaryDirectory() as d:
    pipes = os.path.join(d, "pipes")
    env = dict(os.environ, ZEL_PLATFORM_PIPE_DIR=pipes)
    server = subprocess.Popen([TOOL, "pipe", "Greeter"], stdout=subprocess.PIPE, text=True, env=env)
    check("server ready", server.stdout.readline().strip(), "listening")
    path = os.path.join(pipes, "greeter")
    mode = subprocess.run(["stat", "-c", "%a", path], capture_output=True, text=True).stdout.strip()
    check("socket mode", mode, "600")
    check("directory mode", subprocess.run(["stat", "-c", "%a", pipes], capture_output=True,
                                           text=True).stdout.strip(), "700")
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(path)
    c.sendall(b"python\n")
    answer = b""
    while not answer.endswith(b"\n"):
        part = c.recv(100)
        if not part:
            break
        answer += part
    check("answer", answer, b"hello python\n")
    c.sendall(b"x" * 100000)
    c.close()
    out, _ = testproc.finish(server, "the pipe server", 30)
    check("bytes read", out.strip(), "bytes=100007")
    check("server rc", server.returncode, 0)
    check("socket file removed", os.path.exists(path), False)

    # A second server of the same name while the first serves: 231.
    first = subprocess.Popen([TOOL, "pipe", "busy"], stdout=subprocess.PIPE, text=True, env=env)
    first.stdout.readline()
    r = subprocess.run([TOOL, "pipe", "BUSY"], capture_output=True, text=True, env=env)
    check("busy", (r.returncode, r.stdout.strip()), (1, "error=231"))
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(os.path.join(pipes, "busy"))
    c.close()
    testproc.finish(first, "the first pipe server", 30)

finish()
