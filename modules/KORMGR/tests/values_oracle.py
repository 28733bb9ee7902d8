#!/usr/bin/env python3
"""The typed value stream against two encoders nobody here wrote: python3's
struct and Perl's pack. kormgrtool (plain mode) connects to a python3 peer
on loopback and writes a table of values at the edges of every tag; the
peer checks the bytes against both encoders and decodes them back to the
table; then it sends its own encoding of the table, which kormgrtool reads
and prints, and the printed values must be the table's.

The format, as this oracle knows it: a tag byte (1 U8, 2 U16, 3 U32, 4
string, 5 U64, 6 string array, 7 U16 array, 8 U32 array, 9 U64 array),
then big-endian fields; strings and arrays carry a u16 length or count; a
U64 is its high u32 then its low u32.
"""
import os
import socket
import struct
import subprocess
import sys
import threading

BIN = os.environ.get("ZEL_BIN", "build/release/bin")
TOOL = os.path.join(BIN, "kormgrtool")
GOLD = 0x9E3779B97F4A7C15
WIDTH = {"u16s": 0xFFFF, "u32s": 0xFFFFFFFF, "u64s": (1 << 64) - 1}


def seq(kind, n):
    if kind == "strs":
        return [str(k).encode() for k in range(n)]
    return [(k * GOLD) & WIDTH[kind] for k in range(n)]


# (kind, value, tool arguments)
TABLE = []
for v in (0, 0x7F, 0xFF):
    TABLE.append(("u8", v, ["u8", str(v)]))
for v in (0, 0x7F, 0x8000, 0xFFFF):
    TABLE.append(("u16", v, ["u16", str(v)]))
for v in (0, 0x80000000, 0xFFFFFFFF):
    TABLE.append(("u32", v, ["u32", str(v)]))
for v in (0, 1 << 63, (1 << 64) - 1, 0xFFFFFFFF80000000):
    TABLE.append(("u64", v, ["u64", str(v)]))
TABLE.append(("str", b"", ["str", "hex:"]))
TABLE.append(("str", b"abc \xff", ["str", "hex:616263" + "20ff"]))
TABLE.append(("str", b"z" * 65535, ["str", "rep:65535:z"]))
TABLE.append(("strs", [b"one"], ["strs", "1", "one"]))
TABLE.append(("strs", seq("strs", 65535), ["strs", "65535", "seq"]))
for kind in ("u16s", "u32s", "u64s"):
    TABLE.append((kind, [WIDTH[kind]], [kind, "1", str(WIDTH[kind])]))
    TABLE.append((kind, seq(kind, 65535), [kind, "65535", "seq"]))
TABLE.append(("u64s", [], ["u64s", "0"]))


def encode(kind, v):
    if kind == "u8":
        return struct.pack(">BB", 1, v)
    if kind == "u16":
        return struct.pack(">BH", 2, v)
    if kind == "u32":
        return struct.pack(">BI", 3, v)
    if kind == "u64":
        return struct.pack(">BII", 5, v >> 32, v & 0xFFFFFFFF)
    if kind == "str":
        return struct.pack(">BH", 4, len(v)) + v
    if kind == "strs":
        return struct.pack(">BH", 6, len(v)) + b"".join(struct.pack(">H", len(s)) + s for s in v)
    if kind == "u16s":
        return struct.pack(">BH%dH" % len(v), 7, len(v), *v)
    if kind == "u32s":
        return struct.pack(">BH%dI" % len(v), 8, len(v), *v)
    return struct.pack(">BH", 9, len(v)) + b"".join(struct.pack(">II", x >> 32, x & 0xFFFFFFFF) for x in v)


PERL = r"""
binmode STDOUT;
while (<STDIN>) {
  chomp;
  my ($t, @v) = split / /;
  my $b = sub { my $h = shift; $h eq '-' ? '' : pack('H*', $h) };
  my $q = sub { my $h = shift; pack('N N', hex(substr($h, 0, 8)), hex(substr($h, 8, 8))) };
  if    ($t eq 'u8')   { print pack('C C', 1, $v[0]) }
  elsif ($t eq 'u16')  { print pack('C n', 2, $v[0]) }
  elsif ($t eq 'u32')  { print pack('C N', 3, $v[0]) }
  elsif ($t eq 'u64')  { print pack('C', 5), $q->($v[0]) }
  elsif ($t eq 'str')  { print pack('C n/a*', 4, $b->($v[0])) }
  elsif ($t eq 'strs') { print pack('C n', 6, scalar @v), map { pack('n/a*', $b->($_)) } @v }
  elsif ($t eq 'u16s') { print pack('C n n*', 7, scalar @v, @v) }
  elsif ($t eq 'u32s') { print pack('C n N*', 8, scalar @v, @v) }
  elsif ($t eq 'u64s') { print pack('C n', 9, scalar @v), map { $q->($_) } @v }
}
"""


