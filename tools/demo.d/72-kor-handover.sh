#!/usr/bin/env bash
# Network layer hand-over: a python3 TLS client connects to a parent built
# on the flat functions (korcat), which puts the connection to sleep and
# hands it to a child process (korchild); the child wakes it up, the client
# resumes its session with the child and receives a file made on the fly.
set -euo pipefail
build="$(cd "$1" && pwd)"
d="$DEMO_DIR/kor-handover"
mkdir -p "$d/sessions"
cd "$d"
q() { "$@" > /dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -subj "/CN=localhost" -days 1
head -c 2000000 /dev/urandom > file
python3 - "$build/bin/korcat" "$build/bin/korchild" <<'PY'
import socket, ssl, subprocess, sys, time
korcat, korchild = sys.argv[1], sys.argv[2]
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
p = subprocess.Popen([korcat, "listen", str(port), "--policy", "1", "--method", "5", "--ca", "server.pem",
                      "--cert", "server.pem", "--key", "server.key", "--server-cache", "--session-dir",
                      "sessions", "--handover", korchild],
                     stdin=open("file", "rb"), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
for _ in range(300):
    try:
        raw = socket.create_connection(("127.0.0.1", port)); break
    except OSError:
        time.sleep(0.02)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
t = ctx.wrap_socket(raw)
frame = b""
while len(frame) < 9:
    frame += t.recv(9 - len(frame))
session = t.session
t.sendall(frame)
plain = t.unwrap()
t2 = ctx.wrap_socket(plain, session=session)
resumed = t2.session_reused
got = b""
while True:
    b = t2.recv(65536)
    if not b:
        break
    got += b
t2.close()
err = p.communicate(timeout=60)[1].decode()
entry = [l for l in err.splitlines() if l.startswith("environ ")]
print("sleep frame from the parent:", frame)
print("child's environment entry:", entry[0][len("environ "):] if entry else "?")
print("session resumed" if resumed else "session NOT resumed")
print("file received from the child:", "identical" if got == open("file", "rb").read() else "DIFFERENT")
PY
