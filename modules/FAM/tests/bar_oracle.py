"""Backup handles against os.lstat, sha256sum, getfattr, cmp, stat(1),
readlink, rsync and tar: the record sequence of a file read with a Python
struct parser, a tree dumped and restored into another drive root, the
access time under the time methods, the stream writer's refusals."""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

BIN = os.environ["ZEL_BIN"]
DUMP = os.path.join(BIN, "fam_dump")
RESTORE = os.path.join(BIN, "fam_restore")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def win(path, drive="C", root=""):
    rel = path[len(root):] if root else path
    return drive + ":" + rel.replace("/", "\\")


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True, check=True).stdout


def dump(path, flags, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([DUMP, win(path), hex(flags)], capture_output=True, env=e)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def restore(target, flags, data, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([RESTORE, target, hex(flags)], input=data, capture_output=True, env=e)
    return p.returncode, p.stderr.decode(errors="replace")


def records(b):
    """(header tuple, name bytes, data bytes) of each record, then the rest."""
    out, p = [], 0
    while p + 36 <= len(b):
        h = struct.unpack(">IIIIIIIQ", b[p:p + 36])
        p += 36
        name = b[p:p + h[6]]
        p += h[6]
        data = b[p:p + h[7]]
        p += h[7]
        out.append((h, name, data))
        if h[2] == 1:
            break
    return out, b[p:]


def header(kind, sid, name=b"", data=b"", version=1, platform=100):
    return struct.pack(">IIIIIIIQ", version, kind, sid, 0, platform, 1, len(name), len(data)) + name + data


def file_records(d):
    f = f"{d}/file"
    with open(f, "wb") as fh:
        fh.write(os.urandom(70000))
    sh(f"setfattr -n user.alpha -v 'first value' {f}; setfattr -n user.beta -v 0x000102ff {f}")
    rc, out, err = dump(f, 0x1 | 0x4 | 0x20)
    check(rc == 0, f"dump rc {rc}: {err}")
    recs, rest = records(out)
    ids = [h[2] for h, _, _ in recs]
    check(ids == [100, 106, 101, 103, 103, 103, 105, 109, 1], f"record order {ids}")
    check(rest == b"", "nothing after the end record with flag 0x1")
    for h, _, _ in recs:
        check(h[0] == 1 and h[4] == 100 and h[5] == 1 and h[3] == 0, f"header words {h}")
    st = os.lstat(f)
    by = {}
    for h, n, data in recs:
        by.setdefault(h[2], []).append((h, n, data))
    h, _, s100 = by[100][0]
    check(h[1] == 2, "record 100 is kind 2")
    size, at, mt = struct.unpack(">QQQ", s100[4:28])
    check(size == st.st_size, f"record 100 size {size}")
    check(at == st.st_atime_ns // 1000 and mt == st.st_mtime_ns // 1000, f"record 100 times {at} {mt}")
    word = struct.unpack("<I", by[101][0][2])[0]
    check(word == 0x20, f"record 101 little-endian archive word, got {word:#x}")
    o = by[106][0][2]
    one, ln = struct.unpack(">II", o[:8])
    owner = o[8:8 + ln].decode()
    g = o[8 + ln:]
    one2, ln2 = struct.unpack(">II", g[:8])
    group = g[8:8 + ln2].decode()
    import pwd
    import grp
    check(one == 1 and one2 == 1 and owner == "\\" + pwd.getpwuid(st.st_uid).pw_name and
          group == "\\" + grp.getgrgid(st.st_gid).gr_name, f"record 106 {owner} {group}")
    streams = by[103]
    check(struct.unpack("<I", streams[0][1][:4])[0] == 3, "first Windows stream is security (3)")
    values = {}
    for h, n, data in streams[1:]:
        wid, _, wsize, nsize = struct.unpack("<IIQI", n[:20])
        check(wid == 4 and wsize == len(data) and nsize == len(n) - 20, f"named stream header {n[:20]}")
        values[n[20:].decode("utf-16-le")] = data
    got = sh(f"getfattr --only-values -n user.alpha {f}").encode()
    check(values.get(":alpha:$DATA") == got, f"user.alpha value {values}")
    check(values.get(":beta:$DATA") == bytes([0, 1, 2, 0xff]), f"user.beta value {values}")
    text = by[109][0][2]
    check(text.endswith(b"\0"), "record 109 ends with its NUL")
    pat = rf"S-1-22-1-{st.st_uid};S-1-22-2-{st.st_gid}(;0x[0-9a-f]+:0x[0-9a-f]+:0x[0-9a-f]+:S-[0-9-]+)*"
    check(re.fullmatch(pat, text[:-1].decode()) is not None, f"record 109 text {text}")
    h, _, data = by[105][0]
    check(h[1] == 1 and hashlib.sha256(data).hexdigest() == sh(f"sha256sum {f}").split()[0],
          "record 105 holds the file's data")
    # Without flag 0x1 the data follows the end record.
    rc, out2, _ = dump(f, 0x4)
    recs2, rest2 = records(out2)
    check([h[2] for h, _, _ in recs2] == [100, 106, 101, 103, 103, 103, 1] and rest2 == open(f, "rb").read(),
          "standard data after the end record")
    # Room of 35 bytes: 16; of 36: one header per call and the same bytes.
    rc, _, err = dump(f, 0x1, {"FAM_DUMP_BUFFER": "35"})
    check(rc != 0 and "streams rc=16" in err, f"35-byte room: {err}")
    rc, out, _ = dump(f, 0x1 | 0x4 | 0x20)  # our own reads above moved the access time
    rc, small, _ = dump(f, 0x1 | 0x4 | 0x20, {"FAM_DUMP_BUFFER": "36"})
    diff = next((i for i in range(min(len(small), len(out))) if small[i] != out[i]), None)
    check(rc == 0 and small == out, f"36-byte room gives the same sequence: {len(small)} {len(out)} at {diff}")
    # A stream above the maximum stream size is absent; at 0 only empty ones pass.
    sh(f"setfattr -n user.empty {f}")
    rc, out3, _ = dump(f, 0x1, {"FAM_MAX_STREAM_SIZE": "0"})
    names = [n[20:].decode("utf-16-le") for h, n, _ in records(out3)[0] if h[2] == 103]
    check(names == [":empty:$DATA"], f"maximum stream size 0: {names}")
    # A symbolic link starts with 1100.
    os.symlink("file", f"{d}/link")
    rc, out4, _ = dump(f"{d}/link", 0)
    recs4, _ = records(out4)
    check(recs4 and recs4[0][0][2] == 1100 and recs4[0][2][8:] == b"file", f"link records {recs4[:1]}")


def make_tree(src):
    os.makedirs(f"{src}/dir/sub")
    os.makedirs(f"{src}/emptydir")
    with open(f"{src}/dir/a.txt", "w") as fh:
        fh.write("alpha\n" * 1000)
    open(f"{src}/empty", "w").close()
    with open(f"{src}/dir/sub/x.bin", "wb") as fh:
        fh.write(os.urandom(300000))
    with open(f"{src}/attrs", "w") as fh:
        fh.write("with attributes")
    sh(f"setfattr -n user.one -v 1 {src}/attrs; setfattr -n user.two -v 0x00ff00 {src}/attrs")
    with open(f"{src}/readonly", "w") as fh:
        fh.write("ro")
    os.chmod(f"{src}/readonly", 0o444)
    for name, mode in (("m751", 0o751), ("m2755", 0o2755), ("m1777", 0o1777)):
        with open(f"{src}/{name}", "w") as fh:
            fh.write(name)
        os.chmod(f"{src}/{name}", mode)
    os.makedirs(f"{src}/sticky")
    os.chmod(f"{src}/sticky", 0o1777)
    with open(f"{src}/owned", "w") as fh:
        fh.write("other owner")
    os.chown(f"{src}/owned", 1234, 4321)
    os.chown(f"{src}/dir/sub", 1234, 4321)
    os.symlink("dir/a.txt", f"{src}/rel-link")
    os.symlink(f"{src}/dir", f"{src}/abs-link")
    os.symlink("missing", f"{src}/dangling")
    # Distinct times, directories last.
    t = 1_600_000_000
    for root, dirs, files in os.walk(src, topdown=False):
        for n in files + dirs:
            p = os.path.join(root, n)
            t += 1000
            os.utime(p, ns=(t * 10**9 + 123456000, (t + 7) * 10**9 + 654321000), follow_symlinks=False)
    os.utime(src, ns=(t * 10**9, t * 10**9))


def tree_round_trip(d):
    src, dst = f"{d}/src", f"{d}/dst"
    make_tree(src)
    os.makedirs(dst)
    env = {"ZEL_PLATFORM_DRIVES": f"C=/;T={dst}"}
    objs = [src]
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for n in sorted(dirs) + sorted(files):
            objs.append(os.path.join(root, n))
    dumps = {}
    for p in objs:
        rc, out, err = dump(p, 0x4 | 0x20)
        check(rc == 0, f"dump {p}: {err}")
        dumps[p] = out
    def put(p):
        rc, err = restore(win(p, "T", src) if p != src else "T:\\", 0, dumps[p], env)
        check(rc == 0, f"restore {p}: {err}")
    for p in objs:                      # parents before their contents
        put(p)
    for p in reversed(objs):            # directories again after them
        if os.path.isdir(p) and not os.path.islink(p):
            put(p)
    for p in objs[1:]:
        q = dst + p[len(src):]
        a, b = os.lstat(p), os.lstat(q)
        if os.path.islink(p):
            check(os.readlink(p) == os.readlink(q), f"readlink {q}")
        elif os.path.isfile(p):
            check(subprocess.run(["cmp", p, q]).returncode == 0, f"cmp {q}")
        check(sh(f"stat -c '%a %u %g' '{p}'") == sh(f"stat -c '%a %u %g' '{q}'") or os.path.islink(p),
              f"mode and owner of {q}: {sh(f'stat -c %a.%u.%g {q}')}")
        check((a.st_uid, a.st_gid) == (b.st_uid, b.st_gid), f"owner of {q}")
        check(a.st_mtime_ns // 1000 == b.st_mtime_ns // 1000, f"mtime of {q}")
        if not os.path.islink(p):
            check(a.st_atime_ns // 1000 == b.st_atime_ns // 1000, f"atime of {q}")
            check(sh(f"cd {src} && getfattr -d -m - '.{p[len(src):]}'") ==
                  sh(f"cd {dst} && getfattr -d -m - '.{p[len(src):]}'"), f"xattrs of {q}")
    r = sh(f"rsync -aXn -i {src}/ {dst}/")
    check(r.strip() == "", f"rsync lists differences:\n{r}")
    tarcopy = f"{d}/tarcopy"
    os.makedirs(tarcopy)
    sh(f"tar --xattrs --xattrs-include='user.*' -C {src} -cf - . | tar --xattrs --xattrs-include='user.*' -C {tarcopy} -xpf -")
    r = sh(f"rsync -aXn -i --exclude=/ {tarcopy}/ {dst}/")
    check(r.strip() == "", f"tar copy differs:\n{r}")
    # Restored into a place where a link to an outside directory stands.
    outside = f"{d}/outside"
    os.makedirs(outside)
    with open(f"{outside}/keep", "w") as fh:
        fh.write("keep")
    os.symlink(outside, f"{dst}/trap")
    rc, err = restore(win(f"{dst}/trap"), 0, dumps[f"{src}/dir/a.txt"])
    check(rc == 0 and os.path.isfile(f"{dst}/trap") and not os.path.islink(f"{dst}/trap") and
          os.listdir(outside) == ["keep"], f"link in the way: {err} {os.listdir(outside)}")
    # Fed one byte per call, the same object comes back.
    rc, err = restore(win(f"{d}/onebyte"), 0, dumps[f"{src}/attrs"], {"FAM_RESTORE_CHUNK": "1"})
    check(rc == 0 and open(f"{d}/onebyte").read() == "with attributes" and
          os.getxattr(f"{d}/onebyte", "user.two") == b"\0\xff\0", f"one byte per call: {err}")


def access_times(d):
    f = f"{d}/timed"
    with open(f, "w") as fh:
        fh.write("x" * 5000)
    for method in ("1", "2"):
        back = int(os.stat(f).st_mtime) - 2 * 86400
        os.utime(f, (back, os.stat(f).st_mtime))
        before = sh(f"stat -c %X {f}")
        rc, out, err = dump(f, 0x1, {"FAM_SET_TIME_METHOD": method})
        check(rc == 0 and sh(f"stat -c %X {f}") == before, f"time method {method}: access time changed")


def acl_text(d):
    """Record 109 is the same whether the security stream went with the
    records (its descriptor is reused) or was left out (the object is asked),
    with an entry kept beside the mode, and for a plain file."""
    sid = bytes([1, 2, 0, 0, 0, 0, 0, 22]) + struct.pack("<II", 1, 4321)
    ace = struct.pack("<BBHI", 0, 0, 8 + len(sid), 0x1F01FF) + sid
    acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    kept = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + acl
    for name, sd in (("kept", kept), ("plain", None)):
        f = f"{d}/{name}"
        with open(f, "w") as fh:
            fh.write("data")
        if sd:
            os.setxattr(f, "user.zelfam.sd", sd)
        texts = []
        for env in ({}, {"FAM_MAX_STREAM_SIZE": "0"}, {"FAM_DUMP_BUFFER": "36"}):
            rc, out, err = dump(f, 0x4 | 0x20, env)
            recs, _ = records(out)
            by = {h[2]: data for h, _, data in recs}
            carried = any(h[2] == 103 and struct.unpack("<I", n[:4])[0] == 3 for h, n, _ in recs)
            check(rc == 0 and 109 in by, f"{name} {env}: rc {rc}, records {sorted(by)}: {err}")
            check(carried == ("FAM_MAX_STREAM_SIZE" not in env), f"{name} {env}: security stream carried {carried}")
            texts.append(by.get(109))
        check(texts[0] == texts[1] == texts[2], f"{name}: record 109 differs: {texts}")
        check((b";0x0:0x0:0x1f01ff:S-1-22-1-4321" in (texts[0] or b"")) == bool(sd), f"{name}: kept entry {texts[0]}")


def refusals(d):
    base = header(2, 100, data=b"\0" * 84)
    cases = [
        (header(3, 101, data=b"\0" * 4, version=2), "Invalid stream version=2"),
        (header(10, 10), "Invalid stream ID=10"),
        (header(3, 104), "Invalid stream ID = 104"),
        (header(5, 101, data=b"\0" * 4), "Invalid stream type = 5"),
        (header(3, 101, data=b"\0" * 5), "Invalid stream length=5 (stream ID=101)"),
        (header(2, 100, data=b"\0" * (2 << 20)), "Invalid stream length=2097152 (stream ID=100)"),
        (header(3, 103, name=b"\3\0\0\0" + b"\0" * 12), "Invalid stream length=16 (stream ID=103)"),
        (struct.pack(">IIIIIIIQ", 1, 3, 1100, 0, 100, 1, 0, 1 << 62), "Invalid stream length="),
    ]
    for data, text in cases:
        rc, err = restore(win(f"{d}/refused"), 0, data)
        check(rc != 0 and text in err and "rc=2147483647" in err, f"{text}: {err}")
    # 106 and 109 are consumed, never applied.
    f = f"{d}/plain"
    with open(f, "w") as fh:
        fh.write("plain")
    rc, out, _ = dump(f, 0x1 | 0x4 | 0x20)
    rc, err = restore(win(f"{d}/plain2"), 0, out)
    check(rc == 0 and open(f"{d}/plain2").read() == "plain", f"restore with 106 and 109: {err}")
    # Platform 200 drops 101 and 103 and restores from record 200.
    recs, _ = records(out)
    foreign = b""
    for h, n, data in recs:
        sid = 200 if h[2] == 100 else h[2]
        foreign += struct.pack(">IIIIIIIQ", h[0], h[1], sid, 0, 200, 1, len(n), len(data)) + n + data
    foreign += b"\0" * 0  # standard data travels in 105
    os.chmod(f, 0o640)
    rc, err = restore(win(f"{d}/foreign"), 0, foreign)
    check(rc == 0 and open(f"{d}/foreign").read() == "plain", f"platform 200: {err}")


def with_word(seq, word):
    """The sequence with record 101 holding another attribute word."""
    recs, rest = records(seq)
    out = b""
    for h, n, data in recs:
        if h[2] == 101:
            data = struct.pack("<I", word)
        out += struct.pack(">IIIIIIIQ", *h[:7], len(data)) + n + data
    return out, rest


def sparse(d):
    f = f"{d}/big"
    with open(f, "wb") as fh:
        fh.write(os.urandom(1 << 20))
    rc, out, err = dump(f, 0x4)
    seq, data = with_word(out, 0x220)
    # Without its data: the stub text at the start, the archived size, no blocks.
    rc, err = restore(win(f"{d}/stub"), 0x10, seq)
    st = os.stat(f"{d}/stub")
    with open(f"{d}/stub", "rb") as fh:
        head = fh.read(43)
    check(rc == 0 and head[:42] == b"Archived File. Run the Velnor ZEL archive." and head[42:] == b"\0" and
          st.st_size == 1 << 20 and st.st_blocks * 512 <= 4096, f"sparse without data: {err} {head} {st}")
    # With its data: the data is kept whole.
    rc, err = restore(win(f"{d}/full"), 0x10, seq + data)
    check(rc == 0 and subprocess.run(["cmp", f, f"{d}/full"]).returncode == 0, f"sparse with data: {err}")
    # Space reserved first (0x8000): the same bytes, the same size.
    rc, err = restore(win(f"{d}/reserved"), 0x8000, out)
    check(rc == 0 and subprocess.run(["cmp", f, f"{d}/reserved"]).returncode == 0, f"reserved restore: {err}")
    # An existing file kept with 0x40000 keeps its bytes, and its size when
    # it differs from the archived one.
    shutil.copy(f, f"{d}/kept")
    rc, err = restore(win(f"{d}/kept"), 0x10 | 0x40000, seq)
    check(rc == 0 and subprocess.run(["cmp", f, f"{d}/kept"]).returncode == 0, f"kept file: {err}")
    with open(f"{d}/longer", "wb") as fh:
        fh.write(os.urandom(3 << 20))
    shutil.copy(f"{d}/longer", f"{d}/longer.copy")
    rc, err = restore(win(f"{d}/longer"), 0x10 | 0x40000, seq)
    check(rc == 0 and subprocess.run(["cmp", f"{d}/longer.copy", f"{d}/longer"]).returncode == 0,
          f"kept file longer than the archived size: {err}")


def stored_word(path):
    try:
        return struct.unpack("<I", os.getxattr(path, "user.zelfam.attrib", follow_symlinks=False))[0]
    except OSError:
        return 0


def encrypted(d):
    f = f"{d}/enc"
    body = os.urandom(150000)
    with open(f, "wb") as fh:
        fh.write(body)
    sh(f"setfattr -n user.zelfam.attrib -v 0x00400000 {f}; setfattr -n user.note -v 'kept' {f}")
    rc, out, err = dump(f, 0x400000 | 0x4 | 0x20)
    check(rc == 0, f"raw dump: {err}")
    recs, rest = records(out)
    by = {h[2]: data for h, _, data in recs}
    check(struct.unpack(">I", by[100][68:72])[0] & 0x8, "record 100 says raw data (extendedInfo 0x8)")
    check(struct.unpack("<I", by[101])[0] & 0x4000, "record 101 carries the encrypted bit")
    magic, version, length = struct.unpack("<4sIQ", rest[:16])
    check(magic == b"ZEFS" and version == 1 and length == len(body), f"container header {rest[:16]}")
    check(hashlib.sha256(rest[16:16 + length]).hexdigest() == sh(f"sha256sum {f}").split()[0],
          "container data is the file's data")
    word, count = struct.unpack("<II", rest[16 + length:24 + length])
    check(word & 0x4000 and count == 1 and rest.endswith(b"note" + struct.pack("<I", 4) + b"kept"),
          f"container tail {rest[16 + length:]}")
    rc, err = restore(win(f"{d}/back"), 0x400000, out)
    check(rc == 0 and subprocess.run(["cmp", f, f"{d}/back"]).returncode == 0, f"raw restore: {err}")
    check(stored_word(f"{d}/back") & 0x4000 and os.getxattr(f"{d}/back", "user.note") == b"kept",
          f"restored encrypted bit and attributes: {sh(f'getfattr -d -m - {d}/back')}")
    # Inside the sequence (0x1), record 105 announces the whole container.
    rc, inner, err = dump(f, 0x400000 | 0x1)
    recs1, rest1 = records(inner)
    r105 = [data for h, _, data in recs1 if h[2] == 105]
    check(rc == 0 and rest1 == b"" and r105 and r105[0] == rest, f"record 105 holds the container: {err}")
    rc, err = restore(win(f"{d}/inner"), 0x400000, inner)
    check(rc == 0 and subprocess.run(["cmp", f, f"{d}/inner"]).returncode == 0, f"restore from 105: {err}")
    # A stat record without the raw bit: the data is refused.
    plain = b""
    for h, n, data in recs:
        if h[2] == 100:
            data = data[:68] + struct.pack(">I", struct.unpack(">I", data[68:72])[0] & ~0x8) + data[72:]
        plain += struct.pack(">IIIIIIIQ", *h[:7], len(data)) + n + data
    rc, err = restore(win(f"{d}/refused"), 0x400000, plain + rest)
    check(rc != 0 and "The file data is not encrypted" in err and "rc=10" in err, f"raw bit missing: {err}")


STUB_GUID = bytes.fromhex("b4ff0c4f5d5bf04a95542683ca11e734")


def stubs(d):
    f = f"{d}/stub"
    with open(f, "wb") as fh:
        fh.truncate(5 << 20)
    reparse = struct.pack("<IHH", 38, 16 + 8, 0) + STUB_GUID + bytes([0x40, 1, 2, 3, 4, 5, 6, 7])
    os.setxattr(f, "user.zelfam.reparse", reparse)
    os.setxattr(f, "user.zelfam.attrib", struct.pack("<I", 0x1200))  # offline, sparse
    rc, out, err = dump(f, 0x8 | 0x10)
    recs, rest = records(out)
    check(rc == 0 and 108 in [h[2] for h, _, _ in recs] and rest == b"", f"stub dump: {err} {rest[:20]}")
    rc, err = restore(win(f"{d}/back"), 0x8 | 0x10, out)
    b = f"{d}/back"
    got = os.getxattr(b, "user.zelfam.reparse") if rc == 0 else b""
    check(rc == 0 and got[:24] == reparse[:24] and got[24] == 0x41 and got[25:] == reparse[25:],
          f"stub marked restored: {err} {got.hex()}")
    check(os.stat(b).st_size == 5 << 20 and stored_word(b) & 0x1200 == 0x1200, f"stub size and word {stored_word(b):#x}")
    fd = os.open(b, os.O_RDONLY)
    try:
        os.lseek(fd, 0, os.SEEK_DATA)
        check(False, "a restored stub holds no data")
    except OSError:
        pass
    finally:
        os.close(fd)
    # Foreign reparse data is left alone and reported.
    os.setxattr(f, "user.zelfam.reparse", struct.pack("<IHH", 38, 16 + 1, 0) + b"\1" * 16 + b"\0")
    rc, out, err = dump(f, 0x8 | 0x10)
    rc, err = restore(win(f"{d}/other"), 0x8 | 0x10, out)
    check(rc == 0 and "Unknown reparse data for" in err and os.getxattr(f"{d}/other", "user.zelfam.reparse")[24] == 0,
          f"unknown stub data: {err}")


def volume_state(d):
    f = f"{d}/plain"
    with open(f, "w") as fh:
        fh.write("state")
    rc, out, err = dump(f, 0x4)
    seq, data = with_word(out, 0x4820)  # compressed, encrypted, archive
    env = {"ZEL_PLATFORM_VOLUME_FLAGS": "0x20010"}
    rc, err = restore(win(f"{d}/set"), 0, seq + data, env)
    check(rc == 0 and stored_word(f"{d}/set") & 0x4800 == 0x4800, f"states set: {err} {stored_word(f'{d}/set'):#x}")
    # Restored over an existing object with a plain word: both come off.
    rc, err = restore(win(f"{d}/set"), 0, out, env)
    check(rc == 0 and stored_word(f"{d}/set") & 0x4800 == 0, f"states cleared: {err} {stored_word(f'{d}/set'):#x}")
    # Without the setting the volume advertises neither.
    rc, err = restore(win(f"{d}/unset"), 0, seq + data)
    check(rc == 0 and stored_word(f"{d}/unset") & 0x4800 == 0, f"no volume flags: {err}")


def main():
    # Giving files to other owners and restoring owners needs root; without
    # it that step cannot apply and the run reports a skip (never a pass).
    root = os.geteuid() == 0
    skipped = []
    d = tempfile.mkdtemp(prefix="fam-bar-")
    try:
        for step in (file_records, tree_round_trip, access_times, acl_text, refusals, sparse, encrypted, stubs,
                     volume_state):
            if step is tree_round_trip and not root:
                skipped.append("tree_round_trip (needs root to set owners)")
                continue
            sub = os.path.join(d, step.__name__)
            os.makedirs(sub)
            try:
                step(sub)
            except Exception as e:  # a step that breaks is a failure, the others still run
                failures.append(f"{step.__name__}: {e!r}")
    finally:
        if not os.environ.get("KEEP"):
            shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    for what in skipped:
        print("SKIPPED:", what)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    if failures:
        return 1
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
