#!/usr/bin/env python3
"""Privilege flags against the capability sets: children started through
capsh --drop=... report the flags that their permitted set, decoded here
from /proc/<pid>/status, implies; set_process_limits names the privileges
it could not enable and survives a low hard resident-set limit."""
import os
import resource
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from specos_oracle import TOOL, check, finish  # noqa: E402


# Capability numbers (linux/capability.h).
CHOWN, DAC_OVERRIDE, DAC_READ_SEARCH, FOWNER = 0, 1, 2, 3
SETGID, SETUID, SYS_ADMIN, SYS_NICE, SYS_RESOURCE = 6, 7, 21, 23, 24
NEEDS = {
    "security": [SYS_ADMIN],
    "take_owner_ship": [CHOWN, FOWNER],
    "backup": [DAC_READ_SEARCH],
    "restore": [DAC_OVERRIDE, CHOWN, FOWNER],
    "assign_primary_token": [SETUID, SETGID],
    "increase_quota": [SYS_RESOURCE],
    "tcb": [SYS_ADMIN],
    "inc_base_priority": [SYS_NICE],
}
LAST = int(open("/proc/sys/kernel/cap_last_cap").read())


def expected(permitted):
    e = {k: int(all(permitted >> c & 1 for c in caps)) for k, caps in NEEDS.items()}
    e["backup_operator"] = int(e["backup"] and e["restore"])
    e["system_equivalent"] = int(all(e[k] for k in NEEDS))
    return e


def run(drop, *args, preexec=None):
    """specostool under capsh, with the capabilities `drop` removed from the
    bounding set; the child's permitted set comes from its own status."""
    script = 'grep CapPrm /proc/$$/status; exec "$0" "$@"'
    cmd = ["capsh"]
    if drop:
        cmd.append("--drop=" + ",".join(f"cap_{n}" if isinstance(n, str) else str(n) for n in drop))
    cmd += ["--", "-c", script, TOOL, *args]
    r = subprocess.run(cmd, capture_output=True, text=True, preexec_fn=preexec)
    lines = r.stdout.splitlines()
    permitted = int(lines[0].split()[1], 16)
    return permitted, lines[1:], r.stderr


def flags(line):
    return {k: int(v) for k, v in (p.split("=") for p in line.split()) if k != "rc"}


everything = list(range(LAST + 1))
backup_restore = [c for c in everything if c not in (DAC_READ_SEARCH, DAC_OVERRIDE, CHOWN, FOWNER)]
cases = [
    [],                                                                   # the test process's own
    [SYS_ADMIN],
    backup_restore,
    [DAC_READ_SEARCH],
    [CHOWN, SYS_NICE],
    everything,
]
for drop in cases:
    permitted, out, _ = run(drop, "privileges", "-")
    got = flags(out[0])
    check(f"flags with drop={drop[:6]}", got, expected(permitted))
    check("rc", out[0].split()[0], "rc=0")
    if drop is backup_restore:
        check("backup-and-restore case", (got["backup_operator"], got["restore"], got["backup"],
                                           got["system_equivalent"]), (1, 1, 1, 0))
    if permitted == (1 << (LAST + 1)) - 1:
        check("every capability", set(got.values()), {1})

# Without CAP_SYS_ADMIN the security and tcb privileges cannot be enabled.
permitted, out, err = run([SYS_ADMIN], "limits", "2")
check("limits rc", out, ["rc=0"])
want = "Unable to set privilege for( SE_SECURITY_NAME, SE_TCB_NAME"
if not permitted >> SYS_RESOURCE & 1:
    want = "Unable to set privilege for( SE_SECURITY_NAME, SE_INCREASE_QUOTA_NAME, SE_TCB_NAME"
check("refused privileges named", want in err, True)


def low_rss():
    resource.setrlimit(resource.RLIMIT_RSS, (64 << 20, 64 << 20))


_, out, err = run([], "limits", "5", preexec=low_rss)
check("low hard limit rc", out, ["rc=0"])
check("low hard limit message", "[3] SetProcessWorkingSetSize Failed" in err, True)
_, out, err = run([], "limits", "2", preexec=low_rss)
check("level 5 message hidden at level 2", "SetProcessWorkingSetSize Failed" in err, False)

finish()
