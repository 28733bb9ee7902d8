#!/usr/bin/env python3
"""The test SOAP server alone, and the client against openssl's TLS server.

  fakesoap_check.py --src DIR fake          curl posts requests to the fake;
                                            every reply form comes back, the
                                            XML ones pass xmllint and ElementTree
  fakesoap_check.py --src DIR --camcli PATH tls
                                            camcli connects to `openssl s_server
                                            -tls1_2` answering a canned reply
  fakesoap_check.py --src DIR [--rounds N] stop
                                            SIGTERM at each moment that matters
                                            (idle, a request half read, a reply
                                            half written, a delay step, twice in
                                            a row), N rounds (default 50): each
                                            time the process is gone within 2 s
                                            with one SUMMARY line
"""
import argparse
import json
import os
import platform
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import testproc  # noqa: E402

ENV_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<soap:Envelope '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>')


def request(method, params, ses=None):
    body = "".join('<%s xsi:type="xsd:%s">%s</%s>' % (n, t, v, n) for n, t, v in params)
    if ses is not None:
        body += '<SES_ID xsi:type="xsd:long">%s</SES_ID>' % ses
    return (ENV_HEAD + '<%s xmlns:="urn:SOAP_Agent">%s</%s></soap:Body></soap:Envelope>\n'
            % (method, body, method)).encode()


def start_fake(src, work, steps, extra=()):
    script = os.path.join(work, "script.jsonl")
    with open(script, "w") as f:
        f.write("\n".join(steps) + "\n")
    log = os.path.join(work, "fake.log")
    env = dict(os.environ, PYTHONPATH=os.path.join(src, "tools"))
    p = subprocess.Popen([sys.executable, "-m", "fakesoap", "--script", script, "--log", log,
                          *extra], stdout=subprocess.PIPE, env=env, text=True)
    port = int(p.stdout.readline().split()[1])
    return p, port, log


def curl(port, data, path="/soap", ctype="text/xml", headers=False):
    """The HTTP code and the body curl read; with headers, also the
    response's header lines (lower case)."""
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
    head = f.name + ".head"
    try:
        r = subprocess.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-D", head, "-H",
                            "Content-Type: " + ctype, "--data-binary", "@" + f.name,
                            "http://127.0.0.1:%d%s" % (port, path)], capture_output=True)
        with open(head, "rb") as h:
            lines = h.read().decode("latin-1").lower().splitlines()
    finally:
        os.unlink(f.name)
        if os.path.exists(head):
            os.unlink(head)
    body, _, code = r.stdout.rpartition(b"\n")
    return (int(code or 0), body, lines) if headers else (int(code or 0), body)


# A reply of several pieces of the chunked transfer coding (64 KiB each)
# and a last short one.
CHUNKED = "".join("%07d\n" % i for i in range(25000))


