"""Writes an index-shaped document: N entries, each with a uid, a name, a
length, a time stamp and one extended attribute (key and ~400-byte value)."""
import random
import sys

path, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(11)
alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-_&<>"
with open(path, "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ltfsindex version="2.5.1">\n')
    for i in range(count):
        value = "".join(rnd.choice(alphabet) for _ in range(380 + rnd.randrange(40)))
        value = value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        t = f"20{rnd.randrange(10, 30)}-{rnd.randrange(1, 13):02d}-{rnd.randrange(1, 29):02d}T" \
            f"{rnd.randrange(24):02d}:{rnd.randrange(60):02d}:{rnd.randrange(60):02d}.{rnd.randrange(10**9):09d}Z"
        f.write(f"<entry><fileuid>{i + 2}</fileuid><name>clip_{i:06d}.mxf</name>"
                f"<length>{rnd.randrange(1 << 40)}</length><modifytime>{t}</modifytime>"
                f"<extendedattributes><xattr><key>user.zel.attr{i % 97}</key>"
                f"<value type=\"text\">{value}</value></xattr></extendedattributes></entry>\n")
    f.write("</ltfsindex>\n")
