#!/usr/bin/env python3
"""The shell side of the tools library through ctypes, as the core suite
(zeltools_test.py) calls the rest: shortcuts written by lnkwriter.py and
read back by the library and by lnkinfo, and the user's network places.

usage: zeltools_shell_test.py GROUP   (one interpreter per group; the group
       sets the environment the library reads before loading it)
"""
import ctypes
import os
import random
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lnkwriter as lw  # noqa: E402
import zeltools_test as zt  # noqa: E402
from zeltools_test import U16, P16, check, equal, from_array, w, win, Scratch  # noqa: E402,F401

i32, u32, u64 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64


def load():
    lib = zt.load()
    sig = {
        "GetLnkInfo": [ctypes.c_char_p, P16, ctypes.POINTER(u32), ctypes.POINTER(u64), i32, ctypes.POINTER(i32)],
        "EnumUserNetHood": [ctypes.POINTER(i32), i32],
        "GetnNetHood": [i32, P16, P16, ctypes.POINTER(u64)],
        "GetIconFromDll": [P16, ctypes.POINTER(u64), i32, i32],
        "GetIconFromFile": [P16, ctypes.POINTER(u64), i32, P16],
        "GetIconPathFromFile": [P16, P16],
        "GetKnownFolderPath": [i32, P16],
        "MimeTypeExecute": [P16, P16, P16, P16, i32],
        "SelectFile": [P16, P16, P16, P16, P16, P16, u32, ctypes.POINTER(u64)],
        "SelectFolder": [P16, P16, P16, i32],
        "GetDataFromClipboard": [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(u64)],
        "GetDragFiles": [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(u64)],
    }
    for name, args in sig.items():
        f = getattr(lib, name)
        f.argtypes = args
        f.restype = i32
    return lib


def lnkinfo_paths(path):
    """Local and network paths as lnkinfo prints them."""
    out = zt.run(["lnkinfo", path]).stdout
    local = re.search(r"^\s*Local path\s*: (.*)$", out, re.M)
    net = re.search(r"^\s*Network path\s*: (.*)$", out, re.M)
    return (local.group(1) if local else None), (net.group(1) if net else None)


def lnk_info(lib, path, units=260):
    buf = (U16 * max(units, 1))(*([0x5A] * max(units, 1)))
    size, icon, kind = u32(units), u64(7), i32(-1)
    rc = lib.GetLnkInfo(path.encode(), buf, ctypes.byref(size), ctypes.byref(icon), 0, ctypes.byref(kind))
    return rc, buf, size.value, icon.value, kind.value


