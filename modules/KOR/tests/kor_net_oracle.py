#!/usr/bin/env python3
"""Connections of the network layer against independent peers: socat,
openssl s_server/s_client, python3 ssl. Certificates are made at test time.

usage: kor_net_oracle.py --korcat PATH CHECK
"""
import argparse
import glob
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kor_tls  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import testproc  # noqa: E402

FAILS = []
ARGS = None


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILS.append(what)


def korcat(*args, inp=b"", timeout=60, env=None):
    e = dict(os.environ)
    if env:
        e.update(env)
    return subprocess.run([ARGS.korcat] + [str(a) for a in args], input=inp, capture_output=True,
                          timeout=timeout, env=e)


class KorcatServer:
    """`korcat listen` on a free port, started before its client; its input
    is fed and its output collected by a thread of its own."""

    def __init__(self, *args, inp=b""):
        self.port = kor_tls.free_port()
        self.proc = subprocess.Popen([ARGS.korcat, "listen", str(self.port)] + [str(a) for a in args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.result = None
        self.thread = threading.Thread(target=self._run, args=(inp,), daemon=True)
        self.thread.start()
        if not kor_tls.wait_listening(self.port, self.proc):
            self.thread.join(10)
            raise RuntimeError("korcat listen did not start: %r" % (self.result,))

    def _run(self, inp):
        self.result = self.proc.communicate(inp)

    def finish(self, timeout=60):
        self.thread.join(timeout)
        if self.thread.is_alive():
            self.proc.kill()
            self.thread.join()
        out, err = self.result
        return self.proc.returncode, out, err.decode(errors="replace")


def certs(d):
    ca, crt, key = kor_tls.make_ca_and_server(d)
    return ca, crt, key


def tls_args(ca, crt, key, method, policy=1):
    return ["--policy", policy, "--method", method, "--ca", ca, "--cert", crt, "--key", key]


# ---- plain ----------------------------------------------------------------

def check_plain(d):
    data = os.urandom(5 * 1024 * 1024)
    src = os.path.join(d, "data")
    with open(src, "wb") as f:
        f.write(data)
    for opts in ([], ["--nonblocking", "--timeout", "5000"], ["--wbuf", "32768"],
                 ["--nonblocking", "--timeout", "5000", "--wbuf", "32768"]):
        port = kor_tls.free_port()
        out = os.path.join(d, "out")
        sink = subprocess.Popen(["socat", "-u", f"TCP-LISTEN:{port},reuseaddr,bind=127.0.0.1",
                                 f"OPEN:{out},creat,trunc"])
        kor_tls.wait_listening(port)
        r = korcat("connect", "127.0.0.1", port, *opts, inp=data)
        testproc.wait(sink, "socat (sink)", 30)
        same = open(out, "rb").read() == data
        check(r.returncode == 0 and same, f"plain {opts}: 5 MiB to socat arrive equal")
        port = kor_tls.free_port()
        source = subprocess.Popen(["socat", "-u", f"OPEN:{src}",
                                   f"TCP-LISTEN:{port},reuseaddr,bind=127.0.0.1"])
        kor_tls.wait_listening(port)
        r = korcat("connect", "127.0.0.1", port, *opts)
        testproc.wait(source, "socat (source)", 30)
        check(r.returncode == 0 and r.stdout == data, f"plain {opts}: 5 MiB from socat arrive equal")


# ---- TLS against openssl s_server ---------------------------------------------

def check_tls(d):
    ca, crt, key = certs(d)
    rows = [("TLSv1.3", ["-tls1_3"], 4), ("TLSv1.2", ["-tls1_2"], 5),
            ("TLSv1", ["-tls1", "-cipher", "ALL:!aNULL:@SECLEVEL=0"], 2)]
    data = os.urandom(200000)
    for proto, sargs, method in rows:
        for nb in ([], ["--nonblocking", "--timeout", "5000"]):
            with kor_tls.SServer(["-cert", crt, "-key", key, "-brief", "-naccept", "1"] + sargs,
                                 os.path.join(d, "srv.log")) as s:
                r = korcat("connect", "127.0.0.1", s.port, *tls_args(ca, crt, key, method), *nb,
                           inp=data.hex().encode() + b"\n")
                testproc.wait(s.proc, "openssl s_server", 20)
                out = s.output()
            ok = r.returncode == 0 and f"Protocol version: {proto}\n" in out and data.hex() in out
            check(ok, f"Method {method} {nb}: s_server reports {proto}, data equal "
                      f"({r.stderr.decode()[-200:]!r})")
    # a key with a pass phrase, given through the callback
    enc = os.path.join(d, "enc.key")
    kor_tls.run(["openssl", "pkey", "-in", key, "-out", enc, "-aes256", "-passout", "pass:s3cret-phrase"])
    with kor_tls.SServer(["-cert", crt, "-key", key, "-brief", "-naccept", "1", "-tls1_3"],
                         os.path.join(d, "srv.log")) as s:
        r = korcat("connect", "127.0.0.1", s.port, "--policy", 1, "--method", 4, "--ca", ca, "--cert", crt,
                   "--key", enc, "--pass-env", "KOR_TEST_PASS", "--log", 7, inp=b"phrase ok\n",
                   env={"KOR_TEST_PASS": "s3cret-phrase"})
        testproc.wait(s.proc, "openssl s_server", 20)
        out = s.output()
    check(r.returncode == 0 and "phrase ok" in out, "a key with a pass phrase loads through the callback")
    check(b"s3cret" not in r.stderr and b"PRIVATE KEY" not in r.stderr,
          "no pass phrase or key in any log line at level 7")
    r = korcat("connect", "127.0.0.1", kor_tls.free_port(), "--policy", 1, "--method", 4, "--ca", ca,
               "--cert", crt, "--key", enc, "--pass-env", "KOR_TEST_PASS", "--log", 7,
               env={"KOR_TEST_PASS": "wrong"})
    err = r.stderr.decode()
    check(r.returncode == 1 and "SSL_CTX_use_PrivateKey_file() failed" in err and "wrong" not in err,
          "a wrong pass phrase fails the context, never shown")


# ---- client session cache against python ssl ------------------------------------

def python_tls_server(ctx, count, port_holder, reused, data=b"bye\n"):
    lst, port = kor_tls.free_listener()
    port_holder.append(port)

    def serve():
        for _ in range(count):
            c, _ = lst.accept()
            try:
                s = ctx.wrap_socket(c, server_side=True)
                reused.append(s.session_reused)
                s.sendall(data)
                try:
                    s.recv(100)
                    s.unwrap()  # a clean close keeps the session resumable
                except (ssl.SSLError, OSError):
                    pass
                s.close()
            except (ssl.SSLError, OSError) as e:
                reused.append(repr(e))
        lst.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    return t


def check_client_cache(d):
    ca, crt, key = certs(d)
    for ver, method in ((ssl.TLSVersion.TLSv1_2, 5), (ssl.TLSVersion.TLSv1_3, 4)):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(crt, key)
        ctx.minimum_version = ctx.maximum_version = ver
        port, reused = [], []
        t = python_tls_server(ctx, 3, port, reused)
        r = korcat("connect", "127.0.0.1", port[0], *tls_args(ca, crt, key, method), "--client-cache",
                   "--reconnect", 2)
        t.join(30)
        flags = re.findall(r"reused=(\d)", r.stderr.decode())
        check(r.returncode == 0 and reused == [False, True, True] and flags == ["0", "1", "1"],
              f"{ver.name}: client cache resumes ({reused}, {flags})")


# ---- server session files against openssl s_client ------------------------------------

def check_server_files(d):
    ca, crt, key = certs(d)
    sessions = os.path.join(d, "sessions")
    os.mkdir(sessions)
    for proto, method, cargs in (("1.2", 5, ["-tls1_2", "-no_ticket"]), ("1.3", 5, ["-tls1_3"])):
        for f in glob.glob(os.path.join(sessions, "*")):
            os.unlink(f)
        pem = os.path.join(d, f"sess{proto}.pem")
        if proto == "1.2":
            srv = KorcatServer(*tls_args(ca, crt, key, method), "--server-cache", "--session-dir", sessions,
                               "--count", 6)
            r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-reconnect",
                                "-sess_out", pem] + cargs, input=b"", capture_output=True, timeout=60)
            rc, _, err = srv.finish()
            marks = re.findall(r"^(New|Reused), ", r.stdout.decode(), re.M)
            check(rc == 0 and marks == ["New"] + ["Reused"] * 5,
                  f"TLS {proto}: New then Reused five times ({marks})")
            logs = err + r.stderr.decode()
        else:
            # TLS 1.3 sends its (stateful) tickets after the handshake
            srv = KorcatServer(*tls_args(ca, crt, key, method), "--server-cache", "--session-dir", sessions)
            out = kor_tls.client_session(srv.port, cargs, pem)
            rc, _, err = srv.finish()
            logs = err + out
        files = sorted(os.listdir(sessions))
        text = kor_tls.run(["openssl", "sess_id", "-in", pem, "-noout", "-text"]).stdout.decode()
        sid = re.search(r"Session-ID: ([0-9A-F]*)", text).group(1)
        named = all(re.fullmatch(r"[0-9A-F]{64}\.korpem", f) for f in files)
        if proto == "1.2":
            check(len(sid) == 64 and files == [sid + ".korpem"],
                  f"TLS {proto}: one session file named by the Session-ID ({files}, {sid})")
        else:
            # a stateful ticket's file is named by the server's id of it
            check(len(files) >= 1 and named, f"TLS {proto}: session files named by 64 hex digits ({files})")
        for f in files:
            mode = os.stat(os.path.join(sessions, f)).st_mode & 0o777
            check(mode == 0o600, f"TLS {proto}: session file mode {oct(mode)}")
            body = open(os.path.join(sessions, f)).read()
            check(body.startswith("-----BEGIN SSL SESSION PARAMETERS-----"), "the file is a PEM session")
        check("Master-Key" not in logs, "no master key in any log")
        # a second server process with an empty internal cache resumes through the file
        srv = KorcatServer(*tls_args(ca, crt, key, method), "--server-cache", "--session-dir", sessions)
        r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-sess_in", pem] + cargs,
                           input=b"", capture_output=True, timeout=60)
        srv.finish()
        check(re.search(r"^Reused, ", r.stdout.decode(), re.M) is not None,
              f"TLS {proto}: a new server process resumes through the file")
    pem = os.path.join(d, "sess1.2.pem")
    text = kor_tls.run(["openssl", "sess_id", "-in", pem, "-noout", "-text"]).stdout.decode()
    sid = re.search(r"Session-ID: ([0-9A-F]*)", text).group(1)
    # a file that does not parse: logged, full handshake
    name = sid + ".korpem"
    with open(os.path.join(sessions, name), "w") as f:
        f.write("-----BEGIN SSL SESSION PARAMETERS-----\nAAAA\n-----END SSL SESSION PARAMETERS-----\n")
    os.chmod(os.path.join(sessions, name), 0o600)
    srv = KorcatServer(*tls_args(ca, crt, key, 5), "--server-cache", "--session-dir", sessions, "--log", 6)
    r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-sess_in", pem, "-tls1_2",
                        "-no_ticket"], input=b"", capture_output=True, timeout=60)
    rc, _, err = srv.finish()
    check(("Error loading session from file : " + sessions + "\\" + name) in err
          and re.search(r"^New, ", r.stdout.decode(), re.M) is not None,
          "a session file that does not parse: logged, full handshake")


