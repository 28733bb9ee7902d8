"""python3 -m fakeavidws --scenario FILE [--journal FILE] [--save DIR]:
a test stand-in for the media host's web services, in the protocol of
libzelavidws. Listens on 127.0.0.1 on a free port, printed as "PORT <n>".

One POST per call to /avidws, body <avidws op="NAME" .../>, HTTP Basic
credentials checked against the scenario (else 401). The reply is
<avidws rc="N" op="NAME"> with the result's elements.

Scenario (JSON):
  {"user": "u", "password": "p",
   "workgroups": {"host-a": "WG1"},          # by host name (case ignored)
   "default_workgroup": "WG0",               # optional: any other host
   "answers": {"CheckLocalHost": ANSWER or [ANSWER, ...]}}
An ANSWER scripts one call of an operation (a list: the next calls in
order, then the normal answer; a single object: every call):
  {"result": N,           # rc of the reply (no result elements unless 0)
   "status": 500,         # HTTP status
   "body": "...",         # raw body sent as it is ("body_repeat": k times)
   "delay": 2.5,          # seconds before answering, divided by a positive
                          # integer in ZEL_TEST_TIME_SCALE
   "close": true}         # close the connection without answering
Journal: one JSON line per request (operation, user name, whether the
credentials passed, host asked for, HTTP status, rc); never the password.
--save DIR keeps every request body as DIR/request-<n>.xml. SIGTERM ends
the server at once.
"""
import argparse
import base64
import hmac
import json
import os
import signal
import sys
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import quoteattr

MAX_REQUEST = 1 << 20


def time_scale():
    text = os.environ.get("ZEL_TEST_TIME_SCALE", "")
    return int(text) if text.isdigit() and int(text) > 0 else 1


class State:
    def __init__(self, scenario, journal, save):
        self.scenario = scenario
        self.journal = journal
        self.save = save
        self.lock = threading.Lock()
        self.count = 0
        self.used = {}  # operation -> scripted answers taken

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count

    def scripted(self, op):
        answers = self.scenario.get("answers", {}).get(op)
        if answers is None:
            return None
        if isinstance(answers, dict):
            return answers
        with self.lock:
            i = self.used.get(op, 0)
            if i >= len(answers):
                return None
            self.used[op] = i + 1
            return answers[i]

    def write_journal(self, entry):
        if not self.journal:
            return
        with self.lock:
            with open(self.journal, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, sort_keys=True) + "\n")

    def workgroup(self, host):
        groups = self.scenario.get("workgroups", {})
        for name, group in groups.items():
            if name.lower() == host.lower():
                return group
        return self.scenario.get("default_workgroup")


def credentials(header):
    """(user, password) of a Basic header, or (None, None)."""
    if not header or not header.startswith("Basic "):
        return None, None
    try:
        text = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return None, None
    user, sep, password = text.partition(":")
    return (user, password) if sep else (None, None)


class Handler(BaseHTTPRequestHandler):
    server_version = "fakeavidws"

    def log_message(self, fmt, *args):  # no request lines on stderr
        pass

    def send(self, status, body, headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.send(405, "")

    def do_POST(self):
        state = self.server.state
        n = state.next_number()
        length = int(self.headers.get("Content-Length") or 0)
        if self.path != "/avidws" or length <= 0 or length > MAX_REQUEST:
            state.write_journal({"n": n, "op": None, "path": self.path, "status": 400})
            self.send(400, "")
            return
        body = self.rfile.read(length)
        if state.save:
            with open(os.path.join(state.save, "request-%d.xml" % n), "wb") as f:
                f.write(body)
        try:
            root = ET.fromstring(body)
            op = root.get("op") if root.tag == "avidws" else None
        except ET.ParseError:
            root, op = None, None
        entry = {"n": n, "op": op}
        user, password = credentials(self.headers.get("Authorization"))
        entry["user"] = user
        want_user = state.scenario.get("user", "")
        want_password = state.scenario.get("password", "")
        ok = (user is not None and hmac.compare_digest(user.encode(), want_user.encode())
              and hmac.compare_digest(password.encode(), want_password.encode()))
        entry["auth"] = "ok" if ok else ("refused" if user is not None else "none")
        if op is None:
            entry["status"] = 400
            state.write_journal(entry)
            self.send(400, "")
            return
        if op == "CheckLocalHost":
            entry["host"] = root.get("host", "")
        if not ok:
            entry["status"] = 401
            state.write_journal(entry)
            self.send(401, "", [("WWW-Authenticate", 'Basic realm="avidws"')])
            return
        answer = state.scripted(op) or {}
        if answer.get("delay"):
            time.sleep(float(answer["delay"]) / time_scale())
        if answer.get("close"):
            entry["status"] = None
            entry["closed"] = True
            state.write_journal(entry)
            self.close_connection = True
            return
        status = int(answer.get("status", 200))
        if "body" in answer:
            entry["status"] = status
            entry["raw"] = True
            state.write_journal(entry)
            self.send(status, answer["body"] * int(answer.get("body_repeat", 1)))
            return
        rc, elements = self.answer(op, root, answer)
        entry["status"] = status
        entry["rc"] = rc
        state.write_journal(entry)
        self.send(status, '<?xml version="1.0" encoding="UTF-8"?>\n<avidws rc="%d" op=%s>%s</avidws>\n'
                  % (rc, quoteattr(op), elements))

    def answer(self, op, root, answer):
        if "result" in answer and int(answer["result"]) != 0:
            return int(answer["result"]), ""
        if op == "CheckLocalHost":
            host = root.get("host", "")
            group = self.server.state.workgroup(host)
            if group is None:
                return 5, ""
            return 0, "<workgroup name=%s host=%s/>" % (quoteattr(group), quoteattr(host))
        return 1, ""


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer (a reply it refuses to read to
        # the end, a time-out) is part of the tests, not an error.
        pass


def main():
    ap = argparse.ArgumentParser(prog="fakeavidws")
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--journal")
    ap.add_argument("--save", metavar="DIR")
    args = ap.parse_args()
    with open(args.scenario, encoding="utf-8") as f:
        scenario = json.load(f)
    if args.save:
        os.makedirs(args.save, exist_ok=True)
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(scenario, args.journal, args.save)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


main()