def group_links():
    with Scratch() as d:
        share = os.path.join(d, "share")
        os.environ["ZEL_PLATFORM_SHARES"] = "srv\\share=" + share
        lib = load()
        os.makedirs(os.path.join(share, "docs"))
        open(os.path.join(share, "docs", "plan.txt"), "w").close()
        os.makedirs(os.path.join(d, "dir é"))
        open(os.path.join(d, "f.txt"), "w").close()
        open(os.path.join(d, "é日本.txt"), "w").close()
        base = win(d) + "\\"
        # name: (writer arguments, path expected, kind)
        cases = {
            "ansi-file": (dict(local=base + "f.txt"), base + "f.txt", 1),
            "ansi-suffix": (dict(local=base, suffix="f.txt", ids=True), base + "f.txt", 1),
            "unicode-file": (dict(local=base + "é日本.txt", unicode_form=True, strings=("n", "r", "w", "a", "i")),
                             base + "é日本.txt", 1),
            "unicode-suffix-dir": (dict(local=base, suffix="dir é", unicode_form=True, ids=True),
                                   base + "dir é", 2),
            "network-only": (dict(network="\\\\srv\\share", suffix="docs\\plan.txt", unicode_strings=False,
                                  strings=("name",)), "\\\\srv\\share\\docs\\plan.txt", 1),
            "network-dir": (dict(network="\\\\srv\\share", suffix="docs", unicode_form=True),
                            "\\\\srv\\share\\docs", 2),
            "both-forms": (dict(local=base + "f.txt", network="\\\\srv\\share", suffix="", extra=False),
                           base + "f.txt", 1),
        }
        for name, (args, want, kind) in cases.items():
            path = os.path.join(d, name + ".lnk")
            open(path, "wb").write(lw.shortcut(**args))
            local, net = lnkinfo_paths(path)
            equal(local if local is not None else net, want, name + ": lnkinfo's path")
            rc, buf, size, icon, got_kind = lnk_info(lib, path)
            equal((rc, from_array(buf), size, icon), (0, want, len(want), 0), name + ": GetLnkInfo")
            mapped = os.path.join(share, *want.split("\\")[4:]) if want.startswith("\\\\") else \
                want[2:].replace("\\", "/")
            equal(got_kind, 2 if os.path.isdir(mapped) else 1, name + ": kind as test -d")
            equal(got_kind, kind, name + ": kind")
            # One unit short: 10 and the size needed; exactly enough: 0.
            rc, buf, size, _, _ = lnk_info(lib, path, len(want))
            equal((rc, size), (10, len(want) + 1), name + ": one unit short")
            rc, buf, size, _, _ = lnk_info(lib, path, len(want) + 1)
            equal((rc, size, from_array(buf)), (0, len(want), want), name + ": exact buffer")

        # No LinkInfo: no path (11); a missing target: 12; optional outputs.
        nolink = os.path.join(d, "ids-only.lnk")
        open(nolink, "wb").write(lw.shortcut(ids=True, strings=("x",)))
        equal(lnk_info(lib, nolink)[0], 11, "no LinkInfo")
        missing = os.path.join(d, "missing.lnk")
        open(missing, "wb").write(lw.shortcut(local=base + "gone.txt"))
        equal(lnk_info(lib, missing)[0], 12, "a missing target")
        # A target longer than 259 units whose first 259 units name its
        # directory: refused (11), never that directory (0, kind 2).
        tail = 259 - len(base) - 201  # units of the second level
        top = os.path.join(d, "a" * 200)
        deep = os.path.join(top, "b" * tail)
        os.makedirs(deep)
        open(os.path.join(deep, "long.txt"), "w").close()
        equal(len(win(deep)), 259, "the directory takes 259 units")
        long_target = win(deep) + "\\long.txt"
        longlnk = os.path.join(d, "long.lnk")
        open(longlnk, "wb").write(lw.shortcut(local=long_target, unicode_form=True))
        equal(lnkinfo_paths(longlnk)[0], long_target, "long target: lnkinfo's path")
        rc, buf, size, _, kind = lnk_info(lib, longlnk)
        equal((rc, kind), (11, -1), "a target over 259 units")
        # 259 units are read whole.
        fit = os.path.join(top, "c" * (tail - 6))
        os.makedirs(fit)
        open(os.path.join(fit, "x.txt"), "w").close()
        fit_target = win(fit) + "\\x.txt"
        equal(len(fit_target), 259, "a target of 259 units")
        fitlnk = os.path.join(d, "fit.lnk")
        open(fitlnk, "wb").write(lw.shortcut(local=fit_target, unicode_form=True))
        rc, buf, size, _, kind = lnk_info(lib, fitlnk)
        equal((rc, from_array(buf), size, kind), (0, fit_target, 259, 1), "a target of 259 units")
        good = os.path.join(d, "ansi-file.lnk")
        buf, size = (U16 * 260)(), u32(260)
        equal(lib.GetLnkInfo(good.encode(), buf, ctypes.byref(size), None, 0, None), 0, "no icon, no kind")
        for args, what in (((None, buf, ctypes.byref(size)), "null path"), ((b"", buf, ctypes.byref(size)), "empty"),
                           ((good.encode(), None, ctypes.byref(size)), "null buffer"),
                           ((good.encode(), buf, None), "null size")):
            equal(lib.GetLnkInfo(args[0], args[1], args[2], None, 0, None), 5, "GetLnkInfo " + what)
        equal(lnk_info(lib, os.path.join(d, "absent.lnk"))[0], 7, "a missing shortcut file")
        equal(lnk_info(lib, d)[0], 7, "a directory as the shortcut")

        # Hostile files: each refused whole with 7.
        whole = lw.shortcut(local=base + "f.txt", ids=True, strings=("a",), unicode_form=True)
        info_at = 0x4C + 2 + struct.unpack_from("<H", whole, 0x4C)[0]
        info = lw.link_info(base + "f.txt", None, "", True)
        hostile = {
            "empty": b"",
            "header size": lw.shortcut(local=base + "f.txt", header_size=0x4D),
            "class id": lw.shortcut(local=base + "f.txt", clsid=bytes(16)),
            "short header": whole[:0x40],
            "id list past the end": whole[:0x4C] + struct.pack("<H", 0xFFFF) + whole[0x4E:],
            "LinkInfo past the end": whole[:info_at] + struct.pack("<I", len(whole)) + whole[info_at + 4:],
            "LinkInfo header past its size": whole[:info_at + 4] + struct.pack("<I", 0x400) + whole[info_at + 8:],
            "local offset outside LinkInfo": whole[:info_at + 16] + struct.pack("<I", len(info) + 8) +
            whole[info_at + 20:],
            "unicode offset outside LinkInfo": whole[:info_at + 28] + struct.pack("<I", len(info)) +
            whole[info_at + 32:],
            "unterminated text": lw.shortcut()[:0x14] + struct.pack("<I", lw.HAS_LINK_INFO) +
            lw.shortcut()[0x18:0x4C] + info[:-2] + b"xx" + b"\0\0\0\0",
            "string count past the end": whole[:-4 - 0x60] + struct.pack("<H", 0x7FFF) + b"\0\0\0\0",
            "extra block past the end": whole[:-4] + struct.pack("<II", 0x100, 0xA0000001),
            "no terminal block": whole[:-4],
            "noise": random.Random(7).randbytes(1 << 20),
        }
        for name, data in hostile.items():
            path = os.path.join(d, "hostile.lnk")
            open(path, "wb").write(data)
            rc, buf, size, _, _ = lnk_info(lib, path)
            equal((rc, size, buf[0]), (7, 260, 0x5A), "hostile file (%s): refused, nothing written" % name)


