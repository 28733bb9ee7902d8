"""Helper processes of the python tests (peers, servers, tools run in the
background), stopped and waited for with a bound: a helper that hangs or
ignores its stop is killed, reaped and named, instead of holding the test
until its ctest time-out or being left behind when the test ends.

    sys.path.insert(0, <source>/tools); import testproc
    why = testproc.stop(proc, "openssl s_server")       # "" when it went
    out, err = testproc.finish(proc, "korcat listen", 60, input=b"...")
    status = testproc.wait(proc, "socat", 30)
"""
import signal
import subprocess


class Stuck(Exception):
    """A helper that did not end within its bound (it has been killed)."""


def stop(proc, name, seconds=5):
    """SIGTERM, at most `seconds` for the process to end, then SIGKILL and
    a reap. Returns "" when it ended within the bound, else a sentence
    naming it."""
    if proc.poll() is not None:
        return ""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=seconds)
        return ""
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return "%s (process %d) did not stop within %g s of SIGTERM; it was killed" % (
            name, proc.pid, seconds)


def finish(proc, name, seconds, input=None):
    """proc.communicate(input) for at most `seconds`; past that the process
    is killed and reaped, and Stuck names it."""
    try:
        return proc.communicate(input, timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise Stuck("%s (process %d) did not end within %g s; it was killed" % (name, proc.pid, seconds))


def wait(proc, name, seconds):
    """proc.wait() for at most `seconds`; past that the process is killed
    and reaped, and Stuck names it. Its exit status."""
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Stuck("%s (process %d) did not end within %g s; it was killed" % (name, proc.pid, seconds))
