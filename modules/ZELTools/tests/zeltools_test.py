#!/usr/bin/env python3
"""The tools library as a front end calls it: loaded by name through ctypes,
UTF-16 text as arrays of c_uint16 (wchar_t is 32-bit on Linux), each export
checked against a tool nobody here wrote: python's os, re, time and
configparser, coreutils (stat, sha256sum, md5sum, date), xxhsum, pcre2test,
setpriv, hostname, getent, findmnt, setfattr.

usage: zeltools_test.py GROUP      (one interpreter per group)
       zeltools_test.py --child SCENARIO   (started by a group, with its own
                                            environment at load time)
ZELTOOLS_LIB names libZELTools.so.
"""
import configparser
import ctypes
import os
import re
import shutil
import stat as st
import subprocess
import sys
import tempfile
import time

LIB = os.environ["ZELTOOLS_LIB"]
SANITIZED = os.environ.get("ZELTOOLS_SANITIZED") == "1"
FAILURES = []
CHECKS = [0]


def check(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def equal(got, want, what):
    check(got == want, "%s: got %r, want %r" % (what, got, want))


# ---- UTF-16 and the library ------------------------------------------------------------

U16 = ctypes.c_uint16
P16 = ctypes.POINTER(U16)


def w(text):
    """A terminated UTF-16 array of a python text (None stays None)."""
    if text is None:
        return None
    data = text.encode("utf-16-le", "surrogatepass")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return (U16 * (len(units) + 1))(*units, 0)


def units_text(units):
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "surrogatepass")


def from_array(arr):
    out = []
    for u in arr:
        if u == 0:
            break
        out.append(u)
    return units_text(out)


def from_pointer(ptr, length=None):
    p = ctypes.cast(ptr, P16)
    out, i = [], 0
    while (length is None and p[i] != 0) or (length is not None and i < length):
        out.append(p[i])
        i += 1
    return units_text(out)


class FileInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("layout", ctypes.c_int32), ("padding", ctypes.c_uint8 * 4),
                ("type", ctypes.c_int32), ("size", ctypes.c_int64),
                ("attributes", ctypes.c_uint32), ("spareWord", ctypes.c_uint32),
                ("extendedInfo", ctypes.c_uint32), ("icon", ctypes.c_uint64),
                ("accessTime", ctypes.c_int64), ("modificationTime", ctypes.c_int64),
                ("changeTime", ctypes.c_int64), ("owner", U16 * 260), ("group", U16 * 260),
                ("driveRoot", ctypes.c_int32), ("endMarker", ctypes.c_int64)]


class FsInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("type", ctypes.c_int32), ("separator", ctypes.c_int32), ("typeName", ctypes.c_char * 20),
                ("values", ctypes.c_int32 * 3)]


class FsInfoEx(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("info", FsInfo), ("fourth", ctypes.c_int32)]


class SplitPath(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("type", ctypes.c_int32), ("separator", ctypes.c_int32), ("untouched", ctypes.c_uint8 * 24),
                ("values", ctypes.c_int32 * 4), ("shortText", ctypes.c_char * 128),
                ("path", ctypes.c_char * 32769)]


MARKER = int.from_bytes(b"ZELTOOLS", "little")
OFFLINE = 0x1000
LAYER_OFFLINE = 0x400
EXPORTS = {
    "FamSplitGlobalPath", "FamGetGlobalPathInfo", "FamGetGlobalPathFromArchivePath",
    "FamGetArchivePathFromGlobalPath", "FamExtractPath", "FamGetGlobalPathFromLocalPath",
    "FamCheckCompatibilityGlobalPathAndHostInfo", "FamGetMountInfo",
    "EnumDrive", "GetDriveItem", "GetHostName", "GetHostAddr",
    "GetLnkInfo", "EnumUserNetHood", "GetnNetHood", "GetIconFromDll", "GetIconFromFile", "GetIconPathFromFile",
    "GetKnownFolderPath", "MimeTypeExecute", "SelectFile", "SelectFolder", "GetDataFromClipboard", "GetDragFiles",
    "FamLoadModule", "FamFreeModule", "FamGetLastError", "FreeBuffer", "FreeClipboardBuffer",
    "FreeDragFilesBuffer", "AnsiToUnicode", "AnsiToUnicodeAllocated", "UnicodeToAnsi",
    "FamCreateFolder", "FamRenameObject", "DeleteObj", "CheckFileAccess", "FamListDir",
    "FamGetDirItem", "FamGetFileInfo", "DigestFile", "MatchRegExp", "TimeTowDate64",
    "wDateToTime64", "ReadIniFile"}


def load():
    lib = ctypes.CDLL(LIB)
    i32, u32, vp = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p
    sig = {
        "FamLoadModule": [], "FamFreeModule": [],
        "FamGetLastError": [ctypes.POINTER(i32), P16],
        "FreeBuffer": [vp], "FreeClipboardBuffer": [vp], "FreeDragFilesBuffer": [vp],
        "AnsiToUnicode": [ctypes.c_char_p, ctypes.POINTER(vp)],
        "AnsiToUnicodeAllocated": [ctypes.c_char_p, P16],
        "UnicodeToAnsi": [P16, ctypes.POINTER(vp)],
        "FamCreateFolder": [P16], "FamRenameObject": [P16, P16, vp, u32],
        "DeleteObj": [P16, i32], "CheckFileAccess": [P16, ctypes.POINTER(i32), vp, u32],
        "FamListDir": [P16, i32, u32, i32, u32],
        "FamGetDirItem": [ctypes.POINTER(FileInfo), P16],
        "FamGetFileInfo": [P16, ctypes.POINTER(FileInfo), u32, i32, u32],
        "DigestFile": [P16, u32, ctypes.c_char_p, ctypes.c_char_p],
        "MatchRegExp": [P16, P16, ctypes.POINTER(vp), ctypes.POINTER(ctypes.c_uint64)],
        "TimeTowDate64": [ctypes.POINTER(ctypes.c_uint64), P16],
        "wDateToTime64": [P16, ctypes.POINTER(ctypes.c_uint64)],
        "ReadIniFile": [P16, P16, P16, P16, ctypes.POINTER(i32), P16],
        "FamSplitGlobalPath": [P16, P16, ctypes.POINTER(SplitPath)],
        "FamGetGlobalPathInfo": [P16, ctypes.POINTER(vp), ctypes.POINTER(i32), ctypes.POINTER(i32),
                                 ctypes.POINTER(FsInfo)],
        "FamGetGlobalPathFromArchivePath": [P16, ctypes.POINTER(vp), ctypes.POINTER(vp), ctypes.POINTER(FsInfo)],
        "FamGetArchivePathFromGlobalPath": [P16, P16, ctypes.POINTER(vp)],
        "FamExtractPath": [P16, ctypes.POINTER(vp), u32],
        "FamGetGlobalPathFromLocalPath": [P16, P16, ctypes.POINTER(vp), ctypes.POINTER(vp), ctypes.POINTER(i32),
                                          ctypes.POINTER(FsInfoEx)],
        "FamCheckCompatibilityGlobalPathAndHostInfo": [P16, ctypes.POINTER(i32), u32, P16, ctypes.POINTER(i32),
                                                       u32, ctypes.POINTER(i32), ctypes.POINTER(i32)],
        "FamGetMountInfo": [P16, ctypes.POINTER(vp), P16, ctypes.POINTER(i32), ctypes.POINTER(i32)],
        "EnumDrive": [ctypes.POINTER(i32)],
        "GetDriveItem": [u32, P16, P16, ctypes.POINTER(i32), P16, ctypes.POINTER(ctypes.c_uint64), i32],
        "GetHostName": [P16], "GetHostAddr": [P16, P16],
    }
    for name, args in sig.items():
        f = getattr(lib, name)
        f.argtypes = args
        f.restype = i32
    return lib


def win(path):
    """A Linux path in Windows form through the default drive table (C=/)."""
    return "C:" + path.replace("/", "\\")


def last_error(lib):
    code = ctypes.c_int32(-1)
    text = (U16 * 250)()
    equal(lib.FamGetLastError(ctypes.byref(code), text), 0, "FamGetLastError")
    return code.value, from_array(text)


def run(cmd, **kw):
    # The sanitizer run time preloaded for this interpreter (the sanitizer
    # tree) is not for the programs it starts: one of ours carries its own.
    kw.setdefault("env", {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)


def child(scenario, env=None, user=None):
    """This script again, in a fresh interpreter that loads the library with
    its own environment; returns the completed process."""
    e = dict(os.environ)
    e.update(env or {})
    cmd = [sys.executable, os.path.abspath(__file__), "--child", scenario]
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    return subprocess.run(cmd, capture_output=True, text=True, env=e, timeout=120)


def expect_child(scenario, env=None, user=None):
    p = child(scenario, env, user)
    check(p.returncode == 0, "child %s: status %d\n%s%s" % (scenario, p.returncode, p.stdout, p.stderr))
    return p


def hsm_files(directory):
    return [n for n in os.listdir(directory) if n.startswith("HSM")]


class Scratch:
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="zeltools-")
        os.chmod(self.dir, 0o755)
        return self.dir

    def __exit__(self, *a):
        subprocess.run(["chmod", "-R", "u+rwx", self.dir])
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- exports and records ------------------------------------------------------------------

