"""Extended attributes in XML: what XML cannot carry is percent-encoded or Base64."""
import base64
import os
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET

from oracle_common import run, xmllint, expect, finish


def tmp(data):
    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
        f.write(data)
        return f.name


def read(doc):
    name = tmp(doc)
    p = run("ltfsxattr", "read", name, check=False)
    os.unlink(name)
    rows = [l.split(" ") for l in p.stdout.decode().splitlines()]
    return p.returncode, [(bytes.fromhex(k), t, bytes.fromhex(v if v else "")) for k, t, *rest in rows
                          for v in [rest[0] if rest else ""]]


cases = [
    (b"user.plain", b"hello world"),
    (b"user.escape", b"a<b>&\"c'"),
    (b"user.leadnl", b"\nstarts with a line feed"),
    (b"user.ctrl", b"bell\x07and\x01"),
    (b"user.tabs", b"a\tb\r\nc"),
    (b"key\x02ctl", b"v"),
    (b"100%\x01", b"pct"),
    (b"bad\xffutf8", b"bad\xfevalue"),
    (b"caf\xc3\xa9", b"\xe2\x82\xac"),
    (b"nonchar\xef\xbf\xbf", b"\xef\xbf\xbe"),
    (b"empty", b""),
]
args = []
for k, v in cases:
    args += [k.hex(), v.hex()]
doc = run("ltfsxattr", "write", *args).stdout
lint = xmllint(doc, "--noout")
expect(lint.returncode == 0, f"xmllint --noout: {lint.stderr.decode(errors='replace')}")
root = ET.fromstring(doc)
xattrs = root.findall("xattr")
expect(len(xattrs) == len(cases), "one xattr per case")
for (k, v), x in zip(cases, xattrs):
    key = x.find("key")
    value = x.find("value")
    if key.get("percentencoded") == "true":
        got_key = urllib.parse.unquote_to_bytes(key.text)
        expect(got_key == k, f"percent-decoded key {got_key!r}")
        expect(all(0x20 <= b < 0x7f for b in key.text.encode()), f"encoded key is plain ASCII {key.text!r}")
    else:
        expect(key.text.encode() == k, f"plain key {k!r}")
    if value.get("type") == "base64":
        expect(base64.b64decode(value.text) == v, f"base64 value of {k!r}")
    else:
        expect(value.get("type") == "text", f"type of {k!r}")
        expect((value.text or "").encode() == v, f"text value of {k!r}: {value.text!r}")
# Exactly the cases XML cannot carry leave the plain form.
kinds = [(x.find("key").get("percentencoded"), x.find("value").get("type")) for x in xattrs]
expect(kinds[0] == (None, "text") and kinds[1] == (None, "text") and kinds[4] == (None, "text"), "plain stays plain")
expect(kinds[2][1] == "base64" and kinds[3][1] == "base64" and kinds[7][1] == "base64", "base64 when needed")
expect(kinds[5][0] == "true" and kinds[6][0] == "true" and kinds[7][0] == "true", "percent-encoded when needed")
expect(kinds[8] == (None, "text"), "valid UTF-8 stays plain")

rc, back = read(doc)
expect(rc == 0, "reads back")
expect([(k, v) for k, _, v in back] == cases, f"round trip byte for byte: {back!r}")

# A binary value with zeros, from another writer, survives a load and save.
binary = bytes(range(0, 40)) + b"\x00\x00\x01\xff" * 20
b64 = base64.b64encode(binary).decode()
src = (f'<?xml version="1.0" encoding="UTF-8"?><extendedattributes><xattr><key>bin</key>'
       f'<value type="base64">{b64}</value></xattr></extendedattributes>').encode()
name = tmp(src)
again = run("ltfsxattr", "rewrite", name).stdout
os.unlink(name)
expect(xmllint(again, "--noout").returncode == 0, "rewritten binary document is well-formed")
val = ET.fromstring(again).find("xattr/value")
expect(val.get("type") == "base64" and base64.b64decode(val.text) == binary, "binary value kept byte for byte")
rc, back = read(again)
expect(rc == 0 and back == [(b"bin", "binary", binary)], "binary reads back")

# A malformed escape fails the attribute.
bad = (b'<?xml version="1.0" encoding="UTF-8"?><extendedattributes><xattr>'
       b'<key percentencoded="true">a%4</key><value type="text">v</value></xattr></extendedattributes>')
rc, _ = read(bad)
expect(rc == 1, "malformed escape refused")
finish()
