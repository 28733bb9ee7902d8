"""Helpers for the LTFS oracle checks: run our drivers, check with xmllint."""
import hashlib
import os
import subprocess
import sys
import tempfile

BIN = os.environ.get("ZEL_BIN", "build/release/bin")
failures = []


def run(*args, env=None, check=True):
    p = subprocess.run([os.path.join(BIN, args[0]), *args[1:]], capture_output=True, env=env)
    if check and p.returncode != 0:
        raise SystemExit(f"{args} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    return p


def xmllint(data, *extra):
    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
        f.write(data)
        name = f.name
    try:
        return subprocess.run(["xmllint", *extra, name], capture_output=True)
    finally:
        os.unlink(name)


def expect(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def finish():
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("all checks passed")


def tape_digest(tape):
    """One digest of every block file of an emulated tape, with its name."""
    h = hashlib.sha256()
    for part in ("part0", "part1"):
        for name in sorted(os.listdir(os.path.join(tape, part))):
            h.update(f"{part}/{name}\0".encode())
            with open(os.path.join(tape, part, name), "rb") as f:
                h.update(f.read())
    return h.hexdigest()