def group_exports(lib):
    out = run(["nm", "-D", "--defined-only", LIB]).stdout.split()
    names = {out[i + 2] for i in range(0, len(out) - 2, 3) if out[i + 1] in "TtWwDdBbRrVv"}
    if SANITIZED:  # the sanitizers' own hooks
        names = {n for n in names if not n.startswith(("__asan", "__odr_asan", "__ubsan", "__sanitizer"))}
    equal(names, EXPORTS, "exported names")
    equal(len(EXPORTS), 45, "45 exports")
    dyn = run(["readelf", "-d", LIB]).stdout
    check("(RUNPATH)" in dyn and "[$ORIGIN]" in dyn, "RUNPATH $ORIGIN:\n" + dyn)
    # The C view of the record equals ctypes' packed layout.
    c = run([os.environ["ZELTOOLS_C_HEADER"]]).stdout
    equal(int(re.search(r"size (\d+)", c).group(1)), ctypes.sizeof(FileInfo), "record size")
    equal(ctypes.sizeof(FileInfo), 1116, "record size")
    for name, off in re.findall(r"(\w+) (\d+)", c.split("\n", 1)[1]):
        if name in dict(FileInfo._fields_):
            equal(int(off), getattr(FileInfo, name).offset, "offset of " + name)
    equal(int(re.search(r"marker (-?\d+)", c).group(1)), MARKER, "end marker")
    sizes = dict((k, int(v)) for k, v in re.findall(r"(\w+) (\d+)", c))
    for name, want in (("fsinfo", ctypes.sizeof(FsInfo)), ("fsinfoex", ctypes.sizeof(FsInfoEx)),
                       ("fsvalues", FsInfo.values.offset), ("splitpath", ctypes.sizeof(SplitPath)),
                       ("splitvalues", SplitPath.values.offset), ("splitshort", SplitPath.shortText.offset),
                       ("splittext", SplitPath.path.offset)):
        equal(sizes.get(name), want, "C layout " + name)
    equal((ctypes.sizeof(FsInfo), ctypes.sizeof(FsInfoEx), ctypes.sizeof(SplitPath)), (40, 44, 32945),
          "record sizes")
    equal(re.search(r"codes (.*)", c).group(1), "29 35 38", "code values")


# ---- loading, state, last error --------------------------------------------------------------

def group_state(lib):
    with Scratch() as d:
        ini = os.path.join(d, "f.ini")
        open(ini, "w").write("[s]\nempty=\n")
        # Only ZELTOOLS_DEBUG=1 turns the failure of a copy step into a line.
        for debug in (None, "1", "2", "01", "x"):
            env = {"TMPDIR": os.path.join(d, "missing"), "ZEL_T_INI": win(ini)}
            env.pop("ZELTOOLS_DEBUG", None)
            if debug is not None:
                env["ZELTOOLS_DEBUG"] = debug
            else:
                os.environ.pop("ZELTOOLS_DEBUG", None)
            p = expect_child("ini-copy-fails", env)
            line = "Debug: GetTempFileName failed WinRet=0x3"
            equal(line in p.stderr, debug in ("1", "01"), "debug line with ZELTOOLS_DEBUG=%r" % debug)
            equal(hsm_files(d), [], "no copy left")

    # A context that cannot be opened: the load goes on, the exports answer.
    p = expect_child("no-context", {"ZEL_WIN_FAULTS": "HeapCreate=8"})
    check("\nError: Unable to Init FAM module\n" in "\n" + p.stderr, "load line: %r" % p.stderr)
    p = expect_child("loaded", {})
    equal(p.stderr, "", "a load says nothing")

    with Scratch() as d:
        for n in ("a", "b", "c"):
            open(os.path.join(d, n), "w").close()
        info, name = FileInfo(), (U16 * 260)()
        equal(lib.FamListDir(w(win(d)), 0, 0, 0, 0), 0, "FamListDir")
        equal(lib.FamGetDirItem(ctypes.byref(info), name), 0, "first entry")
        equal(lib.FamLoadModule(), 0, "FamLoadModule again")
        seen = [from_array(name)]
        while lib.FamGetDirItem(ctypes.byref(info), name) == 0:
            seen.append(from_array(name))
        equal(sorted(seen), ["a", "b", "c"], "a second load keeps the listing")

        # The last error: the file access code and the layer's last line,
        # "file|line|severity|text", cut to 249 units.
        equal(lib.DeleteObj(w(win(d + "/none")), 0), 6, "delete of nothing")
        code, text = last_error(lib)
        equal(code, 5, "kept code of a missing object")
        check(re.fullmatch(r"[^|]+\|\d+\|\d\|.*\\none.*", text) is not None, "last line: %r" % text)
        long_name = os.path.join(d, "n" * 200, "m" * 200)
        equal(lib.DeleteObj(w(win(long_name)), 0), 6, "delete of nothing")
        code, text = last_error(lib)
        equal(len(text), 249, "last line cut to 249 units")
        check(text.endswith("n" * 40), "cut inside the name: %r" % text[-50:])
        equal(lib.FamGetLastError(None, (U16 * 250)()), 5, "FamGetLastError without code")
        equal(lib.FamGetLastError(ctypes.byref(ctypes.c_int32()), None), 5, "FamGetLastError without text")

        # Closed: wrappers fail with the layer's 1, listings with 7; it opens again.
        keep = ctypes.c_void_p()
        equal(lib.AnsiToUnicode(b"x", ctypes.byref(keep)), 0, "AnsiToUnicode")
        equal(lib.FamFreeModule(), 0, "FamFreeModule")
        equal(lib.FamFreeModule(), 0, "FamFreeModule twice")
        equal(lib.FreeBuffer(keep), 0, "FreeBuffer after the close")
        equal(lib.FamListDir(w(win(d)), 0, 0, 0, 0), 7, "FamListDir closed")
        equal(lib.FamGetDirItem(ctypes.byref(info), name), 29, "no listing after the close")
        equal(lib.FamGetFileInfo(w(win(d)), ctypes.byref(info), 1, 0, 0), 6, "FamGetFileInfo closed")
        equal(last_error(lib)[0], 1, "kept code closed")
        equal(lib.FamLoadModule(), 0, "FamLoadModule after the close")
        equal(lib.FamGetFileInfo(w(win(d)), ctypes.byref(info), 1, 0, 0), 0, "FamGetFileInfo reopened")


def child_no_context(lib):
    info, name = FileInfo(), (U16 * 260)()
    code, _ = last_error(lib)
    check(code != 0, "the failed open kept its code (%d)" % code)
    equal(lib.FamListDir(w("C:\\tmp"), 0, 0, 0, 0), 7, "FamListDir")
    equal(last_error(lib)[0], 1, "the layer's 1")
    out = ctypes.c_void_p()
    for what, rc in (("FamGetFileInfo", lib.FamGetFileInfo(w("C:\\tmp"), ctypes.byref(info), 1, 0, 0)),
                     ("AnsiToUnicode", lib.AnsiToUnicode(b"x", ctypes.byref(out))),
                     ("UnicodeToAnsi", lib.UnicodeToAnsi(w("x"), ctypes.byref(out))),
                     ("FamCreateFolder", lib.FamCreateFolder(w("C:\\tmp\\zeltools-never"))),
                     ("FamRenameObject", lib.FamRenameObject(w("C:\\a"), w("C:\\b"), None, 0)),
                     ("DeleteObj", lib.DeleteObj(w("C:\\tmp\\zeltools-never"), 0))):
        equal(rc, 6, what)
        equal(last_error(lib)[0], 1, what + " keeps 1")
    result = ctypes.c_int32(-7)
    equal(lib.CheckFileAccess(w("C:\\tmp"), ctypes.byref(result), None, 0), 6, "CheckFileAccess")
    equal(result.value, -7, "CheckFileAccess result untouched")
    res, err = ctypes.create_string_buffer(250), ctypes.create_string_buffer(250)
    equal(lib.DigestFile(w("C:\\etc\\hostname"), 3, res, err), 6, "DigestFile")
    equal(lib.FamGetDirItem(ctypes.byref(info), name), 29, "FamGetDirItem")
    # Nothing else was broken: the next open works.
    equal(lib.FamLoadModule(), 0, "FamLoadModule")
    equal(lib.FamGetFileInfo(w("C:\\tmp"), ctypes.byref(info), 1, 0, 0), 0, "FamGetFileInfo")


def child_ini_copy_fails(lib):
    out, size = (U16 * 16)(), ctypes.c_int32(16)
    rc = lib.ReadIniFile(w("s"), w("empty"), w(""), out, ctypes.byref(size), w(os.environ["ZEL_T_INI"]))
    equal(rc, 7, "ReadIniFile with no temporary directory")


def child_loaded(lib):
    equal(lib.FamLoadModule(), 0, "already open")


# ---- text conversion -------------------------------------------------------------------------