def group_nethood():
    lib = load()
    with Scratch() as d:
        data = os.path.join(d, "data")
        folder = os.path.join(data, "zel", "nethood")
        os.environ["XDG_DATA_HOME"] = data
        count = i32(-1)
        equal(lib.EnumUserNetHood(ctypes.byref(count), 1), 0, "a missing folder")
        equal(count.value, 0, "no places")
        check(not os.path.exists(folder), "the folder is not created")
        equal(lib.EnumUserNetHood(None, 0), 5, "null count")
        os.makedirs(folder)
        os.makedirs(os.path.join(d, "share", "docs"))
        open(os.path.join(d, "f.txt"), "w").close()

        def place(name, data_bytes):
            os.makedirs(os.path.join(folder, name))
            if data_bytes is not None:
                open(os.path.join(folder, name, "target.lnk"), "wb").write(data_bytes)

        place("both", lw.shortcut(local=win(d) + "\\f.txt", network="\\\\srv\\share", suffix="docs"))
        place("local", lw.shortcut(local=win(d) + "\\f.txt"))
        place("no target.lnk", None)
        place("empty target", lw.shortcut(ids=True))
        place("broken", b"noise")
        place("too long", lw.shortcut(local="C:\\" + "x" * 260, unicode_form=True))
        open(os.path.join(folder, "plain file"), "w").close()
        os.makedirs(os.path.join(folder, "unreadable"))
        open(os.path.join(folder, "unreadable", "target.lnk"), "wb").write(lw.shortcut(local="C:\\u"))
        os.chmod(os.path.join(folder, "unreadable", "target.lnk"), 0)
        p = zt.subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, os.path.abspath(__file__), "--child", "nethood"],
                              env=dict(os.environ), capture_output=True, text=True, timeout=120)
        check(p.returncode == 0, "nethood as another user: %d\n%s%s" % (p.returncode, p.stdout, p.stderr))
        # As root the unreadable place is read; as another user it is skipped.
        equal(lib.EnumUserNetHood(ctypes.byref(count), 0), 0, "EnumUserNetHood")
        rows = nethood_rows(lib, count.value)
        equal(sorted(rows), sorted([("both", "\\\\srv\\share\\docs"), ("local", win(d) + "\\f.txt"),
                                    ("unreadable", "C:\\u")]), "places, network path first")
        name, target, icon = (U16 * 260)(), (U16 * 260)(), u64(7)
        for index in (count.value, -1):
            equal(lib.GetnNetHood(index, name, target, ctypes.byref(icon)), 9, "index %d" % index)
        equal(lib.GetnNetHood(0, None, None, None), 5, "both buffers null")
        equal(lib.GetnNetHood(0, None, target, None), 0, "target only")

        # 300 places fill 260 rows.
        for n in os.listdir(folder):
            zt.subprocess.run(["rm", "-rf", os.path.join(folder, n)])
        one = lw.shortcut(local=win(d) + "\\f.txt")
        for i in range(300):
            place("p%03d" % i, one)
        equal(lib.EnumUserNetHood(ctypes.byref(count), 0), 0, "300 places")
        equal(count.value, 260, "260 rows")


def nethood_rows(lib, count):
    rows = []
    for i in range(count):
        name, target, icon = (U16 * 260)(), (U16 * 260)(), u64(7)
        equal(lib.GetnNetHood(i, name, target, ctypes.byref(icon)), 0, "row %d" % i)
        equal(icon.value, 0, "null icon")
        rows.append((from_array(name), from_array(target)))
    return rows


def child_nethood(lib):
    count = i32(-1)
    equal(lib.EnumUserNetHood(ctypes.byref(count), 0), 0, "EnumUserNetHood as another user")
    names = sorted(r[0] for r in nethood_rows(lib, count.value))
    equal(names, ["both", "local"], "the unreadable place skipped")


def write_hive(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)


def icon_path(lib, ext, start="\u0000"):
    buf = (U16 * 255)(*[ord(c) for c in start])
    rc = lib.GetIconPathFromFile(w(ext), buf)
    return rc, from_array(buf)


