#!/usr/bin/env python3
"""Shortcut (.lnk) files written from the public Shell Link Binary File
Format: the 0x4C-byte header with the shell-link class id, an optional ID
list, an optional LinkInfo (local base path and common path suffix in ANSI
or also in Unicode forms, or a network share name), string data and extra
blocks. Hostile variants are made by the tests from these bytes.

usage as a program: lnkwriter.py OUT [--local PATH] [--network SHARE]
                    [--suffix TEXT] [--unicode]   (writes one shortcut)
"""
import argparse
import struct

CLSID = bytes.fromhex("0114020000000000c000000000000046")

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80
STRING_FLAGS = (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION)


def ansi(text):
    """The ANSI form: UTF-8 bytes (the code page of the reader), terminated."""
    return text.encode("utf-8") + b"\0"


def wide(text):
    return text.encode("utf-16-le", "surrogatepass") + b"\0\0"


def volume_id():
    # size, drive type (fixed), serial, label offset, empty label
    return struct.pack("<IIII", 0x11, 3, 0x1234ABCD, 0x10) + b"\0"


def net_link(share, unicode_form):
    if unicode_form:
        head = 0x1C
        name_a = ansi(share.encode("ascii", "replace").decode())
        name_w = wide(share)
        body = name_a + name_w
        rec = struct.pack("<IIIIIII", head + len(body), 0, head, 0, 0, head + len(name_a), 0) + body
    else:
        head = 0x14
        body = ansi(share)
        rec = struct.pack("<IIIII", head + len(body), 0, head, 0, 0) + body
    return rec


def link_info(local=None, network=None, suffix="", unicode_form=False):
    """The LinkInfo block: local base path (with a volume id) and/or a
    network share, the common path suffix; with unicode_form a header of
    0x24 bytes and the Unicode forms beside ANSI ones, whose non-ASCII
    characters are "?" (so that a reader of the wrong form is seen)."""
    header = 0x24 if unicode_form else 0x1C
    flags = (1 if local is not None else 0) | (2 if network is not None else 0)
    parts, offsets = [], {}
    at = header

    def put(key, data):
        nonlocal at
        offsets[key] = at
        parts.append(data)
        at += len(data)

    def a_form(text):
        return text.encode("ascii", "replace").decode() if unicode_form else text

    if local is not None:
        put("volume", volume_id())
        put("local", ansi(a_form(local)))
    if network is not None:
        put("net", net_link(network, unicode_form))
    put("suffix", ansi(a_form(suffix)))
    if unicode_form:
        if local is not None:
            put("local_w", wide(local))
        put("suffix_w", wide(suffix))
    fields = [offsets.get("volume", 0), offsets.get("local", 0), offsets.get("net", 0), offsets["suffix"]]
    if unicode_form:
        fields += [offsets.get("local_w", 0), offsets["suffix_w"]]
    size = at
    head = struct.pack("<III", size, header, flags) + struct.pack("<%dI" % len(fields), *fields)
    assert len(head) == header
    return head + b"".join(parts)


def id_list(items=(b"\x1f\x50" + bytes(16),)):
    body = b"".join(struct.pack("<H", len(i) + 2) + i for i in items) + b"\0\0"
    return struct.pack("<H", len(body)) + body


def string_data(strings, unicode_strings=True):
    out = b""
    for s in strings:
        data = s.encode("utf-16-le") if unicode_strings else s.encode("utf-8")
        out += struct.pack("<H", len(s) if unicode_strings else len(data)) + data
    return out


TRACKER = (0xA0000003, struct.pack("<II", 0x58, 0) + b"machine".ljust(16, b"\0") + bytes(64))


def extra_blocks(blocks=(TRACKER,)):
    out = b""
    for sig, body in blocks:
        out += struct.pack("<II", 8 + len(body), sig) + body
    return out + b"\0\0\0\0"


def shortcut(local=None, network=None, suffix="", unicode_form=False, ids=False, strings=(),
             unicode_strings=True, extra=True, info=True, header_size=0x4C, clsid=CLSID):
    """A whole shortcut file. `strings` are up to five texts for the string
    data (name, relative path, working directory, arguments, icon)."""
    flags = 0
    body = b""
    if ids:
        flags |= HAS_ID_LIST
        body += id_list()
    if info and (local is not None or network is not None):
        flags |= HAS_LINK_INFO
        body += link_info(local, network, suffix, unicode_form)
    for f, _ in zip(STRING_FLAGS, strings):
        flags |= f
    if strings:
        body += string_data(strings, unicode_strings)
    if unicode_strings:
        flags |= IS_UNICODE
    body += extra_blocks() if extra else b"\0\0\0\0"
    header = struct.pack("<I", header_size) + clsid + struct.pack("<II", flags, 0x20)
    header += bytes(24) + struct.pack("<IiIHHII", 0, 0, 1, 0, 0, 0, 0)
    assert len(header) == 0x4C
    return header + body


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--local")
    p.add_argument("--network")
    p.add_argument("--suffix", default="")
    p.add_argument("--unicode", action="store_true")
    a = p.parse_args()
    with open(a.out, "wb") as f:
        f.write(shortcut(a.local, a.network, a.suffix, a.unicode, ids=True, strings=("demo",)))


if __name__ == "__main__":
    main()
