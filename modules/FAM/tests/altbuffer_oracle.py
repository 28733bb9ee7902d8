#!/usr/bin/python3
"""The compressed alternate-stream buffer against struct, zlib, python-lzo,
fam_dump, getfattr and stat(1): an object's streams read in each compressor
type decode to the records fam_dump prints, and written onto a new object
they give it the same attributes, mode and owner."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import lzo

BIN = os.environ["ZEL_BIN"]
TOOL = os.path.join(BIN, "zel_famaltbuf")
DUMP = os.path.join(BIN, "fam_dump")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def win(path):
    return "C:" + path.replace("/", "\\")


def tool(*args, data=b""):
    p = subprocess.run([TOOL, *args], input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True, check=True).stdout


def decode(buf):
    """(head, plain bytes) of a compressed form, decoded by python alone."""
    head = struct.unpack(">IIIIIIIQIII", buf[:48])
    payload, plain_len, ctype = buf[48:], head[8], head[10]
    if ctype == 0:
        return head, payload
    raw, zlen = struct.unpack(">II", payload[:8])  # the codec library's frame
    body = payload[8:8 + zlen]
    if raw != plain_len or 8 + zlen != len(payload):
        return head, None
    if ctype == 1:
        return head, lzo.decompress(body, False, plain_len)
    return head, zlib.decompress(body)


def streams_round_trip(d):
    src = f"{d}/src.bin"
    data = b"standard data\n" * 100
    with open(src, "wb") as f:
        f.write(data)
    sh(f"setfattr -n user.alpha -v first '{src}'")
    sh(f"setfattr -n user.beta -v 0x{'ab' * 300} '{src}'")
    os.chmod(src, 0o640)
    os.chown(src, 1234, 5678)
    for ctype in (0, 1, 2):
        # The source's data is never read but by fam_dump, which keeps its
        # access time.
        p = subprocess.run([DUMP, win(src), "0x24"], capture_output=True)
        check(p.returncode == 0 and p.stdout.endswith(data), "fam_dump of the source")
        records = p.stdout[:len(p.stdout) - len(data)]
        rc, buf, err = tool("get", win(src), "0x24", str(ctype))
        check(rc == 0, f"get type {ctype}: {err}")
        n = len(buf) - 48
        head, plain = decode(buf)
        check(head == (1, 10, 10, 0, 100, 0x7fffffff, 12, n, len(records), n, ctype),
              f"head of type {ctype}: {head}")
        check(plain == records, f"type {ctype} payload decodes to fam_dump's records")
        if ctype:
            check(n < len(records), f"type {ctype} is smaller than the plain form")
        rc, out, err = tool("decompress", data=buf)
        check(rc == 0 and out == records, f"decompress of type {ctype}: {err}")
        dst = f"{d}/dst{ctype}.bin"
        rc, _, err = tool("set", win(dst), "0", data=buf)
        check(rc == 0, f"set type {ctype}: {err}")
        check(sh(f"cd {d} && getfattr -d -m - src.bin").replace("src.bin", "X") ==
              sh(f"cd {d} && getfattr -d -m - dst{ctype}.bin").replace(f"dst{ctype}.bin", "X"),
              f"attributes after set of type {ctype}")
        check(sh(f"stat -c '%a %u %g' '{src}'") == sh(f"stat -c '%a %u %g' '{dst}'"),
              f"mode and owner after set of type {ctype}: {sh(f'stat -c %a.%u.%g {dst}')}")


def main():
    with tempfile.TemporaryDirectory() as d:
        streams_round_trip(d)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