# ---- DH parameters ------------------------------------------------------------------

def check_dh(d):
    ca, crt, key = certs(d)
    dh = os.path.join(d, "dh.pem")
    kor_tls.run(["openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048",
                 "-out", dh])
    srv = KorcatServer(*tls_args(ca, crt, key, 5), "--dh", dh)
    r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-tls1_2", "-cipher",
                        "DHE-RSA-AES128-GCM-SHA256"], input=b"", capture_output=True, timeout=60)
    srv.finish()
    check("Server Temp Key: DH, 2048 bits" in r.stdout.decode(), "DH parameters from the file (2048 bits)")
    missing = os.path.join(d, "missing-dh.pem")
    srv = KorcatServer(*tls_args(ca, crt, key, 5), "--dh", missing)
    subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-tls1_2", "-cipher",
                    "DHE-RSA-AES128-GCM-SHA256"], input=b"", capture_output=True, timeout=60)
    rc, _, err = srv.finish()
    check(rc == 1 and ("file not found :" + missing) in err, "a missing DH file fails the handshake")
    empty = os.path.join(d, "empty-dh.pem")
    open(empty, "w").write("not parameters\n")
    srv = KorcatServer(*tls_args(ca, crt, key, 5), "--dh", empty)
    subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-tls1_2", "-cipher",
                    "DHE-RSA-AES128-GCM-SHA256"], input=b"", capture_output=True, timeout=60)
    rc, _, err = srv.finish()
    check(rc == 1 and ("read file failed :" + empty) in err, "a DH file without parameters fails the handshake")


