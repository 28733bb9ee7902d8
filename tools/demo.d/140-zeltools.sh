#!/usr/bin/env bash
# The front-end tools library as a screen loads it: python3 through ctypes,
# on a tree made on the fly. A listing (the offline bit of clip.vrs), a
# digest beside sha256sum, a date and back beside TZ=... date, two groups
# beside python's re, an INI key beside configparser, a share path to its
# archive path, back and split, the drive rows, the host name beside
# hostname.
set -euo pipefail
build="$1"
d="$DEMO_DIR/zeltools"
mkdir -p "$d/tree/sub" "$d/share/a" "$d/media"
printf 'clip data\n' > "$d/tree/clip.vrs"
printf 'hello, tools\n' > "$d/tree/notes.txt"
printf 'b data\n' > "$d/share/a/b"
printf '[server]\nname = archive-1\nport=8443\n' > "$d/tree/app.ini"

export ZELTOOLS_LIB="$build/lib/libZELTools.so"
export ZEL_PLATFORM_DRIVES="C=/;M=$d/media;S=$d/share"
export ZEL_PLATFORM_SHARES="srv\\share=$d/share"
export TZ="CET-1CEST,M3.5.0,M10.5.0/3"

echo "-- sha256sum of notes.txt: $(sha256sum "$d/tree/notes.txt" | cut -d' ' -f1 | tr a-f A-F)"
echo "-- date -d @1718454600: $(date -d @1718454600 +%Y%m%d%H%M%S)000"
python3 - "$d" <<'PY'
import configparser, ctypes, os, re, sys

d = sys.argv[1]
lib = ctypes.CDLL(os.environ["ZELTOOLS_LIB"])
U16, vp, i32 = ctypes.c_uint16, ctypes.c_void_p, ctypes.c_int32


def w(text):
    data = text.encode("utf-16-le")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return (U16 * (len(units) + 1))(*units, 0)


def text(units):
    out = []
    for u in units:
        if u == 0:
            break
        out.append(u)
    return b"".join(u.to_bytes(2, "little") for u in out).decode("utf-16-le")


def pointer_text(ptr):
    p = ctypes.cast(ptr, ctypes.POINTER(U16))
    out, i = [], 0
    while p[i]:
        out.append(p[i])
        i += 1
    return text(out)


def win(path):
    return "C:" + path.replace("/", "\\")


class FileInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("layout", i32), ("padding", ctypes.c_uint8 * 4), ("type", i32), ("size", ctypes.c_int64),
                ("attributes", ctypes.c_uint32), ("spareWord", ctypes.c_uint32),
                ("extendedInfo", ctypes.c_uint32), ("icon", ctypes.c_uint64), ("accessTime", ctypes.c_int64),
                ("modificationTime", ctypes.c_int64), ("changeTime", ctypes.c_int64), ("owner", U16 * 260),
                ("group", U16 * 260), ("driveRoot", i32), ("endMarker", ctypes.c_int64)]


class SplitPath(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("type", i32), ("separator", i32), ("untouched", ctypes.c_uint8 * 24), ("values", i32 * 4),
                ("shortText", ctypes.c_char * 128), ("path", ctypes.c_char * 32769)]


print("-- listing of tree (stub check: stat flags 0x28)")
assert lib.FamListDir(w(win(d + "/tree")), 0, 0x28, 0, 0) == 0
info, name = FileInfo(), (U16 * 260)()
rows = []
while lib.FamGetDirItem(ctypes.byref(info), name) == 0:
    rows.append((text(name), info.type, info.size, "offline" if info.attributes & 0x1000 else ""))
for r in sorted(rows):
    print("   %-10s type %d size %3d %s" % r)

res, err = ctypes.create_string_buffer(250), ctypes.create_string_buffer(250)
assert lib.DigestFile(w(win(d + "/tree/notes.txt")), 3, res, err) == 0
print("-- DigestFile SHA-256:      ", res.value.decode())

date = (U16 * 18)()
assert lib.TimeTowDate64(ctypes.byref(ctypes.c_uint64(1718454600)), date) == 0
back = ctypes.c_uint64()
assert lib.wDateToTime64(date, ctypes.byref(back)) == 0
print("-- TimeTowDate64(1718454600):", text(date), "and back:", back.value)

out, length = vp(), ctypes.c_uint64()
pattern, subject = r"(\w+)-(\d+)\.vrs", "clip-42.vrs"
assert lib.MatchRegExp(w(subject), w(pattern), ctypes.byref(out), ctypes.byref(length)) == 0
print("-- MatchRegExp groups:", pointer_text(out.value), " python re:",
      "|".join(re.fullmatch(pattern, subject, re.ASCII).groups()))
lib.FreeClipboardBuffer(out)

value, size = (U16 * 64)(), i32(64)
assert lib.ReadIniFile(w("server"), w("name"), w(""), value, ctypes.byref(size), w(win(d + "/tree/app.ini"))) == 0
cp = configparser.ConfigParser(interpolation=None, delimiters=("=",), comment_prefixes=(";",))
cp.optionxform = str
cp.read(d + "/tree/app.ini")
print("-- ReadIniFile server/name:", text(value), " configparser:", cp["server"]["name"])

g = "cifs@\\\\srv\\share\\a\\b"
arch = vp()
assert lib.FamGetArchivePathFromGlobalPath(w(g), w("Media"), ctypes.byref(arch)) == 0
a = pointer_text(arch.value)
lib.FreeClipboardBuffer(arch)
glob, host = vp(), vp()
fs = (ctypes.c_uint8 * 40)()
assert lib.FamGetGlobalPathFromArchivePath(w(a), ctypes.byref(glob), ctypes.byref(host), fs) == 0
print("-- %s -> %s -> %s (host %s)" % (g, a, pointer_text(glob.value), pointer_text(host.value)))
lib.FreeBuffer(glob)
lib.FreeBuffer(host)
sp = SplitPath()
assert lib.FamSplitGlobalPath(w(g), None, ctypes.byref(sp)) == 0
print("-- split: type %d, host %s, path %s, share name %d bytes" % (sp.type, sp.shortText.decode(),
                                                                      sp.path.decode(), sp.values[3]))
remote, fsx = i32(), (ctypes.c_uint8 * 44)()
for path in ("\\\\srv\\share\\a\\b", "M:\\x"):
    local, second = vp(), vp()  # a text not given leaves its output as it was
    assert lib.FamGetGlobalPathFromLocalPath(w(path), w("demo-host"), ctypes.byref(local),
                                             ctypes.byref(second), ctypes.byref(remote), fsx) == 0
    print("-- global path of %s: %s" % (path, pointer_text(local.value)))
    lib.FreeBuffer(local)
    if second.value:
        lib.FreeBuffer(second)

count = i32()
rc = lib.EnumDrive(ctypes.byref(count))
print("-- drives (EnumDrive %d):" % rc)
for i in range(count.value):
    root, label, remote_name = (U16 * 1024)(), (U16 * 1024)(), (U16 * 1024)()
    kind = i32()
    lib.GetDriveItem(i, root, label, ctypes.byref(kind), remote_name, None, 0)
    print("   %s type %d %s" % (text(root), kind.value, text(remote_name)))
me = (U16 * 255)()
assert lib.GetHostName(me) == 0
print("-- GetHostName:", text(me))
PY
echo "-- hostname: $(hostname)"
