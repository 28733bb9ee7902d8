#!/usr/bin/env python3
"""A test agent service for the archiving agent program.

It listens on 127.0.0.1, starts the agent with a command line and an
environment, and speaks the agent protocol on both connections: the log
connection on a thread of its own (each log line is acknowledged at once)
and the server connection in the caller's thread. Everything on the wire is
written here from the protocol's description: the fixed Perl Storable
frames, the typed value stream, the negotiation frame and the sleep frame.

Used by the scenario tests, the demo and the benches; run alone it serves
one plain run and prints what it saw.
"""

import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

# ---- Fixed frames (Perl Storable images in network order) ------------------

CHILD_FRAME = b"pst0\x05\x06" + b"\x02\x00\x00\x00\x01" + b"\x0a\x08CHILD_XS"
SLEEP_FRAME = (b"pst0\x05\x08" + b"\x02\x00\x00\x00\x06" + b"\x0a\x05OSKEL" + b"\x0a\x011"
               + b"\x08\x80\x08\x83\x08\xbb\x08\x80")
RESUME_FRAME = (b"pst0\x05\x08" + b"\x02\x00\x00\x00\x06" + b"\x0a\x05OSKEL"
                + b"\x08\x81\x08\x80\x08\x83\x08\xb8\x08\x80")
assert len(CHILD_FRAME) == 21 and len(SLEEP_FRAME) == 29 and len(RESUME_FRAME) == 28

# The network layer's sleep frame inside TLS: length 5, then "SLEEP".
TLS_SLEEP = b"\x00\x00\x00\x05SLEEP"

# ---- Typed value stream ---------------------------------------------------------

T_U8, T_U16, T_U32, T_STRING, T_U64, T_STRARRAY, T_U16ARRAY, T_U32ARRAY = 1, 2, 3, 4, 5, 6, 7, 8

# Messages of the agent.
OP_CONNECT, OP_DISCONNECT, OP_SERVER, OP_BUFSIZE, OP_FEATURES, OP_LOG, OP_TERMINATE = 1, 2, 3, 5, 6, 51, 99


class PeerError(Exception):
    pass


