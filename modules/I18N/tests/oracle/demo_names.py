#!/usr/bin/python3
"""The names demo step against python3: it runs on names read back from a
real directory; each name's raw-name marker is the one its bytes call for
(1 when they are not UTF-8, 2 when they are UTF-8 but not NFC, else 0), and
every name restored from its tagged form has the bytes it had on disk."""
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

BIN = os.environ["ZEL_BIN"]
SRC = os.environ["ZEL_SRC"]


def marker(name):
    try:
        text = name.decode("utf-8")
    except UnicodeDecodeError:
        return 1
    return 0 if unicodedata.normalize("NFC", text) == text else 2


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="zel-i18n-demo.") as demo:
        env = dict(os.environ, DEMO_DIR=demo)
        p = subprocess.run(["bash", os.path.join(SRC, "tools", "demo.d", "10-names.sh"), os.path.dirname(BIN)],
                           env=env, capture_output=True, text=True)
        print(p.stdout, p.stderr)
        if p.returncode != 0:
            failures.append(f"the demo step failed ({p.returncode})")
        names = sorted(os.listdir(os.fsencode(os.path.join(demo, "names"))))
        # The tool lists names sorted by their bytes, as python sorts them.
        got = [int(m) for m in re.findall(r"raw-name marker (\d)", p.stdout)]
        want = [marker(n) for n in names]
        if got != want or set(want) != {0, 1, 2}:
            failures.append(f"markers {got}, want {want}")
        back = os.path.join(demo, "back")
        os.mkdir(back)
        r = subprocess.run([os.path.join(BIN, "zel_i18n_tool"), "names", os.path.join(demo, "names"), back],
                           capture_output=True)
        restored = sorted(os.listdir(os.fsencode(back)))
        if r.returncode != 0 or restored != names:
            failures.append(f"restored names (rc {r.returncode}): {restored} != {names}")
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
