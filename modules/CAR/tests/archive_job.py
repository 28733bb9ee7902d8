#!/usr/bin/env python3
"""The system's main job through the test agent service: a tree archived
object by object and restored into a new directory.

The service starts the agent, walks the source tree with requests 46 and
53, archives every object with request 13 (flags 3; a symbolic link with
request 14 and the selector that keeps the link) into streams it stores
as files, restores each into the target with request 23 (directories first,
parents before children), puts directory times back with request 49 (mask
3, deepest first) and ends with request 4.

    archive_job.py ZEL_CAR SOURCE TARGET STREAM_DIR [PHASES] [FORM]

PHASES: a comma-separated choice of archive, restore and times (all three
by default). FORM names the objects: "drive" (C:\\..., drive C the root,
the default) or "linux" (absolute Linux paths, / between names).
"""

import json
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agentpeer import AgentPeer, Scenario, Wire  # noqa: E402


def win(path):
    return "C:" + path.replace("/", "\\")


# The two forms of a local path the agent takes: its separator and the form
# of an absolute Linux path.
FORMS = {"drive": ("\\", win), "linux": ("/", lambda path: path)}


def read_stream(wire, sink):
    """Copies an archive stream to sink, block by block, up to its end."""
    size = 0
    piece = memoryview(bytearray(1 << 20))
    while True:
        head = wire.recv_exact(8)
        sink.write(head)
        block, value = struct.unpack(">II", head)
        size += 8
        if block == 4:
            left = value
            while left:
                n = wire.sock.recv_into(piece[:min(left, len(piece))])
                if not n:
                    raise RuntimeError("stream cut")
                sink.write(piece[:n])
                left -= n
            size += value
        elif block == 8:
            return size
        elif not 1 <= block <= 8:
            raise RuntimeError("block id %d in an archive stream" % block)


def walk(wire, top, sep="\\"):
    """(relative path, type) of every object under top, parents first, as
    the agent lists and describes them; sep goes between names."""
    out = []
    pending = [""]
    while pending:
        rel = pending.pop(0)
        wire.send(Wire.u16(46) + Wire.string(top + rel))
        if wire.get_u16() != 1:
            raise RuntimeError("listing %r failed" % (top + rel))
        for name in sorted(wire.get_strings()):
            child = rel + sep + name
            wire.send(Wire.u16(53) + Wire.string(top + child) + Wire.u16(0))
            code = wire.get_u16()
            if code != 1:
                raise RuntimeError("describing %r failed (%d)" % (top + child, code))
            wire.get_string()                 # owner
            kind = wire.get_u32()
            wire.get_u16()                    # link flag
            if kind == 3:
                wire.get_string()             # link target
            elif kind in (5, 6):
                wire.get_u32(), wire.get_u32()
            wire.get_string()                 # group
            for _ in range(5):
                wire.get_u64()
            for _ in range(3):
                wire.get_u32()
            out.append((child, kind))
            if kind == 2:
                pending.append(child)
    return out


def run_job(exe, source, target, streams, buffer_size=1 << 20, env=None, cwd=None,
            phases=("archive", "restore", "times"), form="drive"):
    """Runs the phases asked; a restore without the archive phase reads the
    objects from the manifest the archive phase left beside the streams.
    form names the objects (FORMS)."""
    sep, local = FORMS[form]
    src, dst = local(os.path.abspath(source)), local(os.path.abspath(target))
    report = {"objects": 0, "bytes": 0, "failures": []}
    manifest = os.path.join(streams, "manifest.json")

    def job(wire, peer):
        if "archive" in phases or not os.path.exists(manifest):
            objects = walk(wire, src, sep)
            with open(manifest, "w") as f:
                json.dump(objects, f)
        else:
            with open(manifest) as f:
                objects = [tuple(o) for o in json.load(f)]
        report["objects"] = len(objects)
        # Archive.
        for number, (rel, kind) in enumerate(objects if "archive" in phases else [], 1):
            # A symbolic link travels as itself: request 14 with the selector
            # that does not follow it; every other object with request 13.
            if kind == 3:
                wire.send(Wire.u16(14) + Wire.u8(3) + Wire.string(src + rel) + Wire.u32(number) + Wire.u8(2))
            else:
                wire.send(Wire.u16(13) + Wire.u8(3) + Wire.string(src + rel) + Wire.u32(number))
            with open(os.path.join(streams, "%06d.mdm" % number), "wb") as sink:
                report["bytes"] += read_stream(wire, sink)
            code = wire.get_u16()
            if code != 1:
                report["failures"].append(("archive", rel, code))
        # Restore: directories first, parents before children.
        order = sorted(enumerate(objects, 1), key=lambda e: (e[1][1] != 2, e[1][0].count(sep), e[1][0]))
        if "restore" not in phases:
            order = []
        for number, (rel, kind) in order:
            wire.send(Wire.u16(23) + Wire.u8(3) + Wire.string(dst + rel) + Wire.u32(number))
            with open(os.path.join(streams, "%06d.mdm" % number), "rb") as f:
                wire.sock.sendfile(f)
            code = wire.get_u16()
            if code != 1:
                report["failures"].append(("restore", rel, code))
        # Directory times, deepest first.
        dirs = [rel for rel, kind in objects if kind == 2]
        for rel in (sorted(dirs, key=lambda r: -r.count(sep)) + [""]) if "times" in phases else []:
            wire.send(Wire.u16(49) + Wire.string(src + rel) + Wire.string(dst + rel) + Wire.u32(3) + Wire.u16(0))
            code = wire.get_u16()
            if code != 1:
                report["failures"].append(("times", rel, code))
        wire.send(Wire.u16(4) + Wire.u16(0))

    os.makedirs(target, exist_ok=True)
    workdir = cwd or tempfile.mkdtemp(prefix="car_job_")
    try:
        peer = AgentPeer(exe, Scenario(requests=job, buffer_size=buffer_size), env=env,
                         cwd=workdir).run(timeout=600)
    finally:
        if cwd is None:
            shutil.rmtree(workdir, ignore_errors=True)
    report["status"] = peer.status
    report["error"] = peer.server.error or peer.log.error
    report["peer"] = peer
    report["log"] = "\n".join(peer.texts()) + "\n" + peer.stderr.decode("utf-8", "replace")
    return report


def main():
    exe, source, target, streams = sys.argv[1:5]
    phases = tuple(sys.argv[5].split(",")) if len(sys.argv) > 5 and sys.argv[5] else ("archive", "restore", "times")
    form = sys.argv[6] if len(sys.argv) > 6 else "drive"
    os.makedirs(streams, exist_ok=True)
    r = run_job(exe, source, target, streams, phases=phases, form=form)
    print("objects=%d stream_bytes=%d failures=%d exit=%s" % (r["objects"], r["bytes"], len(r["failures"]),
                                                              r["status"]))
    for f in r["failures"]:
        print("failed:", f)
    if r["error"]:
        print("service:", r["error"])
    return 0 if r["status"] == 1 and not r["failures"] else 1


if __name__ == "__main__":
    sys.exit(main())
