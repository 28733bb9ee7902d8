#!/usr/bin/env bash
# The shell side of the front-end tools library, through ctypes as a screen
# calls it: two shortcuts written on the fly (to a file and to a file on a
# declared share) read by lnkinfo and by GetLnkInfo; icon locations from a
# classes-root hive made on the fly; the download folder; a document opened
# through a stand-in xdg-open that prints its argv; a text put with xclip
# and read back under a virtual display; two network places.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")/../.." && pwd)"
d="$DEMO_DIR/zeltools-shell"
mkdir -p "$d/docs" "$d/share/plans" "$d/reg" "$d/icons" "$d/bin" "$d/data/zel/nethood/Plans" \
         "$d/data/zel/nethood/Docs"
printf 'notes\n' > "$d/docs/notes.txt"
printf 'plan\n' > "$d/share/plans/q3.txt"
: > "$d/icons/demo.ico"
cat > "$d/bin/xdg-open" <<'SH'
#!/bin/sh
printf '   xdg-open argv:'
for a in "$@"; do printf ' [%s]' "$a"; done
printf '\n'
SH
chmod +x "$d/bin/xdg-open"

export ZELTOOLS_LIB="$build/lib/libZELTools.so"
export ZEL_PLATFORM_SHARES="srv\\share=$d/share"
export ZEL_PLATFORM_REGISTRY="$d/reg"
export XDG_DATA_HOME="$d/data"
export ZT_DEMO_DIR="$d" ZT_DEMO_LNKWRITER="$here/modules/ZELTools/tests"

python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ["ZT_DEMO_LNKWRITER"])
import lnkwriter
d = os.environ["ZT_DEMO_DIR"]
c = "C:" + d.replace("/", "\\")
open(d + "/notes.lnk", "wb").write(lnkwriter.shortcut(local=c + "\\docs\\notes.txt", unicode_form=True))
open(d + "/plan.lnk", "wb").write(lnkwriter.shortcut(network="\\\\srv\\share", suffix="plans\\q3.txt"))
open(d + "/data/zel/nethood/Plans/target.lnk", "wb").write(
    lnkwriter.shortcut(network="\\\\srv\\share", suffix="plans"))
open(d + "/data/zel/nethood/Docs/target.lnk", "wb").write(lnkwriter.shortcut(local=c + "\\docs"))
with open(d + "/reg/HKCR", "w") as f:
    f.write("[.zdemo]\n@=zdemofile\n[zdemofile\\DefaultIcon]\n@=%s\\icons\\demo.ico,2\n" % c)
os.chmod(d + "/reg/HKCR", 0o644)
PY

for l in notes plan; do
  echo "-- lnkinfo $l.lnk: $(lnkinfo "$d/$l.lnk" | sed -n 's/^[[:space:]]*\(Local\|Network\) path[[:space:]]*: //p' | head -1)"
done

cat > "$d/shell.py" <<'PY'
import ctypes, os, subprocess, sys, time

d = os.environ["ZT_DEMO_DIR"]
lib = ctypes.CDLL(os.environ["ZELTOOLS_LIB"])
U16, P16, i32, u32, u64, vp = (ctypes.c_uint16, ctypes.POINTER(ctypes.c_uint16), ctypes.c_int32,
                               ctypes.c_uint32, ctypes.c_uint64, ctypes.c_void_p)


def w(text):
    data = text.encode("utf-16-le")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return (U16 * (len(units) + 1))(*units, 0)


def text(units, n=None):
    out = []
    for i, u in enumerate(units):
        if (n is None and u == 0) or (n is not None and i >= n):
            break
        out.append(u)
    return b"".join(u.to_bytes(2, "little") for u in out).decode("utf-16-le", "surrogatepass")


def win(path):
    return "C:" + path.replace("/", "\\")


def clipboard():
    out, length = vp(), u64()
    rc = lib.GetDataFromClipboard(ctypes.byref(out), ctypes.byref(length))
    got = text(ctypes.cast(out, P16), length.value)
    lib.FreeClipboardBuffer(out)
    return rc, got, length.value


if sys.argv[1:] == ["clipboard"]:
    data = "hello from xclip, é日本"
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"], input=data.encode(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)
    for _ in range(500):  # until xclip's background server answers
        p = subprocess.run(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"], capture_output=True,
                           timeout=60)
        if p.stdout == data.encode():
            break
        time.sleep(0.01)
    print("-- xclip -i %r, GetDataFromClipboard: %d %r (%d units)" % ((data,) + clipboard()))
    sys.exit(0)

for name in ("notes", "plan"):
    buf, size, icon, kind = (U16 * 260)(), u32(260), u64(), i32()
    rc = lib.GetLnkInfo((d + "/" + name + ".lnk").encode(), buf, ctypes.byref(size), ctypes.byref(icon), 0,
                        ctypes.byref(kind))
    print("-- GetLnkInfo %s.lnk: %d %s (kind %d, %d units)" % (name, rc, text(buf), kind.value, size.value))

for ext in (".zdemo", ".unknown"):
    buf = (U16 * 255)()
    rc = lib.GetIconPathFromFile(w(ext), buf)
    print("-- GetIconPathFromFile(%s): %d %s" % (ext, rc, text(buf)))

buf = (U16 * 260)()
print("-- GetKnownFolderPath(0): %d %s   (HOME %s)" % (lib.GetKnownFolderPath(0, buf), text(buf),
                                                       os.environ.get("HOME")))

sys.stdout.flush()
rc = lib.MimeTypeExecute(w(win(d + "/docs/notes.txt")), None, None, w("open"), 1)
print("-- MimeTypeExecute(notes.txt): %d" % rc)

count = i32()
rc = lib.EnumUserNetHood(ctypes.byref(count), 0)
print("-- EnumUserNetHood: %d, %d places" % (rc, count.value))
rows = []
for i in range(count.value):
    name, target = (U16 * 260)(), (U16 * 260)()
    lib.GetnNetHood(i, name, target, None)
    rows.append((text(name), text(target)))
for name, target in sorted(rows):
    print("   %-6s %s" % (name, target))

print("-- GetDataFromClipboard without a display: %d %r (%d units)" % clipboard())
buf, size = (U16 * 260)(), u64(7)
drop, dsize = vp(), u64(7)
print("-- not on Linux: SelectFile %d (size left %d), SelectFolder %d, GetDragFiles %d (size %d), "
      "icon handles null: no modal dialogs, no drag and drop, no icons" % (
          lib.SelectFile(None, None, None, None, None, buf, 260, ctypes.byref(size)), size.value,
          lib.SelectFolder(None, None, buf, 0), lib.GetDragFiles(None, ctypes.byref(drop), ctypes.byref(dsize)),
          dsize.value))
PY
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$d/bin:$PATH" python3 "$d/shell.py"
env -u WAYLAND_DISPLAY xvfb-run -a python3 "$d/shell.py" clipboard
