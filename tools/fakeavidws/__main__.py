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
   "profiles": {"WG1": [{"name": "P", "resolution": "DNxHD"}]},
   "assets": {"MOB1": {"system": {"Type": "sequence", "Path": "/P/S"},
                       "user": {"Display Name": "S"},
                       "relatives": ["MOB2"],             # optional
                       "files": [FILE, ...]}},            # optional
   "reservations": {"MOB1": [{"user": "ed", "expiry": "2026-12-31",
                              "target": "/P/S"}]},          # optional
   "answers": {"CheckLocalHost": ANSWER or [ANSWER, ...]}}
An asset's "MOB ID" system attribute is its key unless given. A FILE:
  {"mobid": "F1", "path": "\\\\srv\\share\\f.mxf", "available": 1,
   "name": "f.mxf", "workspace": "W", "resolution": "DNxHD", "size": 10}
Operations: CheckLocalHost; GetProfile (the workgroup's profiles, none
known: no profile); JobUsingProfile (job number 1, 2, ...); GetAttributes
(one asset per id asked, the attributes it names, or all; 5 when no
id is known, an unknown one among known ones answers an empty asset);
FindRelatives (the relatives' attributes; 5 when none); GetFileDetails
(the files; 5 when none); SetAttributes (writes the attributes on the
asset, the next GetAttributes answers them; 5 for an unknown asset);
GetReservations (<reservations count=N> of the asset's reservations, none
when the scenario lists none; 5 for an unknown asset); DeleteAsset (removes
the asset whose "Path" system attribute is the reference; 5 when none
has it). The journal keeps, beside the fields below, the workgroup, the MOB
IDs, the attribute names wanted, the profile asked, the attributes written
("attributes": [[group, name, value], ...], the value of "ZEL_APPKEY" as
"****" and its last four characters: it is a credential) and the reference
deleted ("reference").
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
        for key in ("workgroup", "profile", "am"):
            if root.get(key) is not None:
                entry[key] = root.get(key)
        ids = [c.get("mobid", "") for c in root if c.tag == "asset"]
        if root.get("mobid") is not None:
            ids = [root.get("mobid")]
        if ids:
            entry["mobids"] = ids
        wanted = [c.get("name", "") for c in root if c.tag == "want"]
        if wanted:
            entry["wanted"] = wanted
        if op == "SetAttributes":
            entry["attributes"] = [[c.get("group", ""), c.get("name", ""),
                                    journal_value(c.get("name", ""), c.get("value", ""))]
                                   for c in root if c.tag == "attribute"]
        if root.get("reference") is not None:
            entry["reference"] = root.get("reference")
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
        state = self.server.state
        assets = state.scenario.get("assets", {})
        wanted = [(c.get("group", ""), c.get("name", "")) for c in root if c.tag == "want"]
        if op == "GetProfile":
            profiles = state.scenario.get("profiles", {})
            wanted = root.get("workgroup", "").lower()
            found = next((v for k, v in profiles.items() if k.lower() == wanted), [])
            return 0, "".join("<profile name=%s resolution=%s/>" % (quoteattr(p.get("name", "")),
                                                                     quoteattr(p.get("resolution", "")))
                              for p in found)
        if op == "JobUsingProfile":
            with state.lock:
                state.jobs = getattr(state, "jobs", 0) + 1
                number = state.jobs
            return 0, '<job number="%d"/>' % number
        if op == "GetAttributes":
            ids = [c.get("mobid", "") for c in root if c.tag == "asset"]
            if not any(i in assets for i in ids):
                return 5, ""
            return 0, "".join(asset_element(i, assets.get(i), wanted) for i in ids)
        if op == "FindRelatives":
            asset = assets.get(root.get("mobid", ""))
            relatives = (asset or {}).get("relatives", [])
            if not relatives:
                return 5, ""
            return 0, "".join(asset_element(r, assets.get(r), wanted) for r in relatives)
        if op == "GetFileDetails":
            asset = assets.get(root.get("mobid", ""))
            files = (asset or {}).get("files", [])
            if not files:
                return 5, ""
            return 0, "".join(file_element(f) for f in files)
        if op == "SetAttributes":
            with state.lock:
                asset = assets.get(root.get("mobid", ""))
                if asset is None:
                    return 5, ""
                for c in root:
                    if c.tag == "attribute":
                        group = "system" if c.get("group") == "0" else "user"
                        asset.setdefault(group, {})[c.get("name", "")] = c.get("value", "")
            return 0, ""
        if op == "GetReservations":
            mobid = root.get("mobid", "")
            if mobid not in assets:
                return 5, ""
            found = state.scenario.get("reservations", {}).get(mobid, [])
            inner = "".join("<reservation user=%s expiry=%s target=%s/>"
                            % (quoteattr(r.get("user", "")), quoteattr(r.get("expiry", "")),
                               quoteattr(r.get("target", ""))) for r in found)
            return 0, '<reservations count="%d">%s</reservations>' % (len(found), inner)
        if op == "DeleteAsset":
            reference = root.get("reference", "")
            with state.lock:
                for key, asset in list(assets.items()):
                    if asset.get("system", {}).get("Path") == reference:
                        del assets[key]
                        return 0, ""
            return 5, ""
        return 1, ""


def journal_value(name, value):
    """An attribute's value as the journal keeps it: a credential masked."""
    if name == "ZEL_APPKEY":
        return "****" + value[-4:]
    return value


def attributes_of(mobid, asset):
    """[(group, name, value)] of an asset, its MOB ID included."""
    out = []
    system = dict(asset.get("system", {}))
    system.setdefault("MOB ID", mobid)
    for name, value in system.items():
        out.append(("0", name, value))
    for name, value in asset.get("user", {}).items():
        out.append(("1", name, value))
    return out


def asset_element(mobid, asset, wanted):
    """<asset count=N> with the attributes wanted (all when none is named)."""
    attrs = attributes_of(mobid, asset) if asset is not None else []
    if wanted:
        picked = []
        for group, name in wanted:
            picked += [a for a in attrs if a[0] == group and a[1].lower() == name.lower()][:1]
        attrs = picked
    inner = "".join('<attribute group="%s" name=%s value=%s/>' % (g, quoteattr(n), quoteattr(v))
                    for g, n, v in attrs)
    return '<asset count="%d">%s</asset>' % (len(attrs), inner)


def file_element(f):
    return ('<file mobid=%s name=%s available="%d" path=%s workspace=%s resolution=%s size="%d"/>'
            % (quoteattr(f.get("mobid", "")), quoteattr(f.get("name", "")), 1 if f.get("available", 1) else 0,
               quoteattr(f.get("path", "")), quoteattr(f.get("workspace", "")),
               quoteattr(f.get("resolution", "")), int(f.get("size", 0))))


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