# ---- verification ----------------------------------------------------------------------

def check_verify(d):
    ca, crt, key = certs(d)
    oca, ocrt, okey = kor_tls.make_ca_and_server(d, ca_name="other")
    # a server certified by another CA
    for verify, want in ((True, 1), (False, 0)):
        with kor_tls.SServer(["-cert", ocrt, "-key", okey, "-naccept", "1", "-tls1_3"],
                             os.path.join(d, "srv.log")) as s:
            r = korcat("connect", "127.0.0.1", s.port, *tls_args(ca, crt, key, 4),
                       *(["--verify"] if verify else []), inp=b"x\n")
        check(r.returncode == want, f"verify={verify}: server of another CA {'refused' if want else 'accepted'}")
    # our server requires a client certificate
    for verify in (True, False):
        srv = KorcatServer(*tls_args(ca, crt, key, 4), *(["--verify"] if verify else []))
        r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-tls1_3",
                            "-CAfile", ca], input=b"hi\n", capture_output=True, timeout=60)
        rc, _, err = srv.finish()
        check((rc == 1) == verify, f"verify={verify}: s_client without a certificate "
                                   f"{'refused' if verify else 'accepted'} (rc {rc})")
    # anonymous suites are never offered, verification or not
    with kor_tls.SServer(["-nocert", "-tls1", "-cipher", "aNULL:@SECLEVEL=0", "-naccept", "1"],
                         os.path.join(d, "srv.log")) as s:
        r = korcat("connect", "127.0.0.1", s.port, *tls_args(ca, crt, key, 2), inp=b"x\n")
    check(r.returncode == 1 and b"KOR_E_SSL_CONNECT" in r.stderr,
          "a Method-2 client refuses a server that shows no certificate")