def group_icons():
    lib = load()
    with Scratch() as d:
        reg = os.path.join(d, "reg")
        os.makedirs(reg)
        os.makedirs(os.path.join(d, "icons"))
        for n in ("text.ico", "clsid.ico", "x.ico", "NOPE_ZT.ico", "q.ico"):
            open(os.path.join(d, "icons", n), "w").close()
        icons = win(d) + "\\icons\\"
        long_value = "C:\\" + "v" * 258
        write_hive(reg, "HKCR", "\n".join([
            "[.txt]", "@=txtfile",
            "[txtfile\\DefaultIcon]", "@=%stext.ico,3" % icons,
            "[.zc]", "@=zcfile",
            "[zcfile\\DefaultIcon]", "@=%smissing.ico,1" % icons,
            "[zcfile\\CLSID]", "@={0A-1}",
            "[CLSID\\{0A-1}\\DefaultIcon]", "@=%sclsid.ico,4" % icons,
            "[.zm]", "@=zmfile",
            "[zmfile\\DefaultIcon]", "@=%smissing.ico,1" % icons,
            "[.z1]", "@=z1file",
            "[z1file\\DefaultIcon]", "@=%1",
            "[.zx]", "@=zxfile",
            "[zxfile\\DefaultIcon]", "~@=%ZDEMO%\\x.ico,1",
            "[.zk]", "@=zkfile",
            "[zkfile\\DefaultIcon]", "~@=%ZDEMO%\\%NOPE_ZT%.ico,1",
            "[.zq]", "@=zqfile",
            "[zqfile\\DefaultIcon]", '@="%sq.ico",0' % icons,
            "[.zl]", "@=zlfile",
            "[zlfile\\DefaultIcon]", "@=" + long_value,
            "[.zn]", "@=znfile",
            "[znfile\\DefaultIcon]", "@=" + "C:\\" + "n" * 251,
            "[.zv]", "@=" + "t" * 260,
            "[.zc2]", "@=zc2file",
            "[zc2file\\CLSID]", "@={0A-2}",
        ]) + "\n")
        os.environ["ZEL_PLATFORM_REGISTRY"] = reg
        os.environ["ZDEMO"] = os.path.join(d, "icons").replace("/", "\\")
        os.environ["ZDEMO"] = win(os.path.join(d, "icons"))
        os.environ.pop("NOPE_ZT", None)
        cases = [
            (".txt", icons + "text.ico,3", "a DefaultIcon whose file exists"),
            (".TXT", icons + "text.ico,3", "the extension's case"),
            (".zc", icons + "clsid.ico,4", "a missing DefaultIcon file: the CLSID location"),
            (".zm", icons + "missing.ico,1", "no icon found: the last location stays"),
            (".z1", "%1", "%1: shell32.dll index 2, missing here, handed back"),
            (".zx", "%ZDEMO%\\x.ico,1", "REG_EXPAND_SZ, handed back unexpanded"),
            (".zk", "%ZDEMO%\\%NOPE_ZT%.ico,1", "an unset variable kept as a piece"),
            (".zq", '"%sq.ico",0' % icons, "enclosing quotes removed for the test only"),
            (".unknown", "shell32.dll,0", "an unknown extension"),
            (".", "shell32.dll,0", "an empty extension"),
            (".zl", "shell32.dll,0", "a location over 254 units fails its lookup"),
            (".zn", "C:\\" + "n" * 251, "a location of 254 units"),
            (".zv", "shell32.dll,0", "a type name over 259 units fails its lookup"),
            (".zc2", "shell32.dll,0", "a class without DefaultIcon fails its lookup"),
        ]
        for ext, want, what in cases:
            equal(icon_path(lib, ext, "old"), (0, want), "GetIconPathFromFile(%r): %s" % (ext, what))
        equal(icon_path(lib, "txt", "old"), (5, "old"), "no leading dot")
        equal(lib.GetIconPathFromFile(None, (U16 * 255)()), 5, "null extension")
        equal(lib.GetIconPathFromFile(w(".txt"), None), 5, "null buffer")
        # The hive read afresh: a changed file is seen by the next call.
        os.environ["ZEL_PLATFORM_REGISTRY"] = os.path.join(d, "none")
        equal(icon_path(lib, ".txt"), (0, "shell32.dll,0"), "no hive")
        os.environ["ZEL_PLATFORM_REGISTRY"] = reg

        icon = u64(7)
        equal(lib.GetIconFromDll(w("shell32.dll"), ctypes.byref(icon), 3, 1), 0, "GetIconFromDll")
        equal(icon.value, 0, "no icon handle")
        equal(lib.GetIconFromDll(w("x"), None, 0, 0), 0, "GetIconFromDll without output")
        for ext in (".txt", ".zc", ".unknown", ""):
            icon = u64(7)
            equal(lib.GetIconFromFile(w("C:\\a" + ext), ctypes.byref(icon), 0, None), 0, "GetIconFromFile " + ext)
            equal(icon.value, 0, "null icon " + ext)

        scratch = os.path.join(d, "scratch")
        os.makedirs(scratch)
        sw = w(win(scratch))
        for path, name in (("C:\\dir\\doc.txt", "file.txt"), ("C:\\a.b\\x", "file"), ("/a/b.c/y.z1", "file.z1"),
                           ("C:\\x." + "e" * 250, "file." + "e" * 250)):
            target = os.path.join(scratch, name)
            open(target, "w").write("old content")
            icon = u64(7)
            equal(lib.GetIconFromFile(w(path), ctypes.byref(icon), 0, sw), 0, "scratch file for " + path[:20])
            equal((os.path.getsize(target), icon.value), (0, 0), "created empty: " + name[:20])
        # 300 units cut to 255: "file" and 255 units exceed a Linux name.
        equal(lib.GetIconFromFile(w("C:\\x." + "e" * 299), None, 0, sw), 20, "a 300-unit extension is cut to 255")
        check(not [n for n in os.listdir(scratch) if n.startswith("file." + "e" * 251)], "no file of a longer name")
        equal(lib.GetIconFromFile(w("a.txt"), None, 0, w(win(os.path.join(d, "missing")))), 20,
              "a missing scratch directory")
        # A link planted at the scratch name is never followed.
        victim = os.path.join(d, "victim")
        open(victim, "w").write("keep me")
        os.unlink(os.path.join(scratch, "file.txt"))
        os.symlink(victim, os.path.join(scratch, "file.txt"))
        equal(lib.GetIconFromFile(w("a.txt"), None, 0, sw), 20, "a planted link")
        equal(open(victim).read(), "keep me", "the link's target unchanged")
        check(os.path.islink(os.path.join(scratch, "file.txt")), "the link itself left")


