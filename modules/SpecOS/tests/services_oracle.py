#!/usr/bin/env python3
"""Services of the operating-system tools in a scratch table: a python3
sleeper is created, started, stated running, stopped with wait, stated
stopped and deleted; python3 reads the records. Waits run on the layer's
test clock (ZEL_WIN_SLEEP), so the 180-second give-up takes no time."""
import os
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from specos_oracle import TOOL, check, finish  # noqa: E402

PY = sys.executable


def svc(env, *args):
    r = subprocess.run([TOOL, "service", *args], capture_output=True, text=True, env=env)
    return r.stdout.split(), r.stderr


def script(path, body):
    with open(path, "w") as f:
        f.write(f"#!{PY}\n" + body)
    os.chmod(path, 0o755)
    return path


with tempfile.TemporaryDirectory() as d:
    table = os.path.join(d, "services")
    env = dict(os.environ, ZEL_PLATFORM_SERVICES=table, ZEL_WIN_SLEEP="record")
    marker = os.path.join(d, "started")
    sleeper = script(os.path.join(d, "sleeper.py"),
                     f"import time\nopen({marker!r}, 'w').close()\ntime.sleep(60)\n")
    desc = "twenty characters ok"
    check("create", svc(env, "create", sleeper, "Sleeper", "Sleeper service", "1", desc)[0], ["rc=0x0"])
    record = os.path.join(table, "sleeper")
    fields = {f: open(os.path.join(record, f)).read() for f in os.listdir(record)}
    check("record image", fields.get("image"), sleeper)
    check("record description", fields.get("description"), desc)
    check("record start type", fields.get("start"), "2")
    check("table mode", stat.S_IMODE(os.stat(table).st_mode), 0o700)
    out, err = svc(env, "create", sleeper, "sleeper", "again", "0")
    check("exists", (out, "Service sleeper already exist" in err), (["rc=0x7fffffff"], True))
    check("start", svc(env, "start", "Sleeper", "1")[0], ["rc=0x0"])
    check("stat running", svc(env, "stat", "sleeper")[0], ["state=4", "rc=0x0"])
    check("start running", svc(env, "start", "sleeper", "0")[0], ["rc=0xe"])
    for _ in range(500):
        if os.path.exists(marker):
            break
        time.sleep(0.01)
    pid = int(open(os.path.join(record, "pid")).read().split()[0])
    check("runs as the caller", os.stat(f"/proc/{pid}").st_uid, os.geteuid())
    check("stop with wait", svc(env, "stop", "sleeper", "1")[0], ["rc=0x0"])
    check("stat stopped", svc(env, "stat", "sleeper")[0], ["state=1", "rc=0x0"])
    check("stop stopped", svc(env, "stop", "sleeper", "0")[0], ["rc=0xe"])
    check("delete", svc(env, "delete", "sleeper")[0], ["rc=0x0"])
    check("record gone", os.path.exists(record), False)
    out, err = svc(env, "stat", "sleeper")
    check("missing", (out[-1], "Service sleeper does not exist !" in err), ("rc=0x7fffffff", True))

    # One that ignores SIGTERM: the wait gives up on virtual time.
    stubborn = script(os.path.join(d, "stubborn.py"),
                      "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                      f"open({marker!r} + '2', 'w').close()\ntime.sleep(60)\n")
    ticks = dict(env, ZEL_WIN_SLEEP="ticks")
    svc(env, "create", stubborn, "stubborn", "Stubborn", "0")
    svc(env, "start", "stubborn", "0")
    for _ in range(500):
        if os.path.exists(marker + "2"):
            break
        time.sleep(0.01)
    t0 = time.monotonic()
    out, err = svc(ticks, "stop", "stubborn", "1")
    check("give-up", (out, "Timeout(2) while waiting for service 'stubborn' to stop" in err),
          (["rc=0x7fffffff"], True))
    check("virtual time", time.monotonic() - t0 < 20, True)
    check("stop pending", svc(env, "stat", "stubborn")[0], ["state=3", "rc=0x0"])
    out, _ = svc(env, "stop", "stubborn", "0")
    check("already stopping", out, ["rc=0x0"])
    pid = int(open(os.path.join(table, "stubborn", "pid")).read().split()[0])
    os.kill(pid, 9)

    missing = os.path.join(d, "missing-image")
    svc(env, "create", missing, "ghost", "Ghost", "0")
    out, err = svc(env, "start", "ghost", "0")
    check("missing image", (out, "StartService 'ghost' failed !" in err), (["rc=0x7fffffff"], True))
    out, err = svc(env, "create", "", "x", "y", "0")
    check("usage", (out, "Usage VelnorCreateService(ImagePath,ServiceName,DisplayName,AutoStart[,ServiceDesc])"
                    in err), (["rc=0xd"], True))

    # A table others may write is refused.
    os.chmod(table, 0o777)
    out, err = svc(env, "stat", "ghost")
    check("unsafe table", (out[-1], "Can not open SCManager" in err), ("rc=0x7fffffff", True))

finish()
