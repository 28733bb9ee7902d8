"""What the operating-system tools' oracles share: the driver's path and a
checker that counts failures and prints the closing line."""
import os
import sys

TOOL = os.path.join(os.environ["ZEL_BIN"], "specostool")
_failures = 0


def check(what, got, want):
    global _failures
    if got != want:
        _failures += 1
        print(f"FAIL {what}: got {got!r} want {want!r}")


def finish():
    print(f"{0 if _failures else 1} passed, {_failures} failed")
    sys.exit(1 if _failures else 0)