# ---- sleep frames, closes, resets ---------------------------------------------------------

def check_sleep(d):
    ca, crt, key = certs(d)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    lst, port = kor_tls.free_listener()
    seen = {}

    def serve():
        c, _ = lst.accept()
        s = ctx.wrap_socket(c, server_side=True)
        frame = b""
        while len(frame) < 9:
            frame += s.recv(9 - len(frame))
        seen["frame"] = frame
        s.sendall(b"\x00\x00\x00\x05SLEEP")
        plain = s.unwrap()
        data = b""
        while True:
            b = plain.recv(65536)
            if not b:
                break
            data += b
        seen["data"] = data
        plain.sendall(b"plain back")
        plain.close()
        lst.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    r = korcat("connect", "127.0.0.1", port, *tls_args(ca, crt, key, 4), "--sleep", inp=b"plain forth")
    t.join(30)
    check(r.returncode == 0 and seen.get("frame") == b"\x00\x00\x00\x05SLEEP" and b"asleep=1" in r.stderr,
          f"sleep frame sent exactly, reply read, TLS ended ({seen.get('frame')!r})")
    check(seen.get("data") == b"plain forth" and r.stdout == b"plain back", "plain bytes pass both ways after")
    # a reply of length 6
    lst, port = kor_tls.free_listener()

    def bad():
        c, _ = lst.accept()
        s = ctx.wrap_socket(c, server_side=True)
        s.recv(9)
        s.sendall(b"\x00\x00\x00\x06SLEEPY")
        time.sleep(0.5)
        s.close()
        lst.close()

    t = threading.Thread(target=bad, daemon=True)
    t.start()
    r = korcat("connect", "127.0.0.1", port, *tls_args(ca, crt, key, 4), "--sleep")
    t.join(30)
    check(r.returncode == 1 and b"KOR_E_SLEEP(41), sleep() failed due to bad size" in r.stderr,
          "a sleep reply of length 6: bad size")


