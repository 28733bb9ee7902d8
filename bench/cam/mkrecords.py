"""Canned replies for the record bench: ROWS rows of a record type's table
(rows alternate the fake's two generated value rows), in the TAB or item
form, written as FILE.

    python3 mkrecords.py SRC TYPE ROWS FORM FILE
"""
import os
import sys

src, rtype, rows, form, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
sys.path.insert(0, os.path.join(src, "tools"))
from fakesoap import records, reply  # noqa: E402

rec = records.load()[rtype]
data = []
two = [{c: records.value(k, c, r, i) for i, _, c, k in rec.fields} for r in (0, 1)]
for r in range(rows):
    data.append(two[r % 2])
t = records.table(rtype, rows=data, form=form)
with open(out, "wb") as f:
    f.write(reply.build("read_records", {"tables": [t]}))
