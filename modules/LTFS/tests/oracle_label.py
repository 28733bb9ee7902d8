"""LTFS label documents checked with xmllint and python's own XML, time and UUID readers."""
import calendar
import os
import re
import tempfile
import time
import uuid
import xml.etree.ElementTree as ET

from oracle_common import run, xmllint, expect, finish

U = "4b1c2d3e-1111-4a2b-8c3d-0123456789ab"
env = dict(os.environ)
env.pop("ZEL_LTFS_VERSION", None)

for index_partition in (0, 1):
    for partition in (0, 1):
        before = int(time.time())  # the clock read around the call, whole seconds down
        doc = run("ltfslabel", "xml", "--uuid", U, "--index-partition", str(index_partition),
                  "--partition", str(partition), env=env).stdout
        after = time.time()
        what = f"index {index_partition} partition {partition}"
        expect(xmllint(doc, "--noout").returncode == 0, f"{what}: xmllint --noout")
        xp = lambda path: xmllint(doc, "--xpath", path).stdout.decode().rstrip("\n")
        expect(xp("string(/ltfslabel/@version)") == "2.5.1", f"{what}: version")
        expect(xp("string(/ltfslabel/volumeuuid)") == U, f"{what}: xpath uuid")
        expect(xp("string(/ltfslabel/location/partition)") == "ab"[partition], f"{what}: location")
        expect(xp("string(/ltfslabel/partitions/index)") == "ab"[index_partition], f"{what}: index")
        expect(xp("string(/ltfslabel/partitions/data)") == "ab"[1 - index_partition], f"{what}: data")
        expect(xp("string(/ltfslabel/blocksize)") == "524288", f"{what}: blocksize")

        root = ET.fromstring(doc)
        expect(root.tag == "ltfslabel", f"{what}: root")
        expect([c.tag for c in root] == ["creator", "formattime", "volumeuuid", "location", "partitions",
                                        "blocksize", "compression"], f"{what}: children order")
        expect([c.tag for c in root.find("partitions")] == ["index", "data"], f"{what}: partitions order")
        expect(root.findtext("creator") == "ZEL LTFS 0.1 - windows - zel_ltfs", f"{what}: creator")
        expect(root.findtext("compression") == "true", f"{what}: compression")
        t = root.findtext("formattime")
        expect(len(t) == 30 and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z", t) is not None,
               f"{what}: time form {t!r}")
        stamp = calendar.timegm(time.strptime(t[:19], "%Y-%m-%dT%H:%M:%S")) + int(t[20:29] or 0) / 1e9
        expect(before <= stamp <= after, f"{what}: format time {t} between {before} and {after:.3f}")
        expect(str(uuid.UUID(root.findtext("volumeuuid"))) == U, f"{what}: uuid.UUID")

        with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
            f.write(doc)
            name = f.name
        out = run("ltfslabel", "parse", name, env=env).stdout.decode()
        os.unlink(name)
        fields = dict(line.split("=", 1) for line in out.splitlines())
        expect(fields["result"] == "1", f"{what}: parses back")
        expect(fields["location"] == str(partition), f"{what}: location back")
        expect(fields["index"] == str(index_partition), f"{what}: index back")
        expect(fields["formattime"] == t, f"{what}: time back")
        expect(fields["volumeuuid"] == U, f"{what}: uuid back")

# A fresh UUID from the library is a valid one.
doc = run("ltfslabel", "xml", env=env).stdout
fresh = ET.fromstring(doc).findtext("volumeuuid")
expect(str(uuid.UUID(fresh)) == fresh, f"fresh uuid {fresh}")

# The environment's version goes out only when the reader would take it.
for value, text in (("2.4.0", "2.4.0"), ("abc", "2.5.1"), ("3.0.0", "2.5.1")):
    e = dict(env, ZEL_LTFS_VERSION=value)
    doc = run("ltfslabel", "xml", "--uuid", U, env=e).stdout
    expect(ET.fromstring(doc).get("version") == text, f"ZEL_LTFS_VERSION={value}")

# Unknown elements, deep ones included, are kept and printed.
deep = "".join(f"<d{i % 3}>" for i in range(300)) + "".join(f"</d{i % 3}>" for i in reversed(range(300)))
doc = run("ltfslabel", "xml", "--uuid", U, env=env).stdout.decode()
doc = doc.replace("</ltfslabel>", f"<vendor>{deep}</vendor></ltfslabel>")
expect(xmllint(doc.encode(), "--noout", "--huge").returncode == 0, "deep document is well-formed")
with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
    f.write(doc.encode())
    name = f.name
p = run("ltfslabel", "parse", name, env=env, check=False)
out = p.stdout.decode()
expect(p.returncode == 0 and "result=1" in out, "deep unknown element is read")
expect("unknown=<vendor><d0><d1><d2>" in out, "deep unknown element is kept")

doctype = doc.replace("<ltfslabel", "<!DOCTYPE ltfslabel [<!ENTITY e \"x\">]><ltfslabel", 1)
with open(name, "w") as f:
    f.write(doctype)
p = run("ltfslabel", "parse", name, env=env, check=False)
expect(p.returncode == 1 and "result=0" in p.stdout.decode(), "doctype refused")
expect(b"Document type declaration not allowed" in p.stderr, "doctype message")
expect(b"Document type declaration not allowed" not in p.stdout, "log lines stay on stderr")
os.unlink(name)

finish()