def known(lib, index):
    buf = (U16 * 260)(0x41, 0)
    return lib.GetKnownFolderPath(index, buf), from_array(buf)


def group_folders():
    lib = load()
    with Scratch() as d:
        os.environ["HOME"] = d
        equal(known(lib, 0), (0, win(d) + "\\Downloads"), "the drive form of $HOME and Downloads")
        check(not os.path.exists(os.path.join(d, "Downloads")), "nothing created")
        for index in (1, -1):
            equal(known(lib, index), (9, "A"), "index %d" % index)
        equal(lib.GetKnownFolderPath(0, None), 5, "null buffer")
        del os.environ["HOME"]
        home = zt.run(["getent", "passwd", str(os.getuid())]).stdout.split(":")[5]
        equal(known(lib, 0), (0, win(home.rstrip("/") or "/").rstrip("\\") + "\\Downloads"),
              "the user database's home without HOME")
        os.environ["HOME"] = "/" + "h" * 254
        equal(known(lib, 0), (10, "A"), "a home of 255 characters")
        os.environ["HOME"] = "/" + "h" * 246
        equal(known(lib, 0)[0], 0, "a home whose path just fits")
        p = zt.subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "folder-no-drive"],
                              env=dict(os.environ, HOME="/root", ZEL_PLATFORM_DRIVES="D=" + d),
                              capture_output=True, text=True, timeout=120)
        check(p.returncode == 0, "no drive covers the home: %s%s" % (p.stdout, p.stderr))


def child_folder_no_drive(lib):
    equal(known(lib, 0), (8, "A"), "a home no drive covers")


def records(path):
    import json
    if not os.path.exists(path):
        return []
    out = [json.loads(l) for l in open(path)]
    os.unlink(path)
    return out


def wait_for_file(path, seconds=120):
    """Polls for path to exist, for at most seconds; True once it does."""
    deadline = zt.time.monotonic() + seconds
    while not os.path.exists(path):
        if zt.time.monotonic() > deadline:
            return False
        zt.time.sleep(0.01)
    return True


# MimeTypeExecute waits for xdg-open at most this long, then answers
# "started" (0) whatever the helper's exit would have been.
XDG_OPEN_BOUND = 10.0


# Stand-in xdg-open: records its argv (tab-separated) in $ZT_FAKE_RECORD,
# sleeps $ZT_FAKE_SLEEP seconds when that is set and not 0, and exits
# $ZT_FAKE_EXIT.
FAKE_XDG_OPEN = r"""#!/bin/sh
{ printf 'xdg-open'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$ZT_FAKE_RECORD"
[ -z "$ZT_FAKE_SLEEP" ] || [ "$ZT_FAKE_SLEEP" = 0 ] || sleep "$ZT_FAKE_SLEEP"
exit "${ZT_FAKE_EXIT:-0}"
"""


def execute_waited(lib, rec, *args, tries=5):
    """MimeTypeExecute(*args) for a call whose answer depends on the fake
    xdg-open's exit. On a very loaded machine the helper can take longer
    than the bound to start and end; a call that lasted the whole bound is
    then made again (at most tries times), after the late helper recorded
    its argv (that record is dropped), so that each answer checked is one
    the helper's exit decided."""
    for _ in range(tries):
        start = zt.time.monotonic()
        answer = lib.MimeTypeExecute(*args)
        if zt.time.monotonic() - start < XDG_OPEN_BOUND:
            return answer
        check(wait_for_file(rec), "the late helper records its argv")
        sh_records(rec)
    check(False, "xdg-open ended within its bound in one of %d calls" % tries)
    return answer


