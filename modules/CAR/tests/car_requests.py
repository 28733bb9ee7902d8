#!/usr/bin/env python3
"""Request table of the archiving agent through the test agent service.

A tree is prepared on the fly; each request's reply and effect is checked
against an outside oracle: python3's os and hashlib, coreutils sums,
xxhsum, file(1), and the bytes of the files themselves.
"""

import hashlib
import hmac
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agentpeer import AgentPeer, Scenario, Wire  # noqa: E402

EXE = os.path.join(os.environ.get("ZEL_BIN", "."), "zel_car")
failures = []


def check(cond, name, what):
    if not cond:
        failures.append("%s: %s" % (name, what))


def win(path):
    """The agent's form of a local path (drive C: is /)."""
    return "C:" + path.replace("/", "\\")


def read_stream(wire, first_data=None):
    """An archive stream: blocks up to the end-of-stream block. first_data,
    when given, is called once the first data block of tag 110 (the file's
    contents) has arrived whole."""
    out = bytearray()
    tag = None
    while True:
        head = wire.recv_exact(8)
        out += head
        block, value = struct.unpack(">II", head)
        if block == 3:
            tag = value
        if block == 4:
            out += wire.recv_exact(value)
            if tag == 110 and first_data is not None:
                first_data()
                first_data = None
        if block == 8:
            return bytes(out)
        if not 1 <= block <= 8:
            raise RuntimeError("block id %d" % block)


def payload(stream, tag):
    """The bytes of a tag's data blocks in a stream, joined."""
    out = bytearray()
    at, cur = 0, None
    while at + 8 <= len(stream):
        block, value = struct.unpack(">II", stream[at:at + 8])
        at += 8
        if block == 3:
            cur = value
        if block == 4:
            if cur == tag:
                out += stream[at:at + value]
            at += value
    return bytes(out)


def session(actions, **kw):
    """Runs the agent, performs actions(wire, peer) in server mode, ends with 4."""
    results = {}

    def act(wire, peer):
        actions(wire, peer, results)
        wire.send(Wire.u16(4) + Wire.u16(0))
    kw.setdefault("cwd", tempfile.mkdtemp(prefix="car_rq_"))
    peer = AgentPeer(EXE, Scenario(requests=act, buffer_size=kw.pop("buffer_size", 1 << 20)), **kw).run()
    check(peer.status == 1, "session", "exit %s (%s / %s) %r" % (peer.status, peer.log.error, peer.server.error,
                                                               peer.stderr[-400:]))
    return results, peer


def make_tree(root):
    os.makedirs(os.path.join(root, "dir", "sub"))
    with open(os.path.join(root, "text.txt"), "wb") as f:
        f.write(b"first line\r\nsecond\nthird without end")
    with open(os.path.join(root, "data.bin"), "wb") as f:
        f.write(os.urandom(300000))
    open(os.path.join(root, "empty"), "wb").close()
    os.symlink("text.txt", os.path.join(root, "link"))
    os.symlink("dir", os.path.join(root, "dlink"))
    with open(os.path.join(root, "a b"), "wb") as f:
        f.write(b"odd name")


