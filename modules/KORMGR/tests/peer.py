#!/usr/bin/env python3
"""A loopback peer for the network manager's tests, written with python3's
socket module alone.

  peer.py serve ACTION [ARG]   listens on 127.0.0.1 (any port), prints
                               "port N", takes one connection, then ACTION:
      echo                     sends back whatever comes, until the end
      send HEX                 sends the bytes, then closes
      hold HEX                 sends the bytes, then waits for our end
      idle                     sends nothing, waits for our end
      recv                     prints "got HEX" of all that came, at the end
  peer.py connect PORT HEX     connects to 127.0.0.1:PORT, sends the bytes,
                               prints "got HEX" of all that came back
Every line it prints is flushed at once.
"""
import socket
import sys


def say(text):
    print(text, flush=True)


def drain(conn):
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk


def serve(action, arg):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        say("port %d" % listener.getsockname()[1])
        conn, _ = listener.accept()
        with conn:
            if action == "echo":
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    conn.sendall(chunk)
            elif action == "send":
                conn.sendall(bytes.fromhex(arg))
            elif action == "hold":
                conn.sendall(bytes.fromhex(arg))
                drain(conn)
            elif action == "idle":
                drain(conn)
            elif action == "recv":
                say("got " + drain(conn).hex())


def connect(port, data):
    with socket.create_connection(("127.0.0.1", int(port))) as conn:
        conn.sendall(bytes.fromhex(data))
        conn.shutdown(socket.SHUT_WR)
        say("got " + drain(conn).hex())


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
    else:
        connect(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