def group_text(lib):
    out = ctypes.c_void_p()
    for text in ("", "abc", "é日本", "\U0001F600", "a\u0000"[:1]):
        equal(lib.AnsiToUnicode(text.encode(), ctypes.byref(out)), 0, "AnsiToUnicode %r" % text)
        equal(from_pointer(out), text, "AnsiToUnicode %r" % text)
        lib.FreeBuffer(out)
        back = ctypes.c_void_p()
        equal(lib.UnicodeToAnsi(w(text), ctypes.byref(back)), 0, "UnicodeToAnsi %r" % text)
        equal(ctypes.string_at(back).decode(), text, "UnicodeToAnsi %r" % text)
        lib.FreeBuffer(back)
    # The context's character-set library refuses ill-formed UTF-8 (6, its
    # code kept, no text) and gives a lone surrogate its raw-name form.
    out = ctypes.c_void_p(0x1234)
    equal(lib.AnsiToUnicode(b"a\xffb", ctypes.byref(out)), 6, "ill-formed UTF-8")
    equal(out.value, None, "no text for ill-formed UTF-8")
    check(last_error(lib)[0] != 0, "a code kept for ill-formed UTF-8")
    equal(lib.UnicodeToAnsi(w("x\ud800y"), ctypes.byref(out)), 0, "a lone surrogate")
    lib.FreeBuffer(out)
    equal(lib.AnsiToUnicode(b"x", None), 5, "AnsiToUnicode without out")
    equal(lib.UnicodeToAnsi(w("x"), None), 5, "UnicodeToAnsi without out")
    equal(lib.FreeBuffer(None), 0, "FreeBuffer(null)")
    equal(lib.FreeClipboardBuffer(None), 0, "FreeClipboardBuffer(null)")

    buf = (U16 * 65000)(*([0xBEEF] * 65000))
    equal(lib.AnsiToUnicodeAllocated("é日".encode(), buf), 0, "AnsiToUnicodeAllocated")
    equal(list(buf[:3]), [0xE9, 0x65E5, 0], "converted and terminated")
    equal(buf[3], 0xBEEF, "nothing written after the terminator")
    equal(lib.AnsiToUnicodeAllocated(b"x", None), 5, "AnsiToUnicodeAllocated without buffer")
    # The character-set library converts up to 32 KiB of text; the built-in
    # converter any length, so the caller's 65,000 units are tested there.
    expect_child("allocated", {"ZEL_FAM_ENABLE_I18N": "0"})


def child_allocated(lib):
    # 64,999 units and the terminator fit, one more not.
    buf = (U16 * 65000)(*([0xBEEF] * 65000))
    equal(lib.AnsiToUnicodeAllocated(b"y" * 64999, buf), 0, "64,999 units")
    equal((buf[64998], buf[64999]), (ord("y"), 0), "filled and terminated")
    buf = (U16 * 65000)(*([0xBEEF] * 65000))
    equal(lib.AnsiToUnicodeAllocated(b"y" * 65000, buf), 10, "65,000 units")
    equal(set(buf), {0xBEEF}, "buffer untouched")
    equal(lib.AnsiToUnicodeAllocated("é".encode() * 64999, buf), 0, "64,999 two-byte characters")
    equal(lib.AnsiToUnicodeAllocated("\U0001F600".encode() * 32500, buf), 10, "65,000 units in pairs")
    equal(set(buf[64999:]), {0}, "buffer untouched after the last fit")


# ---- files -----------------------------------------------------------------------------------

def group_files(lib):
    with Scratch() as d:
        equal(lib.FamCreateFolder(w(win(d + "/new"))), 0, "FamCreateFolder")
        check(os.path.isdir(d + "/new"), "folder made")
        equal(lib.FamCreateFolder(w(win(d + "/new"))), 6, "FamCreateFolder over a folder")
        equal(lib.FamCreateFolder(w(win(d + "/no/new"))), 6, "FamCreateFolder without parent")
        open(d + "/a", "w").write("a")
        open(d + "/b", "w").write("b")
        equal(lib.FamRenameObject(w(win(d + "/a")), w(win(d + "/b")), None, 1), 6, "rename onto a name")
        equal(last_error(lib)[0], 14, "kept code of an existing target")
        equal(open(d + "/b").read(), "b", "target kept")
        equal(lib.FamRenameObject(w(win(d + "/a")), w(win(d + "/c")), None, 0), 0, "rename")
        check(os.path.exists(d + "/c") and not os.path.exists(d + "/a"), "renamed")
        equal(last_error(lib)[0], 0, "kept code of a success")

        os.makedirs(d + "/tree/sub")
        open(d + "/tree/sub/f", "w").close()
        os.chmod(d + "/tree/sub/f", 0o444)
        equal(lib.DeleteObj(w(win(d + "/tree")), 0), 6, "DeleteObj of a full directory")
        check(os.path.exists(d + "/tree/sub/f"), "nothing deleted")
        equal(lib.DeleteObj(w(win(d + "/tree")), 2), 6, "recursive only with 1")
        equal(lib.DeleteObj(w(win(d + "/tree")), 1), 0, "recursive DeleteObj")
        check(not os.path.exists(d + "/tree"), "tree deleted")
        equal(lib.DeleteObj(w(win(d + "/c")), 0), 0, "DeleteObj of a file")
        equal(lib.DeleteObj(w(win(d + "/c")), 0), 6, "DeleteObj of nothing")
        equal(last_error(lib)[0], 5, "kept code of nothing")
        equal(lib.DeleteObj(None, 1), 5, "DeleteObj(null)")
        equal(lib.DeleteObj(w(""), 1), 5, "DeleteObj of an empty path")


# ---- listing and file information ---------------------------------------------------------

def make_tree(d):
    open(d + "/empty", "w").close()
    with open(d + "/big", "wb") as f:
        f.write(os.urandom(1 << 20))
    os.mkdir(d + "/dir")
    os.symlink("big", d + "/to-file")
    os.symlink("dir", d + "/to-dir")
    os.symlink("nothing-here", d + "/to-nothing")
    for n in ("a.vrs", "b.VRS_", "c.vrsx", "d.vrs.txt"):
        open(d + "/" + n, "w").write(n)
    os.mkdir(d + "/e.vrs")
    open(d + "/" + "L" * 255, "w").write("long")
    open(d + "/é日本", "w").write("x")


def stat_c(path):
    """`stat -c '%F %s %X %Y %W %Z %U %G'` of the object itself."""
    f = run(["stat", "-c", "%F|%s|%X|%Y|%W|%Z|%U|%G", path]).stdout.strip().split("|")
    kind, size, atime, mtime, btime, ctime, user, group = f
    return {"type": {"regular file": 1, "regular empty file": 1, "directory": 2,
                     "symbolic link": 3}[kind],
            "size": int(size) if kind.startswith("regular") else 0,
            "accessTime": int(atime), "modificationTime": int(mtime),
            "changeTime": int(btime) if int(btime) != 0 else int(ctime),
            "owner": "\\" + user, "group": "\\" + group}


def listing(lib, directory, type_filter, flags):
    equal(lib.FamListDir(w(directory), type_filter, flags, 1, 0), 0, "FamListDir %s" % directory)
    seen = {}
    info, name = FileInfo(), (U16 * 260)()
    while True:
        rc = lib.FamGetDirItem(ctypes.byref(info), name)
        if rc != 0:
            equal(rc, 29, "end of the listing")
            break
        seen[from_array(name)] = {f: getattr(info, f) for f, _ in FileInfo._fields_
                                  if f not in ("padding", "owner", "group")}
        seen[from_array(name)]["owner"] = from_array(info.owner)
        seen[from_array(name)]["group"] = from_array(info.group)
    equal(lib.FamGetDirItem(ctypes.byref(info), name), 29, "after the end")
    return seen


def group_listing(lib):
    with Scratch() as d:
        make_tree(d)
        names = {e.name for e in os.scandir(d)}
        flags = 0x1 | 0x4 | 0x8 | 0x20 | 0x40  # itself, owner, stub names, attributes, times
        seen = listing(lib, win(d) + "\\", 0, flags)
        equal(set(seen), names, "names of the listing")
        for n, got in seen.items():
            want = stat_c(os.path.join(d, n))
            for field, value in want.items():
                equal(got[field], value, "%s of %s" % (field, n))
            equal(got["icon"], 0, "no icon handle")
            equal(got["driveRoot"], 0, "not a drive root")
            equal(bool(got["attributes"] & OFFLINE), n in ("a.vrs", "b.VRS_", "c.vrsx"), "offline bit of " + n)
            lst = os.lstat(os.path.join(d, n))
            equal(got["modificationTime"], int(lst.st_mtime), "lstat mtime of " + n)

        # Stat flags 0 read as 1 (links are themselves), filters by type.
        seen = listing(lib, win(d), 2, 0)
        equal(set(seen), {"dir", "e.vrs"}, "directories only")
        seen = listing(lib, win(d), 3, 0)
        equal(set(seen), {"to-file", "to-dir", "to-nothing"}, "links only")
        check(all(v["attributes"] & OFFLINE == 0 for v in seen.values()), "no stub bit without flag 8")

        # Followed links; the one to nothing is read again itself: -256.
        for type_filter, want in ((0, True), (1, True), (2, False)):
            seen = listing(lib, win(d), type_filter, 0x10)
            equal("to-nothing" in seen, want, "retried entry with filter %d" % type_filter)
            if want:
                equal(seen["to-nothing"]["type"], -256, "type of a retried entry")
        seen = listing(lib, win(d), 1, 0x10)
        equal(set(seen), {"empty", "big", "to-file", "a.vrs", "b.VRS_", "c.vrsx", "d.vrs.txt",
                          "L" * 255, "é日本", "to-nothing"}, "files through links")

        # An entry removed after the listing started is skipped.
        equal(lib.FamListDir(w(win(d)), 1, 1, 0, 0), 0, "FamListDir")
        os.unlink(d + "/empty")
        names = set()
        info, name = FileInfo(), (U16 * 260)()
        while lib.FamGetDirItem(ctypes.byref(info), name) == 0:
            names.add(from_array(name))
        check("empty" not in names and "big" in names, "removed entry skipped: %r" % names)
        equal(lib.FamGetDirItem(None, name), 5, "FamGetDirItem(null)")

        equal(lib.FamListDir(None, 0, 0, 0, 0), 6, "FamListDir(null)")
        equal(lib.FamListDir(w(win(d + "/none")), 0, 0, 0, 0), 6, "FamListDir of nothing")
        equal(last_error(lib)[0], 5, "kept code")

        file_info_cases(lib, d)

    with Scratch() as d:
        expect_child("marker", {"ZEL_WIN_FAULTS": "GetFileAttributesExW=5",
                                "ZEL_T_FILE": win(d)})
        # Drive roots, through a drive of the test's own.
        os.mkdir(d + "/x")
        expect_child("drive-roots", {"ZEL_PLATFORM_DRIVES": "C=/;T=" + d})


