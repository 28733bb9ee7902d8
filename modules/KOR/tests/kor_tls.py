"""Shared helpers of the network layer's oracles: certificates made at
test time, an `openssl s_server` peer, free ports."""
import os
import re
import socket
import subprocess
import time


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def make_ca_and_server(d, cn="localhost", ca_name="ca"):
    """A CA and a server certificate signed by it, in directory d; returns
    (ca.pem, server cert, server key)."""
    ca_key, ca_crt = os.path.join(d, ca_name + ".key"), os.path.join(d, ca_name + ".pem")
    key, csr, crt = (os.path.join(d, f"{ca_name}-server.{x}") for x in ("key", "csr", "pem"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
         "-out", ca_crt, "-subj", f"/CN=zel test {ca_name}", "-days", "2"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
         "-subj", f"/CN={cn}"])
    ext = os.path.join(d, ca_name + ".ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{cn},IP:127.0.0.1\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
         "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext])
    return ca_crt, crt, key


def make_self_signed(d, name="self"):
    key, crt = os.path.join(d, name + ".key"), os.path.join(d, name + ".pem")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
         "-out", crt, "-subj", "/CN=localhost", "-days", "2"])
    return crt, key


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(port):
    """True when a socket listens on the loopback or any address at port."""
    want = ":%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            parts = line.split()
            if parts[1].endswith(want) and parts[3] == "0A":
                return True
    return False


def wait_listening(port, proc=None, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if listening(port):
            return True
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.01)
    return False


class SServer:
    """`openssl s_server` on a free loopback port; standard input held open
    so that it keeps serving until stopped."""

    def __init__(self, args, log_path, stdin_data=None):
        self.log = open(log_path, "w+")
        self.port = free_port()
        self.proc = subprocess.Popen(["openssl", "s_server", "-4", "-accept", str(self.port)] + args,
                                     stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        if stdin_data:
            self.proc.stdin.write(stdin_data)
            self.proc.stdin.flush()
        if not wait_listening(self.port, self.proc):
            self.stop()
            raise RuntimeError("s_server did not start")

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.stop()


def free_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    return s, s.getsockname()[1]


def client_session(port, args, pem):
    """`openssl s_client -sess_out pem` whose input stays open until the
    session is written (TLS 1.3 sends it after the handshake)."""
    if os.path.exists(pem):
        os.unlink(pem)
    p = subprocess.Popen(["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
                          "-sess_out", pem] + args, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline and p.poll() is None:
        if os.path.exists(pem) and os.path.getsize(pem) > 0:
            break
        time.sleep(0.02)
    out, _ = p.communicate(b"", timeout=20)
    if not os.path.exists(pem):
        raise RuntimeError("no session from s_client: " + out.decode(errors="replace")[-500:])
    return out.decode(errors="replace")
