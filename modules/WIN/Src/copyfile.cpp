// File copies: the data moved by the kernel where it can (copy_file_range,
// then sendfile), by read and write otherwise; CopyFileA's copy into a
// temporary file beside the destination, renamed over it at the end.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "internal.h"
#include "internal_obj.h"

namespace win::detail {

namespace {

// The errors by which a kernel copy says it cannot serve these two files.
bool kernelCannot(int e)
{
    return e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == ENOTSUP;
}

int writeAll(int out, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(out, p, n);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return 0;
}

constexpr size_t kChunk = size_t{1} << 30;

} // namespace

int copyData(int in, int out)
{
    struct stat st;
    if (::fstat(in, &st) != 0)
        return errno;
    // Some file systems answer 0 at once for a file that has data: then the
    // next way is tried.
    const bool hasData = st.st_size > 0;
    off_t copied = 0;
    // Runs one kernel copy to the end: 1 done, 0 when it cannot serve this
    // pair (the next way follows), -1 with errno on a failure.
    auto kernelCopy = [&](auto step) {
        for (;;) {
            const ssize_t n = step();
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0 && (copied > 0 || !hasData))
                return 1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && !kernelCannot(errno))
                return -1;
            return 0;
        }
    };
    int r = kernelCopy([&] { return ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0); });
    if (r == 0)
        r = kernelCopy([&] { return ::sendfile(out, in, nullptr, kChunk); });
    if (r != 0)
        return r > 0 ? 0 : errno;
    static constexpr size_t kBuf = 1 << 17;
    std::string buf(kBuf, '\0');
    for (;;) {
        ssize_t r = ::read(in, buf.data(), kBuf);
        if (r == 0)
            return 0;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (int e = writeAll(out, buf.data(), static_cast<size_t>(r)))
            return e;
    }
}

namespace {

// The directory part of a path relative to dirfd ("." when it has none)
// and a fresh name in it; -1 with errno when no file could be created.
int createTemporary(int dirfd, const std::string& rel, std::string& tmp, mode_t mode)
{
    const size_t slash = rel.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
    for (int tries = 0; tries < 64; ++tries) {
        unsigned char r[8];
        if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            return -1;
        char name[40];
        std::snprintf(name, sizeof name, ".zelcopy-%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2],
                      r[3], r[4], r[5], r[6], r[7]);
        tmp = dir + name;
        int fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Sets the last error for a failure to create a file in the destination's
// directory: a missing directory is "path not found".
void failCreate(int e, const NativePath& to)
{
    if (e == ENOENT || e == ENOTDIR)
        setError(ERROR_PATH_NOT_FOUND);
    else
        failErrno(e, Op::Generic, &to);
}

} // namespace

BOOL copyFileMapped(const NativePath& from, const NativePath& to, bool failIfExists)
{
    // O_NONBLOCK: a FIFO given as the source must not block the open.
    int in = ::openat(from.dirfd, from.rel().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        failErrno(errno, Op::Generic, &from);
        return FALSE;
    }
    struct stat src;
    if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
        ::close(in);
        setError(ERROR_ACCESS_DENIED); // a directory or a device is no file to copy
        return FALSE;
    }
    ::fcntl(in, F_SETFL, 0);

    struct stat dst;
    const bool exists = ::fstatat(to.dirfd, to.rel().c_str(), &dst, 0) == 0;
    if (exists) {
        DWORD refuse = 0;
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
            refuse = ERROR_SHARING_VIOLATION; // one file: it would be emptied
        else if (failIfExists)
            refuse = ERROR_FILE_EXISTS;
        else if (S_ISDIR(dst.st_mode) || storedReadOnly(to.dirfd, to.rel().c_str()) ||
                 ::faccessat(to.dirfd, to.rel().c_str(), W_OK, AT_EACCESS) != 0)
            refuse = ERROR_ACCESS_DENIED;
        if (refuse) {
            ::close(in);
            setError(refuse);
            return FALSE;
        }
    }

    std::string tmp;
    int out = createTemporary(to.dirfd, to.rel(), tmp, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        failCreate(e, to);
        return FALSE;
    }
    int err = copyData(in, out);
    if (!err)
        err = copyXattrs(in, out);
    if (!err && ::fchmod(out, src.st_mode & 0777) != 0)
        err = errno;
    if (!err) {
        // The last write time travels; the access time is the copy's own.
        struct timespec ts[2] = {{0, UTIME_NOW}, src.st_mtim};
        if (::futimens(out, ts) != 0)
            err = errno;
    }
    if (::close(out) != 0 && !err)
        err = errno;
    ::close(in);
    if (!err) {
        if (failIfExists) {
            if (::renameat2(to.dirfd, tmp.c_str(), to.dirfd, to.rel().c_str(), RENAME_NOREPLACE) != 0) {
                err = errno;
                if (err == EINVAL || err == ENOSYS) {
                    // The file system cannot refuse to replace: a link refuses.
                    err = ::linkat(to.dirfd, tmp.c_str(), to.dirfd, to.rel().c_str(), 0) == 0 ? 0 : errno;
                    if (!err)
                        ::unlinkat(to.dirfd, tmp.c_str(), 0);
                }
            }
        } else if (::renameat(to.dirfd, tmp.c_str(), to.dirfd, to.rel().c_str()) != 0) {
            err = errno;
        }
    }
    if (err) {
        ::unlinkat(to.dirfd, tmp.c_str(), 0);
        if (err == EEXIST)
            setError(ERROR_FILE_EXISTS); // created meanwhile by someone else
        else
            failErrno(err, Op::Generic, &to);
        return FALSE;
    }
    return TRUE;
}

} // namespace win::detail
