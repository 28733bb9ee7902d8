"""Shared pieces of the multiplexer's python oracles: failure bookkeeping,
running a program, and a reader of the native block format written from
its definition (8-byte headers, two big-endian u32: id and value; only
block 4 carries a payload of `value` bytes)."""
import os
import struct
import subprocess
import sys

failures = []

# The sanitizer pass (its test preset sets ASAN_OPTIONS) runs reduced
# tables: every process start costs it far more; the release pass runs all.
SANITIZED = "ASAN_OPTIONS" in os.environ


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(args, stdin=None, timeout=300):
    return subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


def blocks(data):
    """Splits a stream into (id, value, payload) triples; raises on a cut."""
    out, pos = [], 0
    while pos < len(data):
        if pos + 8 > len(data):
            raise ValueError("cut header at %d" % pos)
        bid, value = struct.unpack_from(">II", data, pos)
        pos += 8
        payload = b""
        if bid == 4:
            if pos + value > len(data):
                raise ValueError("cut payload at %d" % pos)
            payload = data[pos:pos + value]
            pos += value
        out.append((bid, value, payload))
    return out


def finish(name):
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("%s: ok" % name)
    return 0