class Wire:
    """One connection: exact reads and the typed values."""

    def __init__(self, sock):
        self.sock = sock

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise PeerError("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def send(self, data):
        self.sock.sendall(data)

    def tag(self, expected):
        t = self.recv_exact(1)[0]
        if t != expected:
            raise PeerError("type %d where %d was expected" % (t, expected))

    def get_u8(self):
        self.tag(T_U8)
        return self.recv_exact(1)[0]

    def get_u16(self):
        self.tag(T_U16)
        return struct.unpack(">H", self.recv_exact(2))[0]

    def get_u32(self):
        self.tag(T_U32)
        return struct.unpack(">I", self.recv_exact(4))[0]

    def get_u64(self):
        self.tag(T_U64)
        hi, lo = struct.unpack(">II", self.recv_exact(8))
        return (hi << 32) | lo

    def get_string(self):
        self.tag(T_STRING)
        n = struct.unpack(">H", self.recv_exact(2))[0]
        return self.recv_exact(n).decode("utf-8", "replace")

    def get_strings(self):
        self.tag(T_STRARRAY)
        count = struct.unpack(">H", self.recv_exact(2))[0]
        out = []
        for _ in range(count):
            n = struct.unpack(">H", self.recv_exact(2))[0]
            out.append(self.recv_exact(n).decode("utf-8", "replace"))
        return out

    def get_u32_array(self):
        self.tag(T_U32ARRAY)
        count = struct.unpack(">H", self.recv_exact(2))[0]
        return [struct.unpack(">I", self.recv_exact(4))[0] for _ in range(count)]

    @staticmethod
    def u8(v):
        return bytes([T_U8, v & 0xFF])

    @staticmethod
    def u16(v):
        return bytes([T_U16]) + struct.pack(">H", v & 0xFFFF)

    @staticmethod
    def u32(v):
        return bytes([T_U32]) + struct.pack(">I", v & 0xFFFFFFFF)

    @staticmethod
    def u64(v):
        return bytes([T_U64]) + struct.pack(">II", (v >> 32) & 0xFFFFFFFF, v & 0xFFFFFFFF)

    @staticmethod
    def string(s):
        b = s.encode() if isinstance(s, str) else s
        return bytes([T_STRING]) + struct.pack(">H", len(b)) + b

    @staticmethod
    def strings(items):
        out = bytes([T_STRARRAY]) + struct.pack(">H", len(items))
        for s in items:
            b = s.encode() if isinstance(s, str) else s
            out += struct.pack(">H", len(b)) + b
        return out


# ---- Negotiation frame ------------------------------------------------------------


def nego_frame(entries):
    body = b""
    for name in sorted(entries):
        value = entries[name]
        body += struct.pack(">I", len(name) + 1 + len(value)) + name.encode() + b"\x00" + value
    return b"KOR0" + struct.pack(">I", len(body)) + body


def read_nego(wire):
    head = wire.recv_exact(8)
    if head[:4] != b"KOR0":
        raise PeerError("negotiation tag %r" % head[:4])
    (length,) = struct.unpack(">I", head[4:])
    body = wire.recv_exact(length)
    entries, pos = {}, 0
    while pos < length:
        (e,) = struct.unpack(">I", body[pos:pos + 4])
        entry = body[pos + 4:pos + 4 + e]
        name, _, value = entry.partition(b"\x00")
        entries[name.decode()] = value
        pos += 4 + e
    return head + body, entries


# ---- The service ---------------------------------------------------------------------


class Connection:
    """What the peer saw on one connection."""

    def __init__(self):
        self.raw_frames = []      # the child frames as received
        self.idents = []          # identifications: the typed values after each frame
        self.nego_request = None  # the negotiation request bytes
        self.connect = None       # message 1's values
        self.messages = []        # (type, values) after the connect message
        self.tls_version = None
        self.error = None
        self.sock = None          # the connection's current socket


class Scenario:
    """How the service behaves. Every field has the plain run's default."""

    def __init__(self, **kw):
        self.nego = 0             # the agent's tcpNegoType
        self.reply_mode = None    # negotiation reply letter (default U, or E under TLS)
        self.sleep = False        # a sleep frame before the resume frame
        self.bad_29th = None      # a sleep frame whose 29th byte is this
        self.bad_28 = None        # these 28 bytes instead of the resume frame
        self.close_before_frame = False
        self.ident_ack = 1
        self.connect_ack = 1
        self.buffer_size = 32768
        self.bufsize_ack = 1
        self.feature_ack = 1
        self.requests = None      # function(wire, peer) run in server mode
        self.end_status = 0       # previous status sent with request 4
        self.only = None          # "log" or "server": variations only there
        self.tls_server = None    # (certificate chain, key) of the service
        self.tls_verify = True
        self.accept_timeout = 30  # seconds the agent has to connect
        self.request_timeout = 30  # seconds one message may take on a connection
        self.__dict__.update(kw)


class AgentPeer:
    def __init__(self, exe, scenario=None, mask=0, db="DB", hnode=7, qnode=8, key=0,
                 extra_args=None, args=None, env=None, cwd=None, stdin=None, preexec=None):
        self.exe = exe
        self.sc = scenario or Scenario()
        self.mask, self.db, self.hnode, self.qnode, self.key = mask, db, hnode, qnode, key
        self.extra_args = extra_args or []
        self.args = args
        self.env = dict(os.environ if env is None else env)
        self.cwd = cwd
        self.stdin = stdin
        self.preexec = preexec
        self.log = Connection()
        self.server = Connection()
        self.log_lines = []       # (file, line, severity, text) of message 51
        self.order = []           # events in time order ("log connected", "server opened", ...)
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.proc = None
        self.server_sock = None
        self.log_sock = None
        self.log_waiting_since = None  # when the log thread began waiting for a message

    def note(self, what):
        with self.lock:
            self.order.append(what)

    # -- TLS ----------------------------------------------------------------------------

    def tls_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        chain, key = self.sc.tls_server
        ctx.load_cert_chain(chain, key)
        return ctx

    # -- One connection up to server mode ---------------------------------------------------

    def applies(self, which):
        return self.sc.only is None or self.sc.only == which

    def read_ident(self, wire, conn):
        frame = wire.recv_exact(21)
        conn.raw_frames.append(frame)
        values = [wire.get_string() for _ in range(5)]
        values.append(wire.get_u32())
        values.append(wire.get_string())
        values.append(wire.get_string())
        conn.idents.append(values)

    def open_connection(self, sock, which):
        conn = self.log if which == "log" else self.server
        sc = self.sc
        tls = None
        if sc.nego == 2:
            tls = self.tls_context()
            sock = tls.wrap_socket(sock, server_side=True)
            conn.tls_version = sock.version()
        wire = Wire(sock)
        conn.sock = sock
        if sc.nego in (1, 2):
            raw, entries = read_nego(wire)
            conn.nego_request = raw
            mode = sc.reply_mode or ("E" if sc.nego == 2 else "U")
            wire.send(nego_frame({"MODE": mode.encode()}))
            if mode == "R":
                return None, conn
        self.read_ident(wire, conn)
        here = self.applies(which)
        if here and sc.close_before_frame:
            sock.close()
            return None, conn
        if here and (sc.sleep or sc.bad_29th is not None):
            frame = SLEEP_FRAME if sc.bad_29th is None else SLEEP_FRAME[:28] + bytes([sc.bad_29th])
            wire.send(frame)
            if sc.bad_29th is not None:
                return None, conn
            if tls is not None:
                # The sleep handshake of the network layer, then a new TLS
                # session on the same TCP connection.
                wire.send(TLS_SLEEP)
                echo = wire.recv_exact(9)
                if echo != TLS_SLEEP:
                    raise PeerError("sleep reply %r" % echo)
                plain = sock.unwrap()
                sock = tls.wrap_socket(plain, server_side=True)
                wire = Wire(sock)
                conn.sock = sock
        if here and sc.bad_28 is not None:
            wire.send(sc.bad_28)
            return None, conn
        wire.send(RESUME_FRAME)
        self.read_ident(wire, conn)
        wire.send(Wire.u16(sc.ident_ack if here else 1))
        if here and sc.ident_ack != 1:
            return None, conn
        op = wire.get_u16()
        if op != OP_CONNECT:
            raise PeerError("message %d instead of connect" % op)
        conn.connect = [wire.get_string(), wire.get_string(), wire.get_u32(), wire.get_u64(), wire.get_u16()]
        if not here or sc.connect_ack == 1:
            # Noted before the acknowledgement, which lets the agent go on.
            self.note("%s connected" % which)
        wire.send(Wire.u16(sc.connect_ack if here else 1))
        if here and sc.connect_ack != 1:
            return None, conn
        return wire, conn

    # -- The log connection's thread ---------------------------------------------------------

    def serve_log(self, sock):
        try:
            wire, conn = self.open_connection(sock, "log")
            if wire is None:
                return
            while True:
                self.await_message(wire.sock)
                op = wire.get_u16()
                if op == OP_LOG:
                    line = (wire.get_string(), wire.get_u16(), wire.get_u16(), wire.get_string())
                    wire.send(Wire.u16(1))
                    with self.lock:
                        self.log_lines.append(line)
                elif op == OP_TERMINATE:
                    # Noted before the acknowledgement, which lets the agent go on.
                    self.note("log terminated")
                    wire.send(Wire.u16(1))
                    conn.messages.append((op, []))
                    return
                else:
                    raise PeerError("message %d on the log connection" % op)
        except (PeerError, OSError, ssl.SSLError) as e:
            self.log.error = str(e)
        finally:
            # A service that stops serving a connection closes it.
            try:
                (self.log.sock or sock).close()
            except OSError:
                pass

    def await_message(self, sock):
        """Waits without a time-out for the next message on the log
        connection, as long as the agent runs: an agent logs nothing for as
        long as its log mask and its job keep it quiet. The connection ends
        when the agent closes it or exits; the message itself is then read
        under the connection's time-out, as on the server connection."""
        self.log_waiting_since = time.monotonic()
        try:
            while not (isinstance(sock, ssl.SSLSocket) and sock.pending()):
                ready, _, _ = select.select([sock], [], [], 0.2)
                if ready or self.proc.poll() is not None:
                    return
        finally:
            self.log_waiting_since = None

    def log_quiet_for(self, seconds, bound=10):
        """Waits (at most `bound` seconds) until the log connection has been
        waiting for a message, none begun, for `seconds`; True then."""
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            since = self.log_waiting_since
            if since is not None and time.monotonic() - since >= seconds:
                return True
            time.sleep(0.02)
        return False

    # -- The run ------------------------------------------------------------------------------

    def command(self):
        if self.args is not None:
            return [self.exe] + [str(a) for a in self.args]
        return [self.exe, self.db, "127.0.0.1", str(self.port), str(self.hnode), str(self.qnode),
                str(self.key), str(self.mask), str(self.sc.nego)] + self.extra_args

    def accept(self):
        """The next connection, or None once the agent has ended."""
        deadline = time.time() + self.sc.accept_timeout
        self.listener.settimeout(0.1)
        while time.time() < deadline:
            try:
                sock, _ = self.listener.accept()
                sock.settimeout(self.sc.request_timeout)
                # A request goes out in pieces (values, then a stored stream):
                # none may wait for the agent's delayed acknowledgement.
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return sock
            except socket.timeout:
                if self.proc.poll() is not None:
                    return None
        raise PeerError("no connection from the agent")

    def run(self, timeout=60):
        if not self.sc.tls_verify:
            self.env["ZEL_CAR_TLS_VERIFY"] = "0"
        self.proc = subprocess.Popen(self.command(), cwd=self.cwd, env=self.env,
                                     stdin=self.stdin if self.stdin is not None else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=self.preexec)
        log_thread = None
        try:
            sock = self.accept()
            if sock is not None:
                self.log_sock = sock
                self.note("log opened")
                log_thread = threading.Thread(target=self.serve_log, args=(sock,), daemon=True)
                log_thread.start()
                sock2 = self.accept()
                if sock2 is not None:
                    self.server_sock = sock2
                    self.note("server opened")
                    self.serve_server(sock2)
        except (PeerError, OSError, ssl.SSLError) as e:
            self.server.error = str(e)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            self.server.error = (self.server.error or "") + " (agent killed after the time-out)"
        if log_thread is not None:
            log_thread.join(5)
        self.stdout, self.stderr = out, err
        self.status = self.proc.returncode
        for s in (self.server_sock, self.log_sock):
            try:
                if s is not None:
                    s.close()
            except OSError:
                pass
        self.listener.close()
        return self

    def serve_server(self, sock):
        wire, conn = self.open_connection(sock, "server")
        if wire is None:
            (conn.sock or sock).close()
            return
        sc = self.sc
        op = wire.get_u16()
        if op != OP_BUFSIZE:
            raise PeerError("message %d instead of the buffer size" % op)
        wire.send(Wire.u32(sc.buffer_size) + Wire.u16(sc.bufsize_ack))
        conn.messages.append((op, []))
        if sc.bufsize_ack != 1:
            return
        op = wire.get_u16()
        if op != OP_FEATURES:
            raise PeerError("message %d instead of the feature mask" % op)
        mask = wire.get_u64()
        conn.messages.append((op, [mask]))
        wire.send(Wire.u16(sc.feature_ack))
        if sc.feature_ack != 1:
            return
        op = wire.get_u16()
        if op != OP_SERVER:
            raise PeerError("message %d instead of server mode" % op)
        conn.messages.append((op, []))
        self.note("server mode")
        self.wire = wire
        if sc.requests is not None:
            sc.requests(wire, self)
        else:
            wire.send(Wire.u16(4) + Wire.u16(sc.end_status))
        self.wait_terminate(wire, conn)

    def wait_terminate(self, wire, conn):
        """Message 99 on the server connection, acknowledged."""
        try:
            op = wire.get_u16()
        except (PeerError, OSError, ssl.SSLError):
            return
        if op == OP_TERMINATE:
            # Noted before the acknowledgement, which lets the agent go on.
            self.note("server terminated")
            conn.messages.append((op, []))
            wire.send(Wire.u16(1))
        else:
            raise PeerError("message %d at the end" % op)

    # -- Reading the results ----------------------------------------------------------------

    def texts(self):
        with self.lock:
            return [l[3] for l in self.log_lines]


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.environ.get("ZEL_BIN", "."), "zel_car")
    nego = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    peer = AgentPeer(exe, Scenario(nego=nego), mask=1).run()
    print("identification:", peer.log.idents[:1])
    print("connect (log):", peer.log.connect)
    print("connect (server):", peer.server.connect)
    print("server messages:", peer.server.messages)
    for f, line, sev, text in peer.log_lines:
        print("log %s:%d [%d] %s" % (f, line, sev, text.rstrip()))
    print("exit status:", peer.status)
    return 0 if peer.status == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
