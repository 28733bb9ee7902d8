#!/usr/bin/env python3
"""Negotiation, pattern peers and the hand-over of the network layer against
python3 peers written from the frame's description (and perl's Storable).

usage: kor_nego_oracle.py --korcat PATH --korchild PATH CHECK
"""
import argparse
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kor_tls  # noqa: E402
import kor_net_oracle as net  # noqa: E402
import testproc  # noqa: E402

FAILS = net.FAILS
check = net.check


def frame(entries, tag=b"KOR0"):
    """A negotiation message: entries is a list of (name, value) in the
    order given (the caller sorts them)."""
    body = b"".join(struct.pack(">I", len(n) + 1 + len(v)) + n + b"\0" + v for n, v in entries)
    return tag + struct.pack(">I", len(body)) + body


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        b = s.recv(n - len(data))
        if not b:
            break
        data += b
    return data


def recv_all(s):
    """What the peer sends until it closes (or ends TLS)."""
    data = b""
    while True:
        b = s.recv(65536)
        if not b:
            return data
        data += b


def server_ctx(crt, key, version=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    if version:
        ctx.minimum_version = ctx.maximum_version = version
    return ctx


def client_ctx():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def run_peer(target):
    lst, port = kor_tls.free_listener()
    out = {}

    def body():
        try:
            c, _ = lst.accept()
            c.settimeout(20)
            target(c, out)
        except Exception as e:  # noqa: BLE001
            out["error"] = repr(e)
        finally:
            lst.close()

    t = threading.Thread(target=body, daemon=True)
    t.start()
    return port, t, out


# ---- our client ----------------------------------------------------------------

def check_client(d):
    ca, crt, key = net.certs(d)
    args = net.tls_args(ca, crt, key, 5, policy=2)

    def grant_e(c, out):
        out["request"] = recv_exact(c, 18)
        c.sendall(frame([(b"MODE", b"E")]))
        s = server_ctx(crt, key).wrap_socket(c, server_side=True)
        out["version"] = s.version()
        data = recv_all(s)
        out["data"] = data
        s.sendall(b"back over tls")
        s.unwrap()

    port, t, out = run_peer(grant_e)
    payload = os.urandom(100000)
    r = net.korcat("connect", "127.0.0.1", port, *args, inp=payload)
    t.join(30)
    check(out.get("request") == bytes.fromhex("4B4F5230 0000000A 00000006 4D4F4445 00 3F".replace(" ", "")),
          f"policy 2 without options sends the 18-byte request ({out.get('request', b'').hex()})")
    check(out.get("version") in ("TLSv1.2", "TLSv1.3") and out.get("data") == payload
          and r.stdout == b"back over tls", f"granted E: TLS {out.get('version')}, data equal ({out.get('error')})")

    def grant_u(c, out):
        head = recv_exact(c, 8)
        body = recv_exact(c, struct.unpack(">I", head[4:])[0])
        out["request"] = head + body
        c.sendall(frame([(b"MODE", b"U")]))
        data = recv_all(c)
        out["data"] = data
        c.sendall(b"plain back")
        c.close()

    port, t, out = run_peer(grant_u)
    r = net.korcat("connect", "127.0.0.1", port, *args, "--data", "abc", "--mode", "U", inp=b"plain forth")
    t.join(30)
    want = frame([(b"DATA", b"abc"), (b"MODE", b"U")])
    check(out.get("request") == want and want[4:8] == b"\0\0\0\x16" and want[8:12] == b"\0\0\0\x08",
          f"3 DATA bytes and mode 1: L 22, DATA first with E 8, then U ({out.get('request', b'').hex()})")
    check(out.get("data") == b"plain forth" and r.stdout == b"plain back", "granted U: plain both ways")

    # policy 3 granted U: TLS ends with close_notify, plain follows
    def tls_then_u(c, out):
        s = server_ctx(crt, key).wrap_socket(c, server_side=True)
        out["request"] = recv_exact(s, 18)
        s.sendall(frame([(b"MODE", b"U")]))
        plain = s.unwrap()
        data = recv_all(plain)
        out["data"] = data
        plain.sendall(b"plain after tls")
        plain.close()

    port, t, out = run_peer(tls_then_u)
    r = net.korcat("connect", "127.0.0.1", port, *net.tls_args(ca, crt, key, 5, policy=3), inp=b"after unwrap")
    t.join(30)
    check(out.get("data") == b"after unwrap" and r.stdout == b"plain after tls",
          f"policy 3 granted U: close_notify, then plain both ways ({out.get('error')})")

    # policy 3 granted E with a reply cut into one-byte TLS records
    def tls_bytewise_e(c, out):
        s = server_ctx(crt, key).wrap_socket(c, server_side=True)
        out["request"] = recv_exact(s, 18)
        for b in frame([(b"MODE", b"E")]):
            s.sendall(bytes([b]))
        data = recv_all(s)
        out["data"] = data
        s.sendall(b"tls after a cut reply")
        s.unwrap()

    port, t, out = run_peer(tls_bytewise_e)
    r = net.korcat("connect", "127.0.0.1", port, *net.tls_args(ca, crt, key, 5, policy=3), inp=b"still tls")
    t.join(30)
    check(out.get("data") == b"still tls" and r.stdout == b"tls after a cut reply",
          f"policy 3 reply in one-byte TLS records: E taken ({out.get('error')}, {r.stderr[-200:]!r})")

    # replies the client cannot use
    for reply in (frame([(b"MODE", b"?")]), frame([(b"MODE", b"I")]), frame([(b"MODE", b"UU")]),
                  frame([(b"MODE", b"E")], tag=b"KOR1"), b"KOR0\0\0\0\x0b" + frame([(b"MODE", b"E")])[8:] + b"x"):
        def answer(c, out, reply=reply):
            recv_exact(c, 18)
            c.sendall(reply)
            recv_exact(c, 1)

        port, t, out = run_peer(answer)
        r = net.korcat("connect", "127.0.0.1", port, *args)
        t.join(30)
        check(b"KOR_E_SOCKET_CONNECT_NEGO(23)" in r.stderr and b"Response of the server unknown " in r.stderr,
              f"reply {reply!r}: Response of the server unknown")

    def refuse(c, out):
        recv_exact(c, 18)
        c.sendall(frame([(b"MODE", b"R")]))
        recv_exact(c, 1)

    port, t, out = run_peer(refuse)
    r = net.korcat("connect", "127.0.0.1", port, *args)
    t.join(30)
    check(b"KOR_E_SOCKET_CONNECT_REFUSED(24)" in r.stderr, "a refusal: KOR_E_SOCKET_CONNECT_REFUSED")
    def silent(c, out):
        c.settimeout(5)
        out["got"] = c.recv(100)

    port, t, out = run_peer(silent)
    r = net.korcat("connect", "127.0.0.1", port, *args, "--mode", "R")
    t.join(30)
    check(b"inconsistent requested mode " in r.stderr and out.get("got") == b"",
          f"a requested mode -1 is refused before anything is sent ({out})")


# ---- our server ------------------------------------------------------------------

def exchange(port, message, tls=False, record=0):
    """Sends `message` (over TLS in records of `record` bytes when not 0:
    one send a record) and reads an 18-byte reply."""
    c = socket.create_connection(("127.0.0.1", port), timeout=20)
    if tls:
        c = client_ctx().wrap_socket(c)
    if record:
        for i in range(0, len(message), record):
            c.sendall(message[i:i + record])
    else:
        c.sendall(message)
    try:
        reply = recv_exact(c, 18)
    except (OSError, ssl.SSLError):
        reply = b""
    c.close()
    return reply


def check_server(d):
    ca, crt, key = net.certs(d)
    rows = [
        ("no DATA, ?", frame([(b"MODE", b"?")]), None),
        ("U", frame([(b"MODE", b"U")]), b"U"),
        ("E", frame([(b"MODE", b"E")]), b"E"),
        ("DATA and U", frame([(b"DATA", b"xyz"), (b"MODE", b"U")]), b"U"),
        ("letter R", frame([(b"MODE", b"R")]), b""),
        ("letter I", frame([(b"MODE", b"I")]), b""),
        ("letter X", frame([(b"MODE", b"X")]), b""),
        ("duplicate name keeps the later", frame([(b"MODE", b"E"), (b"MODE", b"U")]), b"U"),
        ("empty value", frame([(b"MODE", b"")]), b""),
        ("no MODE", frame([(b"DATA", b"x")]), b""),
        ("name without its zero byte", b"KOR0\0\0\0\x0a\0\0\0\x06MODEU?", b""),
        ("zero byte past the entry", b"KOR0\0\0\0\x0d\0\0\0\x02MO\0DEU\0\0\0\0", b""),
        ("L below 10", b"KOR0\0\0\0\x09" + b"\0" * 9, b""),
        ("L above the bound", b"KOR0\0\0\x03\xfc" + b"\0" * 8, b""),
        ("entry longer than L", b"KOR0\0\0\0\x0a\0\0\0\x07MODE\0?", b""),
    ]
    for policy, current in ((2, b"U"), (3, b"E")):
        for name, msg, want in rows:
            expect = current if want is None else want
            srv = net.KorcatServer(*net.tls_args(ca, crt, key, 5, policy=policy), "--max-nego", 1000)
            reply = exchange(srv.port, msg, tls=policy == 3)
            rc, _, err = srv.finish()
            if expect:
                ok = reply == frame([(b"MODE", expect)])
            else:
                ok = reply == b"" and "unrecognized client data " in err
            check(ok, f"policy {policy} server, {name}: {reply!r}")
    # a TLS peer may cut its request into records shorter than the tag
    for record in (1, 2, 3, 5):
        for letter in (b"U", b"E"):
            srv = net.KorcatServer(*net.tls_args(ca, crt, key, 5, policy=3), "--max-nego", 1000)
            reply = exchange(srv.port, frame([(b"DATA", b"xyz"), (b"MODE", letter)]), tls=True, record=record)
            rc, _, err = srv.finish()
            check(reply == frame([(b"MODE", letter)]),
                  f"policy 3 server, request {letter!r} in TLS records of {record} bytes: {reply!r} {err[-200:]!r}")
    # maxNegoDataLen 1000 takes L 10 to 1019
    for data_len, taken in ((0, True), (991, True), (1000, True), (1001, False)):
        msg = frame(([(b"DATA", b"d" * data_len)] if data_len else []) + [(b"MODE", b"U")])
        srv = net.KorcatServer(*net.tls_args(ca, crt, key, 5, policy=2), "--max-nego", 1000)
        reply = exchange(srv.port, msg)
        rc, _, err = srv.finish()
        L = struct.unpack(">I", msg[4:8])[0]
        check((reply == frame([(b"MODE", b"U")])) == taken, f"maxNegoDataLen 1000, L {L}: taken={taken}")
    # the callback sees the request
    srv = net.KorcatServer(*net.tls_args(ca, crt, key, 5, policy=2), "--nego-cb", "grant", "--log", 7)
    reply = exchange(srv.port, frame([(b"DATA", b"hello"), (b"MODE", b"U")]))
    rc, _, err = srv.finish()
    check("nego-cb kor=1 current=1 requested=1 peer=127.0.0.1 len=16 data=hello datalen=5" in err
          and reply == frame([(b"MODE", b"U")]), "the callback receives 1, the modes, the peer and DATA")
    check("KOR Accept Nego - current mode 1, requested mode 1 = 1" in err, "server lines at level 7")
    srv = net.KorcatServer(*net.tls_args(ca, crt, key, 5, policy=2), "--nego-cb", "refuse")
    reply = exchange(srv.port, frame([(b"MODE", b"E")]))
    rc, _, err = srv.finish()
    check(reply == frame([(b"MODE", b"R")]) and "KOR_E_SOCKET_ACCEPT2" in err, "a refusing callback: R")
    # our policy-3 server grants U to a python client: close_notify, then plain
    srv = net.KorcatServer(*net.tls_args(ca, crt, key, 5, policy=3), inp=b"server plain")
    c = client_ctx().wrap_socket(socket.create_connection(("127.0.0.1", srv.port), timeout=20))
    c.sendall(frame([(b"MODE", b"U")]))
    reply = recv_exact(c, 18)
    plain = c.unwrap()
    plain.sendall(b"client plain")
    plain.shutdown(socket.SHUT_WR)
    got = recv_all(plain)
    plain.close()
    rc, out, err = srv.finish()
    check(reply == frame([(b"MODE", b"U")]) and got == b"server plain" and out == b"client plain",
          f"policy 3 server grants U: plain both ways after close_notify ({err[-200:]!r})")


def check_pattern(d):
    ca, crt, key = net.certs(d)
    pattern = os.path.join(d, "pattern")
    open(pattern, "wb").write(b"pst0")
    storable = subprocess.run(["perl", "-MStorable=nstore_fd", "-e", "nstore_fd([1],\\*STDOUT)"],
                              capture_output=True, check=True).stdout
    srv = net.KorcatServer(*net.tls_args(ca, crt, key, 5, policy=2), "--pattern", pattern, "--nego-cb", "grant")
    c = socket.create_connection(("127.0.0.1", srv.port), timeout=20)
    c.sendall(storable)
    c.shutdown(socket.SHUT_WR)
    reply = c.recv(100)
    c.close()
    rc, out, err = srv.finish()
    check(out == storable, "a pattern peer's bytes are read from the first one (cmp with perl)")
    check("nego-cb kor=0 current=1 requested=-2" in err and "data=(null) datalen=0" in err,
          "the callback sees 0 and -2")
    check(reply == b"", "no reply is written to a pattern peer")


# ---- hand-over ------------------------------------------------------------------------

def check_handover(d):
    ca, crt, key = net.certs(d)
    sessions = os.path.join(d, "sessions")
    os.mkdir(sessions)
    payload = os.urandom(300000)
    src = os.path.join(d, "payload")
    open(src, "wb").write(payload)
    for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
        port = kor_tls.free_port()
        proc = subprocess.Popen([ARGS.korcat, "listen", str(port), *map(str, net.tls_args(ca, crt, key, 5)),
                                 "--server-cache", "--session-dir", sessions, "--handover", ARGS.korchild],
                                stdin=open(src, "rb"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        kor_tls.wait_listening(port, proc)
        ctx = client_ctx()
        ctx.minimum_version = ctx.maximum_version = version
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        s = ctx.wrap_socket(raw)
        frame_in = recv_exact(s, 9)
        session = s.session  # a TLS 1.3 ticket has come by now
        s.sendall(b"\0\0\0\x05SLEEP")
        plain = s.unwrap()
        s2 = ctx.wrap_socket(plain, session=session)
        reused = s2.session_reused
        s2.sendall(b"to the child")
        got = recv_all(s2)
        try:
            s2.unwrap()
        except (ssl.SSLError, OSError):
            pass
        s2.close()
        out, err = testproc.finish(proc, "korcat listen (hand-over)", 60)
        err = err.decode(errors="replace")
        child = re.search(r"child=(\d+)", err)
        holders = re.search(r"holders (\S*) self (\d+)", err)
        env = re.search(r"environ (KOR_SSLCTX_\d+=.*)", err)
        check(frame_in == b"\0\0\0\x05SLEEP", f"{version.name}: the parent asks for the sleep")
        check(env is not None and env.group(1).split("=", 1)[1] ==
              " -isA 1 -isAN 0 -isC 0 -isCN 0 -isKor 0 -RM E -AM E",
              f"{version.name}: the child's environment held the entry ({env.group(1) if env else err[-300:]!r})")
        check(holders is not None and holders.group(1) == holders.group(2),
              f"{version.name}: only the child holds the socket ({holders.group(0) if holders else None})")
        check(reused, f"{version.name}: the client resumes its session with the child")
        check(got == payload and out == b"to the child", f"{version.name}: data both ways with the child")


def check_waitsleep(d):
    ca, crt, key = net.certs(d)

    def sleeper(c, out):
        ctx = server_ctx(crt, key)
        s = ctx.wrap_socket(c, server_side=True)
        recv_exact(s, 18)
        s.sendall(frame([(b"MODE", b"E")]))
        s.sendall(b"\0\0\0\x05SLEEP")
        out["frame"] = recv_exact(s, 9)
        plain = s.unwrap()
        s2 = ctx.wrap_socket(plain, server_side=True)
        out["reused"] = s2.session_reused
        data = recv_all(s2)
        out["data"] = data
        s2.sendall(b"after wake-up")
        s2.unwrap()
        s2.close()

    port, t, out = run_peer(sleeper)
    r = net.korcat("connect", "127.0.0.1", port, *net.tls_args(ca, crt, key, 5, policy=3), "--client-cache",
                   "--waitsleep", inp=b"woken client")
    t.join(30)
    check(out.get("frame") == b"\0\0\0\x05SLEEP" and b"woken crypted=1" in r.stderr,
          f"waitsleep answers the frame, wakeupclient handshakes again ({out.get('error')} {r.stderr[-200:]!r})")
    check(out.get("reused") is True, "the peer reports the session resumed")
    check(out.get("data") == b"woken client" and r.stdout == b"after wake-up", "data both ways after")


CHECKS = {
    "client": check_client,
    "server": check_server,
    "pattern": check_pattern,
    "handover": check_handover,
    "waitsleep": check_waitsleep,
}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--korcat", required=True)
    ap.add_argument("--korchild", required=True)
    ap.add_argument("check", choices=sorted(CHECKS))
    ARGS = ap.parse_args()
    net.ARGS = ARGS
    with tempfile.TemporaryDirectory(prefix="kor-nego-") as d:
        CHECKS[ARGS.check](d)
    if FAILS:
        print(f"{len(FAILS)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
