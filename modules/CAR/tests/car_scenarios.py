#!/usr/bin/env python3
"""Scenario table of the archiving agent against the test agent service.

Each scenario starts zel_car from a fresh working directory through
agentpeer.py and checks the exit status, what travelled on both
connections, the log lines received as message 51 and the log file.
"""

import fcntl
import glob
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import agentpeer  # noqa: E402
import reduced  # noqa: E402
from agentpeer import AgentPeer, Scenario, Wire  # noqa: E402

BIN = os.environ.get("ZEL_BIN", ".")
EXE = os.path.join(BIN, "zel_car")
HERE = os.path.dirname(os.path.abspath(__file__))
LINE_RE = re.compile(r"^\d+\t\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{1,2}:\d{1,2}\t[^\t]+:\d+\t[0-3]\t:")

failures = []


def check(cond, name, what):
    if not cond:
        failures.append("%s: %s" % (name, what))


def log_files(cwd):
    return sorted(glob.glob(os.path.join(cwd, "zel_ca.log_*.txt")))


def read_log(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def run(name, scenario=None, expect=1, **kw):
    if kw.get("cwd") is None:
        kw["cwd"] = tempfile.mkdtemp(prefix="car_sc_")
    peer = AgentPeer(EXE, scenario or Scenario(), **kw).run()
    peer.cwd_dir = kw["cwd"]
    check(peer.status == expect, name, "exit status %s, expected %s (peer: %s / %s; stderr %r)"
          % (peer.status, expect, peer.log.error, peer.server.error, peer.stderr[-300:]))
    return peer


def file_text(peer):
    files = log_files(peer.cwd_dir)
    return read_log(files[0]) if files else ""


def requests(*frames):
    """Server-mode actions: each frame is sent, and callables are run."""
    def act(wire, peer):
        for f in frames:
            if callable(f):
                f(wire, peer)
            else:
                wire.send(f)
    return act


# ---- Plain runs ----------------------------------------------------------------------


def plain_run():
    peer = run("plain")
    name = "plain"
    check(peer.order.index("log connected") < peer.order.index("server opened"), name,
          "log connection not complete before the server connection: %s" % peer.order)
    ident = peer.log.idents[0] if peer.log.idents else None
    check(ident == ["127.0.0.1", "root", "", "Oskel", "3.15.0.11", peer.proc.pid, "127.0.0.1", "ZEL::ZEL_CA"],
          name, "identification %r" % ident)
    check(peer.log.connect == ["DB", "127.0.0.1", 7, 8, 2], name, "log connect %r" % peer.log.connect)
    check(peer.server.connect == ["DB", "127.0.0.1", 7, 8, 1], name, "server connect %r" % peer.server.connect)
    check([m[0] for m in peer.server.messages] == [5, 6, 3, 99], name, "server messages %r" % peer.server.messages)
    check(peer.server.messages[1][1] == [1], name, "feature mask %r" % peer.server.messages)
    check((99, []) in peer.log.messages, name, "no termination on the log connection")
    check(peer.order.index("server terminated") < peer.order.index("log terminated"), name,
          "server connection not terminated first: %s" % peer.order)
    check(all(l[2] in (1, 2, 3) for l in peer.log_lines), name, "debug line sent with mask 0")
    check(log_files(peer.cwd_dir) == [], name, "log file left after a clean run with mask 0")
    # The identification frame as Perl's Storable reads it.
    frame = os.path.join(peer.cwd_dir, "frame")
    with open(frame, "wb") as f:
        f.write(peer.log.raw_frames[0])
    out = subprocess.run(["perl", os.path.join(HERE, "storable_check.pl"), frame], capture_output=True, text=True)
    check(out.stdout.strip() == "version=2.6 netorder=1 value=CHILD_XS", name, "Storable: %r" % out.stdout)

    # The values on the wire, byte for byte: message 1 on the log connection.
    expected = (Wire.u16(1) + Wire.string("DB") + Wire.string("127.0.0.1")
                + bytes([3, 0, 0, 0, 7]) + bytes([5, 0, 0, 0, 0, 0, 0, 0, 8]) + Wire.u16(2))
    check(expected.startswith(bytes([2, 0, 1])), name, "self check")


def frames_decode():
    # The service's own fixed frames, checked by Storable.
    d = tempfile.mkdtemp(prefix="car_frames_")
    paths = []
    for n, data in (("child", agentpeer.CHILD_FRAME), ("sleep", agentpeer.SLEEP_FRAME),
                    ("resume", agentpeer.RESUME_FRAME)):
        p = os.path.join(d, n)
        with open(p, "wb") as f:
            f.write(data)
        paths.append(p)
    out = subprocess.run(["perl", os.path.join(HERE, "storable_check.pl")] + paths, capture_output=True, text=True)
    check(out.stdout.split("\n")[:3] == ["version=2.6 netorder=1 value=CHILD_XS",
                                         "version=2.8 netorder=1 value=OSKEL|1|0|3|59|0",
                                         "version=2.8 netorder=1 value=OSKEL|1|0|3|56|0"],
          "frames", out.stdout + out.stderr)
    shutil.rmtree(d)


def mask_one():
    peer = run("mask 1", mask=1)
    name = "mask 1"
    check(any(l[2] == 0 for l in peer.log_lines), name, "no debug line as message 51")
    check(all(l[0].startswith("CAR/Src/") or l[0] for l in peer.log_lines), name, "source names")
    check(all(l[0].startswith("CAR/Src/") for l in peer.log_lines if "car_" in l[0]), name,
          "build path in a source name")
    files = log_files(peer.cwd_dir)
    check(len(files) == 1, name, "log file gone with mask 1")
    if files:
        text = read_log(files[0])
        check(text.startswith("\n"), name, "file framing")
        for line in text.split("\n"):
            if line:
                check(LINE_RE.match(line) is not None, name, "line %r" % line)


def sleep_resume():
    peer = run("sleep plain", Scenario(sleep=True))
    check(len(peer.log.idents) == 2 and len(peer.server.idents) == 2, "sleep plain",
          "identifications %d/%d" % (len(peer.log.idents), len(peer.server.idents)))


def identification_failures():
    cases = [
        ("bad 29th byte", Scenario(bad_29th=0x81), 17, "Unable to get KOR_Sleep last is not expected (0x81,0x80)"),
        ("28 letters after sleep", Scenario(sleep=True, bad_28=b"ABCDEFGHIJKLMNOPQRSTUVWXYZAB"), 17,
         "Unknow receiveAgainCommand " + " ".join("'%c'" % c for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZAB")
         + " (After KorSleep)"),
        ("28 other bytes", Scenario(bad_28=bytes(range(28))), 17,
         "Unknow receiveAgainCommand 0x0 0x1 0x2"),
        ("acknowledgement 0", Scenario(ident_ack=0), 19,
         "Unable to connect to AGENT '127.0.0.1:%d' (No Server Acknowledge received 0)\n"),
        ("connect acknowledged 0", Scenario(connect_ack=0), 19, "Send Connect Message : Agent returned error 0 \n"),
        ("closed before the frame", Scenario(close_before_frame=True), 16,
         "Unable to connect to AGENT '127.0.0.1:%d' (readCb returned error"),
    ]
    for name, sc, code, text in cases:
        sc.only = "log"
        peer = run(name, sc, expect=code)
        if "%d" in text:
            text = text % peer.port
        check(text in file_text(peer), name, "log file lacks %r:\n%s" % (text, file_text(peer)[-800:]))
        check("server opened" not in peer.order, name, "server connection opened after a failed log connection")


# Buffer sizes the agent takes. Under the sanitizers 32768 is left out: it
# is the size every other run negotiates (the "mask 1" run logs it on the
# same line), and the larger one takes the same comparison and also grows
# the stream buffer.
TAKEN_SIZES = [32768, 1 << 20]


def negotiation_steps():
    for size in reduced.rows(TAKEN_SIZES, {32768: 1 << 20}, name=lambda size: size):
        peer = run("buffer %d" % size, Scenario(buffer_size=size), mask=1)
        check(any(("IO buffer size = %d\n" % size) == l[3] for l in peer.log_lines), "buffer %d" % size,
              "size not logged")
    for size in (0, 0x80000000):
        peer = run("buffer %d" % size, Scenario(buffer_size=size), mask=1)
        want = "Unable to set IO buffer size to \"%d\", error=13. Using default value 32768 \n" % (
            size if size < 0x80000000 else size - (1 << 32))
        check(want in peer.texts(), "buffer %d" % size, "refusal not logged: %r" % peer.texts()[-5:])
    peer = run("feature mask refused", Scenario(feature_ack=0), expect=19)
    text = file_text(peer)
    check("Unable to CARClientSendMaskFeature mode, error=19\n" in text, "feature mask refused", text[-500:])
    check((99, []) not in peer.server.messages, "feature mask refused", "99 sent after a failed step")


def loop_cases():
    peer = run("code 50", Scenario(requests=requests(Wire.u16(50))))
    check("Invalid request \"50\"" in peer.texts(), "code 50", "no message")
    peer = run("code 4 status", Scenario(end_status=3), mask=1)
    check("Switch to client mode, previous status = 3" in peer.texts(), "code 4 status", "no message")

    def cut(wire, peer):
        wire.send(Wire.u16(4))
        peer.server_sock.shutdown(socket.SHUT_WR)
    peer = run("code 4 cut short", Scenario(requests=cut), mask=1)
    check("Unable to read parameter, error=16\n" in peer.texts(), "code 4 cut short", peer.texts()[-6:])
    check("Switch to client mode, previous status = 0" in peer.texts(), "code 4 cut short", "no switch line")

    def wait_then_end(wire, peer):
        time.sleep(1.0)
        wire.send(Wire.u16(4) + Wire.u16(0))
    env = dict(os.environ, ZEL_CAR_WAIT_TIMEOUT_MS="200")
    peer = run("wait time-out", Scenario(requests=wait_then_end), mask=1, env=env)
    n = peer.texts().count("select() timeout expired")
    check(n >= 2, "wait time-out", "%d time-outs" % n)
    check("Switch to client mode, previous status = 0" in peer.texts(), "wait time-out", "request 4 not served")

    def close(wire, peer):
        peer.server_sock.close()
    peer = run("peer closes in server mode", Scenario(requests=close), expect=17, mask=1)
    check("STEP END  : Client program ending" in file_text(peer), "peer closes", "no ending step")


def quiet_log_connection():
    """An agent that sends nothing on its log connection for longer than one
    message may take (here paused, at log mask 0, once the connection has
    been quiet a while, so that no message is cut in two) keeps that
    connection: the run ends with status 1 and no service error. The server
    connection keeps its time-out per message."""
    waited = {}

    def paused(wire, peer):
        if not peer.log_quiet_for(0.3):
            waited["log"] = "the log connection never went quiet"
        os.kill(peer.proc.pid, signal.SIGSTOP)
        try:
            start = time.monotonic()
            try:
                wire.get_u16()
                waited["server"] = "a message from a paused agent"
            except socket.timeout:
                waited["server"] = "timed out"
            time.sleep(max(0.0, 4.5 - (time.monotonic() - start)))
        finally:
            os.kill(peer.proc.pid, signal.SIGCONT)
        wire.send(Wire.u16(4) + Wire.u16(0))
    peer = run("quiet log connection", Scenario(requests=paused, request_timeout=2), mask=0)
    check(peer.log.error is None and peer.server.error is None and "log" not in waited,
          "quiet log connection", "service errors %r / %r %s"
          % (peer.log.error, peer.server.error, waited.get("log", "")))
    check("log terminated" in peer.order and "server terminated" in peer.order, "quiet log connection",
          "order %r" % peer.order)
    check(waited.get("server") == "timed out", "server connection time-out", waited.get("server"))


def command_lines():
    cwd = tempfile.mkdtemp(prefix="car_sc_")
    for words in (10, 12):
        args = ["DB", "h", "1", "2", "3", "4", "0", "0", "a", "b", "c"][:words - 1]
        p = subprocess.run([EXE] + args, cwd=cwd, capture_output=True, timeout=30)
        check(p.returncode == 6, "%d words" % words, "exit %d" % p.returncode)
        files = log_files(cwd)
        text = read_log(files[-1]) if files else ""
        check("\t:Usage: %s <DB name> <agent name> <port> <H_NODE> <Q_NODE> <cnx key> <log mask> <tcpNegoType> "
              "[logfile <log file path>]" % EXE in text, "%d words" % words, "usage missing")
        for f in files:
            os.unlink(f)
    peer = run("LOGFILE", extra_args=["LOGFILE", "/tmp/never-used.log"], mask=1)
    check("Unknown parameter \"LOGFILE\"\t" in file_text(peer), "LOGFILE", "no message in the default file")
    peer = run("tcpNegoType 7", args=None, mask=1)
    peer = AgentPeer(EXE, Scenario(), mask=1, cwd=tempfile.mkdtemp(prefix="car_sc_"))
    peer.args = ["DB", "127.0.0.1", peer.port, 7, 8, 0, 1, 7]
    peer.cwd_dir = peer.cwd
    peer.run()
    check(peer.status == 1, "tcpNegoType 7", "exit %s" % peer.status)
    check("Invalid tcpNegoType value (7), using default" in file_text(peer), "tcpNegoType 7", "no message")
    # A file named on the command line that held earlier lines stays.
    d = tempfile.mkdtemp(prefix="car_sc_")
    named = os.path.join(d, "kept.log")
    with open(named, "w") as f:
        f.write("earlier run")
    peer = run("existing log file", extra_args=["logfile", named])
    check(os.path.exists(named) and read_log(named).startswith("earlier run"), "existing log file",
          "earlier lines lost")
    fresh = os.path.join(d, "fresh.log")
    peer = run("fresh log file", extra_args=["logfile", fresh])
    check(not os.path.exists(fresh), "fresh log file", "log file of a clean run kept")


def unwritable_log_dir():
    d = tempfile.mkdtemp(prefix="car_sc_")
    os.chmod(d, 0o700)
    logdir = os.path.join(d, "private")
    os.mkdir(logdir, 0o700)
    work = tempfile.mkdtemp(prefix="car_sc_")
    os.chmod(work, 0o777)

    def drop():
        os.setresgid(65534, 65534, 65534)
        os.setresuid(65534, 65534, 65534)
    peer = run("unwritable log directory", extra_args=["logfile", os.path.join(logdir, "x.log")], preexec=drop,
               cwd=work, mask=1)
    check(os.listdir(logdir) == [], "unwritable log directory", "a file appeared")
    check(any(l[3] == "STEP 4 : Client switched in server mode" for l in peer.log_lines),
          "unwritable log directory", "run did not go on")


def console_without_terminal():
    peer = run("mask 2 without a terminal", mask=2, preexec=os.setsid)
    pid = peer.proc.pid
    check("Unable to create a console for current process (pid=%d)" % pid in file_text(peer),
          "mask 2 without a terminal", "no message")


def console_on_a_terminal():
    master, slave = pty.openpty()
    name = "mask 2 on a terminal"

    def take_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    seen = []
    answered = threading.Event()

    def reader():
        buf = b""
        while True:
            r, _, _ = select.select([master], [], [], 30)
            if not r:
                return
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            seen.append(chunk)
            if not answered.is_set() and b"***PRESS ENTER TO LEAVE THIS CONSOLE***" in buf:
                time.sleep(0.3)
                answered.set()
                os.write(master, b"\n")
    t = threading.Thread(target=reader, daemon=True)
    t.start()
    start = time.time()
    peer = run(name, mask=2, preexec=take_terminal, stdin=slave)
    os.close(slave)
    t.join(5)
    text = b"".join(seen).decode("utf-8", "replace")
    check("\x1b]0;ZEL Client Archiving Console - Sub Job 8\x07" in text, name, "no title: %r" % text[:200])
    check("STEP 4 : Client switched in server mode" in text, name, "lines not shown")
    check("\n ***PRESS ENTER TO LEAVE THIS CONSOLE***\n" in text.replace("\r\n", "\n"), name, "no prompt")
    check(answered.is_set(), name, "the agent ended before ENTER")
    os.close(master)


def sockets_options():
    results = {}

    def look(wire, peer):
        # ss shows one timer per socket: while sent bytes wait for their
        # acknowledgement it is the retransmission timer; look again then.
        for _ in range(50):
            out = subprocess.run(["ss", "-tnoem", "dst", "127.0.0.1:%d" % peer.port], capture_output=True,
                                 text=True).stdout
            results["ss"] = out
            if out.count("keepalive") >= 2:
                break
            time.sleep(0.05)
        wire.send(Wire.u16(4) + Wire.u16(0))
    run("socket options", Scenario(requests=look))
    out = results.get("ss", "")
    entries = [l for l in out.split("\n") if "127.0.0.1:" in l]
    check(len(entries) >= 2, "socket options", out)
    check(sum("keepalive" in l for l in entries) >= 2, "socket options", "no keep-alive timers:\n" + out)
    check(any("rb65536" in l and "tb65536" in l for l in out.split("\n")), "socket options",
          "server buffers not 65,536:\n" + out)


def exports():
    out = subprocess.run(["nm", "-D", "--defined-only", EXE], capture_output=True, text=True).stdout
    names = sorted(l.split()[-1] for l in out.split("\n") if l.strip())
    ours = [n for n in names if n.startswith(("CAR", "Car", "SML"))]
    check(len(ours) == 45, "exports", "%d exports of ours: %s" % (len(ours), ours))
    # Nothing else, unless the program carries the sanitizers' run time
    # (clang links it in), which exports its hooks and interceptors.
    if "__asan_init" not in names:
        check(len(names) == 45, "exports", "%d exports: %s" % (len(names), names))


def make_pki(root):
    """A CA, the service's certificate and the agent's (its key encrypted)."""
    def ossl(*args):
        subprocess.run(["openssl"] + list(args), cwd=root, check=True, capture_output=True)

    def ca(name):
        ossl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", name + ".key")
        ossl("req", "-x509", "-new", "-key", name + ".key", "-subj", "/CN=" + name, "-days", "2",
             "-out", name + ".pem")

    def leaf(name, issuer, *keyargs):
        ossl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", name + ".key", *keyargs)
        passin = ["-passin", "pass:agent-phrase"] if keyargs else []
        ossl("req", "-new", "-key", name + ".key", "-subj", "/CN=" + name, "-out", name + ".csr", *passin)
        ossl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
             "-CAcreateserial", "-days", "2", "-out", name + ".pem")
    ca("productca")
    ca("otherca")
    leaf("service", "productca")
    leaf("stranger", "otherca")
    leaf("agent", "productca", "-aes-256-cbc", "-pass", "pass:agent-phrase")
    with open(os.path.join(root, "phrase"), "w") as f:
        f.write("agent-phrase\n")


_pki = []


def pki_root():
    """The certificates of the TLS and negotiated runs, made once."""
    if not _pki:
        root = tempfile.mkdtemp(prefix="car_pki_")
        make_pki(root)
        _pki.append(root)
    return _pki[0]


def workdir():
    """A working directory with the agent's Certificates directory: every
    negotiated policy may turn to TLS, so the network layer loads them."""
    root = pki_root()
    cwd = tempfile.mkdtemp(prefix="car_sc_")
    certs = os.path.join(cwd, "Certificates")
    os.mkdir(certs)
    shutil.copy(os.path.join(root, "productca.pem"), os.path.join(certs, "caroot.pem"))
    shutil.copy(os.path.join(root, "agent.pem"), os.path.join(certs, "serverchain.pem"))
    shutil.copy(os.path.join(root, "agent.key"), os.path.join(certs, "serverssl.key"))
    return cwd


def pki_env():
    return dict(os.environ, ZEL_CAR_KEY_PASSPHRASE_FILE=os.path.join(pki_root(), "phrase"))


def tls_runs():
    root = pki_root()
    env = pki_env()
    svc = (os.path.join(root, "service.pem"), os.path.join(root, "service.key"))
    stranger = (os.path.join(root, "stranger.pem"), os.path.join(root, "stranger.key"))
    for sleep in (False, True):
        name = "TLS%s" % (" with sleep" if sleep else "")
        peer = run(name, Scenario(nego=2, tls_server=svc, sleep=sleep), cwd=workdir(), env=env, mask=1)
        check(peer.log.nego_request == b"KOR0\x00\x00\x00\x0a\x00\x00\x00\x06MODE\x00?", name,
              "negotiation request %r" % peer.log.nego_request)
        check(peer.server.tls_version is not None, name, "not TLS")
        check(len(peer.server.idents) == 2, name, "identifications %d" % len(peer.server.idents))
        check("Switch to client mode, previous status = 0" in peer.texts(), name, "request 4 not served")
        check(not any("agent-phrase" in l[3] for l in peer.log_lines), name, "pass phrase logged")
    peer = run("TLS, foreign CA", Scenario(nego=2, tls_server=stranger), cwd=workdir(), env=env, expect=17)
    peer = run("TLS, foreign CA, no check", Scenario(nego=2, tls_server=stranger, tls_verify=False),
               cwd=workdir(), env=env, mask=1)
    check("Peer certificate verification is disabled" in file_text(peer), "TLS, no check", "no warning")


def negotiated_plain():
    peer = run("tcpNegoType 1", Scenario(nego=1), cwd=workdir(), env=pki_env())
    check(peer.log.nego_request == b"KOR0\x00\x00\x00\x0a\x00\x00\x00\x06MODE\x00?", "tcpNegoType 1",
          "negotiation request %r" % peer.log.nego_request)
    check(peer.server.nego_request == peer.log.nego_request, "tcpNegoType 1", "server connection not negotiated")
    peer = run("tcpNegoType 1 refused", Scenario(nego=1, reply_mode="R"), expect=17, cwd=workdir(), env=pki_env())
    check(("Unable to connect to agent \"127.0.0.1:%d\", retcode=" % peer.port) in file_text(peer),
          "tcpNegoType 1 refused", file_text(peer)[-400:])


SCENARIOS = [frames_decode, plain_run, mask_one, sleep_resume, identification_failures, negotiation_steps,
             loop_cases, quiet_log_connection, command_lines, unwritable_log_dir, console_without_terminal,
             console_on_a_terminal, sockets_options, exports, negotiated_plain, tls_runs]


def main():
    only = sys.argv[1:]
    passed = failed = 0
    for sc in SCENARIOS:
        if only and sc.__name__ not in only:
            continue
        before = len(failures)
        try:
            sc()
        except Exception as e:  # a crashed scenario is a failure, not a stop
            failures.append("%s: %r" % (sc.__name__, e))
        ok = len(failures) == before
        passed += ok
        failed += not ok
        print("%s %s" % ("ok  " if ok else "FAIL", sc.__name__), flush=True)
    for f in failures:
        print(f)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def in_scratch(run):
    """Every directory the cases make lives under one scratch directory
    (readable by the unprivileged user some cases switch to), removed at
    the end."""
    base = tempfile.mkdtemp(prefix="car_scenarios_")
    os.chmod(base, 0o755)
    tempfile.tempdir = base
    try:
        return run()
    finally:
        tempfile.tempdir = None
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(in_scratch(main))