def group_execute():
    lib = load()
    # The helpers are python scripts: under the sanitizers their start with
    # the preloaded run times would eat into xdg-open's 10 s bound.
    preload = os.environ.pop("LD_PRELOAD", None)
    with Scratch() as d:
        bindir = os.path.join(d, "bin")
        os.makedirs(bindir)
        # xdg-open is a shell script: it starts in a few milliseconds where
        # python needs a large share of the bound on a loaded machine.
        xdg = os.path.join(bindir, "xdg-open")
        with open(xdg, "w") as f:
            f.write(FAKE_XDG_OPEN)
        os.chmod(xdg, 0o755)
        os.environ["PATH"] = bindir + ":" + os.environ["PATH"]
        rec = os.path.join(d, "record")
        os.environ["ZT_FAKE_RECORD"] = rec
        os.environ.pop("ZEL_TEST_TIME_SCALE", None)
        doc = os.path.join(d, "doc é.txt")
        open(doc, "w").close()
        for status, code in ((0, 0), (2, 18), (3, 23), (4, 5)):
            os.environ["ZT_FAKE_EXIT"] = str(status)
            equal(execute_waited(lib, rec, w(win(doc)), None, None, None, 1), code,
                  "xdg-open exit %d" % status)
            equal(sh_records(rec), [["xdg-open", doc]], "xdg-open's argv: the helper and the mapped path")
        os.environ["ZT_FAKE_EXIT"] = "0"
        equal(execute_waited(lib, rec, w("https://example.invalid/a?b"), None, None, w("open"), 1), 0,
              "a URL")
        equal(sh_records(rec), [["xdg-open", "https://example.invalid/a?b"]], "the URL as it is")
        equal(lib.MimeTypeExecute(w(win(d) + "\\missing.txt"), None, None, None, 1), 18, "a missing file")
        equal(sh_records(rec), [], "no call for a missing file")
        equal(lib.MimeTypeExecute(w(win(doc)), None, None, w("print"), 1), 23, "another operation")
        equal(lib.MimeTypeExecute(None, None, None, None, 1), 5, "null file")
        equal(lib.MimeTypeExecute(w(""), None, None, None, 1), 5, "empty file")
        # A helper that never ends: started, after the bound.
        # The 10 s bound on xdg-open becomes 1 s.
        os.environ["ZEL_TEST_TIME_SCALE"] = "10"
        os.environ["ZT_FAKE_SLEEP"] = "4"
        equal(lib.MimeTypeExecute(w(win(doc)), None, None, w("explore"), 1), 0, "a helper still running")
        os.environ.pop("ZEL_TEST_TIME_SCALE")
        wait_for_file(rec)
        equal(sh_records(rec), [["xdg-open", doc]], "the helper that was still running")
        os.environ["ZT_FAKE_SLEEP"] = "0"
        # A program with execute bit: its parameters split, no shell.
        prog = os.path.join(d, "prog")
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_helper.py"), prog)
        work = os.path.join(d, "work")
        os.makedirs(work)
        os.environ["ZT_FAKE_RECORD"] = rec
        equal(lib.MimeTypeExecute(w(win(prog)), w('a "b c" d\\"e ; touch x'), w(win(work)), None, 1), 0,
              "a program")
        wait_for_file(rec)
        equal(records(rec), [["prog", "a", "b c", 'd"e', ";", "touch", "x"]], "the program's argv")
        check(not os.path.exists(os.path.join(work, "x")) and not os.path.exists("x"), "nothing created by ;")
        equal(lib.MimeTypeExecute(w(win(prog)), None, w(win(d) + "\\nodir"), None, 1), 18, "a missing directory")
        junk = os.path.join(d, "junk")
        open(junk, "wb").write(b"\x7fELF not really")
        os.chmod(junk, 0o755)
        equal(lib.MimeTypeExecute(w(win(junk)), None, None, None, 1), 19, "an executable that is none (ENOEXEC)")
        path = os.environ["PATH"]
        os.environ["PATH"] = "/nonexistent-zt"
        equal(lib.MimeTypeExecute(w(win(doc)), None, None, None, 1), 22, "xdg-open missing")
        os.environ["PATH"] = path

        # Access denied, as another user: a file in a directory that user
        # cannot enter, a program only its owner may run.
        locked = os.path.join(d, "locked")
        os.makedirs(locked)
        os.chmod(locked, 0o700)
        open(os.path.join(locked, "doc.txt"), "w").close()
        private = os.path.join(d, "private-prog")
        with open(private, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(private, 0o700)
        os.environ.pop("ZT_FAKE_RECORD", None)
        p = zt.subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "execute-denied",
                               os.path.join(locked, "doc.txt"), private],
                              env=dict(os.environ, **({"LD_PRELOAD": preload} if preload else {})),
                              capture_output=True, text=True, timeout=120)
        check(p.returncode == 0, "access denied as another user: %d\n%s%s" % (p.returncode, p.stdout, p.stderr))


def drop_to_nobody():
    os.setgroups([])
    os.setresgid(65534, 65534, 65534)
    os.setresuid(65534, 65534, 65534)


def child_execute_denied(lib):
    drop_to_nobody()
    doc, prog = sys.argv[3], sys.argv[4]
    equal(lib.MimeTypeExecute(w(win(doc)), None, None, None, 1), 20, "a file in a directory the user cannot enter")
    equal(lib.MimeTypeExecute(w(win(prog)), w("a"), None, None, 1), 20, "a program the user may not run")