def file_info_cases(lib, d):
    info = FileInfo()
    # Flags go to the layer unchanged; it wants 0x20 beside 0x8.
    equal(lib.FamGetFileInfo(w(win(d + "/a.vrs")), ctypes.byref(info), 0x8, 0, 0), 6, "flag 8 alone")
    equal(last_error(lib)[0], 13, "the layer's answer to flag 8 alone")
    for n, off in (("a.vrs", True), ("b.VRS_", True), ("c.vrsx", True), ("d.vrs.txt", False),
                   ("e.vrs", False), ("dir", False)):
        equal(lib.FamGetFileInfo(w(win(d + "/" + n)), ctypes.byref(info), 0x28, 0, 0), 0, n)
        equal(bool(info.attributes & OFFLINE), off, "stub bit of " + n)
    # A stub name the layer already reports offline gains nothing.
    subprocess.run(["setfattr", "-n", "user.zelfam.attrib", "-v", "0x00100000", d + "/a.vrs"], check=True)
    equal(lib.FamGetFileInfo(w(win(d + "/a.vrs")), ctypes.byref(info), 0x28, 0, 0), 0, "offline a.vrs")
    check(info.attributes & LAYER_OFFLINE, "the layer's offline bit: %#x" % info.attributes)
    check(not info.attributes & OFFLINE, "no stub bit beside it: %#x" % info.attributes)
    # Without flag 4 the names are empty; with it, "\name".
    info.owner[0] = ord("?")
    lib.FamGetFileInfo(w(win(d + "/big")), ctypes.byref(info), 0x1, 0, 0)
    equal(from_array(info.owner), "", "no owner without flag 4")
    equal(lib.FamGetFileInfo(w(win(d + "/big")), None, 1, 0, 0), 5, "FamGetFileInfo(null record)")
    # Layout words: 1 needs the marker, any other skips the check.
    info = FileInfo(layout=1, endMarker=MARKER)
    equal(lib.FamGetFileInfo(w(win(d + "/big")), ctypes.byref(info), 1, 0, 0), 0, "layout 1 with marker")
    info = FileInfo(layout=2, endMarker=0)
    equal(lib.FamGetFileInfo(w(win(d + "/big")), ctypes.byref(info), 1, 0, 0), 0, "layout 2")
    info = FileInfo(layout=1, endMarker=MARKER + 1)
    equal(lib.FamListDir(w(win(d)), 0, 1, 0, 0), 0, "FamListDir")
    equal(lib.FamGetDirItem(ctypes.byref(info), (U16 * 260)()), 14, "FamGetDirItem without the marker")
    info.endMarker = MARKER
    equal(lib.FamGetDirItem(ctypes.byref(info), (U16 * 260)()), 0, "and then with it")


def child_marker(lib):
    path = w(os.environ["ZEL_T_FILE"])
    info = FileInfo(layout=1, endMarker=7)
    equal(lib.FamGetFileInfo(path, ctypes.byref(info), 1, 0, 0), 14, "wrong marker")
    # The fault armed on the layer's look-up is still there: no file call was made.
    info.endMarker = MARKER
    equal(lib.FamGetFileInfo(path, ctypes.byref(info), 1, 0, 0), 6, "the armed fault")
    equal(lib.FamGetFileInfo(path, ctypes.byref(info), 1, 0, 0), 0, "after the fault")


def child_drive_roots(lib):
    info = FileInfo()
    for path, root in (("T:\\", 1), ("T:", 1), ("T:\\x", 0), ("C:\\", 1)):
        equal(lib.FamGetFileInfo(w(path), ctypes.byref(info), 1, 0, 0), 0, "stat of " + path)
        equal(info.driveRoot, root, "drive root flag of " + path)
    rc = lib.FamGetFileInfo(w("T:\\\\"), ctypes.byref(info), 1, 0, 0)
    check(rc != 0 or info.driveRoot == 0, "T:\\\\ is no drive root")


# ---- access checks -------------------------------------------------------------------------

def group_access(lib):
    result = ctypes.c_int32(-1)
    with Scratch() as d:
        for name, mode in (("ro", 0o644), ("rw", 0o666), ("x", 0o755), ("none", 0o600)):
            open(os.path.join(d, name), "w").close()
            os.chmod(os.path.join(d, name), mode)
        os.mkdir(d + "/open")
        os.chmod(d + "/open", 0o777)
        open(d + "/open/rw", "w").close()
        os.chmod(d + "/open/rw", 0o666)
        open(d + "/secret.ini", "w").write("[s]\nk=v\n")
        os.chmod(d + "/secret.ini", 0o600)
        for name in ("ro", "rw", "x", "none", "open/rw"):
            equal(lib.CheckFileAccess(w(win(d + "/" + name)), ctypes.byref(result), None, 0), 0, name)
            equal(result.value, 15, "root's access to " + name)
        equal(lib.CheckFileAccess(w(win(d + "/missing")), ctypes.byref(result), None, 0), 0, "missing")
        equal(result.value, 0, "no access to nothing")
        equal(lib.CheckFileAccess(None, ctypes.byref(result), None, 0), 5, "null path")
        equal(lib.CheckFileAccess(w(""), ctypes.byref(result), None, 0), 5, "empty path")
        equal(lib.CheckFileAccess(w(win(d + "/ro")), None, None, 0), 5, "null result")
        # Another user: less, as the kernel says.
        expect_child("access-other-user", {"ZEL_T_DIR": d}, user=65534)


def child_access_other_user(lib):
    d = os.environ["ZEL_T_DIR"]
    result = ctypes.c_int32(-1)
    for name in ("ro", "rw", "x", "none", "open/rw"):
        p = os.path.join(d, name)
        equal(lib.CheckFileAccess(w(win(p)), ctypes.byref(result), None, 0), 0, name)
        parent = os.path.dirname(p)
        want = ((1 if os.access(p, os.R_OK) else 0) | (2 if os.access(p, os.W_OK) else 0) |
                (4 if os.access(p, os.X_OK) else 0) |
                (8 if os.access(parent, os.W_OK | os.X_OK) else 0))
        if want == 15:
            want = 15
        equal(result.value, want, "access of another user to " + name)
        check(result.value != 15, "less than everything for " + name)
    out, size = (U16 * 16)(), ctypes.c_int32(16)
    equal(lib.ReadIniFile(w("s"), w("k"), w(""), out, ctypes.byref(size), w(win(d + "/secret.ini"))),
          20, "INI file the user may not read")


# ---- digests -------------------------------------------------------------------------------

def group_digest(lib):
    tools = {3: ["sha256sum"], 1: ["md5sum"], 14: ["xxhsum", "-H0"], 15: ["xxhsum", "-H1"]}
    with Scratch() as d:
        files = {"empty": b"", "one": b"\x7f", "big": os.urandom((1 << 20) + 1), "é日本 x": b"name"}
        for name, data in files.items():
            open(os.path.join(d, name), "wb").write(data)
        res, err = ctypes.create_string_buffer(250), ctypes.create_string_buffer(250)
        for name in files:
            path = os.path.join(d, name)
            for dtype, tool in tools.items():
                equal(lib.DigestFile(w(win(path)), dtype, res, err), 0, "DigestFile %s %d" % (name, dtype))
                want = run(tool + [path]).stdout.split()[0].upper()
                equal(res.value.decode(), want, "digest %d of %s" % (dtype, name))
        err.value = b""
        equal(lib.DigestFile(w(win(d + "/one")), 99, res, err), 15, "unknown digest type")
        check(re.fullmatch(r"Erreur DCMMComputeFileDigest Ret=-?\d+", err.value.decode()) is not None,
              "error text %r" % err.value)
        equal(lib.DigestFile(w(win(d + "/missing")), 3, res, err), 15, "missing file")
        equal(lib.DigestFile(None, 3, res, err), 5, "null path")
        equal(lib.DigestFile(w(win(d + "/one")), 3, None, err), 5, "null result")
        equal(lib.DigestFile(w(win(d + "/one")), 3, res, None), 5, "null error")


# ---- dates ---------------------------------------------------------------------------------

ZONES = {
    "UTC0": [],
    "CET-1CEST,M3.5.0,M10.5.0/3": [1711846799, 1711846800, 1729990799, 1729990800, 1729987200],
    "EST5EDT,M3.2.0,M11.1.0": [1710053999, 1710054000, 1730613599, 1730613600, 1730610000],
}
TIMES = [0, 1, 951782400, 951868799, 1709164800, 1709251199, 1234567890, 2147483647, 4102444800]


def date_text(lib, t):
    buf = (U16 * 18)()
    rc = lib.TimeTowDate64(ctypes.byref(ctypes.c_uint64(t)), buf)
    return rc, from_array(buf)


def to_time(lib, text):
    out = ctypes.c_uint64(0xDEAD)
    rc = lib.wDateToTime64(w(text), ctypes.byref(out))
    return rc, out.value


def in_change_hour(tz, t):
    """True when the local hour of t is run twice or skipped."""
    return any(abs(t - c) < 7200 for c in ZONES[tz][:4:2] + ZONES[tz][1:4:2])


