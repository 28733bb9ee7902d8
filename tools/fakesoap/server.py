"""The HTTP side: one POST "/soap" per command, HTTP/1.1 keep-alive,
"Expect: 100-continue" answered, every request checked against the SOAP
form and the script, the log written as it goes."""
import http.server
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time

from . import records, reply, request, scenario


# The method of a request: the first element in the SOAP body.
CANNED_METHOD = re.compile(rb"<(?:[\w.-]+:)?Body\b[^>]*>\s*<(?:[\w.-]+:)?([\w.-]+)")


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.requests = 0
        self.connections = 0
        self.errors = 0
        self.steps = []
        self.ses_id = None
        self.log = open(args.log, "a", buffering=1)
        self.canned = None
        self.canned_dir = None
        if args.canned and os.path.isdir(args.canned):
            # one reply per method: METHOD.xml, default.xml for the others
            self.canned_dir = {n[:-4]: open(os.path.join(args.canned, n), "rb").read()
                               for n in os.listdir(args.canned) if n.endswith(".xml")}
        elif args.canned:
            self.canned = open(args.canned, "rb").read()
        self.scenario = scenario.Scenario(args.scenario) if args.scenario else None
        self.journal = open(args.journal, "a", buffering=1) if args.journal else None
        if args.script:
            with open(args.script) as f:
                for line in f:
                    line = line.strip()
                    if line and not line.startswith("#"):
                        self.steps.append(json.loads(line))
        self.done = False

    def write(self, line):
        self.log.write(line + "\n")

    def summary(self):
        """Writes the SUMMARY line once and closes the log. A request thread
        holds the lock only while it counts or writes a line; should one
        ever keep it, the summary is written after two seconds anyway."""
        held = self.lock.acquire(timeout=2)
        try:
            if self.done:
                return
            self.done = True
            line = ("SUMMARY requests=%d connections=%d errors=%d"
                    % (self.requests, self.connections, self.errors))
            if self.scenario is not None:
                line += self.scenario.browse_summary()
                line += " sessions open=%d" % self.scenario.sessions_open()
            self.write(line)
            self.log.close()
        finally:
            if held:
                self.lock.release()