def perl_line(kind, v):
    if kind in ("u8", "u16", "u32"):
        return "%s %d" % (kind, v)
    if kind == "u64":
        return "u64 %016x" % v
    if kind == "str":
        return "str " + (v.hex() or "-")
    if kind == "strs":
        return " ".join(["strs"] + [s.hex() or "-" for s in v])
    if kind == "u64s":
        return " ".join(["u64s"] + ["%016x" % x for x in v])
    return " ".join([kind] + [str(x) for x in v])


def decode(data):
    """Our own reading of a value sequence, for the values the bytes hold."""
    out, i = [], 0

    def take(fmt):
        nonlocal i
        vals = struct.unpack_from(fmt, data, i)
        i += struct.calcsize(fmt)
        return vals

    while i < len(data):
        (tag,) = take(">B")
        if tag == 1:
            out.append(("u8", take(">B")[0]))
        elif tag == 2:
            out.append(("u16", take(">H")[0]))
        elif tag == 3:
            out.append(("u32", take(">I")[0]))
        elif tag == 5:
            hi, lo = take(">II")
            out.append(("u64", hi << 32 | lo))
        elif tag == 4:
            (n,) = take(">H")
            out.append(("str", data[i:i + n]))
            i += n
        elif tag == 6:
            (c,) = take(">H")
            items = []
            for _ in range(c):
                (n,) = take(">H")
                items.append(data[i:i + n])
                i += n
            out.append(("strs", items))
        elif tag in (7, 8, 9):
            (c,) = take(">H")
            if tag == 9:
                pairs = [take(">II") for _ in range(c)]
                out.append(("u64s", [hi << 32 | lo for hi, lo in pairs]))
            else:
                out.append(("u16s" if tag == 7 else "u32s", list(take(">%d%s" % (c, "H" if tag == 7 else "I")))))
        else:
            raise ValueError("tag %d" % tag)
    return out


def printed(kind, v):
    """What kormgrtool prints for a value it read."""
    if kind in ("u8", "u16", "u32", "u64"):
        return "%s %x" % (kind, v)
    if kind == "str":
        return "str " + v.hex()
    if kind == "strs":
        return " ".join(["strs", str(len(v))] + [s.hex() for s in v])
    return " ".join([kind, str(len(v))] + ["%x" % x for x in v])


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(min(1 << 20, n - len(data)))
        if not chunk:
            raise EOFError("peer ended after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def main():
    failures = []
    ours_expected = b"".join(encode(k, v) for k, v, _ in TABLE)
    perl = subprocess.run(["perl", "-e", PERL], input="\n".join(perl_line(k, v) for k, v, _ in TABLE).encode(),
                          capture_output=True, check=True).stdout
    if perl != ours_expected:
        failures.append("python3 struct and Perl pack disagree (%d vs %d bytes)" % (len(ours_expected), len(perl)))

    script = []
    for _, _, args in TABLE:
        script += ["put"] + args
    for kind, _, _ in TABLE:
        script += ["get", kind]

    if not os.access(TOOL, os.X_OK):
        sys.exit("FAIL: no %s" % TOOL)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(120)
    port = listener.getsockname()[1]
    got = {}

    def peer():
        conn, _ = listener.accept()
        conn.settimeout(120)
        with conn:
            got["bytes"] = recv_exact(conn, len(ours_expected))
            conn.sendall(ours_expected)
            conn.recv(1)  # until the tool ends

    t = threading.Thread(target=peer, daemon=True)
    t.start()
    run = subprocess.run([TOOL, "connect", "127.0.0.1", str(port)] + script, capture_output=True, timeout=120)
    t.join(timeout=30)
    listener.close()
    if run.returncode != 0:
        failures.append("kormgrtool failed: %s" % run.stderr.decode(errors="replace"))

    data = got.get("bytes", b"")
    if data != ours_expected:
        # Find the first row that differs.
        pos = 0
        for kind, v, _ in TABLE:
            want = encode(kind, v)
            if data[pos:pos + len(want)] != want:
                failures.append("bytes of %s %r differ: %s" % (kind, v if kind not in ("strs", "u16s", "u32s", "u64s") else "...",
                                                              data[pos:pos + 16].hex()))
                break
            pos += len(want)
    elif decode(data) != [(k, v) for k, v, _ in TABLE]:
        failures.append("our bytes decode to other values")

    lines = run.stdout.decode().splitlines()
    for (kind, v, _), line in zip(TABLE, lines + [""] * len(TABLE)):
        if line != printed(kind, v):
            failures.append("read back %s: %s" % (kind, line[:80]))
            break

    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("%d values, %d bytes: struct, pack and the manager agree" % (len(TABLE), len(data)))


if __name__ == "__main__":
    main()
