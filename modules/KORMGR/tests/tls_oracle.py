#!/usr/bin/env python3
"""The typed value stream over TLS (the encrypted policy of the network
layer), against peers nobody here wrote, with a certificate made on the fly
by openssl req:

  python-ssl  kormgrtool connects to a python3 ssl server; the server checks
              the bytes of the whole value table against python3 struct,
              then sends its own encoding, which kormgrtool prints back.
  s_client    kormgrtool listens; openssl s_client sends a few values
              encoded by python3 struct and must receive the tool's answer
              byte for byte.
"""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import values_oracle as vo  # noqa: E402  (the table, struct encoder and printer)

TOOL = vo.TOOL


def certificate(d):
    crt, key = os.path.join(d, "crt.pem"), os.path.join(d, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", key, "-out", crt],
                   check=True, capture_output=True)
    return crt, key


def tool_args(crt, key):
    return [TOOL, "--policy", "1", "--method", "3", "--ca", crt, "--cert", crt, "--key", key,
            "--wbuf", "32768"]


def check_python_ssl(d):
    crt, key = certificate(d)
    expected = b"".join(vo.encode(k, v) for k, v, _ in vo.TABLE)
    script = []
    for _, _, args in vo.TABLE:
        script += ["put"] + args + ["flush"]
    for kind, _, _ in vo.TABLE:
        script += ["get", kind]

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(120)
    port = listener.getsockname()[1]
    got = {}

    def peer():
        try:
            raw, _ = listener.accept()
            raw.settimeout(120)
            with ctx.wrap_socket(raw, server_side=True) as conn:
                got["version"] = conn.version()
                got["bytes"] = vo.recv_exact(conn, len(expected))
                conn.sendall(expected)
                try:
                    conn.recv(1)  # until the tool ends
                except (ssl.SSLError, OSError):
                    pass
        except Exception as e:  # reported below
            got["error"] = repr(e)

    t = threading.Thread(target=peer, daemon=True)
    t.start()
    run = subprocess.run(tool_args(crt, key) + ["connect", "127.0.0.1", str(port)] + script,
                         capture_output=True, timeout=120)
    t.join(timeout=30)
    listener.close()
    failures = []
    if run.returncode != 0:
        failures.append("kormgrtool failed: %s" % run.stderr.decode(errors="replace")[-400:])
    if "error" in got:
        failures.append("peer: " + got["error"])
    if not (got.get("version") or "").startswith("TLS"):
        failures.append("no TLS session: %r" % got.get("version"))
    if got.get("bytes") != expected:
        failures.append("the bytes over TLS differ from struct's encoding")
    elif vo.decode(got["bytes"]) != [(k, v) for k, v, _ in vo.TABLE]:
        failures.append("struct decodes other values")
    lines = run.stdout.decode().splitlines()
    want = [vo.printed(k, v) for k, v, _ in vo.TABLE]
    if lines != want:
        bad = next((i for i, (a, b) in enumerate(zip(lines, want)) if a != b), min(len(lines), len(want)))
        failures.append("value %d read back wrong (%d lines of %d)" % (bad, len(lines), len(want)))
    return failures, "%d values over %s" % (len(vo.TABLE), got.get("version"))


def check_s_client(d):
    crt, key = certificate(d)
    sent = [("u8", 0xAB), ("str", b"from s_client"), ("u64s", [1, 1 << 63, (1 << 64) - 1])]
    answer = [("u16", 0x1234), ("str", b"archive"), ("u32", 0x80000000)]
    tool = subprocess.Popen(tool_args(crt, key) + ["listen", "0", "get", "u8", "get", "str", "get", "u64s",
                                                   "put", "u16", "0x1234", "put", "str", "archive",
                                                   "put", "u32", "0x80000000", "flush"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    failures = []
    try:
        first = tool.stdout.readline().decode().split()
        if len(first) != 2 or first[0] != "port":
            tool.kill()
            return ["no port announced: %r %r" % (first, tool.stderr.read()[-300:])], ""
        client = subprocess.run(["openssl", "s_client", "-quiet", "-connect", "127.0.0.1:" + first[1]],
                                input=b"".join(vo.encode(k, v) for k, v in sent),
                                capture_output=True, timeout=60)
        out, err = tool.communicate(timeout=60)
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.wait()
    if tool.returncode != 0:
        failures.append("kormgrtool failed: %s" % err.decode(errors="replace")[-400:])
    if out.decode().splitlines() != [vo.printed(k, v) for k, v in sent]:
        failures.append("kormgrtool read %r" % out.decode())
    if client.stdout != b"".join(vo.encode(k, v) for k, v in answer):
        failures.append("s_client received %r (%s)" % (client.stdout[:80], client.stderr.decode(errors="replace")[-200:]))
    return failures, "s_client and kormgrtool agree"


CHECKS = {"python-ssl": check_python_ssl, "s_client": check_s_client}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CHECKS:
        sys.exit("usage: tls_oracle.py " + "|".join(CHECKS))
    if not os.access(TOOL, os.X_OK):
        sys.exit("FAIL: no %s" % TOOL)
    d = tempfile.mkdtemp(prefix="kormgr-tls-")
    try:
        failures, summary = CHECKS[sys.argv[1]](d)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print(summary)


if __name__ == "__main__":
    main()
