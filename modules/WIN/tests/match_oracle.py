"""PathMatchSpecW against python's fnmatch.fnmatchcase on case-folded text.

Names and patterns are drawn from an alphabet whose characters fold to one
character both in full and in simple folding, and hold neither "[" nor ";";
"*.*" is left out (it matches every name here, dotless ones too). The rows
for those rules are in the unit test.
"""
import fnmatch
import os
import random
import subprocess
import sys

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_wintool")
ALPHABET = "aAbBzZ09._- éÉäÄσΣςωΩ\u212ak中😀"
WILD = "*?"

rng = random.Random(7)
rows = [
    ("*.txt", "NOTES.TXT"), ("*.txt", "notes.txt.bak"), ("*.TXT", "a.txt"), ("?", "😀"),
    ("??", "😀"), ("a?c", "abc"), ("a?c", "ac"), ("*", ""), ("*", "x"), ("", "x"),
    ("a*b*c", "aXbYc"), ("a*b*c", "aXcYb"), ("*a", "bbbba"), ("*.", "x"), ("x.*", "x"),
    ("\u212a", "k"), ("K", "\u212a"), ("ΣΑΣ", "σας"), ("*ς", "ΟΔΟΣ"), ("É*", "école"),
    ("**", ""), ("*?*", ""), ("*?*", "q"), ("a**b", "ab"), ("中?", "中文"), ("ab", "abc"),
]
for _ in range(4000):
    name = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 10)))
    if rng.random() < 0.5:
        # A pattern derived from the name: some characters become wildcards
        # or change case, so that matches are frequent.
        pat = []
        for ch in name:
            r = rng.random()
            if r < 0.15:
                pat.append("?")
            elif r < 0.3:
                pat.append("*")
            elif r < 0.4:
                pat.append(ch.swapcase() if len(ch.swapcase()) == 1 else ch)
            elif r < 0.45:
                continue
            else:
                pat.append(ch)
        pattern = "".join(pat)
    else:
        pattern = "".join(rng.choice(ALPHABET + WILD * 3) for _ in range(rng.randint(0, 8)))
    if pattern == "*.*" or pattern.startswith(" "):
        continue
    rows.append((pattern, name))

rows = [(p, n) for p, n in rows if n]  # a name is never empty
data = "".join(f"{p}\t{n}\n" for p, n in rows).encode("utf-8")
out = subprocess.run([TOOL, "match"], input=data, capture_output=True, check=True).stdout.decode().split()
assert len(out) == len(rows), (len(out), len(rows))
bad = []
matched = 0
for (p, n), got in zip(rows, out):
    want = fnmatch.fnmatchcase(n.casefold(), p.casefold())
    matched += want
    if (got == "1") != want:
        bad.append((p, n, got, want))
for b in bad[:20]:
    print("mismatch: pattern=%r name=%r ours=%s python=%s" % b)
print(f"{len(rows)} rows, {matched} matches, {len(bad)} mismatches")
sys.exit(1 if bad else 0)
