// The C run time's file calls on Windows paths: fopen (with "x" and our
// private "p"), remove, and the narrow search; the UTF-8 file calls.
#include "zel/win/crtfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "zel/win/winobj.h"

namespace win {

namespace {

// Converts UTF-8 to UTF-16 in two passes, the first only sizing. Because the length is -1, n
// counts the terminator, so "ab" gives n = 3 and out ends in a NUL. A null text sets both the last
// error and errno; a failed sizing sets errno alone.
bool toWide(const char* text, std::u16string& out)
{
    if (!text) {
        detail::setError(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return false;
    }
    int32_t n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) {
        errno = EINVAL;
        return false;
    }
    out.assign(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return true;
}

// Produces the directory descriptor and relative name used by the *at calls. A conversion failure
// keeps toWide's errno, and a mapping failure reports ENOENT.
bool mapUtf8(const char* path, detail::NativePath& np)
{
    std::u16string wide;
    if (!toWide(path, wide))
        return false;
    if (!detail::mapNative(wide.c_str(), np)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// A name that cannot be converted into the fixed cFileName array returns false, and both search
// calls then skip that entry. The short name is always left empty.
bool narrowEntry(const WIN32_FIND_DATAW& w, WIN32_FIND_DATAA& a)
{
    int32_t n = WideCharToMultiByte(CP_UTF8, 0, w.cFileName, -1, a.cFileName,
                                    static_cast<int32_t>(sizeof a.cFileName), nullptr, nullptr);
    if (n <= 0)
        return false;
    a.dwFileAttributes = w.dwFileAttributes;
    a.ftCreationTime = w.ftCreationTime;
    a.ftLastAccessTime = w.ftLastAccessTime;
    a.ftLastWriteTime = w.ftLastWriteTime;
    a.nFileSizeHigh = w.nFileSizeHigh;
    a.nFileSizeLow = w.nFileSizeLow;
    a.dwReserved0 = w.dwReserved0;
    a.dwReserved1 = w.dwReserved1;
    a.cAlternateFileName[0] = '\0';
    return true;
}

} // namespace

FILE* fopen(const char* path, const char* mode)
{
    if (detail::faultHit("fopen")) {
        errno = EIO;
        return nullptr;
    }
    if (!mode || !path) {
        detail::setError(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return nullptr;
    }
    // Exactly one of r, w or a is required, and a second one or none fails with EINVAL. The
    // letters b and t are accepted and ignored, x asks for exclusive creation, and p for a private
    // file.
    char kind = 0;
    bool plus = false, excl = false, priv = false;
    for (const char* m = mode; *m; ++m) {
        switch (*m) {
        case 'r': case 'w': case 'a':
            if (kind) {
                detail::setError(ERROR_INVALID_PARAMETER);
                errno = EINVAL;
                return nullptr;
            }
            kind = *m;
            break;
        case '+': plus = true; break;
        case 'b': case 't': break;
        case 'x': excl = true; break;
        case 'p': priv = true; break;
        default:
            detail::setError(ERROR_INVALID_PARAMETER);
            errno = EINVAL;
            return nullptr;
        }
    }
    if (!kind) {
        detail::setError(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return nullptr;
    }
    // O_CLOEXEC is always set. fmode, the mode later given to fdopen, is built from kind and plus
    // alone, so x and p never reach it.
    int flags = O_CLOEXEC;
    const char* fmode = "r";
    switch (kind) {
    case 'r':
        flags |= plus ? O_RDWR : O_RDONLY;
        fmode = plus ? "r+" : "r";
        break;
    case 'w':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        fmode = plus ? "w+" : "w";
        break;
    case 'a':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        fmode = plus ? "a+" : "a";
        break;
    }
    // O_EXCL matters only with O_CREAT, so "wx" becomes
    // O_WRONLY|O_CREAT|O_TRUNC|O_EXCL|O_NOFOLLOW, while "rx" adds only O_NOFOLLOW.
    if (excl && (flags & O_CREAT))
        flags |= O_EXCL;
    if (priv || excl)
        flags |= O_NOFOLLOW;
    detail::NativePath np;
    if (!mapUtf8(path, np))
        return nullptr;
    // Private files get 0600 and others 0666, both before the process umask applies.
    int fd = ::openat(np.dirfd, np.rel().c_str(), flags, priv ? 0600 : 0666);
    if (fd < 0) {
        // errno is saved because failErrno can run fstatat on the parent directory, and it is
        // restored afterwards. With O_CREAT, EEXIST maps to ERROR_FILE_EXISTS rather than
        // ERROR_ALREADY_EXISTS.
        int err = errno;
        detail::failErrno(err, (flags & O_CREAT) ? detail::Op::CreateFile : detail::Op::Generic, &np);
        errno = err;
        return nullptr;
    }
    // With p and r or a, the file must be regular, owned by the effective user and not writable by
    // group or others. Otherwise the descriptor is closed and EACCES is returned.
    if (priv && (kind == 'r' || kind == 'a')) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
            !S_ISREG(st.st_mode)) {
            ::close(fd);
            detail::setError(ERROR_ACCESS_DENIED);
            errno = EACCES;
            return nullptr;
        }
    }
    // On success the stream owns fd. On failure fd is closed here and fdopen's errno is kept.
    FILE* f = ::fdopen(fd, fmode);
    if (!f) {
        int err = errno;
        ::close(fd);
        detail::failErrno(err);
        errno = err;
    }
    return f;
}

// unlinkat with no flags does not remove directories. A missing parent gives ERROR_PATH_NOT_FOUND,
// and a missing file gives ERROR_FILE_NOT_FOUND.
int remove(const char* path)
{
    if (detail::faultHit("remove")) {
        errno = EIO;
        return -1;
    }
    detail::NativePath np;
    if (!mapUtf8(path, np))
        return -1;
    if (::unlinkat(np.dirfd, np.rel().c_str(), 0) != 0) {
        int err = errno;
        detail::failErrno(err, detail::Op::Generic, &np);
        errno = err;
        return -1;
    }
    return 0;
}

HANDLE FindFirstFileA(const char* fileName, WIN32_FIND_DATAA* data)
{
    if (detail::faultHit("FindFirstFileA"))
        return INVALID_HANDLE_VALUE;
    std::u16string wide;
    if (!data || !toWide(fileName, wide)) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAW w;
    HANDLE h = FindFirstFileW(wide.c_str(), &w);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    // Entries whose names do not convert are skipped. If none converts, the search is closed and
    // the exhausted search is reported as ERROR_FILE_NOT_FOUND.
    while (!narrowEntry(w, *data)) {
        if (!FindNextFileW(h, &w)) {
            DWORD e = GetLastError();
            FindClose(h);
            detail::setError(e == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : e);
            return INVALID_HANDLE_VALUE;
        }
    }
    return h;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data)
{
    if (detail::faultHit("FindNextFileA"))
        return FALSE;
    if (!data) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAW w;
    // The last error from the wide call, such as ERROR_NO_MORE_FILES, is left as that call set it.
    do {
        if (!FindNextFileW(find, &w))
            return FALSE;
    } while (!narrowEntry(w, *data));
    return TRUE;
}

DWORD GetFileAttributesA(const char* fileName)
{
    if (detail::faultHit("GetFileAttributesA"))
        return INVALID_FILE_ATTRIBUTES;
    std::u16string wide;
    if (!toWide(fileName, wide)) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(wide.c_str());
}

BOOL CreateDirectoryA(const char* pathName, SECURITY_ATTRIBUTES* sa)
{
    if (detail::faultHit("CreateDirectoryA"))
        return FALSE;
    std::u16string wide;
    if (!toWide(pathName, wide)) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CreateDirectoryW(wide.c_str(), sa);
}

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists)
{
    if (detail::faultHit("CopyFileA"))
        return FALSE;
    std::u16string from, to;
    if (!toWide(existingFileName, from) || !toWide(newFileName, to)) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    detail::NativePath src, dst;
    // The source is mapped first, so a bad source stops the call before the destination is mapped.
    // Comparing failIfExists with FALSE turns any nonzero BOOL into true.
    if (!detail::mapNative(from.c_str(), src) || !detail::mapNative(to.c_str(), dst))
        return FALSE;
    return detail::copyFileMapped(src, dst, failIfExists != FALSE);
}

BOOL DeleteFileA(const char* fileName)
{
    if (detail::faultHit("DeleteFileA"))
        return FALSE;
    std::u16string wide;
    if (!toWide(fileName, wide)) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeleteFileW(wide.c_str());
}

int _putenv_s(const char* name, const char* value)
{
    if (detail::faultHit("_putenv_s"))
        return EINVAL;
    // Returns an errno value instead of setting errno. A name that is empty or contains '=' is
    // refused, and an empty value removes the variable.
    if (!name || !*name || std::strchr(name, '=') || !value)
        return EINVAL;
    int rc = *value ? ::setenv(name, value, 1) : ::unsetenv(name);
    return rc == 0 ? 0 : errno;
}

char* getenv(const char* name)
{
    // A null name gives null instead of being passed to the system getenv.
    return name ? ::getenv(name) : nullptr;
}

} // namespace win
