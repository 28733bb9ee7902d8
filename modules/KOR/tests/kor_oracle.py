#!/usr/bin/env python3
"""Network layer checks against independent tools: openssl s_server,
s_client and sess_id for real TLS sessions, python3's resolver and sockets.

usage: kor_oracle.py --korprofile PATH CHECK
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kor_tls  # noqa: E402

FAILS = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        FAILS.append(what)


def korprofile(args, *cmd, env=None, inp=None):
    e = dict(os.environ)
    e.pop("ZEL_WIN_FAULTS", None)
    if env:
        e.update(env)
    return subprocess.run([args.korprofile] + list(cmd), capture_output=True, env=e, timeout=60)


def check_init_fault(args, d):
    r = korprofile(args, "init", "init", env={"ZEL_WIN_FAULTS": "WSAStartup=10091"})
    lines = r.stdout.decode().splitlines()
    check(lines == ["Exception: KOR error = KOR_E_OS_INITIALIZE(5), WSAStartup() failed, "
                    "system error = 10091, error class = SOCKET", "count 0", "1"],
          "init under an injected WSAStartup fault, then again: %r" % lines)


def real_session(d, proto):
    """A session of `openssl s_client -sess_out` against `openssl s_server`,
    as PEM and as the DER that `openssl sess_id` makes."""
    crt, key = kor_tls.make_self_signed(d)
    pem, der = os.path.join(d, f"s{proto}.pem"), os.path.join(d, f"s{proto}.der")
    with kor_tls.SServer(["-cert", crt, "-key", key], os.path.join(d, "srv.log")) as srv:
        kor_tls.client_session(srv.port, [proto], pem)
    kor_tls.run(["openssl", "sess_id", "-in", pem, "-outform", "DER", "-out", der])
    return der


def check_sessions(args, d):
    for proto in ("-tls1_2", "-tls1_3"):
        der = real_session(d, proto)
        out = os.path.join(d, "out.der")
        with open(out, "wb") as f:
            r = subprocess.run([args.korprofile, "store", "k", der, "fetch", "k"], stdout=f,
                               stderr=subprocess.PIPE, timeout=60)
        same = open(der, "rb").read() == open(out, "rb").read()
        check(r.returncode == 0 and same, f"{proto}: stored session fetched back byte for byte")
        r = korprofile(args, "store", "k", der, "age", "k", "100000", "fetch", "k", "fetch", "k",
                       "count")
        check(r.returncode == 0 and r.stderr.decode() == "none\nnone\n" and r.stdout == b"0\n",
              f"{proto}: aged past its time-out, fetched as none twice and erased "
              f"({r.stderr!r} {r.stdout!r})")
        r = korprofile(args, "store", "k", der, "age", "k", "60", "fetch", "k")
        check(r.returncode == 0 and len(r.stdout) > 0 and r.stderr == b"",
              f"{proto}: aged within its time-out, still there")


def check_bad_der(args, d):
    der = real_session(d, "-tls1_2")
    junk = os.path.join(d, "junk.der")
    with open(junk, "wb") as f:
        f.write(b"\x30\x82\x01\x00" + os.urandom(64))
    r = korprofile(args, "store", "k", junk, "count")
    check(r.returncode == 1 and r.stdout == b"0\n" and b"not a DER session" in r.stderr,
          "a file that is not a DER session is refused, nothing stored")
    r = korprofile(args, "store", "k", der, "store", "k", junk, "count", "fetch", "k")
    check(r.returncode == 1 and r.stdout[:2] == b"1\n" and r.stdout[2:] == open(der, "rb").read(),
          "a refused file leaves the stored session as it was")


def check_resolve(args, d):
    rows = [("localhost", "0"), ("127.0.0.1", "80"), ("localhost", "http")]
    for node, service in rows:
        want = [f"{a[4][0]} {a[4][1]}" for a in
                socket.getaddrinfo(node, service, socket.AF_INET, socket.SOCK_STREAM,
                                   socket.IPPROTO_TCP)]
        r = korprofile(args, "resolve", node, service)
        got = r.stdout.decode().splitlines()
        check(r.returncode == 0 and got == want, f"resolve {node} {service}: {got} == {want}")
    try:
        socket.getaddrinfo("no-such-host.invalid", "80", socket.AF_INET, socket.SOCK_STREAM,
                           socket.IPPROTO_TCP)
        pyfails = False
    except socket.gaierror:
        pyfails = True
    r = korprofile(args, "resolve", "no-such-host.invalid", "80")
    text = r.stdout.decode().strip()
    check(pyfails and r.returncode == 1 and text ==
          "Exception: KOR error = KOR_E_GETADDRINFO(30), getaddrinfo() failed, "
          "system error = 11001, error class = SOCKET", f"unresolvable name: {text!r}")


def check_key(args, d):
    lst, port = kor_tls.free_listener()
    got = []

    def serve():
        c, _ = lst.accept()
        got.append(c)

    t = threading.Thread(target=serve)
    t.start()
    r = korprofile(args, "key", "127.0.0.1", str(port))
    t.join(10)
    for c in got:
        c.close()
    lst.close()
    check(r.returncode == 0 and r.stdout.decode() == f"127.0.0.1:{port}\n",
          f"session key of a connection: {r.stdout!r}")


CHECKS = {
    "init-fault": check_init_fault,
    "sessions": check_sessions,
    "bad-der": check_bad_der,
    "resolve": check_resolve,
    "key": check_key,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korprofile", required=True)
    ap.add_argument("check", choices=sorted(CHECKS))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="kor-oracle-") as d:
        CHECKS[args.check](args, d)
    if FAILS:
        print(f"{len(FAILS)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
