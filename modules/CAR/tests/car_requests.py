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


def read_stream(wire):
    """An archive stream: blocks up to the end-of-stream block."""
    out = b""
    while True:
        head = wire.recv_exact(8)
        out += head
        block, value = struct.unpack(">II", head)
        if block == 4:
            out += wire.recv_exact(value)
        if block == 8:
            return out
        if not 1 <= block <= 8:
            raise RuntimeError("block id %d" % block)


def session(actions, **kw):
    """Runs the agent, performs actions(wire, peer) in server mode, ends with 4."""
    results = {}

    def act(wire, peer):
        actions(wire, peer, results)
        wire.send(Wire.u16(4) + Wire.u16(0))
    peer = AgentPeer(EXE, Scenario(requests=act, buffer_size=kw.pop("buffer_size", 1 << 20)),
                     cwd=tempfile.mkdtemp(prefix="car_rq_"), **kw).run()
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
        wire.send(W.u16(53) + W.string(win(os.path.join(root, "link"))) + W.u16(0))
        code = wire.get_u16()
        res["53 link"] = (code, [wire.get_string(), wire.get_u32(), wire.get_u16(), wire.get_string(),
                                 wire.get_string()] + [wire.get_u64() for _ in range(5)]
                          + [wire.get_u32() for _ in range(3)])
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


def round_trips_and_hostile_streams():
    root = tempfile.mkdtemp(prefix="car_rt_")
    src = os.path.join(root, "src.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(200000))
    subprocess.run(["setfattr", "-n", "user.note", "-v", "kept", src], check=True)
    os.symlink("src.bin", os.path.join(root, "ln"))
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
        # A restore stream with a block id no stream holds: the connection
        # cannot be followed, the agent ends (termination, no reply).
        bad = bytes(streams[3][:8]) + struct.pack(">II", 9, 0)
        wire.send(W.u16(23) + W.u8(3) + W.string(win(os.path.join(root, "hostile.bin"))) + W.u32(30) + bad)
        res["hostile"] = wire.get_u16()
        if res["hostile"] == 99:
            wire.send(W.u16(1))
            res["ended"] = True

    res, peer = session_end_any(actions)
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
    check(res["after 12/22"] == (1, 1), name, "no reply expected from 12 and 22: %r" % (res["after 12/22"],))
    check(res["14/1"] == 1 and not os.path.islink(os.path.join(root, "ln1")), name, "14 with 1 kept a link")
    check(res["14/2"] == 1 and os.readlink(os.path.join(root, "ln2")) == "src.bin", name, "14 with 2 lost the link")
    check(res["hostile"] == 99, name, "a reply after a hostile stream: %r" % (res["hostile"],))
    check(peer.status != 1, name, "the agent went on after a hostile stream")
    check("Invalid restore stream (block id 9), connection unusable\n" in peer.texts()
          or "Invalid restore stream" in " ".join(peer.texts()), name, "no message: %r" % peer.texts()[-8:])
    check(not os.path.exists(os.path.join(root, "hostile.bin")), name, "hostile restore left an object")
    shutil.rmtree(root, ignore_errors=True)


def session_end_any(actions):
    """As session, but the agent may end on its own (a hostile stream)."""
    results = {}

    def act(wire, peer):
        actions(wire, peer, results)
        if not results.get("ended"):
            wire.send(Wire.u16(4) + Wire.u16(0))
    peer = AgentPeer(EXE, Scenario(requests=act), mask=1, cwd=tempfile.mkdtemp(prefix="car_rq_")).run()
    return results, peer


def main():
    passed = failed = 0
    for t in (requests_table, round_trips_and_hostile_streams):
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


if __name__ == "__main__":
    sys.exit(main())
