// The file-system controls that set state (sparse, zeroed ranges, reparse
// data, compression), the encrypted bit, and space reservation.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "internal_obj.h"
#include "iofile.h"
#include "zel/win/rawio.h"

namespace win {
namespace detail {

DWORD storedWordFollowing(const std::string& path)
{
    uint8_t buf[8];
    DWORD word = 0;
    if (::getxattr(path.c_str(), kAttribXattr, buf, sizeof buf) == 4)
        std::memcpy(&word, buf, 4);
    return word & (kStoredAttributes | kStateAttributes);
}

bool updateStoredWord(const std::string& path, DWORD set, DWORD clear)
{
    DWORD word = storedWordFollowing(path);
    DWORD next = (word & ~clear) | set;
    if (next == word)
        return true;
    if (next == 0)
        return ::removexattr(path.c_str(), kAttribXattr) == 0 || errno == ENODATA;
    return ::setxattr(path.c_str(), kAttribXattr, &next, 4, 0) == 0;
}

namespace {

// A file system that has no such fallocate mode (or no fallocate at all).
bool refused(int err)
{
    return err == EOPNOTSUPP || err == ENOSYS;
}

// Reads [at, at + n) whole; what lies beyond the end of the file reads as
// zeros. 0 or errno.
int readWhole(int fd, uint8_t* b, size_t n, off_t at)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, b + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    std::memset(b + got, 0, n - got);
    return 0;
}

bool allZero(const uint8_t* b, size_t n)
{
    return n == 0 || (b[0] == 0 && std::memcmp(b, b + 1, n - 1) == 0);
}

// Gives a regular file holes where its data is zero: the data ranges that
// SEEK_DATA and SEEK_HOLE find are read in large pieces, and every run of
// whole file-system blocks (st_blksize, counted from offset 0) that reads
// as zeros is punched, the size kept. A tail block counts as whole: what
// lies beyond the end of the file is no content. Contents never change, so
// the modification time that a punch moves is put back (where the caller
// may set it), as is the file pointer. A file system that cannot punch
// keeps the file dense. 0 or errno (a read or a punch that failed
// otherwise).
int punchZeroRuns(int fd, const struct stat& st)
{
    const off_t size = st.st_size;
    if (size <= 0)
        return 0;
    const off_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
    constexpr off_t kPiece = off_t{1} << 20;
    const off_t piece = std::max<off_t>(kPiece / block, 1) * block;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(piece)]);
    if (!buf)
        return ENOMEM;
    const off_t end = (size + block - 1) / block * block; // the tail block is whole
    const off_t keptPos = ::lseek(fd, 0, SEEK_CUR);       // SEEK_DATA and SEEK_HOLE move it
    off_t runFrom = 0, runTo = 0;                         // the pending zero run
    bool stop = false, punched = false;
    int err = 0;
    auto punch = [&] {
        if (runTo > runFrom) {
            if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, runFrom, runTo - runFrom) == 0) {
                punched = true;
            } else {
                stop = true;
                if (!refused(errno))
                    err = errno;
            }
        }
        runFrom = runTo = 0;
    };
    off_t looked = 0; // everything below was read
    for (off_t pos = 0; pos < size && !stop;) {
        off_t data = ::lseek(fd, pos, SEEK_DATA);
        off_t hole = size;
        if (data < 0) {
            if (errno == ENXIO)
                break; // no data after pos
            data = pos; // the file system cannot tell: all of it is data
        } else if ((hole = ::lseek(fd, data, SEEK_HOLE)) <= data || hole > size) {
            hole = size;
        }
        const off_t from = std::max(data / block * block, looked);
        const off_t to = std::min((hole + block - 1) / block * block, end);
        for (off_t at = from; at < to && !stop;) {
            const off_t n = std::min(piece, to - at);
            if ((err = readWhole(fd, buf.get(), static_cast<size_t>(n), at)) != 0) {
                stop = true;
                break;
            }
            for (off_t b = 0; b < n && !stop; b += block) {
                if (!allZero(buf.get() + b, static_cast<size_t>(block))) {
                    punch();
                    continue;
                }
                if (runTo != at + b)
                    punch();
                if (runTo == runFrom)
                    runFrom = at + b;
                runTo = at + b + block;
            }
            at += n;
        }
        looked = std::max(looked, to);
        pos = std::max(hole, to);
    }
    if (!stop)
        punch();
    if (punched) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        ::futimens(fd, times);
    }
    if (keptPos >= 0)
        ::lseek(fd, keptPos, SEEK_SET);
    return err;
}

// The state bits of regular files and directories only. Sparse on a
// regular file also changes its blocks: setting it punches the zero runs
// (above), clearing it allocates the holes, as Windows fills the sparse
// ranges of a file that stops being sparse.
bool setStateBit(IoFile* f, DWORD bit, bool on)
{
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        failErrno(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && bit != FILE_ATTRIBUTE_SPARSE_FILE)) {
        setError(ERROR_INVALID_FUNCTION);
        return false;
    }
    // Blocks change only through a handle that may write (and read, to
    // find the zeros); any other sets or clears the bit alone.
    const bool blocks = bit == FILE_ATTRIBUTE_SPARSE_FILE && f->canWrite && st.st_size > 0;
    if (blocks && !on && hasHoles(static_cast<uint64_t>(st.st_blocks), static_cast<uint64_t>(st.st_size)) &&
        ::fallocate(f->fd, 0, 0, st.st_size) != 0 && !refused(errno)) {
        failErrno(errno);
        return false;
    }
    if (!updateStoredWord(procPath(f->fd, ""), on ? bit : 0u, on ? 0u : bit)) {
        failErrno(errno);
        return false;
    }
    if (blocks && on && f->canRead) {
        if (int e = punchZeroRuns(f->fd, st)) {
            failErrno(e);
            return false;
        }
    }
    return true;
}