def group_dates(lib):
    for tz, changes in ZONES.items():
        os.environ["TZ"] = tz
        time.tzset()
        for t in TIMES + changes:
            rc, text = date_text(lib, t)
            equal(rc, 0, "TimeTowDate64 %d" % t)
            want = run(["date", "-d", "@%d" % t, "+%Y%m%d%H%M%S"], env=dict(os.environ, TZ=tz)).stdout.strip()
            equal(text, want + "000", "local date of %d under %s" % (t, tz))
            rc, back = to_time(lib, text)
            equal(rc, 0, "wDateToTime64 %s" % text)
            tm = (int(text[:4]), int(text[4:6]), int(text[6:8]), int(text[8:10]), int(text[10:12]),
                  int(text[12:14]), 0, 0, -1)
            equal(back, int(time.mktime(tm)), "time of %s under %s (mktime)" % (text, tz))
            if not in_change_hour(tz, t):
                equal(back, t, "round trip of %d under %s" % (t, tz))
    os.environ["TZ"] = "CET-1CEST,M3.5.0,M10.5.0/3"
    time.tzset()
    equal(date_text(lib, 0), (0, "19700101010000000"), "the epoch one hour east")
    # The hour skipped in spring is read with the winter offset, as mktime does.
    equal(to_time(lib, "20240331023000"), (0, int(time.mktime((2024, 3, 31, 2, 30, 0, 0, 0, -1)))), "skipped hour")
    for text, want in (("2024022912", "20240229120000"), (" 2024 02 29 12", "20240229120000"),
                       ("20240229120000000", "20240229120000"), ("2024022912x5", "20240229120000")):
        rc, t = to_time(lib, text)
        equal((rc, date_text(lib, t)[1][:14]), (0, want), "reading of %r" % text)
    for text in ("20241301000000", "abcd", "20230229000000", "20240230", "19700101003000", "",
                 "2024", "99999999999999"):
        equal(to_time(lib, text), (5, 0xDEAD), "refused date %r, output untouched" % text)
    # Local years beyond 9999, and times whose file time would wrap.
    for t in (253402297200, 253402300800, 910692730085, 1700000000000, 2**63, 2**64 - 1):
        buf = (U16 * 18)(*([0x2A] * 18))
        equal(lib.TimeTowDate64(ctypes.byref(ctypes.c_uint64(t)), buf), 10, "time %d" % t)
        equal(set(buf), {0x2A}, "buffer untouched for %d" % t)
    equal(date_text(lib, 253402297199)[1], "99991231235959000", "the last local second that fits")
    equal(lib.TimeTowDate64(None, (U16 * 18)()), 5, "TimeTowDate64(null)")
    equal(lib.TimeTowDate64(ctypes.byref(ctypes.c_uint64(0)), None), 5, "TimeTowDate64 no buffer")
    equal(lib.wDateToTime64(None, ctypes.byref(ctypes.c_uint64())), 5, "wDateToTime64(null)")
    equal(lib.wDateToTime64(w("2024"), None), 5, "wDateToTime64 no output")


# ---- patterns ------------------------------------------------------------------------------

MATCH_CASES = [
    (r"(\d+)-(\d+)", "tel 12-345 end"),
    (r"(a)(b)?", "ac"),
    (r"(a)?(b)", "b"),
    (r"(x)|(y)|(z)", "y"),
    (r"abc", "xabcx"),
    (r"([a-z]+)@([a-z]+)\.(com|org)", "mail bob@example.org now"),
    (r"(.)-(x)", "é日本-x"),
    (r"^(\w+)\s+(\w*)$", "word "),
    (r"(?i)(HELLO) (world)", "hello WORLD"),
    (r"(a*)(b*)(c*)", "zzz"),
    ("(" + ")(".join(["."] * 20) + ")", "abcdefghijklmnopqrstuvwxyz"),
    (r"nomatch(\d)", "no digits"),
]
BAD_PATTERNS = ["(abc", "a{2,1}", "[z-a]", "*a", "abc)", "(?<n>a)(?<n>b)", "\\"]


def pcre2test(pairs, delim="/", modifiers=""):
    """pcre2test -16 on (pattern, subject) pairs: per pair the captures as
    {n: text or None}, or ("error", offset or None, message). `modifiers`
    are further subject modifiers (",name=value")."""
    # The same vector as the library's: the whole match and 20 groups.
    script = "".join("%s%s%s\n%s\\=ovector=21%s\n\n" % (delim, p, delim, s, modifiers) for p, s in pairs)
    out = subprocess.run(["pcre2test", "-16", "-q"], input=script.encode(), capture_output=True,
                         timeout=60).stdout.decode("utf-8", "replace")
    results, cur = [], None
    for line in out.splitlines():
        if line.startswith("Matched, but too many substrings"):
            results.append("toomany")
            cur = "skip"
            continue
        if cur == "skip" and re.match(r"^\s*\d+: ", line):
            continue
        m = re.match(r"Failed: error (-?\d+)(?: at offset (\d+))?: (.*)", line)
        if m:
            results.append(("error", m.group(2), m.group(3), m.group(1)))
            cur = None
            continue
        if line.startswith("No match"):
            results.append("nomatch")
            cur = None
            continue
        m = re.match(r"^\s*(\d+): (.*)$", line)
        if m:
            if m.group(1) == "0":
                cur = {}
                results.append(cur)
            cur[int(m.group(1))] = None if m.group(2) == "<unset>" else m.group(2)
    return results


def call_match(lib, pattern, subject):
    out, length = ctypes.c_void_p(0xBAD), ctypes.c_uint64(77)
    rc = lib.MatchRegExp(w(subject), w(pattern), ctypes.byref(out), ctypes.byref(length))
    text = None
    if out.value not in (None, 0xBAD):
        text = from_pointer(out, length.value)
        equal(from_pointer(out), text, "terminated after its length")
        lib.FreeClipboardBuffer(out)
    return rc, text, length.value


def group_regexp(lib):
    oracle = pcre2test(MATCH_CASES)
    equal(len(oracle), len(MATCH_CASES), "pcre2test answers")
    for (pattern, subject), pc in zip(MATCH_CASES, oracle):
        rc, text, length = call_match(lib, pattern, subject)
        m = re.compile(pattern, re.ASCII).search(subject)
        if m is None:
            equal((rc, text), (31, "Regex does not match string"), "no match of %r" % pattern)
            equal(pc, "nomatch", "pcre2test on %r" % pattern)
            continue
        groups = list(m.groups())
        while groups and groups[-1] is None:  # PCRE counts up to the last group set
            groups.pop()
        if not groups:
            equal((rc, text, length), (0, None, 0), "match without groups of %r" % pattern)
            continue
        want = "|".join(g or "" for g in groups)
        equal((rc, text, length), (0, want, len(want)), "groups of %r on %r (re)" % (pattern, subject))
        if isinstance(pc, dict) and all(ord(c) < 128 for c in subject):
            pcw = "|".join(pc.get(i) or "" for i in range(1, max(pc) + 1))
            equal(text, pcw, "groups of %r (pcre2test)" % pattern)

    many = "(" + ")(".join(["."] * 21) + ")"
    equal(call_match(lib, many, "abcdefghijklmnopqrstuvwxyz")[:2],
          (33, "Not enough room in output vector for captured substrings"), "21 groups")
    equal(pcre2test([(many, "abcdefghijklmnopqrstuvwxyz")]), ["toomany"], "21 groups (pcre2test)")
    for pattern, pc in zip(BAD_PATTERNS, pcre2test([(p, "x") for p in BAD_PATTERNS], delim="!")):
        rc, text, length = call_match(lib, pattern, "x")
        equal(rc, 30, "compile error of %r" % pattern)
        equal(pc[0], "error", "pcre2test compile error of %r" % pattern)
        want = "PCRE compilation of '%s' failed at offset %s: %s\n" % (pattern, pc[1], pc[2])
        equal(text, want, "message of %r" % pattern)
        equal(length, len(want), "length of the message of %r" % pattern)
    # Catastrophic backtracking hits PCRE2's match limit.
    rc, text, _ = call_match(lib, r"(a+)+$", "a" * 40 + "b")
    pc = pcre2test([(r"(a+)+$", "a" * 40 + "b")])
    equal(rc, 32, "backtracking")
    equal(text, "Matching error %s" % pc[0][3], "number of the matching error")
    # The backtracking of one match takes at most 64 MiB of the heap: past
    # that PCRE2's heap-limit error, never gigabytes (the matcher's default
    # limit is 20 GB; this subject of 2 MB took some 300 MB, ten times it
    # 3 GB). pcre2test with the same limit names the same error.
    rc, text, _ = call_match(lib, r"^(a|b)*\d", "a" * 1000000)
    pc = pcre2test([(r"^(a|b)*\d", r"\[a]{1000000}")], modifiers=",heap_limit=65536")
    equal(pc[0][:1], ("error",), "pcre2test: heap limit of 64 MiB")
    equal(pc[0][3], "-63", "PCRE2's heap-limit error")
    equal((rc, text), (32, "Matching error -63"), "heap limit")
    # Well below it the same pattern matches.
    equal(call_match(lib, r"^(a|b)*\d", "ab" * 5000 + "7")[:2], (0, "b"), "a long match under the limit")
    for subject, pattern in (("", "a"), ("a", ""), (None, "a"), ("a", None)):
        length = ctypes.c_uint64(9)
        out = ctypes.c_void_p()
        equal(lib.MatchRegExp(w(subject), w(pattern), ctypes.byref(out), ctypes.byref(length)), 5,
              "MatchRegExp(%r, %r)" % (subject, pattern))
        equal(length.value, 0, "length set to 0")
    equal(lib.MatchRegExp(w("a"), w("a"), None, ctypes.byref(ctypes.c_uint64())), 5, "no out")
    equal(lib.MatchRegExp(w("a"), w("a"), ctypes.byref(ctypes.c_void_p()), None), 5, "no length")


# ---- INI files -----------------------------------------------------------------------------

