// The file-system controls that set state (sparse, zeroed ranges, reparse
// data, compression), the encrypted bit, and space reservation.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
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

// The state bits of regular files and directories only.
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
    if (!updateStoredWord(procPath(f->fd, ""), on ? bit : 0u, on ? 0u : bit)) {
        failErrno(errno);
        return false;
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
    if (::fallocate(f->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, beyond - from) == 0)
        return TRUE;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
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
