#!/usr/bin/env python3
"""The agent-shaped peer of the manager's bench, with python3 struct: for
each message (U16 type, a string, U32, U64) it answers a U16 1. Prints its
port, then serves one connection after another."""
import socket
import struct

ACK = struct.pack(">BH", 2, 1)


def exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


with socket.socket() as listener:
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            try:
                while True:
                    tag, _ = struct.unpack(">BH", exact(conn, 3))
                    tag, n = struct.unpack(">BH", exact(conn, 3))
                    exact(conn, n + 5 + 9)
                    conn.sendall(ACK)
            except EOFError:
                pass
