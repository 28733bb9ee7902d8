"""Files with holes for the archive and restore checks: a table of layouts
(a hole at the start, in the middle, at the end, nothing but a hole, zero
runs shorter than a block beside a hole; a dense file and one of written
zeros, which have none), and what cmp, coreutils' du and lseek's data
ranges say of a restored copy against its source."""
import os
import subprocess

MiB = 1 << 20
SPARSE = 0x200
WORD = "user.zelfam.attrib"


def layouts():
    """name -> (size, [(offset, bytes)], holes): what is not written is a
    hole; holes says whether the file has any."""
    rnd = os.urandom
    short = bytearray(64 * 1024)  # some data every 3000 bytes: every block holds some
    for at in range(0, len(short), 3000):
        short[at:at + 100] = rnd(100)
    return {
        "hole at the start": (2 * MiB, [(MiB + 1000, rnd(MiB - 1000))], True),
        "hole in the middle": (3 * MiB, [(0, rnd(256 * 1024)), (3 * MiB - 256 * 1024, rnd(256 * 1024))], True),
        "hole at the end": (2 * MiB + 100, [(0, rnd(300000))], True),
        "only a hole": (8 * MiB, [], True),
        "holes shorter than a block": (MiB + 65536, [(0, bytes(short)), (MiB, rnd(65536))], True),
        "dense": (300000, [(0, rnd(300000))], False),
        "written zeros": (MiB, [(0, bytes(MiB))], False),
    }


def make(top, table=None):
    """Makes every layout under top (a directory made here); name -> path."""
    os.makedirs(top, exist_ok=True)
    out = {}
    for name, (size, pieces, _) in (table or layouts()).items():
        path = os.path.join(top, name)
        with open(path, "wb") as f:
            for at, data in pieces:
                f.seek(at)
                f.write(data)
            f.truncate(size)
            os.fsync(f.fileno())  # delayed allocation: blocks are counted once written
        out[name] = path
    return out


def du_k(path):
    return int(subprocess.run(["du", "-k", path], capture_output=True, text=True).stdout.split()[0])


def data_ranges(path):
    """How many data ranges lseek finds in the file."""
    n, pos = 0, 0
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        while pos < size:
            try:
                start = os.lseek(f.fileno(), pos, os.SEEK_DATA)
            except OSError:
                break
            pos = os.lseek(f.fileno(), start, os.SEEK_HOLE)
            n += 1
    return n


def stored_word(path):
    try:
        return int.from_bytes(os.getxattr(path, WORD), "little")
    except OSError:
        return 0


def problems(src, dst, holes):
    """What is wrong with dst as the restored copy of src (empty when
    nothing): the bytes (cmp), the size, the blocks (du -k: a file with
    holes within one block per data range of the source, one without as
    dense as before) and the sparse bit that came with it."""
    out = []
    st = os.stat(src)
    if (st.st_blocks * 512 < st.st_size) != holes:
        out.append("the source has %s" % ("no holes" if holes else "holes"))
    c = subprocess.run(["cmp", src, dst], capture_output=True, text=True)
    if c.returncode != 0:
        out.append("cmp: %s%s" % (c.stdout, c.stderr))
    if os.path.getsize(src) != os.path.getsize(dst):
        out.append("size %d, source %d" % (os.path.getsize(dst), os.path.getsize(src)))
    block = max(os.stat(dst).st_blksize // 1024, 1)
    a, b, n = du_k(src), du_k(dst), data_ranges(src)
    if holes and abs(a - b) > n * block:
        out.append("du -k %d, source %d (%d data ranges of blocks of %d KiB)" % (b, a, n, block))
    if not holes and b < os.path.getsize(src) // 1024:
        out.append("du -k %d for a file of %d bytes without holes" % (b, os.path.getsize(src)))
    if bool(stored_word(dst) & SPARSE) != holes:
        out.append("sparse bit %s" % ("missing" if holes else "set"))
    return out
