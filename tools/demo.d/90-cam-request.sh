#!/usr/bin/env bash
# Server client: one SOAP request built with the parameter API (scalars, an
# array, a table with '&', quotes, '<' and a null cell), read back by
# python3's xml.sax.
set -euo pipefail
build="$1"
"$build/bin/camreq" demo > "$DEMO_DIR/request.xml"
echo "request: $(stat -c %s "$DEMO_DIR/request.xml") bytes"
python3 - "$DEMO_DIR/request.xml" <<'PY'
import sys, xml.sax

class H(xml.sax.ContentHandler):
    def __init__(self):
        super().__init__()
        self.path, self.text, self.params = [], "", []
    def startElement(self, name, attrs):
        self.path.append(name)
        self.text = ""
        if len(self.path) == 3:
            print("method %s, urn %s" % (name, attrs.get("xmlns:")))
        elif len(self.path) == 4:
            t = attrs.get("xsi:type") or ("nil" if attrs.get("xsi:nil") else "")
            if attrs.get("soapenc:arrayType"):
                t = "array of " + attrs["soapenc:arrayType"]
            self.params.append([name, t, None, []])
        elif len(self.path) == 5:
            self.params[-1][3].append("")
    def characters(self, c):
        self.text += c
    def endElement(self, name):
        if len(self.path) == 5:
            self.params[-1][3][-1] = self.text
        elif len(self.path) == 4:
            self.params[-1][2] = self.text
        self.path.pop()

h = H()
xml.sax.parse(sys.argv[1], h)
for name, t, text, items in h.params:
    if items:
        print("  %-12s %-22s items %s" % (name, t, items))
    elif "\t" in (text or "") or "\n" in (text or ""):
        cells = ["<unset>" if c == "\n" else c for c in text.split("\t")]
        print("  %-12s %-22s cells %s" % (name, t, cells))
    else:
        print("  %-12s %-22s %r" % (name, t, text))
PY