def requests_table():
    root = tempfile.mkdtemp(prefix="car_tree_")
    make_tree(root)
    listed = set(os.listdir(root))
    W = Wire

    def actions(wire, peer, res):
        # 46: listing
        wire.send(W.u16(46) + W.string(win(root)))
        res["46"] = (wire.get_u16(), wire.get_strings())
        wire.send(W.u16(46) + W.string(win(root + "/missing")))
        res["46 missing"] = wire.get_u16()
        # 40 and 53
        for name in ("data.bin", "dir", "link"):
            wire.send(W.u16(40) + W.string(win(os.path.join(root, name))) + W.u16(0))
            code = wire.get_u16()
            desc = None
            if code == 1:
                desc = [wire.get_string(), wire.get_u32(), wire.get_string(), wire.get_u64(), wire.get_u64(),
                        wire.get_u64(), wire.get_u64(), wire.get_u64(), wire.get_u32(), wire.get_u32(),
                        wire.get_u32()]
            res["40 " + name] = (code, desc)
        wire.send(W.u16(40) + W.string(win(root + "/missing")) + W.u16(0))
        res["40 missing"] = wire.get_u16()
        for n in ("link", "dlink", "data.bin"):
            wire.send(W.u16(53) + W.string(win(os.path.join(root, n))) + W.u16(0))
            code = wire.get_u16()
            owner, kind, flag = wire.get_string(), wire.get_u32(), wire.get_u16()
            target = wire.get_string() if kind == 3 else None  # only links carry a target
            res["53 " + n] = (code, [owner, kind, flag, target, wire.get_string()]
                              + [wire.get_u64() for _ in range(5)] + [wire.get_u32() for _ in range(3)])
        # 41
        for letter, name in (("e", "data.bin"), ("f", "data.bin"), ("d", "dir"), ("f", "dir"), ("l", "link"),
                             ("e", "missing"), ("xy", "data.bin"), ("p", "\\\\.\\pipe\\x")):
            path = name if name.startswith("\\") else win(os.path.join(root, name))
            wire.send(W.u16(41) + W.string(letter) + W.string(path) + W.u16(0))
            res["41 %s %s" % (letter, name)] = (wire.get_u16(), wire.get_u16())
        # 47 lines
        wire.send(W.u16(47) + W.string(win(os.path.join(root, "text.txt"))))
        code = wire.get_u16()
        res["47"] = (code, wire.get_strings() if code == 1 else None)
        # 44 write (replace), then append
        target = os.path.join(root, "written.txt")
        wire.send(W.u16(44) + W.string(win(target)) + W.strings(["one", "", "three"]) + W.u8(1) + W.u8(0))
        res["44"] = wire.get_u16()
        wire.send(W.u16(44) + W.string(win(target)) + W.strings(["four"]) + W.u8(0) + W.u8(0))
        res["44 append"] = wire.get_u16()
        # replace flag 1 on a longer file: the file is the new lines only
        longer = os.path.join(root, "longer.txt")
        with open(longer, "wb") as f:
            f.write(b"x" * 5000)
        wire.send(W.u16(44) + W.string(win(longer)) + W.strings(["short"]) + W.u8(1) + W.u8(0))
        res["44 replace"] = wire.get_u16()
        # 48 digests
        for code in (1, 2, 3, 4, 5, 8, 12, 14, 15, 7, 23):
            wire.send(W.u16(48) + W.string(win(os.path.join(root, "data.bin"))) + W.u16(code))
            rc = wire.get_u16()
            res["48 %d" % code] = (rc, wire.get_string() if rc == 1 else None)
        wire.send(W.u16(48) + W.string(win(root + "/missing")) + W.u16(1))
        res["48 missing"] = wire.get_u16()
        # 52 MIME twice
        for name in ("text.txt", "empty"):
            wire.send(W.u16(52) + W.string(win(os.path.join(root, name))))
            res["52 " + name] = wire.get_string()
        # 45, 54, 43, 42, 55
        wire.send(W.u16(45) + W.string(win(root + "/newdir")))
        res["45"] = wire.get_u16()
        wire.send(W.u16(45) + W.string(win(root + "/newdir")))
        res["45 again"] = wire.get_u16()
        wire.send(W.u16(54) + W.string(win(root + "/newdir")) + W.u8(0) + W.u8(1))
        res["54 report existing"] = wire.get_u16()
        wire.send(W.u16(43) + W.string(win(root + "/a b")) + W.string(win(root + "/renamed")))
        res["43"] = wire.get_u16()
        wire.send(W.u16(43) + W.string(win(root + "/renamed")) + W.string(win(root + "/text.txt")))
        res["43 onto existing"] = wire.get_u16()
        wire.send(W.u16(42) + W.string(win(root + "/missing")) + W.u16(0))
        res["42 missing"] = wire.get_u16()
        wire.send(W.u16(55) + W.string(win(root + "/dir")) + W.u16(0) + W.u16(0))
        res["55 not empty"] = wire.get_u16()
        wire.send(W.u16(42) + W.string(win(root + "/renamed")) + W.u16(0))
        res["42"] = wire.get_u16()
        # 49 with a missing source
        wire.send(W.u16(49) + W.string(win(root + "/missing")) + W.string(win(root + "/dir")) + W.u32(3) + W.u16(1))
        res["49 missing"] = wire.get_u16()
        # 13 archive then 23 restore elsewhere
        wire.send(W.u16(13) + W.u8(3) + W.string(win(os.path.join(root, "data.bin"))) + W.u32(5))
        stream = read_stream(wire)
        res["13"] = (wire.get_u16(), stream)
        wire.send(W.u16(23) + W.u8(3) + W.string(win(os.path.join(root, "restored.bin"))) + W.u32(5) + stream)
        res["23"] = wire.get_u16()
        # 13 with flags 0: no stream, reply 2; 23 with flags 0 after its stream
        wire.send(W.u16(13) + W.u8(0) + W.string(win(os.path.join(root, "data.bin"))) + W.u32(6))
        res["13 flags 0"] = wire.get_u16()
        wire.send(W.u16(23) + W.u8(4) + W.string(win(os.path.join(root, "never.bin"))) + W.u32(6) + stream)
        res["23 flags 4"] = wire.get_u16()
        wire.send(W.u16(13) + W.u8(3) + W.string(win(root + "/missing")) + W.u32(7))
        first = wire.recv_exact(1)
        res["13 missing"] = first + wire.recv_exact(2)

    res, peer = session(actions)
    name = "requests"
    code, names = res["46"]
    check(code == 1 and set(names) == listed, name, "46 %r" % (res["46"],))
    check(res["46 missing"] == 2, name, "46 missing %r" % res["46 missing"])
    st = os.lstat(os.path.join(root, "data.bin"))
    code, d = res["40 data.bin"]
    check(code == 1 and d[1] == 1 and d[3] == st.st_size and d[6] == int(st.st_mtime), name, "40 %r" % (d,))
    check(res["40 dir"][0] == 1 and res["40 dir"][1][1] == 2, name, "40 dir %r" % (res["40 dir"],))
    check(res["40 missing"] == 7, name, "40 missing %r" % res["40 missing"])
    code, d = res["53 link"]
    check(code == 1 and d[1] == 3 and d[2] == 1 and d[3] == "text.txt", name, "53 link %r" % (d,))
    code, d = res["53 dlink"]
    check(code == 1 and d[1] == 3 and d[2] == 0 and d[3] == "dir", name, "53 link to a directory %r" % (d,))
    code, d = res["53 data.bin"]
    check(code == 1 and d[1] == 1 and d[2] == 0 and d[5] == os.path.getsize(os.path.join(root, "data.bin")), name,
          "53 file %r" % (d,))
    with open(os.path.join(root, "longer.txt"), "rb") as f:
        check(res["44 replace"] == 1 and f.read() == b"short\r\n", name, "44 replace %r" % res["44 replace"])
    expect41 = {"e data.bin": (1, 1), "f data.bin": (1, 1), "d dir": (1, 1), "f dir": (0, 1), "l link": (1, 1),
                "e missing": (0, 1), "xy data.bin": (0, 2), "p \\\\.\\pipe\\x": (1, 1)}
    for k, v in expect41.items():
        check(res["41 " + k] == v, name, "41 %s: %r" % (k, res["41 " + k]))
    check(res["47"] == (1, ["first line", "second", "third without end"]), name, "47 %r" % (res["47"],))
    with open(os.path.join(root, "written.txt"), "rb") as f:
        written = f.read()
    check(res["44"] == 1 and res["44 append"] == 1 and written == b"one\r\n\r\nthree\r\nfour\r\n", name,
          "44 %r %r" % (res["44"], written))
    data = open(os.path.join(root, "data.bin"), "rb").read()
    want = {1: hashlib.md5(data), 2: hashlib.sha1(data), 3: hashlib.sha256(data), 4: hashlib.sha384(data),
            5: hashlib.sha512(data), 8: hashlib.sha224(data), 12: hashlib.sha3_256(data),
            7: hmac.new(b"", data, "md5")}
    for code, h in want.items():
        check(res["48 %d" % code] == (1, h.hexdigest().upper()), name, "48 %d %r" % (code, res["48 %d" % code]))
    for code, flag in ((14, "-H0"), (15, "-H1")):
        out = subprocess.run(["xxhsum", flag, os.path.join(root, "data.bin")], capture_output=True, text=True)
        check(res["48 %d" % code] == (1, out.stdout.split()[0].upper()), name,
              "48 %d %r %r" % (code, res["48 %d" % code], out.stdout))
    check(res["48 23"] == (2, None), name, "48 23 %r" % (res["48 23"],))
    check(res["48 missing"] == 2, name, "48 missing")
    for n in ("text.txt", "empty"):
        out = subprocess.run(["file", "--mime-type", "-b", os.path.join(root, n)], capture_output=True, text=True)
        check(res["52 " + n] == out.stdout.strip(), name, "52 %s %r %r" % (n, res["52 " + n], out.stdout))
    check(res["45"] == 1 and res["45 again"] == 9 and res["54 report existing"] == 9, name,
          "45/54 %r %r %r" % (res["45"], res["45 again"], res["54 report existing"]))
    check(res["43"] == 1 and res["43 onto existing"] == 9, name, "43 %r %r" % (res["43"], res["43 onto existing"]))
    check(res["42 missing"] == 7 and res["42"] == 1 and res["55 not empty"] == 13, name,
          "42/55 %r %r %r" % (res["42 missing"], res["42"], res["55 not empty"]))
    check(res["49 missing"] == 7, name, "49 %r" % res["49 missing"])
    check(res["13"][0] == 1 and res["23"] == 1, name, "13/23 %r %r" % (res["13"][0], res["23"]))
    restored = os.path.join(root, "restored.bin")
    check(os.path.exists(restored) and open(restored, "rb").read() == data, name, "restored data differ")
    check(res["13 flags 0"] == 2 and res["23 flags 4"] == 2, name, "flags %r %r" % (res["13 flags 0"],
                                                                                res["23 flags 4"]))
    check(not os.path.exists(os.path.join(root, "never.bin")), name, "refused restore left an object")
    check(res["13 missing"] == bytes([2, 0, 12]), name, "13 missing %r" % res["13 missing"])
    shutil.rmtree(root, ignore_errors=True)


