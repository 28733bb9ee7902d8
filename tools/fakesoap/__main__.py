"""python3 -m fakesoap --script FILE --log FILE [--tls CERT KEY] [--urn NAME]
[--strict] [--canned FILE] [--save DIR] [--scenario FILE] [--journal FILE]: listens on 127.0.0.1 on a free port, printed as
"PORT <n>". --canned answers every request with FILE, or, given a directory,
with its METHOD.xml for the request's method (read from the request's first
2 KiB) and its default.xml for the others."""
import argparse

from . import server


def main():
    ap = argparse.ArgumentParser(prog="fakesoap")
    ap.add_argument("--script")
    ap.add_argument("--log", required=True)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--urn", default="SOAP_Agent")
    ap.add_argument("--strict", action="store_true")
    ap.add_argument("--canned")
    ap.add_argument("--save", metavar="DIR", help="keep every request as DIR/request-<n>.xml")
    ap.add_argument("--scenario", metavar="FILE", help="answer from a server model (scenario.py)")
    ap.add_argument("--journal", metavar="FILE", help="every request as a JSON line")
    server.serve(ap.parse_args())


main()