def _compare(expect, params):
    if all(isinstance(e, str) for e in expect):
        got = [p[1] if p[0] == "table" else p[0] for p in params]
        return got == expect, got
    return params == expect, params


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def setup(self):
        super().setup()
        # Headers and body leave in separate writes: without this, Nagle and
        # the peer's delayed ACK hold every reply for 40 ms.
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        with self.state.lock:
            self.state.connections += 1
            self.conn_no = self.state.connections

    def log_message(self, fmt, *args):
        pass

    # A step's "chunked": its reply goes out in the chunked transfer coding,
    # in pieces of this size, without a Content-Length.
    CHUNK = 64 << 10
    chunked = False

    def _send(self, code, body, ctype="text/xml; charset=utf-8"):
        try:
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            if self.chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.chunked:
                for at in range(0, len(body), self.CHUNK):
                    piece = body[at:at + self.CHUNK]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def _error(self, n, text):
        with self.state.lock:
            self.state.errors += 1
            self.state.write("ERR %d %s" % (n, text.replace("\n", "\\n")))
        self._send(400, b"<html><body>Bad request</body></html>\n", "text/html")

    def do_GET(self):
        with self.state.lock:
            self.state.requests += 1
            n = self.state.requests
        self._error(n, "GET %s" % self.path)

    def do_POST(self):
        st = self.state
        self.chunked = False
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length) if length else b""
        arrival = time.time()
        with st.lock:
            st.requests += 1
            n = st.requests
        if st.args.save:
            with open(os.path.join(st.args.save, "request-%04d.xml" % n), "wb") as f:
                f.write(data)
        if st.canned is not None:
            with st.lock:
                st.write("REQ %d conn=%d -" % (n, self.conn_no))
            self._send(200, st.canned)
            return
        if self.path == "/mark":
            # A test's own mark in the journal, between the requests.
            with st.lock:
                if st.journal is not None:
                    st.journal.write(json.dumps({"mark": data.decode("utf-8", "replace"), "time": arrival}) + "\n")
            self._send(200, b"")
            return
        if st.canned_dir is not None:
            m = CANNED_METHOD.search(data[:2048])
            method = m.group(1).decode() if m else "-"
            with st.lock:
                st.write("REQ %d conn=%d %s" % (n, self.conn_no, method))
            body = st.canned_dir.get(method, st.canned_dir.get("default"))
            if body is None:
                return self._error(n, "no canned reply for %s" % method)
            self._send(200, body)
            return
        if self.path != "/soap":
            return self._error(n, "path %s" % self.path)
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "text/xml":
            return self._error(n, "content type %s" % self.headers.get("Content-Type"))
        try:
            method, params, ses = request.read_request(data, st.args.urn)
        except request.BadRequest as e:
            with st.lock:
                st.write("REQ %d conn=%d ?" % (n, self.conn_no))
            return self._error(n, str(e))
        with st.lock:
            st.write("REQ %d conn=%d %s" % (n, self.conn_no, method))
            if st.journal is not None:
                entry = {"method": method, "params": params,
                         "ses_id": ses[2] if ses and len(ses) > 2 else None, "time": arrival}
                if st.scenario is not None and st.scenario.serves_instances:
                    # The database of the request's session (a connect: the
                    # one it asks for).
                    entry["db"] = (scenario.Scenario.scalar(params, "dbName")
                                   if method in request.CONNECT_METHODS
                                   else st.scenario.database_of(entry["ses_id"]))
                st.journal.write(json.dumps(entry) + "\n")
            step = st.steps.pop(0) if st.steps and st.scenario is None else None
            ses_known = st.ses_id
        problems = []
        if method in request.CONNECT_METHODS or method in request.NO_SESSION_METHODS:
            if ses is not None:
                problems.append("SES_ID in %s" % method)
        else:
            if ses is None:
                problems.append("no SES_ID")
            elif ses[1] != "xsd:long":
                problems.append("SES_ID typed %s" % ses[1])
            elif (ses_known is not None and ses[2] != ses_known
                  and not (st.scenario is not None and st.scenario.is_open(ses[2]))):
                problems.append("SES_ID %s, connect gave %s" % (ses[2], ses_known))
        if st.scenario is not None:
            return self._answer_scenario(n, method, params, problems,
                                         ses[2] if ses and len(ses) > 2 else None)
        if step is None:
            if st.args.strict:
                problems.append("no step left for %s" % method)
            step = {"reply": {"retcode": 1}}
        if "method" in step and step["method"] != method:
            problems.append("method %s, script wants %s" % (method, step["method"]))
        if "expect" in step:
            ok, got = _compare(step["expect"], params)
            if not ok:
                problems.append("parameters %s, script wants %s"
                                % (json.dumps(got), json.dumps(step["expect"])))
        for key in ("expect_columns", "expect_names"):
            if key in step:
                problem = records.check_name_list(params, step[key], key == "expect_columns")
                if problem:
                    problems.append(problem)
        if problems:
            return self._error(n, "; ".join(problems))
        if step.get("delay"):
            time.sleep(float(step["delay"]))
        self.chunked = bool(step.get("chunked"))
        r = step.get("reply", {"retcode": 1})
        if r == "close":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif r == "page500":
            self._send(500, reply.PAGE500.encode(), "text/html")
        elif r == "empty":
            self._send(200, b"")
        elif r == "html":
            self._send(200, reply.HTML.encode(), "text/html")
        elif isinstance(r, dict) and "echo" in r:
            try:
                table = records.echo(params, r["echo"], r.get("type", r["echo"]))
            except ValueError as e:
                return self._error(n, str(e))
            self._send(200, reply.build(method, {"tables": [table]}))
        elif isinstance(r, dict) and "raw" in r:
            body = r["raw"].encode() if isinstance(r["raw"], str) else bytes(r["raw"])
            self._send(200, body)
        else:
            if method in request.CONNECT_METHODS:
                for p in r.get("out", []):
                    if p[0] == "SES_ID" and len(p) > 2:
                        with st.lock:
                            st.ses_id = p[2]
            self._send(200, reply.build(method, r))
        if step.get("stop"):
            threading.Thread(target=self.server.shutdown, daemon=True).start()


    def _answer_scenario(self, n, method, params, problems, ses=None):
        st = self.state
        if not problems:
            try:
                desc, ses_id = st.scenario.answer(method, params, ses)
            except scenario.Unknown as e:
                problems.append(str(e))
        if problems:
            return self._error(n, "; ".join(problems))
        if ses_id is not None and desc.get("retcode", 1) == 1:
            with st.lock:
                st.ses_id = ses_id
        if st.journal is not None and desc.get("changes"):
            with st.lock:
                for change in desc["changes"]:
                    st.journal.write(json.dumps({"change": change, "time": time.time()}) + "\n")
        self._send(200, reply.build(method, desc))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that drops its connection (say a reply it refused while
        # reading it) is no fault of the server's.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)

    def server_bind(self):
        # HTTPServer's own asks the resolver for the host's full name, a
        # look-up that can take a good part of a second; the name is only
        # used in CGI environments.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def serve(args):
    """Serves until SIGTERM or SIGINT (or a "stop" step), then writes the
    summary and ends the process; never returns.

    The two signals are blocked before any thread exists (threads inherit
    the mask) and taken by the main thread alone with sigwait: no handler
    runs in the middle of other code, so nothing can swallow the stop, a
    second signal cannot interrupt the first one's summary, and a request
    thread in the middle of a read, a reply or a delay holds nothing up.
    The process ends with os._exit once the log is closed: no wait for
    request threads or for the interpreter's own shutdown."""
    stops = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)
    state = State(args)
    Handler.state = state
    srv = Server(("127.0.0.1", 0), Handler)
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)

    def loop():
        try:
            srv.serve_forever(poll_interval=0.05)
        finally:
            # A "stop" step ended the loop (or it failed): the main thread
            # ends the process as for a signal.
            os.kill(os.getpid(), signal.SIGTERM)

    print("PORT %d" % srv.server_address[1], flush=True)
    threading.Thread(target=loop, name="listener", daemon=True).start()
    signal.sigwait(stops)
    state.summary()
    for f in (sys.stdout, sys.stderr):
        try:
            f.flush()
        except (OSError, ValueError):
            pass
    os._exit(0)