INI_FILES = [
    "[main]\npath = C:\\data\\x\nlevel=3\n\n[net]\nhost=srv01\nport =  8080 \n; comment\nempty=\n",
    "[a]\nk1=v1\r\nk2=v 2\r\n[b]\r\nk1=other\r\nname=é日本\r\n[c]\n",
    "[Sect One]\nKey A=1\nKey B=2\n[Sect Two]\nkey=x=y\n",
]


def read_ini(lib, path, section, key, default="", size=1024):
    out, n = (U16 * max(size, 1))(), ctypes.c_int32(size)
    rc = lib.ReadIniFile(w(section), w(key), w(default), out, ctypes.byref(n), w(path))
    return rc, units_text(out[:n.value]) if rc == 0 else None, n.value, out


def group_ini(lib):
    with Scratch() as d:
        tmp = os.path.join(d, "tmp")
        os.mkdir(tmp)
        os.environ["TMPDIR"] = tmp
        for i, text in enumerate(INI_FILES):
            path = os.path.join(d, "f%d.ini" % i)
            open(path, "w", encoding="utf-8").write(text)
            cp = configparser.ConfigParser(interpolation=None, delimiters=("=",),
                                           comment_prefixes=(";",), default_section="\x00none")
            cp.optionxform = str
            cp.read(path, encoding="utf-8")
            rc, got, n, _ = read_ini(lib, win(path), None, None)
            equal((rc, got), (0, "".join(s + "\0" for s in cp.sections())), "sections of f%d" % i)
            for s in cp.sections():
                rc, got, _, _ = read_ini(lib, win(path), s, None, "none")
                keys = list(cp[s].keys())
                want = "".join(k + "\0" for k in keys) if keys else "none"
                equal((rc, got), (0, want), "keys of [%s] in f%d" % (s, i))
                for k in keys:
                    rc, got, n, _ = read_ini(lib, win(path), s, k, "dflt")
                    equal((rc, got, n), (0, cp[s][k], len(cp[s][k])), "[%s] %s in f%d" % (s, k, i))
            equal(hsm_files(tmp), [], "no copy left")
        path = win(os.path.join(d, "f0.ini"))
        # Nothing read: the copy is read, and gives the same.
        equal(read_ini(lib, path, "net", "empty", "")[:3], (0, "", 0), "empty value")
        equal(read_ini(lib, path, "net", "missing", "")[:3], (0, "", 0), "missing key, empty default")
        equal(read_ini(lib, path, "net", "missing", "def  ")[:3], (0, "def", 3), "default")
        equal(read_ini(lib, path, "main", "path", "", 4)[:3], (0, "C:\\", 3), "value cut")
        equal(hsm_files(tmp), [], "no copy left")
        equal(read_ini(lib, win(d + "/none.ini"), "s", "k")[0], 18, "missing file")
        equal(read_ini(lib, win(d + "/nodir/none.ini"), "s", "k")[0], 7, "missing directory")
        equal(read_ini(lib, win(d + "/none.ini"), "s", "k", "given")[:3], (0, "given", 5),
              "missing file with a default")
        rc, _, n, out = read_ini(lib, path, "net", "host", "", 0)
        equal(rc, 5, "size 0")
        size = ctypes.c_int32(8)
        buf = (U16 * 8)()
        for args in ((w("s"), w("k"), None, buf, ctypes.byref(size), w(path)),
                     (w("s"), w("k"), w(""), None, ctypes.byref(size), w(path)),
                     (w("s"), w("k"), w(""), buf, None, w(path)),
                     (w("s"), w("k"), w(""), buf, ctypes.byref(size), None),
                     (w("s"), w("k"), w(""), buf, ctypes.byref(size), w(""))):
            equal(lib.ReadIniFile(*args), 5, "required argument missing")
        equal(size.value, 8, "size untouched")

        # Failures on the copy's road: 7, and no copy left behind.
        env = {"TMPDIR": tmp, "ZEL_T_INI": path}
        for fault in ("ReadFile=5", "WriteFile=112", "CreateFileW=5@1", "GetTempFileNameW=5",
                      "GetTempPathW=5"):
            expect_child("ini-fault", dict(env, ZEL_WIN_FAULTS=fault))
            equal(hsm_files(tmp), [], "no copy left after " + fault)
        # A temporary directory that no drive covers.
        os.mkdir(d + "/drive")
        open(d + "/drive/f.ini", "w").write("[s]\nk=\n")
        expect_child("ini-fault", {"TMPDIR": tmp, "ZEL_T_INI": "T:\\f.ini",
                                   "ZEL_PLATFORM_DRIVES": "T=" + d + "/drive"})
        equal(hsm_files(tmp), [], "no copy left")


def child_ini_fault(lib):
    out, size = (U16 * 16)(), ctypes.c_int32(16)
    section, key = ("net", "empty") if "f0" in os.environ["ZEL_T_INI"] else ("s", "k")
    rc = lib.ReadIniFile(w(section), w(key), w(""), out, ctypes.byref(size), w(os.environ["ZEL_T_INI"]))
    equal(rc, 7, "ReadIniFile under %s" % os.environ.get("ZEL_WIN_FAULTS", "no drive"))
    equal(size.value, 16, "size untouched")


# ---- global paths and mount information ----------------------------------------------------

def path_tables(d):
    """The drive and share tables of the path and drive groups (read when a
    child loads the library): T a plain directory, N a drive the file access
    layer is told is on the share (cifs, 243), S the share's own directory,
    O a share declared "omfs", R a removable drive."""
    for n in ("share/a", "T", "N", "O", "R"):
        os.makedirs(os.path.join(d, n), exist_ok=True)
    open(os.path.join(d, "share/a/b"), "w").close()
    return {"ZEL_PLATFORM_DRIVES": "C=/;N=%s/N;O=%s/O;R=%s/R:removable;S=%s/share;T=%s/T" % ((d,) * 5),
            "ZEL_PLATFORM_SHARES": "srv\\share=%s/share;srv\\om=%s/O:omfs" % (d, d),
            "FAM_REPLACE_MOUNT_POINT": "N:\\|243|srv:share"}


def group_paths(lib):
    with Scratch() as d:
        env = path_tables(d)
        expect_child("paths", env)
        # The service refuses: 38, the record as the caller had it.
        expect_child("split-fault", {"ZEL_SQM_FAULTS": "SQMSplitGlobalPath=5"})
    expect_child("paths-no-context", {"ZEL_WIN_FAULTS": "HeapCreate=8"})


def text_of(lib, ptr, heap=False):
    """A text handed out (context memory, or C heap), released."""
    if not ptr.value:
        return None
    t = from_pointer(ptr.value)
    (lib.FreeClipboardBuffer if heap else lib.FreeBuffer)(ptr)
    return t


def split(lib, path, host=None):
    rec = SplitPath()
    ctypes.memset(ctypes.byref(rec), 0xAB, ctypes.sizeof(rec))
    rc = lib.FamSplitGlobalPath(w(path), w(host), ctypes.byref(rec))
    return rc, rec