def round_trips():
    root = tempfile.mkdtemp(prefix="car_rt_")
    src = os.path.join(root, "src.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(200000))
    subprocess.run(["setfattr", "-n", "user.note", "-v", "kept", src], check=True)
    os.symlink("src.bin", os.path.join(root, "ln"))
    os.mkdir(os.path.join(root, "d"))
    subprocess.run(["setfattr", "-n", "user.dirnote", "-v", "dir kept", os.path.join(root, "d")], check=True)
    W = Wire

    def actions(wire, peer, res):
        streams = {}
        for flags in (1, 2, 3):
            wire.send(W.u16(13) + W.u8(flags) + W.string(win(src)) + W.u32(flags))
            streams[flags] = read_stream(wire)
            res["13/%d" % flags] = wire.get_u16()
            target = os.path.join(root, "back%d.bin" % flags)
            if flags == 2:
                open(target, "wb").close()  # streams only: onto an existing file
            wire.send(W.u16(23) + W.u8(flags) + W.string(win(target)) + W.u32(flags) + streams[flags])
            res["23/%d" % flags] = wire.get_u16()
        # A directory travels as itself, with its named stream.
        wire.send(W.u16(13) + W.u8(3) + W.string(win(os.path.join(root, "d"))) + W.u32(8))
        sd = read_stream(wire)
        res["13 dir"] = wire.get_u16()
        wire.send(W.u16(23) + W.u8(3) + W.string(win(os.path.join(root, "backdir"))) + W.u32(8) + sd)
        res["23 dir"] = wire.get_u16()
        # 12 and 22 without replies, then a request that answers.
        wire.send(W.u16(12) + W.u8(3) + W.string(win(src)) + W.u32(9))
        s12 = read_stream(wire)
        wire.send(W.u16(22) + W.u8(3) + W.string(win(os.path.join(root, "back12.bin"))) + W.u32(9) + s12)
        wire.send(W.u16(41) + W.string("e") + W.string(win(src)) + W.u16(0))
        res["after 12/22"] = (wire.get_u16(), wire.get_u16())
        # 14 on a link: the target's data with 1, the link itself with 2.
        for sel in (1, 2):
            wire.send(W.u16(14) + W.u8(3) + W.string(win(os.path.join(root, "ln"))) + W.u32(20 + sel) + W.u8(sel))
            st = read_stream(wire)
            res["14/%d" % sel] = wire.get_u16()
            wire.send(W.u16(23) + W.u8(3) + W.string(win(os.path.join(root, "ln%d" % sel))) + W.u32(20 + sel) + st)
            res["23 ln%d" % sel] = wire.get_u16()

    res, peer = session(actions)
    name = "round trips"
    data = open(src, "rb").read()
    for flags in (1, 2, 3):
        check(res["13/%d" % flags] == 1 and res["23/%d" % flags] == 1, name,
              "flags %d: %r %r" % (flags, res["13/%d" % flags], res["23/%d" % flags]))
    check(open(os.path.join(root, "back1.bin"), "rb").read() == data, name, "flags 1 data")
    check(os.path.getsize(os.path.join(root, "back2.bin")) == 0, name, "flags 2 wrote data")
    attr = subprocess.run(["getfattr", "--only-values", "-n", "user.note", os.path.join(root, "back2.bin")],
                          capture_output=True, text=True).stdout
    check(attr == "kept", name, "flags 2 named stream %r" % attr)
    check(open(os.path.join(root, "back3.bin"), "rb").read() == data, name, "flags 3 data")
    check(open(os.path.join(root, "back12.bin"), "rb").read() == data, name, "12/22 data")
    backdir = os.path.join(root, "backdir")
    dattr = subprocess.run(["getfattr", "--only-values", "-n", "user.dirnote", backdir], capture_output=True,
                           text=True).stdout
    check(res["13 dir"] == 1 and res["23 dir"] == 1 and os.path.isdir(backdir) and dattr == "dir kept", name,
          "directory %r %r %r" % (res["13 dir"], res["23 dir"], dattr))
    check(res["after 12/22"] == (1, 1), name, "no reply expected from 12 and 22: %r" % (res["after 12/22"],))
    check(res["14/1"] == 1 and not os.path.islink(os.path.join(root, "ln1")), name, "14 with 1 kept a link")
    check(res["14/2"] == 1 and os.readlink(os.path.join(root, "ln2")) == "src.bin", name, "14 with 2 lost the link")
    shutil.rmtree(root, ignore_errors=True)


def main_job_both_forms():
    """The main job (every object archived with 13 flags 3, restored with 23
    flags 3) with the objects named in drive form and as absolute Linux
    paths: both give the source tree back, checked with sha256sum, stat and
    getfattr; request 54 with the report flag makes missing parents under
    either form, and lines are written and read (44, 47) there; no
    successful request logs an invalid path."""
    import archive_job
    root = tempfile.mkdtemp(prefix="car_forms_")
    src = os.path.join(root, "source")
    os.makedirs(os.path.join(src, "nested", "deeper"))
    plain = os.path.join(src, "plain.txt")
    with open(plain, "wb") as f:
        f.write(b"plain text\n")
    os.chmod(plain, 0o640)
    subprocess.run(["setfattr", "-n", "user.first", "-v", "one", plain], check=True)
    subprocess.run(["setfattr", "-n", "user.second", "-v", "two", plain], check=True)
    with open(os.path.join(src, "nested", "deeper", "data.bin"), "wb") as f:
        f.write(os.urandom(100000))
    open(os.path.join(src, "empty"), "wb").close()
    owned = os.path.join(src, "owned")
    with open(owned, "wb") as f:
        f.write(b"owned")
    os.chown(owned, 1234, 5678)
    os.symlink("plain.txt", os.path.join(src, "link"))
    subprocess.run(["touch", "-h", "-d", "2021-03-04 05:06:07", plain, owned, os.path.join(src, "nested"),
                    os.path.join(src, "nested", "deeper")], check=True)

    def listing(top, *cmd):
        return subprocess.run("cd '%s' && find . -mindepth 1 %s -print0 | sort -z | xargs -0 %s"
                              % (top, cmd[0], cmd[1]), shell=True, capture_output=True, text=True).stdout

    def attrs(top):
        out = subprocess.run(["getfattr", "-R", "-h", "-d", "-m", "^user\\.", "."], cwd=top, capture_output=True,
                             text=True).stdout
        return "\n".join(l for l in out.splitlines() if not l.startswith("user.zelfam."))

    def described(top):
        # Access times before the contents are read.
        link = os.path.join(top, "link")
        times = listing(top, "-type f", "stat -c '%n %s %X'")
        return (listing(top, "-type f", "sha256sum"), listing(top, "! -type l", "stat -c '%n %F %a %u %g %Y'"),
                times, attrs(top), os.readlink(link) if os.path.islink(link) else None)

    for form in ("drive", "linux"):
        name = "main job, %s form" % form
        dst = os.path.join(root, "restored-" + form)
        streams = os.path.join(root, "streams-" + form)
        os.makedirs(streams)
        workdir = tempfile.mkdtemp(prefix="car_job_")
        r = archive_job.run_job(EXE, src, dst, streams, form=form, cwd=workdir)
        check(r["status"] == 1 and not r["failures"] and not r["error"], name,
              "exit %s, failures %r, %s" % (r["status"], r["failures"][:5], r["error"]))
        # The source as the job left it (its reads may move access times
        # that the archive then carries) against what was restored.
        want, got = described(src), described(dst)
        for what, a, b in zip(("contents", "modes, owners and times", "sizes and access times", "user attributes",
                               "link"), want, got):
            check(a == b, name, "%s differ:\n%s\n%s" % (what, a, b))
        check("Invalid path" not in r["log"] + log_text(r["peer"]), name, "the agent's log finds a path invalid")
        shutil.rmtree(workdir, ignore_errors=True)

    # Request 54 with the report flag: the directory and its missing parents.
    W = Wire

    def actions(wire, peer, res):
        for form in ("drive", "linux"):
            sep, local = archive_job.FORMS[form]
            made = local(os.path.join(root, "made-" + form))
            path = sep.join([made, "a", "b", "c"])
            for k in (1, 2):
                wire.send(W.u16(54) + W.string(path) + W.u8(0) + W.u8(1))
                res["54 %s %d" % (form, k)] = wire.get_u16()
            blocked = local(os.path.join(root, "source", "plain.txt")) + sep + "below"
            wire.send(W.u16(54) + W.string(blocked) + W.u8(0) + W.u8(1))
            res["54 %s blocked" % form] = wire.get_u16()
            # Lines written, then read back.
            lines = sep.join([made, "lines.txt"])
            wire.send(W.u16(44) + W.string(lines) + W.strings(["one", "two"]) + W.u8(1) + W.u8(0))
            code = wire.get_u16()
            wire.send(W.u16(47) + W.string(lines))
            back = wire.get_u16()
            res["44/47 %s" % form] = (code, back, wire.get_strings() if back == 1 else None)

    res, peer = session(actions)
    name = "create directory with report"
    for form in ("drive", "linux"):
        check((res["54 %s 1" % form], res["54 %s 2" % form]) == (1, 9), name,
              "%s form: %r %r" % (form, res["54 %s 1" % form], res["54 %s 2" % form]))
        check(os.path.isdir(os.path.join(root, "made-" + form, "a", "b", "c")), name, "%s form made nothing" % form)
    for form in ("drive", "linux"):
        check(res["44/47 %s" % form] == (1, 1, ["one", "two"]), "write and read lines",
              "%s form: %r" % (form, res["44/47 %s" % form]))
    check(res["54 drive blocked"] == res["54 linux blocked"] != 1, name,
          "a parent that is a file: %r %r" % (res["54 drive blocked"], res["54 linux blocked"]))
    text = log_text(peer) + "\n".join(peer.texts()) + peer.stderr.decode("utf-8", "replace")
    check("Invalid path" not in text, name, "the agent's log finds a path invalid")
    shutil.rmtree(root, ignore_errors=True)


def holes_keep_their_blocks():
    """Files with holes archived with request 13 (flags 3) and restored with
    request 23 (flags 3): each copy has its source's bytes (cmp) and about
    as many blocks (du -k, within one block per data range), and the sparse
    bit came with it; files without holes are restored dense as before."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "MDM", "tests"))
    import holes
    root = tempfile.mkdtemp(prefix="car_holes_")
    table = holes.layouts()
    src = holes.make(os.path.join(root, "source"), table)
    dst = os.path.join(root, "restored")
    os.mkdir(dst)
    W = Wire

    def actions(wire, peer, res):
        for k, name in enumerate(sorted(src)):
            wire.send(W.u16(13) + W.u8(3) + W.string(win(src[name])) + W.u32(k))
            stream = read_stream(wire)
            code = wire.get_u16()
            wire.send(W.u16(23) + W.u8(3) + W.string(win(os.path.join(dst, name))) + W.u32(k) + stream)
            res[name] = (code, wire.get_u16())

    res, _ = session(actions)
    for name in sorted(src):
        check(res.get(name) == (1, 1), name, "requests 13 and 23 answered %r" % (res.get(name),))
        for p in holes.problems(src[name], os.path.join(dst, name), table[name][2]):
            check(False, "holes: " + name, p)
    shutil.rmtree(root, ignore_errors=True)


def changing_file_reaches_the_log():
    """A 6 MiB file whose size changes while request 13 reads it. The
    stream keeps the size seen before the read (the rest padded with zeros,
    or the growth cut off) and the reply is success, as the server and the
    restore rely on; the multiplexer's warning naming the file reaches the
    service as message 51 with severity 2, under log mask 0.

    The file changes once the service has received the first data block.
    The agent cannot be further ahead in its reading than the bytes in
    flight: its block (32 KiB here), its socket's send buffer (set to the
    block size) and the service's receive buffer (set to 64 KiB below; the
    kernel doubles both), far less than the 3 MiB between that block and
    the new end."""
    root = tempfile.mkdtemp(prefix="car_cf_")
    size = 6 << 20
    data = os.urandom(size)
    cases = [
        # name, size after the change, what the stream holds, the warning's word
        ("shrinks to half", size // 2, data[:size // 2] + bytes(size // 2), "padded"),
        ("grows by half", size + size // 2, data, "truncated"),
    ]
    W = Wire
    for name, new_size, want, word in cases:
        path = os.path.join(root, "changing.bin")
        with open(path, "wb") as f:
            f.write(data)

        def actions(wire, peer, res):
            wire.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
            wire.send(W.u16(13) + W.u8(3) + W.string(win(path)) + W.u32(1))
            res["stream"] = read_stream(wire, lambda: os.truncate(path, new_size))
            res["13"] = wire.get_u16()

        res, peer = session(actions, buffer_size=32768)
        name = "changing file, " + name
        check(res.get("13") == 1, name, "reply %r" % res.get("13"))
        got = payload(res.get("stream", b""), 110)
        check(len(got) == size, name, "%d bytes of data in the stream" % len(got))
        check(got == want, name, "the stream's data are not the file's first bytes and zeros")
        text = "The size of file \"%s\" changed, the file will be %s to %d" % (win(path), word, size)
        sent = [l for l in peer.log_lines if "The size of file" in l[3]]
        check(len(sent) == 1, name, "%d size warnings on the log connection: %r" % (len(sent), peer.texts()[-6:]))
        for source, line, severity, message in sent:
            check((message, severity) == (text, 2), name, "message 51 %r, severity %d" % (message, severity))
            check(source.startswith("modules/MDM/Src/") and line > 0, name, "source %r:%d" % (source, line))
    shutil.rmtree(root, ignore_errors=True)


def hostile_restore_streams():
    """Restore streams the agent cannot follow: the restore fails, nothing
    is left in the target directory, no reply goes out and the agent ends
    (termination on the server connection, or at once when the service
    closed it)."""
    root = tempfile.mkdtemp(prefix="car_hs_")
    src = os.path.join(root, "src.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(300000))

    def capture(wire, peer, res):
        wire.send(Wire.u16(13) + Wire.u8(3) + Wire.string(win(src)) + Wire.u32(1))
        res["stream"] = read_stream(wire)
        res["13"] = wire.get_u16()
    res, _ = session(capture)
    stream = res.get("stream", b"")
    first = stream[:8]
    cases = [
        # name, bytes after the request, close the connection after them, message
        ("block id 9", first + struct.pack(">II", 9, 0), False, "Invalid restore stream (block id 9)"),
        ("empty data block", first + struct.pack(">II", 4, 0), False, "Invalid restore stream (block id 4)"),
        ("peer closing midway", stream[:len(stream) // 2], True, None),
    ]
    for name, body, close, message in cases:
        target_dir = tempfile.mkdtemp(prefix="car_hs_t_")
        target = os.path.join(target_dir, "restored.bin")
        seen = {}

        def act(wire, peer):
            wire.send(Wire.u16(23) + Wire.u8(3) + Wire.string(win(target)) + Wire.u32(2) + body)
            if close:
                peer.server_sock.shutdown(socket.SHUT_RDWR)
                return
            seen["after"] = wire.get_u16()
            if seen["after"] == 99:
                wire.send(Wire.u16(1))
        peer = AgentPeer(EXE, Scenario(requests=act, buffer_size=1 << 20), mask=1,
                         cwd=tempfile.mkdtemp(prefix="car_rq_")).run()
        check(peer.status not in (None, 1), name, "the agent went on: exit %s" % peer.status)
        if not close:
            check(seen.get("after") == 99, name, "a reply instead of the termination: %r" % seen.get("after"))
        if message is not None:
            check(any(t.startswith(message) for t in peer.texts()), name, "no message: %r" % peer.texts()[-6:])
        check(os.listdir(target_dir) == [], name, "left behind: %r" % os.listdir(target_dir))
        check(any("STEP END" in t for t in peer.texts()) or "STEP END" in log_text(peer), name, "no ending step")
        shutil.rmtree(target_dir, ignore_errors=True)
    shutil.rmtree(root, ignore_errors=True)


def array_limits():
    """String arrays carry a 16-bit count and 16-bit lengths: what would go
    out cut is refused with reply 2, and the next request is served in step."""
    root = tempfile.mkdtemp(prefix="car_al_")
    big = os.path.join(root, "big")
    os.mkdir(big)
    # 65,536 names cost seconds: the sanitizer pass keeps the line cases only.
    reduced = "ASAN_OPTIONS" in os.environ
    for i in range(0 if reduced else 65536):
        os.close(os.open(os.path.join(big, "%05d" % i), os.O_CREAT | os.O_WRONLY, 0o644))
    files = {"many lines": b"l\n" * 65536, "long line": b"a\n" + b"b" * 65536 + b"\n",
             "longest line": b"c" * 65535 + b"\n", "longest line with CR": b"d" * 65535 + b"\r\n"}
    for n, data in files.items():
        with open(os.path.join(root, n), "wb") as f:
            f.write(data)
    W = Wire

    def actions(wire, peer, res):
        for d in ("big", "limit"):
            if reduced:
                break
            wire.send(W.u16(46) + W.string(win(big)))
            code = wire.get_u16()
            res["46 " + d] = (code, len(wire.get_strings()) if code == 1 else None)
            if d == "big":
                os.unlink(os.path.join(big, "00000"))  # 65,535 names: the most a listing holds
        for n in files:
            wire.send(W.u16(47) + W.string(win(os.path.join(root, n))))
            code = wire.get_u16()
            res["47 " + n] = (code, wire.get_strings() if code == 1 else None)
        wire.send(W.u16(41) + W.string("d") + W.string(win(big)) + W.u16(0))
        res["next"] = (wire.get_u16(), wire.get_u16())

    res, peer = session(actions)
    name = "array limits"
    texts = peer.texts()
    if not reduced:
        check(res.get("46 big") == (2, None), name, "46 over the limit %r" % (res.get("46 big"),))
        check("Too many entries to send (65536), at most 65535\n" in texts, name, "no message for 46")
        check(res.get("46 limit") == (1, 65535), name, "46 at the limit %r" % (res.get("46 limit"),))
    check(res.get("47 many lines") == (2, None), name, "47 lines %r" % (res.get("47 many lines"),))
    check(res.get("47 long line") == (2, None), name, "47 long line %r" % (res.get("47 long line"),))
    check("Line 2 is longer than 65535 bytes\n" in texts, name, "no message for the long line")
    check(res.get("47 longest line") == (1, ["c" * 65535]), name, "47 at the length limit")
    check(res.get("47 longest line with CR") == (1, ["d" * 65535]), name, "47 at the length limit with CR LF")
    check(res.get("next") == (1, 1), name, "next request %r" % (res.get("next"),))
    shutil.rmtree(root, ignore_errors=True)


def log_text(peer):
    out = ""
    for n in os.listdir(peer.cwd):
        if n.startswith("zel_ca.log_"):
            with open(os.path.join(peer.cwd, n), "rb") as f:
                out += f.read().decode("utf-8", "replace")
    return out


def keyed_digest(algo, data):
    """The keyed digest with an empty key: RFC 2104 HMAC, except that the
    SHA-3 kinds pad to the 200-byte Keccak state, as the digest library
    defines them (standard HMAC for the others)."""
    if not algo.startswith("sha3_"):
        return hmac.new(b"", data, algo).hexdigest().upper()
    block = 200
    inner = hashlib.new(algo, bytes([0x36]) * block + data).digest()
    return hashlib.new(algo, bytes([0x5C]) * block + inner).hexdigest().upper()


def digests_and_mime():
    root = tempfile.mkdtemp(prefix="car_dg_")
    data_path = os.path.join(root, "data.bin")
    data = os.urandom(100000)
    with open(data_path, "wb") as f:
        f.write(data)
    samples = {"text": b"some words\n", "gz": bytes.fromhex("1f8b0800000000000003030000000000000000000000"),
               "png": bytes.fromhex("89504e470d0a1a0a0000000d494844520000001000000010080200000090916836"),
               "empty": b""}
    for n, b in samples.items():
        with open(os.path.join(root, n), "wb") as f:
            f.write(b)
    os.mkdir(os.path.join(root, "dir"))
    os.symlink("text", os.path.join(root, "link"))
    W = Wire

    def actions(wire, peer, res):
        for code in range(1, 24):
            wire.send(W.u16(48) + W.string(win(data_path)) + W.u16(code))
            rc = wire.get_u16()
            res[code] = (rc, wire.get_string() if rc == 1 else None)
        for n in list(samples) + ["dir", "link", "missing"]:
            wire.send(W.u16(52) + W.string(win(os.path.join(root, n))))
            res["52 " + n] = wire.get_string()

    res, peer = session(actions)
    name = "digests"
    plain = {1: "md5", 2: "sha1", 3: "sha256", 4: "sha384", 5: "sha512", 8: "sha224", 16: "sha3_224",
             12: "sha3_256", 17: "sha3_384", 18: "sha3_512"}
    keyed = {7: "md5", 6: "sha1", 10: "sha256", 11: "sha384", 13: "sha512", 9: "sha224", 19: "sha3_224",
             20: "sha3_256", 21: "sha3_384", 22: "sha3_512"}
    for code, algo in plain.items():
        check(res[code] == (1, hashlib.new(algo, data).hexdigest().upper()), name, "%d %r" % (code, res[code]))
    for code, algo in keyed.items():
        check(res[code] == (1, keyed_digest(algo, data)), name, "%d %r" % (code, res[code]))
    for code, flag in ((14, "-H0"), (15, "-H1")):
        out = subprocess.run(["xxhsum", flag, data_path], capture_output=True, text=True).stdout.split()[0]
        check(res[code] == (1, out.upper()), name, "%d %r %r" % (code, res[code], out))
    check(res[23] == (2, None), name, "23 %r" % (res[23],))
    for n in list(samples) + ["dir", "link"]:
        out = subprocess.run(["file", "--mime-type", "-b", os.path.join(root, n)], capture_output=True,
                             text=True).stdout.strip()
        check(res["52 " + n] == out, name, "52 %s: %r against %r" % (n, res["52 " + n], out))
    check(res["52 missing"] == "application/octet-stream", name, "52 missing %r" % res["52 missing"])
    shutil.rmtree(root, ignore_errors=True)


def faults_and_limits():
    root = tempfile.mkdtemp(prefix="car_fl_")
    os.chmod(root, 0o755)
    src = os.path.join(root, "streams.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(200000))
    subprocess.run(["setfattr", "-n", "user.note", "-v", "kept", src], check=True)
    W = Wire
    name = "faults"

    def capture(wire, peer, res):
        wire.send(W.u16(13) + W.u8(3) + W.string(win(src)) + W.u32(1))
        res["stream"] = read_stream(wire)
        res["13"] = wire.get_u16()
    res, _ = session(capture)
    stream = res["stream"]

    # A data write that fails on a small tmpfs: reply 12, nothing left, the
    # next request served.
    small = os.path.join(root, "small")
    os.mkdir(small)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], check=True)
    try:
        def full(wire, peer, res):
            wire.send(W.u16(23) + W.u8(3) + W.string(win(os.path.join(small, "big.bin"))) + W.u32(1) + stream)
            res["23"] = wire.get_u16()
            wire.send(W.u16(41) + W.string("e") + W.string(win(src)) + W.u16(0))
            res["next"] = (wire.get_u16(), wire.get_u16())
        res, peer = session(full)
        check(res["23"] == 12, name, "full file system: %r" % res["23"])
        check(any(t.startswith("DemultiplexFAMStreamsOp failed with error ") for t in peer.texts()), name,
              "no failure message: %r" % peer.texts()[-6:])
        check(not os.path.exists(os.path.join(small, "big.bin")), name, "partial object left")
        # The multiplexer's file access names the file that could not be
        # written, in the job's log.
        check(any(l[2] == 3 and "big.bin" in l[3] and "OS error=112" in l[3] for l in peer.log_lines), name,
              "the failed write is not on the log connection: %r" % [l for l in peer.log_lines if l[2] == 3])
        check(res["next"] == (1, 1), name, "next request %r" % (res["next"],))
    finally:
        subprocess.run(["umount", small])

    # Named streams that cannot be set: the named-stream block of a
    # streams-only stream is damaged (its compressed form's checksum), so the
    # file access layer refuses them after the object was opened. 23 replies
    # 369 and 22 is logged with 28; the object stays as it was.
    def capture_streams(wire, peer, res):
        wire.send(W.u16(13) + W.u8(2) + W.string(win(src)) + W.u32(1))
        res["stream"] = read_stream(wire)
        res["13"] = wire.get_u16()
    res, _ = session(capture_streams)
    streams_only = bytearray(res["stream"])
    at = 0
    while at < len(streams_only):
        block, value = struct.unpack(">II", streams_only[at:at + 8])
        at += 8
        if block == 4:
            for k in range(at + value - 4, at + value):
                streams_only[k] ^= 0xFF
            at += value
    streams_only = bytes(streams_only)
    kept = os.path.join(root, "kept.bin")
    with open(kept, "wb") as f:
        f.write(b"old content")

    def refused(wire, peer, res):
        wire.send(W.u16(23) + W.u8(2) + W.string(win(kept)) + W.u32(1) + streams_only)
        res["23"] = wire.get_u16()
        wire.send(W.u16(22) + W.u8(2) + W.string(win(kept)) + W.u32(2) + streams_only)
        wire.send(W.u16(41) + W.string("e") + W.string(win(kept)) + W.u16(0))
        res["next"] = (wire.get_u16(), wire.get_u16())
    res, peer = session(refused)
    check(res.get("23") == 369, name, "streams refused: %r" % res.get("23"))
    check(res.get("next") == (1, 1), name, "next request after 22: %r" % (res.get("next"),))
    check(open(kept, "rb").read() == b"old content", name, "object changed")
    check(any(t.startswith("Request \"22\" failed, retcode=28") for t in peer.texts()), name,
          "22 not logged with 28: %r" % [t for t in peer.texts() if "22" in t])

    # Access denied to a user without rights: 12.
    locked = os.path.join(root, "locked")
    os.mkdir(locked, 0o755)
    with open(os.path.join(locked, "f"), "w") as f:
        f.write("x")
    work = tempfile.mkdtemp(prefix="car_fl_")
    os.chmod(work, 0o777)

    def drop():
        os.setresgid(65534, 65534, 65534)
        os.setresuid(65534, 65534, 65534)

    def denied(wire, peer, res):
        wire.send(W.u16(42) + W.string(win(os.path.join(locked, "f"))) + W.u16(0))
        res["42"] = wire.get_u16()
    res, _ = session(denied, preexec=drop, cwd=work)
    check(res["42"] == 12 and os.path.exists(os.path.join(locked, "f")), name, "denied %r" % res["42"])
    shutil.rmtree(root, ignore_errors=True)


def lines_on_directories():
    """Requests 44 and 47 work on a file: a directory named in its place
    (itself or through a link) is refused with reply 2 and stays as it was,
    with everything it holds."""
    root = tempfile.mkdtemp(prefix="car_ld_")
    for d in ("empty", "full"):
        os.mkdir(os.path.join(root, d))
    with open(os.path.join(root, "full", "keep"), "wb") as f:
        f.write(b"precious")
    os.symlink("full", os.path.join(root, "link"))
    W = Wire
    cases = [
        # name, request bytes, directory that must stay
        ("44 replace on an empty directory",
         W.u16(44) + W.string(win(os.path.join(root, "empty"))) + W.strings(["a", "b"]) + W.u8(1) + W.u8(0), "empty"),
        ("44 append on a full directory",
         W.u16(44) + W.string(win(os.path.join(root, "full"))) + W.strings(["a"]) + W.u8(0) + W.u8(0), "full"),
        ("44 replace through a link to a directory",
         W.u16(44) + W.string(win(os.path.join(root, "link"))) + W.strings(["a"]) + W.u8(1) + W.u8(0), "full"),
        ("47 on a directory", W.u16(47) + W.string(win(os.path.join(root, "full"))), "full"),
    ]

    def actions(wire, peer, res):
        for name, request, _ in cases:
            wire.send(request)
            code = wire.get_u16()
            res[name] = (code, wire.get_strings() if name.startswith("47") and code == 1 else None)
        wire.send(W.u16(41) + W.string("d") + W.string(win(os.path.join(root, "full"))) + W.u16(0))
        res["next"] = (wire.get_u16(), wire.get_u16())

    res, _ = session(actions)
    for name, _, kept in cases:
        check(res.get(name) == (2, None), name, "reply %r" % (res.get(name),))
    check(os.path.isdir(os.path.join(root, "empty")) and os.listdir(os.path.join(root, "empty")) == [],
          "lines on directories", "the empty directory was changed")
    full = os.path.join(root, "full")
    check(os.path.isdir(full) and os.listdir(full) == ["keep"]
          and open(os.path.join(full, "keep"), "rb").read() == b"precious", "lines on directories",
          "the full directory was changed")
    link = os.path.join(root, "link")
    check(os.path.islink(link) and os.readlink(link) == "full", "lines on directories", "the link was changed")
    check(res.get("next") == (1, 1), "lines on directories", "next request %r" % (res.get("next"),))
    shutil.rmtree(root, ignore_errors=True)


def appended_lines():
    """Request 44 without replacing appends behind a regular file's bytes;
    any other object at the path gives way to a new file, which then holds
    the lines alone, without bytes nobody wrote in front of them."""
    root = tempfile.mkdtemp(prefix="car_al_")
    with open(os.path.join(root, "plain"), "wb") as f:
        f.write(b"kept\n")
    with open(os.path.join(root, "target"), "wb") as f:
        f.write(b"target bytes\n")
    os.symlink("target", os.path.join(root, "link"))
    os.symlink("nowhere", os.path.join(root, "dangling"))
    cases = [("plain", b"kept\nmore\r\n"), ("link", b"more\r\n"), ("dangling", b"more\r\n")]

    def actions(wire, peer, res):
        for n, _ in cases:
            wire.send(Wire.u16(44) + Wire.string(win(os.path.join(root, n))) + Wire.strings(["more"]) + Wire.u8(0)
                      + Wire.u8(0))
            res[n] = wire.get_u16()

    res, _ = session(actions)
    for n, want in cases:
        with open(os.path.join(root, n), "rb") as f:
            got = f.read()
        check(res.get(n) == 1 and got == want, "appended lines", "%s: reply %r, %r" % (n, res.get(n), got))
    with open(os.path.join(root, "target"), "rb") as f:
        check(f.read() == b"target bytes\n", "appended lines", "the link's target was changed")
    shutil.rmtree(root, ignore_errors=True)


def endless_line():
    """A device without line feeds never ends its line: request 47 gives it
    up once it is longer than a line can be sent (reply 2), without holding
    more of it. The agent's address space is limited to 1 GiB here (not for
    a sanitizer build, which reserves far more), so that holding the line
    whole shows as a memory failure."""
    import resource
    with open(EXE, "rb") as f:
        sanitized = b"__asan_init" in f.read()

    def limit():
        if not sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    def actions(wire, peer, res):
        wire.send(Wire.u16(47) + Wire.string(win("/dev/zero")))
        code = wire.get_u16()
        res["47"] = (code, wire.get_strings() if code == 1 else None)
        wire.send(Wire.u16(41) + Wire.string("e") + Wire.string(win("/dev/zero")) + Wire.u16(0))
        res["next"] = (wire.get_u16(), wire.get_u16())

    res, peer = session(actions, preexec=limit)
    name = "endless line"
    check(res.get("47") == (2, None), name, "reply %r" % (res.get("47"),))
    check("Line 1 is longer than 65535 bytes\n" in peer.texts(), name,
          "no message: %r" % [t for t in peer.texts() if "line" in t.lower() or "memory" in t.lower()])
    check(res.get("next") == (1, 1), name, "next request %r" % (res.get("next"),))


def main():
    passed = failed = 0
    for t in (requests_table, round_trips, main_job_both_forms, holes_keep_their_blocks, changing_file_reaches_the_log,
              hostile_restore_streams, digests_and_mime, faults_and_limits, array_limits, lines_on_directories,
              appended_lines, endless_line):
        before = len(failures)
        try:
            t()
        except Exception as e:
            failures.append("%s: %r" % (t.__name__, e))
        ok = len(failures) == before
        passed += ok
        failed += not ok
        print("%s %s" % ("ok  " if ok else "FAIL", t.__name__), flush=True)
    for f in failures:
        print(f)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def in_scratch(run):
    """Every directory the cases make lives under one scratch directory
    (readable by the unprivileged user some cases switch to), removed at
    the end."""
    base = tempfile.mkdtemp(prefix="car_requests_")
    os.chmod(base, 0o755)
    tempfile.tempdir = base
    try:
        return run()
    finally:
        tempfile.tempdir = None
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(in_scratch(main))