def group_desktop():
    """What Linux does not offer: dialogs and dropped files."""
    lib = load()
    buf = (U16 * 260)(0x41, 0x42, 0x43)
    size = u64(77)
    equal(lib.SelectFile(w("C:\\"), w("a.txt"), w("Open"), w("Text"), w("*.txt"), buf, 260, ctypes.byref(size)),
          0, "SelectFile: nothing chosen")
    equal((from_array(buf), size.value), ("ABC", 77), "SelectFile: buffer and size untouched")
    equal(lib.SelectFile(None, None, None, None, None, None, 0, None), 0, "SelectFile without arguments")
    for flags in (0, 0x10):
        equal(lib.SelectFolder(w("C:\\"), w("Folder"), buf, flags), 2, "SelectFolder flags %#x" % flags)
    equal(from_array(buf), "ABC", "SelectFolder: buffer untouched")
    text, size = ctypes.c_void_p(1234), u64(9)
    equal(lib.GetDragFiles(ctypes.c_void_p(0x10), ctypes.byref(text), ctypes.byref(size)), 11, "GetDragFiles")
    equal((text.value, size.value), (None, 0), "GetDragFiles: null text, size 0")
    text, size = ctypes.c_void_p(1234), u64(9)
    equal(lib.GetDragFiles(None, None, ctypes.byref(size)), 5, "GetDragFiles null text")
    equal(lib.GetDragFiles(None, ctypes.byref(text), None), 5, "GetDragFiles null size")
    equal((text.value, size.value), (1234, 9), "null outputs: nothing written")
    equal(lib.GetDataFromClipboard(None, ctypes.byref(size)), 5, "GetDataFromClipboard null text")
    equal(lib.GetDataFromClipboard(ctypes.byref(text), None), 5, "GetDataFromClipboard null length")
    equal((text.value, size.value), (1234, 9), "null outputs: nothing written")


def clip(lib):
    text, length = ctypes.c_void_p(), u64(12345)
    rc = lib.GetDataFromClipboard(ctypes.byref(text), ctypes.byref(length))
    got = zt.from_pointer(text.value) if text.value else None
    lib.FreeClipboardBuffer(text)
    return rc, got, length.value


def message(rc, text):
    return rc, text, len(text)


NOT_TEXT = "The data in the Clipboard is not a UNICODE string"


FAKE_WL_PASTE = r"""#!/bin/sh
# Stand-in wl-paste: records its argv (tab-separated) in $ZT_FAKE_RECORD;
# "--list-types" prints $ZT_FAKE_TYPES (exit 1 when unset: nothing
# copied); a fetch writes its pid to $ZT_FAKE_PIDFILE, prints
# $ZT_FAKE_OUTPUT, becomes "sleep $ZT_FAKE_SLEEP" when that is set, and
# exits $ZT_FAKE_EXIT.
{ printf 'wl-paste'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$ZT_FAKE_RECORD"
if [ "$1" = --list-types ]; then
  [ -n "${ZT_FAKE_TYPES+x}" ] || exit 1
  printf '%s' "$ZT_FAKE_TYPES"
  exit 0
fi
[ -z "$ZT_FAKE_PIDFILE" ] || echo $$ > "$ZT_FAKE_PIDFILE"
printf '%s' "$ZT_FAKE_OUTPUT"
[ -z "$ZT_FAKE_SLEEP" ] || exec sleep "$ZT_FAKE_SLEEP"
exit "${ZT_FAKE_EXIT:-0}"
"""


def sh_records(path):
    if not os.path.exists(path):
        return []
    out = [l.rstrip("\n").split("\t") for l in open(path)]
    os.unlink(path)
    return out


