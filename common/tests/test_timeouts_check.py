#!/usr/bin/env python3
"""cmake/test-timeouts against small ctest trees made here, one per case:
it passes a tree whose every test has a TIMEOUT within the limit, and
fails, naming the test, on one without a TIMEOUT or with one above it."""
import os
import subprocess
import sys
import tempfile

src = os.environ["ZEL_SRC"]
check = os.path.join(src, "cmake", "test-timeouts")
LIMIT = "600"

# (case, test lines of the CMakeLists.txt, exit status, text the output holds)
CASES = [
    ("within the limit",
     "add_test(NAME a COMMAND true)\nset_tests_properties(a PROPERTIES TIMEOUT 600)\n"
     "add_test(NAME b COMMAND true)\nset_tests_properties(b PROPERTIES TIMEOUT 1)\n",
     0, "2 tests, 0 without a TIMEOUT, 0 above 600 s"),
    ("one above the limit",
     "add_test(NAME a COMMAND true)\nset_tests_properties(a PROPERTIES TIMEOUT 600)\n"
     "add_test(NAME slow COMMAND true)\nset_tests_properties(slow PROPERTIES TIMEOUT 601)\n",
     1, "TIMEOUT 601 s, above 600 s: slow"),
    ("one without a TIMEOUT",
     "add_test(NAME a COMMAND true)\nset_tests_properties(a PROPERTIES TIMEOUT 60)\n"
     "add_test(NAME bare COMMAND true)\n",
     1, "no TIMEOUT: bare"),
    ("no test at all", "", 1, "0 tests"),
]

failures = 0
for name, tests, status, text in CASES:
    with tempfile.TemporaryDirectory(prefix="zel-timeouts-") as d:
        with open(os.path.join(d, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(t NONE)\n"
                    "enable_testing()\n" + tests)
        build = os.path.join(d, "build")
        subprocess.run(["cmake", "-S", d, "-B", build], check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        r = subprocess.run([sys.executable, check, build, LIMIT], capture_output=True,
                           text=True, timeout=240)
        if r.returncode != status or text not in r.stdout:
            failures += 1
            print("FAIL %s: exit %d (want %d), output:\n%s%s"
                  % (name, r.returncode, status, r.stdout, r.stderr))
print("%d passed, %d failed" % (len(CASES) - failures, failures))
sys.exit(1 if failures else 0)