def check_close(d):
    ca, crt, key = certs(d)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    for sent, code in ((b"", b"KOR_E_SOCKET_CLOSE(18)"), (b"part", b"KOR_E_SOCKET_READ(25)")):
        lst, port = kor_tls.free_listener()

        def serve():
            c, _ = lst.accept()
            s = ctx.wrap_socket(c, server_side=True)
            if sent:
                s.sendall(sent)
            # TCP close without close_notify
            c2 = socket.socket(fileno=s.detach())
            c2.shutdown(socket.SHUT_RDWR)
            c2.close()
            lst.close()

        t = threading.Thread(target=serve, daemon=True)
        t.start()
        r = korcat("connect", "127.0.0.1", port, *tls_args(ca, crt, key, 4), "--read-exact", 10)
        t.join(30)
        check(r.returncode == 1 and code in r.stderr,
              f"TCP close without close_notify after {len(sent)} of 10 bytes: {code.decode()} "
              f"({r.stderr.decode()[-200:]!r})")
    # a peer that resets: a write gives a code, the process lives
    lst, port = kor_tls.free_listener()

    def reset():
        c, _ = lst.accept()
        import struct
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
        lst.close()

    t = threading.Thread(target=reset, daemon=True)
    t.start()
    r = korcat("connect", "127.0.0.1", port, inp=os.urandom(16 << 20))
    t.join(30)
    check(r.returncode == 1 and re.search(rb"KOR_E_SOCKET_(CLOSE|WRITE)", r.stderr) is not None,
          f"a write to a reset peer gives a code and the process lives (rc {r.returncode})")
    # a close_notify alert in answer to the ClientHello
    lst, port = kor_tls.free_listener()

    def alert():
        c, _ = lst.accept()
        c.recv(4096)
        c.sendall(bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 0x00]))
        time.sleep(0.3)
        c.close()
        lst.close()

    t = threading.Thread(target=alert, daemon=True)
    t.start()
    r = korcat("connect", "127.0.0.1", port, *tls_args(ca, crt, key, 4))
    t.join(30)
    check(b"KOR_E_SSL_SHUTDOWN(37), SSL_connect() failed on shutdown" in r.stderr,
          f"close_notify in answer to the hello ({r.stderr.decode()[-200:]!r})")


def check_renegotiate(d):
    ca, crt, key = certs(d)
    with kor_tls.SServer(["-cert", crt, "-key", key, "-naccept", "1", "-tls1_2", "-client_renegotiation"],
                         os.path.join(d, "srv.log")) as s:
        r = korcat("connect", "127.0.0.1", s.port, *tls_args(ca, crt, key, 5), "--renegotiate", 1,
                   inp=b"after renegotiation\n")
        testproc.wait(s.proc, "openssl s_server", 20)
        out = s.output()
    check(r.returncode == 0 and "after renegotiation" in out, f"client renegotiation, data after "
                                                              f"({r.stderr.decode()[-200:]!r})")
    # Server side: a HelloRequest, then data. The client's renegotiation may
    # cross the server's close_notify (a close in the middle of a handshake
    # is refused), so only the data's arrival is awaited, within 20 s.
    srv = KorcatServer(*tls_args(ca, crt, key, 5), "--renegotiate", 1, inp=b"from server\n")
    try:
        out = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-tls1_2", "-ign_eof"],
                             input=b"to server\n", capture_output=True, timeout=20).stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout or b""
    srv.finish(timeout=20)
    check(b"from server" in out, "server renegotiation request, data after")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    lst, port = kor_tls.free_listener()
    got = []

    def serve():
        c, _ = lst.accept()
        s = ctx.wrap_socket(c, server_side=True)
        data = b""
        while True:
            b = s.recv(4096)
            if not b:
                break
            data += b
        got.append(data)
        s.close()
        lst.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    r = korcat("connect", "127.0.0.1", port, *tls_args(ca, crt, key, 4), "--renegotiate", 1, inp=b"key update")
    t.join(30)
    check(r.returncode == 0 and got == [b"key update"], "TLS 1.3: a key update, data after")


CHECKS = {
    "plain": check_plain,
    "tls": check_tls,
    "client-cache": check_client_cache,
    "server-files": check_server_files,
    "dh": check_dh,
    "verify": check_verify,
    "sleep": check_sleep,
    "close": check_close,
    "renegotiate": check_renegotiate,
}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--korcat", required=True)
    ap.add_argument("check", choices=sorted(CHECKS))
    ARGS = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="kor-net-") as d:
        CHECKS[ARGS.check](d)
    if FAILS:
        print(f"{len(FAILS)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
