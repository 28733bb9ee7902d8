#!/usr/bin/env python3
"""Conversion tables of libzeli18n against python's codecs.

UTF-8 -> UTF-16 and UTF-16 -> UTF-8 agree with 'utf-8' and 'utf-16-le' under
'surrogatepass' (lone surrogates travel as their three-byte form); UTF-8 ->
ISO-8859-1 agrees with 'latin-1' where a character has a byte, and gives one
'*' per UTF-16 unit where it has none; ISO-8859-1 -> UTF-8 agrees with
'latin-1'. The UTF-8 check finds a fault exactly where python's strict
decoder does; the UTF-16 check where the strict decoder does or a
noncharacter stands.
"""
import codecs
import os
import random
import subprocess
import sys

TOOL = os.path.join(os.environ["ZEL_BIN"], "zel_i18n_tool")


def star_per_unit(err):
    text = err.object[err.start:err.end]
    return ("*" * sum(2 if ord(c) > 0xFFFF else 1 for c in text), err.end)


codecs.register_error("star_per_unit", star_per_unit)


def run(args, inputs):
    data = "".join(x.hex() + "\n" for x in inputs)
    out = subprocess.run([TOOL] + args, input=data, capture_output=True, text=True, check=True)
    lines = out.stdout.splitlines()
    assert len(lines) == len(inputs), (args, len(lines), len(inputs))
    return lines


def expect_utf8(b, target):
    try:
        s = b.decode("utf-8", "surrogatepass")
    except UnicodeDecodeError:
        return "ERR 2147483647"
    if target == "2":
        return "OK " + s.encode("utf-16-le", "surrogatepass").hex()
    return "OK " + s.encode("latin-1", "star_per_unit").hex()


def is_nonchar(cp):
    return 0xFDD0 <= cp <= 0xFDEF or (cp & 0xFFFE) == 0xFFFE


def check16(b):
    try:
        s = b.decode("utf-16-le")
    except UnicodeDecodeError:
        return False
    return not any(is_nonchar(ord(c)) for c in s)


def main():
    rng = random.Random(20261213)
    # UTF-8 side: every edge case named for the library, then random text.
    edge = [b"", b"plain", "café".encode(), "e\u0301".encode(), "😀".encode(),
            b"\xf0\x9f\x98\x80", b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xed\x9f\xbf",
            b"\xed\xa0\x80\xed\xb0\x80", b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80",
            b"\xe0\x9f\xbf", b"\xe0\xa0\x80", b"\xf0\x8f\xbf\xbf", b"\xf0\x90\x80\x80",
            b"\xf4\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xff",
            b"\x80", b"a\xbf", b"\xc3", b"a\xe2\x82", b"\xf0\x9f\x98", b"\xc3A",
            b"\xe2A\x82", b"a\xe9", "\uffff\ufffe\ufdd0".encode(), "\u00ff\u0100".encode(),
            "€".encode(), "\U0010ffff".encode()]
    pieces = ["a", "Z", "é", "ÿ", "Ā", "€", "\u0301", "😀", "\U0010fffd", "\uffff", "\\"]
    utf8 = list(edge)
    for _ in range(3000):
        s = "".join(rng.choice(pieces) for _ in range(rng.randrange(1, 12)))
        b = bytearray(s.encode("utf-8", "surrogatepass"))
        if rng.random() < 0.3:
            b[rng.randrange(len(b))] = rng.randrange(1, 256)  # damage one byte
        if rng.random() < 0.1:
            b += "\ud800".encode("utf-8", "surrogatepass")
        utf8.append(bytes(b))
    utf8 = [b for b in utf8 if 0 not in b]

    failures = []
    for target in ("2", "4"):
        got = run(["conv", "1", target], utf8)
        for b, g in zip(utf8, got):
            want = expect_utf8(b, target)
            if g != want:
                failures.append(f"1->{target} {b.hex()}: got {g}, want {want}")
    for b, g in zip(utf8, run(["check", "1"], utf8)):
        try:
            b.decode("utf-8")
            valid = True
        except UnicodeDecodeError:
            valid = False
        if (g == "0") != valid:
            failures.append(f"check 1 {b.hex()}: got {g}, python valid={valid}")

    # UTF-16 side: random units with lone and paired surrogates.
    units_pool = [0x41, 0xE9, 0x20AC, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00,
                  0xFFFE, 0xFFFF, 0xFDD0, 0xFDEF, 0xD83F, 0xDFFE, 0x5C]
    utf16 = [b"", "😀".encode("utf-16-le"), b"\x00\xd8\x41\x00", b"\x00\xd8",
             b"\x00\xdc", b"\x00\xd8\x00\xd8\x00\xdc", b"\xfe\xff", b"\x3f\xd8\xff\xdf"]
    for _ in range(3000):
        units = [rng.choice(units_pool) for _ in range(rng.randrange(1, 8))]
        utf16.append(b"".join(u.to_bytes(2, "little") for u in units))
    for b, g in zip(utf16, run(["conv", "2", "1"], utf16)):
        want = "OK " + b.decode("utf-16-le", "surrogatepass").encode("utf-8", "surrogatepass").hex()
        if g != want:
            failures.append(f"2->1 {b.hex()}: got {g}, want {want}")
    for b, g in zip(utf16, run(["check", "2"], utf16)):
        if (g == "0") != check16(b):
            failures.append(f"check 2 {b.hex()}: got {g}, valid={check16(b)}")

    # ISO-8859-1 side: every byte, and random byte strings.
    latin = [bytes([c]) for c in range(1, 256)]
    latin += [bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 20))) for _ in range(500)]
    for b, g in zip(latin, run(["conv", "4", "1"], latin)):
        want = "OK " + b.decode("latin-1").encode("utf-8").hex()
        if g != want:
            failures.append(f"4->1 {b.hex()}: got {g}, want {want}")

    total = 2 * len(utf8) + len(utf8) + 2 * len(utf16) + len(latin)
    for f in failures[:30]:
        print(f)
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