BOOL zeroData(IoFile* f, const void* in, DWORD inSize)
{
    if (!in || inSize < 16) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!f->canWrite) {
        setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    int64_t from, beyond;
    std::memcpy(&from, in, 8);
    std::memcpy(&beyond, static_cast<const uint8_t*>(in) + 8, 8);
    if (from < 0 || beyond < from) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        failErrno(errno);
        return FALSE;
    }
    // Zeroing never grows the file.
    if (beyond > st.st_size)
        beyond = st.st_size;
    if (from >= beyond)
        return TRUE;
    // A sparse file gives the range back (a hole); any other keeps its
    // blocks, so that zeroing does not make it sparse.
    const bool sparse = hasHoles(static_cast<uint64_t>(st.st_blocks), static_cast<uint64_t>(st.st_size)) ||
                        (storedWordFollowing(procPath(f->fd, "")) & FILE_ATTRIBUTE_SPARSE_FILE);
    const int mode = (sparse ? FALLOC_FL_PUNCH_HOLE : FALLOC_FL_ZERO_RANGE) | FALLOC_FL_KEEP_SIZE;
    if (::fallocate(f->fd, mode, from, beyond - from) == 0)
        return TRUE;
    if (!refused(errno)) {
        failErrno(errno);
        return FALSE;
    }
    static const uint8_t zeros[65536] = {};
    for (int64_t at = from; at < beyond;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(beyond - at, sizeof zeros));
        ssize_t w = ::pwrite(f->fd, zeros, n, at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            failErrno(w < 0 ? errno : ENOSPC);
            return FALSE;
        }
        at += w;
    }
    return TRUE;
}

BOOL setReparse(IoFile* f, const void* in, DWORD inSize)
{
    const auto* b = static_cast<const uint8_t*>(in);
    if (!b || inSize < sizeof(REPARSE_HEADER) || inSize > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
        setError(ERROR_INVALID_REPARSE_DATA);
        return FALSE;
    }
    REPARSE_HEADER h;
    std::memcpy(&h, b, sizeof h);
    if (h.ReparseTag == IO_REPARSE_TAG_SYMLINK || h.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
        setError(ERROR_NOT_SUPPORTED); // links are made by their creation calls
        return FALSE;
    }
    if (!validReparse(b, inSize)) {
        setError(ERROR_INVALID_REPARSE_DATA);
        return FALSE;
    }
    struct stat st;
    if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH) != 0) {
        failErrno(errno);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        setError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::string p = procPath(f->fd, "");
    if (::setxattr(p.c_str(), kReparseXattr, b, 8 + h.ReparseDataLength, 0) != 0) {
        failErrno(errno);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL fsControl(IoFile* f, DWORD code, const void* in, DWORD inSize, void*, DWORD, DWORD* returned)
{
    if (returned)
        *returned = 0;
    switch (code) {
    case FSCTL_SET_SPARSE: {
        bool on = !in || inSize == 0 || static_cast<const uint8_t*>(in)[0] != 0;
        return setStateBit(f, FILE_ATTRIBUTE_SPARSE_FILE, on) ? TRUE : FALSE;
    }
    case FSCTL_SET_ZERO_DATA:
        return zeroData(f, in, inSize);
    case FSCTL_SET_REPARSE_POINT:
        return setReparse(f, in, inSize);
    case FSCTL_SET_COMPRESSION: {
        if (!in || inSize < 2) {
            setError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        WORD format;
        std::memcpy(&format, in, 2);
        return setStateBit(f, FILE_ATTRIBUTE_COMPRESSED, format != COMPRESSION_FORMAT_NONE) ? TRUE : FALSE;
    }
    default:
        setError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
}

namespace {

BOOL encryptedBit(LPCWSTR fileName, bool on)
{
    NativePath np;
    if (!mapNative(fileName, np))
        return FALSE;
    std::string p = procPath(np.dirfd, np.rel());
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const DWORD bit = FILE_ATTRIBUTE_ENCRYPTED;
    if (!updateStoredWord(p, on ? bit : 0, on ? 0 : bit)) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    return TRUE;
}

} // namespace
} // namespace detail

using namespace detail;

BOOL EncryptFileW(LPCWSTR fileName)
{
    if (faultHit("EncryptFileW"))
        return FALSE;
    return encryptedBit(fileName, true);
}

BOOL DecryptFileW(LPCWSTR fileName, DWORD)
{
    if (faultHit("DecryptFileW"))
        return FALSE;
    return encryptedBit(fileName, false);
}

BOOL SetFileAllocation(HANDLE file)
{
    auto* f = static_cast<IoFile*>(handleAs<FileObject>(file, Kind::File));
    if (!f || !f->canWrite) {
        setError(f ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("SetFileAllocation"))
        return FALSE;
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    struct stat st;
    if (pos < 0 || ::fstat(f->fd, &st) != 0) {
        failErrno(errno);
        return FALSE;
    }
    if (pos <= st.st_size)
        return TRUE;
    if (::fallocate(f->fd, 0, 0, pos) == 0)
        return TRUE;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        failErrno(errno);
        return FALSE;
    }
    if (::ftruncate(f->fd, pos) != 0) {
        failErrno(errno);
        return FALSE;
    }
    return TRUE;
}

} // namespace win