def child_paths(lib):
    vp, i32 = ctypes.c_void_p, ctypes.c_int32
    fill = bytes([0xAB]) * 24
    # Splits: type, separator, the row's class, sub-type, path form, the
    # share name's length, host and path; bytes 8 to 31 never written.
    for path, host, want in (
            ("cifs@\\\\srv\\share\\a\\b", None, (2, 2, [23, 0xffff, 1, 5], b"srv", b"share\\a\\b")),
            ("cifs@\\\\srv\\share\\a\\b", "other", (2, 2, [23, 0xffff, 1, 5], b"other", b"share\\a\\b")),
            ("nfs@h:/exp/d/f", None, (1, 1, [23, 0xffff, 2, 0], b"h", b"/exp/d/f")),
            ("wekafs@wdev:/a/b", None, (11, 1, [8, 2, 2, 0], b"wdev", b"/a/b"))):
        rc, rec = split(lib, path, host)
        equal(rc, 0, "split " + path)
        equal((rec.type, rec.separator, list(rec.values), rec.shortText, rec.path), want, "split " + path)
        equal(bytes(rec.untouched), fill, "bytes 8 to 31 of " + path)
    for path, rc_want in (("C:\\dir", 38), ("\\\\srv\\share\\x", 38), ("omfs@x", 38),
                          ("nfs@" + "h" * 130 + ":/x", 10)):
        rc, rec = split(lib, path)
        equal(rc, rc_want, "split " + path)
        equal(bytes(rec)[:64], bytes([0xAB]) * 64, "record untouched by " + path)
    equal(lib.FamSplitGlobalPath(None, None, ctypes.byref(SplitPath())), 5, "split without a path")
    equal(lib.FamSplitGlobalPath(w("nfs@h:/x"), None, None), 5, "split without a record")

    # The layer's own split: its answer given, never the export's code.
    for path, want in (("nfs@h:/x", (0, 1, 0, 1, 1, b"nfs", [1, 23, 0xffff], "h")),
                       ("cifs@\\\\srv\\share\\a", (0, 1, 0, 2, 2, b"cifs", [1, 23, 0xffff], "srv")),
                       ("C:\\dir", (0, 0, 5, 0, 2, b"", [0, 37, 0xffff], None)),
                       ("omfs@x", (0, 0, 10, 12, 2, b"", [0, 0, 0xffff], None))):
        host, is_global, code, info = vp(), i32(-1), i32(-1), FsInfo()
        ctypes.memset(ctypes.byref(info), 0x5A, ctypes.sizeof(info))
        rc = lib.FamGetGlobalPathInfo(w(path), ctypes.byref(host), ctypes.byref(is_global), ctypes.byref(code),
                                      ctypes.byref(info))
        got = (rc, is_global.value, code.value, info.type, info.separator, info.typeName, list(info.values),
               text_of(lib, host))
        equal(got, want, "FamGetGlobalPathInfo " + path)
        equal(bytes(info)[8:28].rstrip(b"\0"), info.typeName, "name zero-filled for " + path)
    for args in ((None, 1, 1, 1, 1), (1, None, 1, 1, 1), (1, 1, None, 1, 1), (1, 1, 1, None, 1),
                 (1, 1, 1, 1, None)):
        real = [w("nfs@h:/x"), ctypes.byref(vp()), ctypes.byref(i32()), ctypes.byref(i32()), ctypes.byref(FsInfo())]
        equal(lib.FamGetGlobalPathInfo(*[r if a else None for a, r in zip(args, real)]), 5,
              "FamGetGlobalPathInfo required outputs %r" % (args,))

    # Archive paths both ways: with a name on the C heap, without in context memory.
    out = vp()
    equal(lib.FamGetArchivePathFromGlobalPath(w("cifs@\\\\srv\\share\\a\\b"), w("Media"), ctypes.byref(out)), 0,
          "archive path")
    equal(text_of(lib, out, heap=True), "archive@Media:/srv/cifs/share/a/b", "archive path with a name")
    equal(lib.FamGetArchivePathFromGlobalPath(w("cifs@\\\\srv\\share\\a\\b"), None, ctypes.byref(out)), 0,
          "archive path")
    equal(text_of(lib, out), "/srv/cifs/share/a/b", "archive path without a name")
    equal(lib.FamGetArchivePathFromGlobalPath(w("omfs@x"), w("Media"), ctypes.byref(out)), 6, "refused")
    equal(last_error(lib)[0], 10, "the layer's code kept")
    equal(lib.FamGetArchivePathFromGlobalPath(None, None, ctypes.byref(out)), 5, "no path")
    equal(lib.FamGetArchivePathFromGlobalPath(w("nfs@h:/x"), None, None), 5, "no output")
    for text in ("archive@Media:/srv/cifs/share/a/b", "ARCHIVE@Media:/srv/cifs/share/a/b"):
        g, h, info = vp(), vp(), FsInfo()
        equal(lib.FamGetGlobalPathFromArchivePath(w(text), ctypes.byref(g), ctypes.byref(h), ctypes.byref(info)),
              0, text)
        equal((text_of(lib, g), text_of(lib, h), info.type, info.separator, info.typeName),
              ("cifs@\\\\srv\\share\\a\\b", "srv", 2, 2, b"cifs"), text)
    g, h, info = vp(), vp(), FsInfo()
    equal(lib.FamGetGlobalPathFromArchivePath(w("archive@M:/myhost/Unix-MacOS/usr/x"), ctypes.byref(g),
                                              ctypes.byref(h), ctypes.byref(info)), 0, "a tagged local path")
    equal((text_of(lib, g), text_of(lib, h), info.type, info.separator), ("/usr/x", "myhost", 0, 1),
          "the local separator kind for type 0")
    for text in ("archive@Media", "arch", "media@x:/y", ""):
        equal(lib.FamGetGlobalPathFromArchivePath(w(text), ctypes.byref(g), ctypes.byref(h), ctypes.byref(info)),
              5, "archive path %r" % text)
    equal(lib.FamGetGlobalPathFromArchivePath(w("archive@M:bad"), ctypes.byref(g), ctypes.byref(h),
                                              ctypes.byref(info)), 6, "a path the layer refuses")

    for path, flags, want in (("C:\\dir\\f.txt", 4, "f"), ("C:\\dir\\f.txt", 8, ".txt"),
                              ("C:\\dir\\f.txt", 2, "\\dir\\"), ("/usr/lib/x.so", 6, "/usr/lib/x")):
        equal(lib.FamExtractPath(w(path), ctypes.byref(out), flags), 0, "FamExtractPath")
        equal(text_of(lib, out), want, "FamExtractPath %s %d" % (path, flags))
    equal(lib.FamExtractPath(w("C:\\x"), None, 4), 5, "FamExtractPath without output")

    # A share path and a drive forced onto the share give one global path.
    results = {}
    for path in ("\\\\srv\\share\\a\\b", "N:\\a\\b", "T:\\x", "/usr/x"):
        g, second, value, info = vp(), vp(), i32(-1), FsInfoEx()
        rc = lib.FamGetGlobalPathFromLocalPath(w(path), w("myhost"), ctypes.byref(g), ctypes.byref(second),
                                               ctypes.byref(value), ctypes.byref(info))
        results[path] = (rc, text_of(lib, g), text_of(lib, second), value.value, info.info.type,
                         info.info.separator, info.info.typeName, list(info.info.values), info.fourth)
    share = (0, "cifs@\\\\srv\\share\\a\\b", "\\\\srv\\share", 1, 2, 2, b"cifs", [1, 23, 0xffff], 1)
    equal(results["\\\\srv\\share\\a\\b"], share, "global path of a share path")
    equal(results["N:\\a\\b"], share, "global path of a drive forced to cifs")
    equal(results["T:\\x"], (0, "myhost@T:\\x", None, 0, 0, 2, b"", [0, 37, 0xffff], 0), "tagged drive path")
    equal(results["/usr/x"][:4], (0, "myhost@/usr/x", None, 0), "tagged Linux path")
    g, info = vp(), FsInfoEx()
    equal(lib.FamGetGlobalPathFromLocalPath(w("T:\\x"), None, ctypes.byref(g), None, None, ctypes.byref(info)), 38,
          "a local path without a host")
    equal(lib.FamGetGlobalPathFromLocalPath(w("\\\\srv\\share\\a"), None, ctypes.byref(g), None, None,
                                            ctypes.byref(info)), 0, "second text and value optional")
    equal(text_of(lib, g), "cifs@\\\\srv\\share\\a", "global path with optional outputs left out")
    equal(lib.FamGetGlobalPathFromLocalPath(w("T:\\x"), w("h"), None, None, None, ctypes.byref(info)), 5,
          "no global path output")
    equal(lib.FamGetGlobalPathFromLocalPath(w("T:\\x"), w("h"), ctypes.byref(g), None, None, None), 5,
          "no record")

    # Compatibility: the host's first value is a mask of file-system types.
    def compat(p1, m1, p2, m2, r1=True, r2=True):
        h1 = (i32 * 6)(m1, 7, 7, 7, 7, 7) if m1 is not None else None
        h2 = (i32 * 6)(m2, 7, 7, 7, 7, 7) if m2 is not None else None
        a, b = i32(-1), i32(-1)
        rc = lib.FamCheckCompatibilityGlobalPathAndHostInfo(w(p1), h1, 0, w(p2), h2, 0,
                                                            ctypes.byref(a) if r1 else None,
                                                            ctypes.byref(b) if r2 else None)
        return rc, a.value, b.value
    cifs, nfs = "cifs@\\\\srv\\share\\a", "nfs@h:/x"
    for args, want, what in (
            ((cifs, 1 << 2, nfs, 1 << 1), (0, 1, 1), "both reached"),
            ((cifs, 0, nfs, 0), (0, 1, 1), "mask 0 reaches every type"),
            ((cifs, 1 << 1, nfs, 1 << 1), (38, 0, -1), "the first not reached: the second not checked"),
            ((cifs, 1 << 2, nfs, 1 << 2), (38, 1, 0), "the second not reached"),
            ((None, None, nfs, 1 << 1), (0, -1, 1), "only the second pair"),
            ((cifs, None, nfs, 1 << 1), (0, -1, 1), "a path without its host is no pair"),
            ((cifs, 1 << 2, None, None), (0, 1, -1), "only the first pair"),
            ((None, None, None, None), (5, -1, -1), "no pair"),
            (("omfs@x", 0, None, None), (38, -1, -1), "a path that does not parse")):
        equal(compat(*args), want, "compatibility: " + what)
    equal(compat(cifs, 0, None, None, r2=False), (5, -1, -1), "no second result pointer")
    equal(compat(None, None, nfs, 0, r1=False), (5, -1, -1), "no first result pointer")

    # Mount information.
    me = run(["hostname"]).stdout.strip()
    def mount(path, with_type=True):
        full, host, remote, typ = vp(), (U16 * 255)(), i32(-1), i32(-1)
        rc = lib.FamGetMountInfo(w(path), ctypes.byref(full), host, ctypes.byref(remote),
                                 ctypes.byref(typ) if with_type else None)
        return rc, text_of(lib, full, heap=True), from_array(host), remote.value, typ.value
    equal(mount("\\\\srv\\share\\a\\b")[:4], (0, "\\\\srv\\share\\a\\b", "srv", 1), "a share path")
    equal(mount("N:\\a\\b")[:4], (0, "\\\\srv\\share\\a\\b", "srv", 1), "a drive on the share")
    equal(mount("T:\\x")[:4], (0, None, me, 0), "a local drive: this machine")
    equal(mount("R:\\x"), (0, None, me, 0, 0x7FFFFFFF), "a removable drive")
    equal(mount("R:\\x", with_type=False), (0, None, me, 0, -1), "type optional")
    full, host, remote = vp(), (U16 * 255)(), i32()
    for what, args in (("null path", (None, ctypes.byref(full), host, ctypes.byref(remote), None)),
                       ("empty path", (w(""), ctypes.byref(full), host, ctypes.byref(remote), None)),
                       ("no full path", (w("T:\\x"), None, host, ctypes.byref(remote), None)),
                       ("no host buffer", (w("T:\\x"), ctypes.byref(full), None, ctypes.byref(remote), None)),
                       ("no remote", (w("T:\\x"), ctypes.byref(full), host, None, None))):
        equal(lib.FamGetMountInfo(*args), 5, "FamGetMountInfo " + what)