def check_fake(src):
    failed = []
    with tempfile.TemporaryDirectory() as work:
        table = ('{"name":"T","columns":["id","name"],"types":["xsd:int","xsd:string"],'
                 '"rows":[[1,"a&b"],[2,null]]}')
        steps = [
            '{"method":"connect","expect":["user"],"reply":{"out":[["SES_ID","xsd:long","42"],'
            '["PRODUCT_VERSION","xsd:string","7"]]}}',
            '{"method":"ls","expect":[["n","xsd:int","5"]],"reply":{"out":[["x","xsd:string","<y>"],'
            '["z","nil"]],"tables":[%s]}}' % table,
            '{"method":"ls","reply":{"tables":[%s]}}' % table.replace("}", ',"form":"item"}', 1),
            '{"method":"ls","reply":{"retcode":null,"faultstring":"boom","underscore":false}}',
            '{"method":"ls","reply":"page500"}',
            '{"method":"ls","reply":"html"}',
            '{"method":"ls","reply":"empty"}',
            '{"method":"ls","reply":{"raw":"raw text"}}',
            json.dumps({"method": "ls", "chunked": True, "reply": {"raw": CHUNKED}}),
            '{"method":"ls","expect":["other"]}',
        ]
        p, port, log = start_fake(src, work, steps)
        try:
            replies = [curl(port, request("connect", [("user", "string", "u")]))]
            replies.append(curl(port, request("ls", [("n", "int", "5")], ses=42)))
            for _ in range(6):
                replies.append(curl(port, request("ls", [], ses=42)))
            chunked = curl(port, request("ls", [], ses=42), headers=True)
            bad = curl(port, request("ls", [("n", "int", "5")], ses=42))   # wrong expectation
            nosid = curl(port, request("ls", []))                           # no SES_ID
            wrongsid = curl(port, request("ls", [], ses=7))                 # not the connect's
            badpath = curl(port, request("ls", [], ses=42), path="/other")
            badtype = curl(port, request("ls", [], ses=42), ctype="text/plain")
        finally:
            stopped = testproc.stop(p, "the fake SOAP server")
        if stopped:
            failed.append(stopped)
        for i in (0, 1, 2, 3):
            code, body = replies[i]
            if code != 200:
                failed.append("reply %d: HTTP %d" % (i, code))
                continue
            r = subprocess.run(["xmllint", "--noout", "-"], input=body, capture_output=True)
            if r.returncode != 0 or r.stderr:
                failed.append("reply %d: xmllint %s" % (i, r.stderr.decode()))
            try:
                ET.fromstring(body)
            except ET.ParseError as e:
                failed.append("reply %d: ElementTree %s" % (i, e))
        tab = ET.fromstring(replies[1][1])
        texts = {e.tag: e.text for e in tab.iter()}
        if texts.get("T_1_") != "a&b\t\n" or texts.get("x") != "<y>" or texts.get("T___") != "2":
            failed.append("table form: %r" % texts)
        items = [e.text for e in ET.fromstring(replies[2][1]).iter("item")]
        if items != ["T", "id", "name", "1", "2", "a&b", "\n"]:
            failed.append("item form: %r" % items)
        if replies[4][0] != 500 or b"500 Internal Server Error" not in replies[4][1]:
            failed.append("page500: %r" % (replies[4],))
        if b"<?xml" in replies[5][1] or replies[6][1] != b"" or replies[7][1] != b"raw text":
            failed.append("html/empty/raw: %r" % replies[5:8])
        if (chunked[0] != 200 or chunked[1] != CHUNKED.encode()
                or "transfer-encoding: chunked" not in chunked[2]
                or any(l.startswith("content-length") for l in chunked[2])):
            failed.append("chunked: HTTP %d, %d bytes, headers %r"
                          % (chunked[0], len(chunked[1]), chunked[2]))
        for name, (code, body) in (("expect", bad), ("SES_ID", nosid), ("wrong SES_ID", wrongsid),
                                   ("path", badpath), ("type", badtype)):
            if code != 400 or b"<?xml" in body:
                failed.append("%s check answered %d" % (name, code))
        lines = open(log).read().splitlines()
        errs = [l for l in lines if l.startswith("ERR ")]
        summary = [l for l in lines if l.startswith("SUMMARY ")]
        if len(errs) != 5:
            failed.append("log errors: %r" % errs)
        if not summary or "requests=14" not in summary[0] or "errors=5" not in summary[0]:
            failed.append("summary: %r" % summary)
        if not any(l.startswith("REQ 1 conn=1 connect") for l in lines):
            failed.append("log: %r" % lines[:3])
    return failed


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def check_tls(src, camcli):
    failed = []
    with tempfile.TemporaryDirectory() as work:
        cert, key = os.path.join(work, "c.pem"), os.path.join(work, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        sys.path.insert(0, os.path.join(src, "tools"))
        from fakesoap import reply
        body = reply.build("connect", {"out": [["SES_ID", "xsd:long", "99"],
                                               ["PRODUCT_VERSION", "xsd:string", "7"],
                                               ["SERVER", "xsd:string", "tls"]]})
        canned = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                  % len(body)) + body
        port = free_port()
        log = open(os.path.join(work, "s_server.log"), "w+")
        srv = subprocess.Popen(["openssl", "s_server", "-tls1_2", "-naccept", "1", "-accept",
                                str(port), "-cert", cert, "-key", key],
                               stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        def wait_for(text):
            for _ in range(600):
                log.seek(0)
                if text in log.read():
                    return True
                time.sleep(0.05)
            return False

        wait_for("ACCEPT")
        env = dict(os.environ, ZEL_CAM_CA_FILE=cert)
        cli = subprocess.Popen([camcli, "--server", "127.0.0.1", "--port", str(port), "--https",
                                "--no-disconnect"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=env)
        # The reply goes in once the request is there (handshake done).
        if wait_for("</soap:Envelope>"):
            srv.stdin.write(canned)
            srv.stdin.flush()
        try:
            out, err = cli.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            cli.kill()
            out, err = cli.communicate()
        r = subprocess.CompletedProcess(cli.args, cli.returncode, out, err)
        srv.stdin.close()
        try:
            srv.wait(timeout=10)
        except subprocess.TimeoutExpired:
            srv.kill()
        log.seek(0)
        text = log.read()
        if "== connect rc=0" not in r.stdout or "session=99" not in r.stdout:
            failed.append("camcli: %s %s" % (r.stdout, r.stderr))
        m = re.search(r"CIPHER is (\S+)", text)
        if not m or "AES" not in m.group(1):
            failed.append("cipher: %s" % text)
        if "POST /soap HTTP/1.1" not in text:
            failed.append("request line: %s" % text)
    return failed


# ---- the stop ------------------------------------------------------------

# A reply larger than the loopback's socket buffers can hold: its writer
# blocks while the client reads nothing.
BIG_REPLY = 4 << 20

# The system calls a request thread waits in at each moment, by machine.
SYSCALLS = {"x86_64": {"read": {0, 45}, "write": {1, 44}, "sleep": {35, 230}},
            "aarch64": {"read": {63, 207}, "write": {64, 206}, "sleep": {101, 115}}}


def _reached(pid, what, seconds=5):
    """True once a thread of process pid waits in one of the system calls
    of `what` (read, write, sleep), as /proc tells."""
    numbers = SYSCALLS[platform.machine()][what]
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/syscall" % (pid, task)) as f:
                    word = f.read().split()[0]
            except (OSError, IndexError):
                continue
            if word.isdigit() and int(word) in numbers:
                return True
        time.sleep(0.002)
    return False


def _fake_args(work, script):
    return argparse.Namespace(script=script, log=os.path.join(work, "fake.log"), tls=None,
                              urn="SOAP_Agent", strict=False, canned=None, save=None,
                              scenario=None, journal=None)


class StopCase:
    """One server, started either as `python -m fakesoap` or forked from
    this process (the same package, without an interpreter start per
    round; this process has no threads), then stopped at one moment."""

    def __init__(self, src, work, script, fork):
        self.log = os.path.join(work, "fake.log")
        if os.path.exists(self.log):
            os.unlink(self.log)
        if fork:
            from fakesoap import server
            rd, wr = os.pipe()
            pid = os.fork()
            if pid == 0:
                try:
                    os.dup2(wr, 1)
                    os.close(rd)
                    os.close(wr)
                    sys.stdout = os.fdopen(1, "w")
                    server.serve(_fake_args(work, script))
                finally:
                    os._exit(70)
            os.close(wr)
            self.pid = pid
            self.out = os.fdopen(rd)
        else:
            env = dict(os.environ, PYTHONPATH=os.path.join(src, "tools"))
            self.proc = subprocess.Popen([sys.executable, "-m", "fakesoap", "--script", script,
                                          "--log", self.log], stdout=subprocess.PIPE, env=env, text=True)
            self.pid = self.proc.pid
            self.out = self.proc.stdout
        self.popen = not fork
        self.reaped = False
        self.conn = None
        self.port = int(self.out.readline().split()[1])

    def gone_within(self, seconds, hung=12):
        """The seconds the process took to end when that was within `hung`
        (it is then reaped), else None (it is then killed)."""
        start = time.monotonic()
        fd = os.pidfd_open(self.pid)
        try:
            ended = bool(select.select([fd], [], [], hung)[0])
        finally:
            os.close(fd)
        took = time.monotonic() - start
        if not ended:
            os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        self.reaped = True
        if self.popen:
            self.proc.returncode = 0 if ended else -9
        self.out.close()
        return took if ended else None

    def summaries(self):
        with open(self.log) as f:
            return [l for l in f.read().splitlines() if l.startswith("SUMMARY ")]


def _post(port, body, whole=True, rcvbuf=None):
    c = socket.socket()
    if rcvbuf:
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    c.settimeout(10)
    c.connect(("127.0.0.1", port))
    head = ("POST /soap HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
            "Content-Length: %d\r\n\r\n" % len(body)).encode()
    c.sendall(head + (body if whole else body[:len(body) // 2]))
    return c


def check_stop(src, rounds):
    sys.path.insert(0, os.path.join(src, "tools"))
    failed = []
    body = request("ls", [], ses=1)
    with tempfile.TemporaryDirectory() as work:
        scripts = {}
        for name, step in (("plain", '{"reply":{"retcode":1}}'),
                           ("delay", '{"delay":60,"reply":{"retcode":1}}'),
                           ("big", json.dumps({"reply": {"raw": "x" * BIG_REPLY}}))):
            scripts[name] = os.path.join(work, name + ".jsonl")
            with open(scripts[name], "w") as f:
                f.write(step + "\n")

        def idle(case):
            return True

        def reading(case):
            # Headers and half the announced body: the request thread waits
            # in its read.
            case.conn = _post(case.port, body, whole=False)
            return _reached(case.pid, "read")

        def writing(case):
            # The reply's first bytes come, then nothing is read: the request
            # thread waits in its write.
            case.conn = _post(case.port, body, rcvbuf=4096)
            case.conn.recv(1)
            return _reached(case.pid, "write")

        def delaying(case):
            case.conn = _post(case.port, body)
            return _reached(case.pid, "sleep")

        moments = [("idle", "plain", idle, 1), ("reading a request", "plain", reading, 1),
                   ("writing a reply", "big", writing, 1), ("in a delay step", "delay", delaying, 1),
                   ("twice in a row", "plain", reading, 2)]
        for r in range(rounds):
            for what, script, at, signals in moments:
                # A server that ends, but later than 2 s, on a machine so
                # loaded that it was not given the processor in time, is
                # tried again at the same moment; one that has not ended
                # 12 s after the signal hangs.
                for attempt in range(3):
                    # The first round starts the server as its users do.
                    case = StopCase(src, work, scripts[script], fork=r > 0)
                    took = None
                    try:
                        if not at(case):
                            failed.append("round %d, %s: the server never got there" % (r, what))
                        for _ in range(signals):
                            os.kill(case.pid, signal.SIGTERM)
                        took = case.gone_within(2)
                    finally:
                        if case.conn is not None:
                            case.conn.close()
                        if not case.reaped:
                            os.kill(case.pid, signal.SIGKILL)
                            os.waitpid(case.pid, 0)
                    n = len(case.summaries())
                    if n != 1:
                        failed.append("round %d, %s: %d SUMMARY lines" % (r, what, n))
                    if took is None:
                        failed.append("round %d, %s: still running 12 s after SIGTERM" % (r, what))
                    if took is None or took <= 2:
                        break
                else:
                    failed.append("round %d, %s: three times still running 2 s after SIGTERM"
                                  % (r, what))
            if len(failed) > 10:
                break
    return failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--camcli")
    ap.add_argument("--rounds", type=int, default=50)
    ap.add_argument("what")
    a = ap.parse_args()
    if a.what == "fake":
        failed = check_fake(a.src)
    elif a.what == "stop":
        failed = check_stop(a.src, a.rounds)
    else:
        failed = check_tls(a.src, a.camcli)
    for f in failed:
        print("FAIL", f)
    print("ok" if not failed else "%d failures" % len(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