def group_clipboard():
    lib = load()
    # The helpers are python scripts and xclip: under the sanitizers their
    # start with the preloaded run times would eat into the 5 s bound.
    preload = os.environ.pop("LD_PRELOAD", None)
    os.environ.pop("ZEL_TEST_TIME_SCALE", None)
    with Scratch() as d:
        bindir, empty = os.path.join(d, "bin"), os.path.join(d, "empty")
        os.makedirs(bindir)
        os.makedirs(empty)
        # A shell script: a python stand-in may take seconds to start on a
        # loaded machine, too close to the 5 s bound.
        with open(os.path.join(bindir, "wl-paste"), "w") as f:
            f.write(FAKE_WL_PASTE)
        os.chmod(os.path.join(bindir, "wl-paste"), 0o755)
        path = os.environ["PATH"]
        for v in ("DISPLAY", "WAYLAND_DISPLAY"):
            os.environ.pop(v, None)
        equal(clip(lib), message(25, "Unable to open Clipboard OsRet=0x32"), "no display")
        os.environ["DISPLAY"] = ":zt-none"
        os.environ["PATH"] = empty
        equal(clip(lib), message(25, "Unable to open Clipboard OsRet=0x2"), "no xclip on PATH")
        os.environ["WAYLAND_DISPLAY"] = "wayland-zt"
        equal(clip(lib), message(25, "Unable to open Clipboard OsRet=0x2"), "no wl-paste on PATH")

        # The fake wl-paste: its argv, the type chosen, failures.
        os.environ["PATH"] = bindir + ":" + path
        rec = os.path.join(d, "record")
        os.environ["ZT_FAKE_RECORD"] = rec
        os.environ["ZT_FAKE_OUTPUT"] = "héllo 日本"
        fetch = ["wl-paste", "--no-newline", "--type"]
        for types, chosen in (("text/html\ntext/plain\ntext/plain;charset=utf-8\n", "text/plain;charset=utf-8"),
                              ("TEXT\nSTRING\ntext/plain\r\nUTF8_STRING\n", "UTF8_STRING"),
                              ("image/png\nTEXT\n", "TEXT")):
            os.environ["ZT_FAKE_TYPES"] = types
            equal(clip(lib), (0, "héllo 日本", 8), "wl-paste offering " + chosen)
            # The types are listed by the availability test and by the fetch.
            equal(sh_records(rec), [["wl-paste", "--list-types"]] * 2 + [fetch + [chosen]],
                  "wl-paste's argv for " + chosen)
        os.environ["ZT_FAKE_TYPES"] = "image/png\n"
        equal(clip(lib), message(26, NOT_TEXT), "only image/png offered")
        equal(sh_records(rec), [["wl-paste", "--list-types"]], "nothing fetched")
        del os.environ["ZT_FAKE_TYPES"]
        equal(clip(lib), message(26, NOT_TEXT), "nothing copied")
        os.environ["ZT_FAKE_TYPES"] = "text/plain\n"
        os.environ["ZT_FAKE_OUTPUT"] = ""
        equal(clip(lib), (0, "", 0), "an empty text")
        os.environ["ZT_FAKE_EXIT"] = "1"
        equal(clip(lib), message(27, "Unable to read Clipboard data OsRet=0x45d"), "a failing fetch")
        os.environ["ZT_FAKE_EXIT"] = "0"
        # A fetch that never ends: stopped after the bound (5 s scaled to
        # 2.5 s, ample for the type listing to answer), its process gone.
        pidfile = os.path.join(d, "pid")
        os.environ.update(ZT_FAKE_SLEEP="600", ZT_FAKE_PIDFILE=pidfile, ZEL_TEST_TIME_SCALE="2")
        start = zt.time.monotonic()
        equal(clip(lib), message(27, "Unable to read Clipboard data OsRet=0x5b4"), "a fetch that never ends")
        check(zt.time.monotonic() - start < 60, "stopped well before the helper's end")
        pid = int(open(pidfile).read())
        check(not os.path.exists("/proc/%d" % pid), "the helper's process is gone")
        for v in ("ZT_FAKE_SLEEP", "ZT_FAKE_PIDFILE", "ZEL_TEST_TIME_SCALE", "ZT_FAKE_RECORD", "ZT_FAKE_TYPES",
                  "ZT_FAKE_OUTPUT", "ZT_FAKE_EXIT", "WAYLAND_DISPLAY", "DISPLAY"):
            os.environ.pop(v, None)
        os.environ["PATH"] = path

    # xclip under a virtual display of its own.
    cmd = ["xvfb-run", "-a"] + (["env", "LD_PRELOAD=" + preload] if preload else []) + \
        [sys.executable, os.path.abspath(__file__), "--child", "clipboard-x"]
    p = zt.subprocess.run(cmd, env=dict(os.environ), stdin=zt.subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=240)
    sys.stdout.write(p.stdout)
    check(p.returncode == 0, "the clipboard under xvfb-run: %d\n%s%s" % (p.returncode, p.stdout, p.stderr))


def xclip_put(data, target):
    """Puts data on the clipboard with xclip (its server stays in the
    background) and waits until the clipboard gives it back."""
    zt.subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-i"], input=data,
                      stdout=zt.subprocess.DEVNULL, stderr=zt.subprocess.DEVNULL, timeout=60, check=True)
    for _ in range(1000):
        p = zt.subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], capture_output=True,
                              timeout=60)
        if p.returncode == 0 and p.stdout == data:
            return
        zt.time.sleep(0.01)
    check(False, "xclip never offered the data")


def child_clipboard_x(lib):
    os.environ.pop("LD_PRELOAD", None)
    check(bool(os.environ.get("DISPLAY")), "a display")
    equal(clip(lib), message(26, NOT_TEXT), "an empty clipboard")
    for name, text in (("ASCII", "plain text, 1 2 3"), ("accents and CJK", "é日本"),
                       ("outside the BMP", "a\U0001F600b"), ("1 MiB", "0123456789abcdef" * 65536)):
        xclip_put(text.encode(), "UTF8_STRING")
        rc, got, length = clip(lib)
        equal((rc, length), (0, len(text.encode("utf-16-le")) // 2), name + ": code and length in UTF-16 units")
        check(got == text, name + ": the text")
    xclip_put(b"\x89PNG\r\n\x1a\n", "image/png")
    equal(clip(lib), message(26, NOT_TEXT), "only image/png offered")


GROUPS = {"links": group_links, "nethood": group_nethood, "icons": group_icons, "folders": group_folders,
          "execute": group_execute, "desktop": group_desktop, "clipboard": group_clipboard}
CHILDREN = {"nethood": child_nethood, "folder-no-drive": child_folder_no_drive,
            "execute-denied": child_execute_denied, "clipboard-x": child_clipboard_x}


def main():
    if sys.argv[1] == "--child":
        CHILDREN[sys.argv[2]](load())
    else:
        if os.geteuid() != 0:
            print("needs root (a place read by another user)")
            return 77
        GROUPS[sys.argv[1]]()
    print("%d checks, %d failed" % (zt.CHECKS[0], len(zt.FAILURES)))
    return 1 if zt.FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