def child_split_fault(lib):
    rc, rec = split(lib, "nfs@h:/x")
    equal(rc, 38, "split refused by the service")
    equal(bytes(rec), bytes([0xAB]) * ctypes.sizeof(rec), "record untouched")
    rc, rec = split(lib, "nfs@h:/x")
    equal((rc, rec.path), (0, b"/x"), "the next split works")


def child_paths_no_context(lib):
    vp, i32 = ctypes.c_void_p, ctypes.c_int32
    out, out2, a, b = vp(), vp(), i32(), i32()
    host = (i32 * 6)()
    calls = (
        ("FamSplitGlobalPath", lib.FamSplitGlobalPath(w("nfs@h:/x"), None, ctypes.byref(SplitPath()))),
        ("FamGetGlobalPathInfo", lib.FamGetGlobalPathInfo(w("nfs@h:/x"), ctypes.byref(out), ctypes.byref(a),
                                                          ctypes.byref(b), ctypes.byref(FsInfo()))),
        ("FamGetGlobalPathFromArchivePath",
         lib.FamGetGlobalPathFromArchivePath(w("archive@M:/h/nfs/x"), ctypes.byref(out), ctypes.byref(out2),
                                             ctypes.byref(FsInfo()))),
        ("FamGetArchivePathFromGlobalPath", lib.FamGetArchivePathFromGlobalPath(w("nfs@h:/x"), None,
                                                                                ctypes.byref(out))),
        ("FamExtractPath", lib.FamExtractPath(w("C:\\x"), ctypes.byref(out), 4)),
        ("FamGetGlobalPathFromLocalPath",
         lib.FamGetGlobalPathFromLocalPath(w("C:\\x"), w("h"), ctypes.byref(out), ctypes.byref(out2),
                                           ctypes.byref(a), ctypes.byref(FsInfoEx()))),
        ("FamCheckCompatibilityGlobalPathAndHostInfo",
         lib.FamCheckCompatibilityGlobalPathAndHostInfo(w("nfs@h:/x"), host, 0, None, None, 0, ctypes.byref(a),
                                                        ctypes.byref(b))))
    for what, rc in calls:
        equal(rc, 4, what + " without a context")
    equal(lib.FamGetMountInfo(w("\\\\srv\\share\\x"), ctypes.byref(out), (U16 * 255)(), ctypes.byref(a), None), 6,
          "FamGetMountInfo without a context")


# ---- drives and host names -----------------------------------------------------------------

def group_drives(lib):
    with Scratch() as d:
        env = path_tables(d)
        env.pop("FAM_REPLACE_MOUNT_POINT")
        run(["setfattr", "-n", "user.zelfam.label", "-v", "Étiquette T", os.path.join(d, "T")])
        labels = {}
        for letter, sub in (("T", "T"), ("S", "share")):
            got = run(["getfattr", "--only-values", "-n", "user.zelfam.label", os.path.join(d, sub)])
            labels[letter] = got.stdout if got.returncode == 0 else ""
        equal(labels["T"], "Étiquette T", "label set by setfattr")
        types = {}
        for letter, directory in (("C", "/"), ("N", d + "/N"), ("S", d + "/share"), ("T", d + "/T")):
            fs = run(["findmnt", "-rno", "FSTYPE", "-T", directory]).stdout.strip()
            types[letter] = 4 if fs in ("nfs", "nfs4", "cifs", "smb3") else 3
        types.update({"O": 3, "R": 2})
        env["ZEL_T_DRIVES"] = repr({"labels": labels, "types": types})
        expect_child("drives", env)
        for fault, rc in (("WNetOpenEnumW=1222", 28), ("WNetOpenEnumW=5", 16), ("WNetEnumResourceW=1117", 17)):
            e = dict(env, ZEL_WIN_FAULTS=fault, ZEL_T_ENUM_RC=str(rc))
            expect_child("drive-faults", e)
    me = run(["hostname"]).stdout.strip()
    name = (U16 * 255)()
    equal(lib.GetHostName(name), 0, "GetHostName")
    equal(from_array(name), me, "GetHostName equals hostname")
    equal(lib.GetHostName(None), 5, "GetHostName without a buffer")
    for host in ("localhost", me):
        listed = {l.split()[0] for l in run(["getent", "ahostsv4", host]).stdout.splitlines() if l.strip()}
        addr = (U16 * 255)()
        equal(lib.GetHostAddr(w(host), addr), 0, "GetHostAddr " + host)
        check(from_array(addr) in listed, "address of %s %r among %r" % (host, from_array(addr), listed))
    addr = (U16 * 255)(*([0x41] * 3))
    equal(lib.GetHostAddr(w("no-such-host.invalid"), addr), 37, "an unknown host")
    equal(from_array(addr), "AAA", "buffer untouched")
    equal(lib.GetHostAddr(None, addr), 5, "GetHostAddr without a name")
    equal(lib.GetHostAddr(w("localhost"), None), 5, "GetHostAddr without a buffer")
    expect_child("host-faults", {"ZEL_WIN_FAULTS": "WSAStartup=10091@0x2"})
    expect_child("host-faults", {"ZEL_WIN_FAULTS": "gethostname=10093"})


def drive_rows(lib, count):
    rows = []
    for i in range(count):
        root, label, remote = (U16 * 1024)(), (U16 * 1024)(), (U16 * 1024)(*([0x3F] * 2))
        typ, icon = ctypes.c_int32(-1), ctypes.c_uint64(7)
        equal(lib.GetDriveItem(i, root, label, ctypes.byref(typ), remote, ctypes.byref(icon), 0), 0, "row %d" % i)
        equal(icon.value, 0, "null icon with the type")
        rows.append((from_array(root), from_array(label), typ.value, from_array(remote)))
    return rows


def child_drives(lib):
    want = eval(os.environ["ZEL_T_DRIVES"])
    count = ctypes.c_int32(-1)
    equal(lib.EnumDrive(ctypes.byref(count)), 0, "EnumDrive")
    rows = drive_rows(lib, count.value)
    letters = [r[0][0] for r in rows]
    equal([r[0] for r in rows], ["%s:\\" % l for l in "CNORST"], "roots in letter order")
    by = dict(zip(letters, rows))
    for letter in "CNORST":
        equal(by[letter][2], want["types"][letter], "type of " + letter)
    equal(by["T"][1], want["labels"]["T"], "label of T")
    equal(by["S"][1], want["labels"]["S"], "label of S")
    equal(by["S"][3], "\\\\srv\\share", "remote name of the share's drive")
    equal(by["O"][3], "", "an omfs share: no remote name")
    equal(by["T"][3], "??", "a drive without connection: remote buffer untouched")
    equal(lib.GetDriveItem(count.value, None, None, None, None, None, 0), 9, "index equal to the count")
    icon = ctypes.c_uint64(7)
    equal(lib.GetDriveItem(0, None, None, None, None, ctypes.byref(icon), 0), 0, "only an icon")
    equal(icon.value, 7, "no icon without the type")
    equal(lib.EnumDrive(None), 5, "EnumDrive without a count")
    # A second listing replaces the first; closing drops it.
    equal(lib.EnumDrive(ctypes.byref(count)), 0, "EnumDrive again")
    equal(len(drive_rows(lib, count.value)), 6, "rows again")
    equal(lib.FamFreeModule(), 0, "FamFreeModule")
    equal(lib.GetDriveItem(0, None, None, None, None, None, 0), 9, "no rows after FamFreeModule")


def child_drive_faults(lib):
    count = ctypes.c_int32(-1)
    equal(lib.EnumDrive(ctypes.byref(count)), int(os.environ["ZEL_T_ENUM_RC"]),
          "EnumDrive under " + os.environ["ZEL_WIN_FAULTS"])
    equal(count.value, 6, "the drive count")
    rows = drive_rows(lib, count.value)
    equal([r[0] for r in rows], ["%s:\\" % l for l in "CNORST"], "local rows readable")
    equal(rows[4][3], "??", "no connection read")


def child_host_faults(lib):
    fault = os.environ["ZEL_WIN_FAULTS"]
    name = (U16 * 255)(0x41, 0)
    equal(lib.GetHostName(name), 35 if fault.startswith("WSAStartup") else 37, "GetHostName under " + fault)
    equal(from_array(name), "A", "buffer untouched")
    if fault.startswith("WSAStartup"):
        equal(lib.GetHostAddr(w("localhost"), name), 35, "GetHostAddr under " + fault)


GROUPS = {"exports": group_exports, "state": group_state, "text": group_text, "files": group_files,
          "listing": group_listing, "access": group_access, "digest": group_digest,
          "dates": group_dates, "regexp": group_regexp, "ini": group_ini, "paths": group_paths,
          "drives": group_drives}
CHILDREN = {"no-context": child_no_context, "allocated": child_allocated, "ini-copy-fails": child_ini_copy_fails,
            "loaded": child_loaded, "marker": child_marker, "drive-roots": child_drive_roots,
            "access-other-user": child_access_other_user, "ini-fault": child_ini_fault,
            "paths": child_paths, "split-fault": child_split_fault, "paths-no-context": child_paths_no_context,
            "drives": child_drives, "drive-faults": child_drive_faults, "host-faults": child_host_faults}


def main():
    if sys.argv[1] == "--child":
        CHILDREN[sys.argv[2]](load())
    else:
        if os.geteuid() != 0:
            print("needs root (access checks of another user)")
            return 77
        GROUPS[sys.argv[1]](load())
    print("%d checks, %d failed" % (CHECKS[0], len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
