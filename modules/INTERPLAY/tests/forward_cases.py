"""Cases of requests handed on to another vendor library: the provider runs
the dispatcher driver on the fake vendor library (a test stand-in for the
other vendor) with the files it could not find, and merges what the fake
answered. Also hostile XML through the driver: external entities naming a
marker file or a local listener, entity expansion without end, nesting and
size past the provider's bounds, in the request, in the vendor template and
in the result file the other vendor leaves. Loaded by interplay_cases.py, which hands over its helpers."""

import json
import os
import shutil
import socket
import threading

MARKER = "marker-text-that-must-stay-home"
# The fake vendor's request ends at once.
FINISHED = {"statuses": [{"state": 5, "result": 0, "severity": 1, "total": 100, "done": 100, "percent": 100,
                          "fileCount": 2}]}


class Listener:
    """A loopback listener that counts the connections it gets."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.connections += 1
            conn.close()

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        self.sock.close()


def hostile_doctype(kind, root, listener_port, marker_path):
    """A DOCTYPE declaring entity x and the reference to use in the text."""
    if kind == "file":
        return '<!DOCTYPE %s [<!ENTITY x SYSTEM "file://%s">]>' % (root, marker_path), "&x;"
    if kind == "url":
        return ('<!DOCTYPE %s [<!ENTITY x SYSTEM "http://127.0.0.1:%d/x.ent">]>' % (root, listener_port), "&x;")
    laughs = '<!ENTITY a0 "lol">' + "".join(
        '<!ENTITY a%d "%s">' % (i, ("&a%d;" % (i - 1)) * 10) for i in range(1, 10))
    return "<!DOCTYPE %s [%s]>" % (root, laughs), "&a9;"


def cases(m):
    dispatcher = ("<Dispatcher><VendorDLL>@DIR@/libfake_vendor.so</VendorDLL>"
                  "<VendorXML>@DIR@/template.xml</VendorXML><VendorArchitecture>64</VendorArchitecture></Dispatcher>")
    template = ('<?xml version="1.0"?><DET><DETVendorParams><Target pool="p1">tape &amp; disk</Target>'
                "</DETVendorParams></DET>")
    soap = [m.soap_model()]

    def prepare(vendor=None, template_text=template, no_driver=False, listener=False):
        def run(r, env):
            shutil.copy(m.ARGS.vendor, os.path.join(r.dir, "libfake_vendor.so"))
            os.chmod(os.path.join(r.dir, "libfake_vendor.so"), 0o755)
            with open(os.path.join(r.dir, "marker.txt"), "w") as f:
                f.write(MARKER)
            r.listener = Listener() if listener else None
            port = r.listener.port if r.listener else 1
            with open(os.path.join(r.dir, "template.xml"), "w") as f:
                f.write(template_text.replace("@DIR@", r.dir).replace("@LPORT@", str(port)))
            scenario = dict(FINISHED)
            scenario.update(vendor or {"result": "echo", "echo_status": 1})
            if isinstance(scenario.get("result"), str):
                scenario["result"] = scenario["result"].replace("@DIR@", r.dir).replace("@LPORT@", str(port))
            scenario["request_copy"] = os.path.join(r.dir, "vendor-got.xml")
            scenario["journal"] = os.path.join(r.dir, "vendor-journal.txt")
            with open(os.path.join(r.dir, "vendor.json"), "w") as f:
                json.dump(scenario, f)
            env["ZEL_FAKE_VENDOR_SCENARIO"] = os.path.join(r.dir, "vendor.json")
            if no_driver:
                os.unlink(os.path.join(r.vendor_dir, "zel_interplay_driver"))
        return run

    def forwarding_files(r):
        d = os.path.join(r.vendor_dir, "alternate_XML")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def files_gone(name):
        def check(r):
            m.expect(forwarding_files(r) == [], "%s: forwarding files left: %s" % (name, forwarding_files(r)))
        return check

    def files_stay(name, want):
        def check(r):
            m.expect(forwarding_files(r) == want, "%s: forwarding files %s, want %s" %
                     (name, forwarding_files(r), want))
        return check

    def vendor_got(r):
        got = os.path.join(r.dir, "vendor-got.xml")
        p = m.subprocess.run(["xmllint", "--noout", "--nonet", got], capture_output=True, timeout=30)
        m.expect(p.returncode == 0, "pull forwarded: the vendor's request is not well-formed: %r" % m.read(got))
        for expr, want in [("string(//DETVendorParams/Target/@pool)", "p1"),
                           ("string(//DETVendorParams/Target)", "tape & disk"),
                           ("string(//Metadata/ID)", "M1"), ("string(//SessionID)", "S-1"),
                           ("string(//JobID)", "J1"), ("count(//File)", "2"),
                           ("count(//File[@ClipID='M1'])", "2"), ("string(//File[2]/ID)", "F2")]:
            v = m.xpath(got, expr)
            m.expect(v == want, "pull forwarded: vendor's request %s gave %r, want %r" % (expr, v, want))

    def no_marker_no_connection(name):
        def check(r):
            text = r.everything() + m.read(os.path.join(r.dir, "vendor-got.xml"))
            m.expect(MARKER not in text, "%s: the marker file's text was read" % name)
            if r.listener:
                r.listener.stop()
                m.expect(r.listener.connections == 0, "%s: the listener saw %d connection(s)" %
                         (name, r.listener.connections))
        return check

    out = []
    out.append({
        "name": "pull forwarded to the dispatcher library", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher), "prepare": prepare(),
        "exit": 0,
        "xpath": [("count(//File)", "2"), ("count(//File[Status=1])", "2")],
        "log": [r"Run command line \"\".*zel_interplay_driver\" -retrieve -detvendor_lib \"@DIR@/libfake_vendor.so\""
                r" -xml_in_file \".*IN_J1\.xml\" -xml_out_file \".*OUT_J1\.xml\"\"", r"Return CODE=0$"],
        "checks": [vendor_got, files_gone("pull forwarded")]})
    out.append({
        "name": "forwarded vendor ends with 9", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher),
        "prepare": prepare(vendor={"action": 9, "result": "echo", "echo_status": 0}),
        "exit": 9,
        "log": [r"Return CODE=9$", r"zel_interplay_driver \(64\) Failed with Ret=9, Full Command: \"\""],
        "checks": [files_stay("vendor 9", ["IN_J1.xml", "OUT_J1.xml"])]})
    out.append({
        "name": "forwarding driver cannot start", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher), "prepare": prepare(no_driver=True),
        "exit": 9,
        "log": [r"Unable to start .*zel_interplay_driver", r"Return CODE=9$",
                r"zel_interplay_driver \(64\) Failed with Ret=9"],
        "checks": [files_stay("no driver", ["IN_J1.xml"])]})
    out.append({
        "name": "forwarded result without Filelist", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher),
        "prepare": prepare(vendor={"result": "<DET><Other/></DET>"}),
        "exit": 5,
        "log": [r"Return CODE=0$", r"Error when try to Parse .*OUT_J1\.xml, Unable to find Filelist XML Tag in "],
        "checks": [files_stay("no Filelist", ["IN_J1.xml", "OUT_J1.xml"])]})
    out.append({
        "name": "dispatcher library not an absolute path", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher.replace("@DIR@/libfake_vendor.so",
                                                                    "libfake_vendor.so")),
        "prepare": prepare(),
        "exit": 9,
        "log": [r"Dispatcher library libfake_vendor\.so refused: not an absolute path to a regular file"],
        "checks": [files_stay("relative library", [])]})

    # Nesting and size past the provider's bounds (256 levels, 8 MiB), in the
    # template and in the result file; a template at the bound is carried
    # whole.
    def nest(levels, inner=""):
        return "<n>" * levels + inner + "</n>" * levels

    depth_refused = "Document refused: elements nested deeper than 256 levels$"
    out.append({
        "name": "template nested 100,000 levels", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher),
        "prepare": prepare(template_text="<DET><DETVendorParams>%s</DETVendorParams></DET>" % nest(100000)),
        "exit": 5,
        "log": [r"Error when try to Generate .*IN_J1\.xml, Failed to parse @DIR@/template\.xml: " + depth_refused],
        "checks": [files_stay("deep template", [])]})

    def vendor_got_nest(r):
        got = os.path.join(r.dir, "vendor-got.xml")
        p = m.subprocess.run(["xmllint", "--huge", "--xpath", "count(//DETVendorParams//n)", got],
                             capture_output=True, timeout=30)
        m.expect(p.stdout.decode().strip() == "254", "template at the bound: the vendor got %r nested elements" %
                 p.stdout.decode().strip())

    out.append({
        "name": "template nested to the bound", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher),
        "prepare": prepare(template_text="<DET><DETVendorParams>%s</DETVendorParams></DET>" % nest(254, "deepest")),
        "exit": 0, "xpath": [("count(//File[Status=1])", "2")],
        "checks": [vendor_got_nest, files_gone("template at the bound")]})
    one_file = "<DET><Filelist><File><ID>F1</ID><Filename>%s</Filename><Status>1</Status></File></Filelist></DET>"
    out.append({
        "name": "forwarded result nested 100,000 levels", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher),
        "prepare": prepare(vendor={"result": one_file % nest(100000)}), "exit": 5,
        "log": [r"Return CODE=0$", r"Error when try to Parse .*OUT_J1\.xml, ErrorMsg: " + depth_refused],
        "checks": [files_stay("deep result", ["IN_J1.xml", "OUT_J1.xml"])]})
    big = one_file % "a"
    out.append({
        "name": "forwarded result of 8 MiB and one byte", "soap": soap, "verb": "-retrieve",
        "request": m.request(m.ONE, extra_params=dispatcher),
        "prepare": prepare(vendor={"result": big + "\n" * ((8 << 20) + 1 - len(big))}), "exit": 5,
        "log": [r"Return CODE=0$", r"Error when try to Parse .*OUT_J1\.xml, ErrorMsg: File too large: "
                r".*OUT_J1\.xml \(8388609 bytes or more, the limit is 8388608\)$"],
        "checks": [files_stay("large result", ["IN_J1.xml", "OUT_J1.xml"])]})

    # Hostile XML, three places, three kinds.
    for kind in ("file", "url", "laughs"):
        doctype, ref = hostile_doctype(kind, "DET", 0, "@DIR@/marker.txt")
        if kind == "url":
            doctype = doctype.replace("127.0.0.1:0", "127.0.0.1:@LPORT@")
        base = m.request(m.ONE, extra_params=dispatcher)
        hostile_request = base.replace('<?xml version="1.0" encoding="UTF-8"?>',
                                       '<?xml version="1.0" encoding="UTF-8"?>' + doctype).replace(
            "<JobID>J1</JobID>", "<JobID>J1%s</JobID>" % ref)

        def prepare_request(r, env, kind=kind):
            prepare(listener=(kind == "url"))(r, env)
            port = r.listener.port if r.listener else 1
            with open(r.inp) as f:
                text = f.read()
            with open(r.inp, "w") as f:
                f.write(text.replace("@LPORT@", str(port)))

        out.append({
            "name": "hostile request (%s)" % kind, "soap": soap, "verb": "-retrieve",
            "request": hostile_request, "prepare": prepare_request, "exit": 14,
            "stderr": "ActionEx Failed: keVendorFailedToStart",
            "log": [r"Parsing XML incoming stream failed Err:\S"],
            "checks": [no_marker_no_connection("hostile request (%s)" % kind)]})

        tdoctype, tref = hostile_doctype(kind, "DET", 0, "@DIR@/marker.txt")
        tdoctype = tdoctype.replace("127.0.0.1:0", "127.0.0.1:@LPORT@")
        hostile_template = ('<?xml version="1.0"?>%s<DET><DETVendorParams><Target>%s</Target></DETVendorParams></DET>'
                            % (tdoctype, tref))
        out.append({
            "name": "hostile template (%s)" % kind, "soap": soap, "verb": "-retrieve",
            "request": m.request(m.ONE, extra_params=dispatcher),
            "prepare": prepare(template_text=hostile_template, listener=(kind == "url")), "exit": 5,
            "log": [r"Error when try to Generate .*IN_J1\.xml, Failed to parse @DIR@/template\.xml"],
            "checks": [no_marker_no_connection("hostile template (%s)" % kind),
                       files_stay("hostile template", [])]})

        odoctype, oref = hostile_doctype(kind, "DET", 0, "@DIR@/marker.txt")
        odoctype = odoctype.replace("127.0.0.1:0", "127.0.0.1:@LPORT@")
        hostile_out = ('%s<DET><Filelist><File><ID>F1</ID><Filename>%s</Filename><Status>1</Status></File>'
                       '</Filelist></DET>' % (odoctype, oref))
        out.append({
            "name": "hostile forwarded result (%s)" % kind, "soap": soap, "verb": "-retrieve",
            "request": m.request(m.ONE, extra_params=dispatcher),
            "prepare": prepare(vendor={"result": hostile_out}, listener=(kind == "url")), "exit": 5,
            "log": [r"Return CODE=0$", r"Error when try to Parse .*OUT_J1\.xml, "],
            "checks": [no_marker_no_connection("hostile forwarded result (%s)" % kind),
                       files_stay("hostile result", ["IN_J1.xml", "OUT_J1.xml"])]})
    return out
