"""Media paths of a push request on scratch directories, for the case
runner (interplay_cases.Run): the share \\\\mediasrv\\media and the drive D
are declared to the Windows layer's path map (ZEL_PLATFORM_SHARES,
ZEL_PLATFORM_DRIVES), so a request can name its media files by UNC path and
its AAF file as D:\\<dir>\\ArchiveImpl\\<JobID>\\<name>, as the media host
writes them.

In a case:
    fx = unc_fixture.UncFixture(job_id="J1")
    request(..., files=[("C1", "F1", fx.unc("F1.mxf")),
                        ("SEQ", "A1", fx.aaf_path("Show Seq.aaf"))])
    case["prepare"] = fx.prepare(media={"F1.mxf": b"..."},
                                 aaf={"Show Seq.aaf": b"..."})
The paths are known before the run (the request is written first); the
directories are made under the run's own scratch directory when it
prepares. After the run, fx.local(path) gives the Linux path of a UNC or
drive path, and fx.share_dir, fx.drive_dir the two roots.
"""
import os

SERVER = "mediasrv"
SHARE = "media"
DRIVE = "D"
AAF_BASE = "Media"


class UncFixture:
    def __init__(self, job_id="J1", server=SERVER, share=SHARE, drive=DRIVE, aaf_base=AAF_BASE):
        self.job_id = job_id
        self.server = server
        self.share = share
        self.drive = drive.upper()
        self.aaf_base = aaf_base
        self.share_dir = None
        self.drive_dir = None

    # ---- Windows paths, usable before the run ---------------------------------------------------

    def unc(self, name):
        """\\\\server\\share\\name (a '/' in name separates directories)."""
        return "\\\\%s\\%s\\%s" % (self.server, self.share, name.replace("/", "\\"))

    def aaf_dir(self):
        """D:\\<base>\\ArchiveImpl\\<JobID>\\, where the host writes the AAF file."""
        return "%s:\\%s\\ArchiveImpl\\%s\\" % (self.drive, self.aaf_base, self.job_id)

    def aaf_path(self, name):
        return self.aaf_dir() + name

    # ---- the run's side --------------------------------------------------------------------------

    def local(self, path):
        """The Linux path of a UNC path on the share or a path on the drive."""
        head = "\\\\%s\\%s\\" % (self.server, self.share)
        if path.lower().startswith(head.lower()):
            return os.path.join(self.share_dir, *path[len(head):].split("\\"))
        if path[:3].upper() == self.drive + ":\\":
            return os.path.join(self.drive_dir, *[p for p in path[3:].split("\\") if p])
        raise ValueError("%r is neither on \\\\%s\\%s nor on %s:" % (path, self.server, self.share, self.drive))

    def setup(self, root, env, media=None, aaf=None, mtimes=None):
        """Makes the share and the drive under root, writes the files
        (name -> bytes; media on the share, aaf in the AAF directory), sets
        the given modification times (Windows path -> seconds) and declares
        both to the path map in env, keeping its other drives and shares."""
        self.share_dir = os.path.join(root, "share-" + self.share)
        self.drive_dir = os.path.join(root, "drive-" + self.drive.lower())
        os.makedirs(self.share_dir, exist_ok=True)
        os.makedirs(self.local(self.aaf_dir()), exist_ok=True)
        for name, data in (media or {}).items():
            write(self.local(self.unc(name)), data)
        for name, data in (aaf or {}).items():
            write(self.local(self.aaf_path(name)), data)
        for path, seconds in (mtimes or {}).items():
            os.utime(self.local(path), (seconds, seconds))
        drives = [d for d in (env.get("ZEL_PLATFORM_DRIVES") or "C=/").split(";")
                  if d and d[:1].upper() != self.drive]
        env["ZEL_PLATFORM_DRIVES"] = ";".join(drives + ["%s=%s" % (self.drive, self.drive_dir)])
        prefix = ("%s\\%s=" % (self.server, self.share)).lower()
        shares = [s for s in (env.get("ZEL_PLATFORM_SHARES") or "").split(";")
                  if s and not s.lower().startswith(prefix)]
        env["ZEL_PLATFORM_SHARES"] = ";".join(shares + ["%s\\%s=%s" % (self.server, self.share, self.share_dir)])
        return self

    def prepare(self, media=None, aaf=None, mtimes=None, then=None):
        """A case's "prepare" hook: the fixture under the run's directory,
        kept as run.unc; then `then(run, env)` when given."""
        def hook(run, env):
            self.setup(run.dir, env, media=media, aaf=aaf, mtimes=mtimes)
            run.unc = self
            if then is not None:
                then(run, env)
        return hook


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
