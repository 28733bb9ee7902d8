"""VOL1 text forms checked byte by byte."""
import os
import tempfile

from oracle_common import run, expect, finish

out = run("ltfsvol1", "make", "ABC123L5", "OWNER").stdout
expected = b"VOL1" + b"ABC123" + b"L" + b" " * 13 + b"LTFS" + b" " * 9 + b"OWNER" + b" " * 37 + b"4"
expect(out == expected, f"make ABC123L5 OWNER: {out!r}")
expect(out.find(b"VOL1") == 0 and out[10:11] == b"L" and out.find(b"LTFS") == 24 and out[79:80] == b"4",
       "field offsets")

for ident, vol in (("AB", b"AB    "), ("ABCDEFGH", b"CDEFGH"), ("LX", b"      "), ("XL", b"XL    ")):
    out = run("ltfsvol1", "make", ident, "O").stdout
    expect(len(out) == 80 and out[4:10] == vol, f"make {ident}: {out[4:10]!r}")

out = run("ltfsvol1", "make", "ABC123", "OWNER-LONGER-THAN-FOURTEEN").stdout
expect(len(out) == 80 and out[37:51] == b"OWNER-LONGER-T", "long owner cut at 14")

with tempfile.NamedTemporaryFile(delete=False) as f:
    f.write(expected)
    name = f.name
fields = dict(l.split("=", 1) for l in run("ltfsvol1", "parse", name).stdout.decode().splitlines())
expect(fields["volumeid"] == "ABC123" and fields["owner"] == "OWNER", "parse fields")
expect(fields["text"].encode() == expected, "parse text form")
with open(name, "wb") as f:
    f.write(expected[:79])
p = run("ltfsvol1", "parse", name, check=False)
expect(p.returncode == 1 and b"Invalid size for Volume ANSI Label" in p.stderr, "79 bytes refused")
os.unlink(name)
finish()
