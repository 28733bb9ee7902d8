// File handles with data, times, attributes and reparse data; deletion and
// directory creation; named streams; access checks.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "internal_obj.h"
#include "iofile.h"

namespace win {
namespace detail {

std::string procPath(int dirfd, const std::string& name)
{
    if (dirfd == AT_FDCWD)
        return name;
    std::string p = "/proc/self/fd/" + std::to_string(dirfd);
    if (!name.empty())
        p += "/" + name;
    return p;
}

// An empty name stands for dirfd itself: its /proc link is followed.
ssize_t readXattr(int dirfd, const char* name, const char* attr, void* buf, size_t size)
{
    std::string p = procPath(dirfd, name);
    return name[0] ? ::lgetxattr(p.c_str(), attr, buf, size) : ::getxattr(p.c_str(), attr, buf, size);
}

bool storedAttributes(int dirfd, const char* name, DWORD& word)
{
    uint8_t buf[8];
    ssize_t n = readXattr(dirfd, name, kAttribXattr, buf, sizeof buf);
    if (n != 4)
        return false; // absent, or not exactly one word: ignored
    std::memcpy(&word, buf, 4);
    word &= kStoredAttributes | kStateAttributes;
    return true;
}

DWORD storedReparseTag(int dirfd, const char* name)
{
    uint8_t buf[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    ssize_t n = readXattr(dirfd, name, kReparseXattr, buf, sizeof buf);
    if (n < 8)
        return 0;
    REPARSE_HEADER h;
    std::memcpy(&h, buf, sizeof h);
    if (static_cast<size_t>(h.ReparseDataLength) + 8 > static_cast<size_t>(n))
        return 0;
    return h.ReparseTag;
}

bool storedReadOnly(int dirfd, const char* name)
{
    DWORD w = 0;
    return storedAttributes(dirfd, name, w) && (w & FILE_ATTRIBUTE_READONLY);
}

// Names of the attributes of dirfd/name (an empty name: dirfd itself, which
// may be an O_PATH descriptor; openFd: dirfd is the object's own open
// descriptor), not following a final link. Kernels that have listxattrat
// take the directory and the name as they are; others go through /proc.
ssize_t listNames(int dirfd, const char* name, char* list, size_t size, bool openFd)
{
    if (openFd)
        return ::flistxattr(dirfd, list, size);
#ifdef __x86_64__
    constexpr long kListXattrAt = 465;
    static std::atomic<bool> missing{false};
    if (name[0] && !missing.load(std::memory_order_relaxed)) {
        long n = ::syscall(kListXattrAt, dirfd, name, AT_SYMLINK_NOFOLLOW, list, size);
        if (n >= 0 || errno != ENOSYS)
            return n;
        missing.store(true, std::memory_order_relaxed);
    }
#endif
    std::string p = procPath(dirfd, name);
    return name[0] ? ::llistxattr(p.c_str(), list, size) : ::listxattr(p.c_str(), list, size);
}

void overlayStored(int dirfd, const char* name, unsigned mode, DWORD& attributes, DWORD& tag, bool openFd,
                   IoFile* keeper)
{
    if (S_ISLNK(mode))
        return; // links carry no user attributes
    // The names tell which reserved attributes are there: an object with
    // user attributes of its own but none of ours costs one call too.
    char list[513];
    ssize_t n = listNames(dirfd, name, list, sizeof list - 1, openFd);
    if (keeper && n >= 0)
        keeper->keepNames(list, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != ERANGE))
        return; // nothing stored
    if (n > 0)
        list[n] = 0;
    bool hasWord = n < 0, hasReparse = n < 0; // a list too long to read here: ask for both
    for (ssize_t i = 0; i < n;) {
        const char* nm = list + i;
        size_t len = ::strnlen(nm, static_cast<size_t>(n - i));
        if (reservedXattr(std::string_view(nm, len))) {
            hasWord |= std::strcmp(nm, kAttribXattr) == 0;
            hasReparse |= std::strcmp(nm, kReparseXattr) == 0;
        }
        i += static_cast<ssize_t>(len) + 1;
    }
    DWORD word = 0;
    if (hasWord && storedAttributes(dirfd, name, word)) {
        attributes &= ~(FILE_ATTRIBUTE_ARCHIVE & ~word);
        attributes |= word;
    }
    DWORD t = hasReparse ? storedReparseTag(dirfd, name) : 0;
    if (t) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        tag = t;
    }
}

namespace {

bool wantsRead(DWORD a)
{
    return a & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE | GENERIC_EXECUTE);
}
bool wantsWrite(DWORD a)
{
    return a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}


// Delete right: write and search on the parent, sticky bit honoured.
int checkDelete(const NativePath& np, const struct stat& st)
{
    std::string parent;
    std::string full = np.dirfd == AT_FDCWD ? np.rel() : procPath(np.dirfd, np.rel());
    size_t s = full.find_last_of('/');
    if (s == std::string::npos)
        parent = ".";
    else if (s == 0)
        parent = "/";
    else
        parent = full.substr(0, s);
    if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    struct stat ps;
    if (::stat(parent.c_str(), &ps) != 0)
        return errno;
    uid_t me = ::geteuid();
    if ((ps.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && ps.st_uid != me)
        return EACCES;
    return 0;
}

} // namespace

namespace {

// Backup semantics let a process holding the override capability past the
// permission bits, as the backup and restore privileges do on Windows.
bool canOverride()
{
    struct {
        uint32_t version, pid;
    } hdr{0x20080522, 0};
    struct {
        uint32_t effective, permitted, inheritable;
    } data[2]{};
    if (::syscall(SYS_capget, &hdr, data) != 0)
        return false;
    return data[0].effective & (1u << 1); // CAP_DAC_OVERRIDE
}

} // namespace

int checkRight(const NativePath& np, DWORD right, bool backup)
{
    struct stat st;
    if (::fstatat(np.dirfd, np.rel().c_str(), &st, 0) != 0)
        return errno;
    bool ro = storedReadOnly(np.dirfd, np.rel().c_str());
    if ((right & (GENERIC_WRITE | DELETE)) && ro)
        return EACCES;
    if (right & GENERIC_READ) {
        int fd = ::openat(np.dirfd, np.rel().c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOATIME);
        if (fd < 0 && errno == EPERM)
            fd = ::openat(np.dirfd, np.rel().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        ::close(fd);
    }
    if (right & GENERIC_WRITE) {
        if (S_ISDIR(st.st_mode)) {
            if (::faccessat(np.dirfd, np.rel().c_str(), W_OK | X_OK, AT_EACCESS) != 0)
                return errno;
        } else {
            int fd = ::openat(np.dirfd, np.rel().c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                return errno;
            ::close(fd);
        }
    }
    if ((right & GENERIC_EXECUTE) &&
        ::faccessat(np.dirfd, np.rel().c_str(), X_OK, AT_EACCESS) != 0 && !(backup && canOverride()))
        return errno;
    if (right & DELETE) {
        struct stat ls;
        if (::fstatat(np.dirfd, np.rel().c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        int e = checkDelete(np, ls);
        if (e)
            return e;
    }
    return 0;
}

int handleStat(IoFile* f, struct stat& st)
{
    if (f->keptStat(st))
        return 0;
    struct statx sx;
    if (f->takeLook(sx)) {
        // The open's description is the handle's first.
        st = {};
        st.st_mode = sx.stx_mode;
        st.st_uid = sx.stx_uid;
        st.st_gid = sx.stx_gid;
        st.st_size = static_cast<off_t>(sx.stx_size);
    } else if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    f->keepStat(st.st_mode, st.st_uid, st.st_gid, static_cast<uint64_t>(st.st_size));
    return 0;
}

IoFile::~IoFile()
{
    closePipeServer(this);
    // Put back only when it moved: writing it would change the status-change
    // time of an object that nobody read.
    struct stat now;
    if (restoreAtime && fd >= 0 && ::fstat(fd, &now) == 0 &&
        (now.st_atim.tv_sec != savedAtime.tv_sec || now.st_atim.tv_nsec != savedAtime.tv_nsec)) {
        struct timespec ts[2] = {savedAtime, {0, UTIME_OMIT}};
        std::string p = procPath(fd, "");
        ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
}

// Whether the caller is the object's owner or the administrator.
static bool ownerOrAdmin(const struct stat& st)
{
    const uid_t me = ::geteuid();
    return me == 0 || me == st.st_uid;
}

// The kernel's first read-ahead window (128 KiB unless a device asks more).
constexpr off_t kReadAheadWindow = 128 * 1024;

namespace {

// The read-ahead hints of FILE_FLAG_SEQUENTIAL_SCAN and FILE_FLAG_RANDOM_ACCESS.
void adviseReads(int fd, DWORD flags, bool small)
{
    if ((flags & FILE_FLAG_SEQUENTIAL_SCAN) && !small)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    else if (flags & FILE_FLAG_RANDOM_ACCESS)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
}

// An existing object opened for reading only, itself (not through a final
// link), keeping its access time, with no right that needs a check of its
// own: opened at once and described through the descriptor, which the
// handle keeps for its first description. The general road looks at the
// name first, opens, and its first description looks again; here the
// object is reached by its name once. Anything else, and any failure
// (a link, not the owner, no such object, a lease to wait for, a directory
// without backup semantics, ...), gives null and the general road, which
// gives each case its answer. The open is non-blocking, as the general
// road opens whatever is not a regular file, since the type is not known
// before: a FIFO must not wait for a writer. The flag is taken off again
// but for a regular file, where Linux reads the same with it.
IoFile* openFirst(const NativePath& np, bool pipeName, DWORD access, DWORD disposition, DWORD flags,
                  struct stat& st)
{
    constexpr DWORD checked = DELETE | GENERIC_EXECUTE;
    constexpr DWORD needed = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_KEEP_ACCESS_TIME;
    if (disposition != OPEN_EXISTING || (flags & needed) != needed || !wantsRead(access) ||
        wantsWrite(access) || (access & checked) || pipeName)
        return nullptr;
    const int of = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_NOATIME;
    int fd = ::openat(np.dirfd, np.rel().c_str(), of);
    if (fd < 0)
        return nullptr;
    struct statx sx;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME | kStatxMountIdUnique;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
        ::close(fd);
        return nullptr;
    }
    const mode_t m = sx.stx_mode;
    st.st_mode = m;
    st.st_uid = sx.stx_uid;
    st.st_size = static_cast<off_t>(sx.stx_size);
    // Attribute and security rights need the owner (or the administrator):
    // for a file, the O_NOATIME open has shown it.
    const bool ownerRights = access & (FILE_WRITE_ATTRIBUTES | WRITE_DAC | WRITE_OWNER);
    const bool regular = S_ISREG(m);
    const bool dir = S_ISDIR(m);
    if ((dir && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) || (ownerRights && !regular && !ownerOrAdmin(st)) ||
        (!regular && ::fcntl(fd, F_SETFL, of & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return nullptr;
    }
    auto* f = new (std::nothrow) IoFile;
    if (!f) {
        ::close(fd);
        return nullptr; // the general road answers ERROR_NOT_ENOUGH_MEMORY
    }
    f->fd = fd;
    f->noAtime = true;
    f->pipe = S_ISFIFO(m);
    f->keeps = !f->pipe; // opened for reading only
    f->reparseOpen = true;
    f->canRead = true;
    if (f->keeps) {
        f->look = sx;
        f->looked = true;
    }
    if (sx.stx_mask & kStatxMountIdUnique)
        f->mountId.store(sx.stx_mnt_id, std::memory_order_relaxed);
    adviseReads(fd, flags, !regular || st.st_size < kReadAheadWindow);
    return f;
}

} // namespace

HANDLE createFile(LPCWSTR fileName, DWORD access, SECURITY_ATTRIBUTES*, DWORD disposition,
                  DWORD flags)
{
    NativePath np;
    if (!mapNative(fileName, np))
        return INVALID_HANDLE_VALUE;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const char* name = np.rel().c_str();
    const bool pipeName = fileName[0] == u'\\' && fileName[1] == u'\\' && fileName[2] == u'.' &&
                          fileName[3] == u'\\';
    struct stat st{};
    if (IoFile* f = openFirst(np, pipeName, access, disposition, flags, st)) {
        f->nativePath = std::move(np.full);
        return f;
    }
    // A new file needs no look first: O_EXCL refuses a name in use itself.
    const bool lookFirst = disposition != CREATE_NEW || pipeName;
    bool exists = lookFirst && ::fstatat(np.dirfd, name, &st,
                                         (flags & FILE_FLAG_OPEN_REPARSE_POINT) ? AT_SYMLINK_NOFOLLOW : 0) == 0;
    int statErr = exists ? 0 : lookFirst ? errno : ENOENT; // not looked at: taken as absent
    if (!exists && statErr != ENOENT) {
        if (statErr == ENOTDIR)
            setError(ERROR_PATH_NOT_FOUND); // a parent is a file
        else
            failErrno(statErr, Op::Generic, &np);
        return INVALID_HANDLE_VALUE;
    }
    // A named pipe is never created by opening it: without its FIFO there
    // is nobody to talk to.
    if (!exists && pipeName) {
        setError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        failErrno(ENOENT, Op::Generic, &np);
        return INVALID_HANDLE_VALUE;
    }
    if (exists && disposition == CREATE_NEW) {
        setError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    const bool rd = wantsRead(access), wr = wantsWrite(access) || disposition == TRUNCATE_EXISTING;
    auto* f = new (std::nothrow) IoFile;
    if (!f) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    int fd = -1;
    bool emptied = !exists; // nothing to read at open: new, truncated or not a regular file
    if (exists) {
        bool dir = S_ISDIR(st.st_mode);
        bool link = S_ISLNK(st.st_mode);
        // A directory is never replaced nor emptied as a file would be.
        if (dir && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
                    disposition == TRUNCATE_EXISTING)) {
            delete f;
            setError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (!link && (wr || (access & DELETE)) && storedReadOnly(np.dirfd, name)) {
            delete f;
            setError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        DWORD checks = (access & (GENERIC_EXECUTE | DELETE)) | ((dir && wr) ? GENERIC_WRITE : 0);
        if (!link && checks) {
            int e = checkRight(np, checks, (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0);
            if (e) {
                delete f;
                failErrno(e, Op::Generic, &np);
                return INVALID_HANDLE_VALUE;
            }
        } else if (link && (access & DELETE)) {
            int e = checkDelete(np, st);
            if (e) {
                delete f;
                failErrno(e, Op::Generic, &np);
                return INVALID_HANDLE_VALUE;
            }
        }
        // Attribute and security rights without write access need the owner
        // (or the administrator). For a regular file opened to keep its
        // access time the check waits for the open: an O_NOATIME open that
        // succeeds has already shown that the caller may act as the owner.
        const bool ownerRights = (access & (FILE_WRITE_ATTRIBUTES | WRITE_DAC | WRITE_OWNER)) && !wr;
        const bool checkAfterOpen = ownerRights && S_ISREG(st.st_mode) && (flags & FILE_FLAG_KEEP_ACCESS_TIME);
        if (ownerRights && !checkAfterOpen && !ownerOrAdmin(st)) {
            delete f;
            setError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Opened as itself, the object is never reached through a link put
        // in its place since the stat above.
        int of = O_CLOEXEC | O_NOCTTY | ((flags & FILE_FLAG_OPEN_REPARSE_POINT) ? O_NOFOLLOW : 0);
        if (link || ((!rd && !wr) || (dir && !rd))) {
            of |= O_PATH;
            f->pathOnly = true;
        } else if (dir) {
            of |= O_RDONLY | O_DIRECTORY;
        } else {
            of |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
            if (disposition == TRUNCATE_EXISTING || disposition == CREATE_ALWAYS) {
                of |= O_TRUNC;
                emptied = true;
            }
            if (!S_ISREG(st.st_mode))
                of |= O_NONBLOCK; // FIFOs must not block the open
        }
        const bool keepAtime = (flags & FILE_FLAG_KEEP_ACCESS_TIME) && !f->pathOnly;
        fd = ::openat(np.dirfd, name, of | (keepAtime ? O_NOATIME : 0));
        if (keepAtime && fd < 0 && errno == EPERM) {
            // Not the owner: the access time is put back at close instead.
            fd = ::openat(np.dirfd, name, of);
            struct stat now;
            if (fd >= 0 && ::fstat(fd, &now) == 0) {
                f->savedAtime = now.st_atim;
                f->restoreAtime = true;
            }
        } else if (keepAtime && fd >= 0) {
            f->noAtime = true;
        }
        if (checkAfterOpen && fd >= 0 && !f->noAtime && !ownerOrAdmin(st)) {
            ::close(fd);
            delete f;
            setError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (fd >= 0 && (of & O_NONBLOCK)) {
            int fl = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        }
        if (fd >= 0 && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
            setError(ERROR_ALREADY_EXISTS);
    } else {
        int of = O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL | (rd && wr ? O_RDWR : rd ? O_RDONLY : O_WRONLY);
        fd = ::openat(np.dirfd, name, of, 0666);
        if (fd >= 0) {
            setError(ERROR_SUCCESS);
            f->created = true; // a new file carries no user. attribute
            f->wordUnset = true; // nor a stored word or reparse data
        }
    }
    if (fd < 0) {
        int e = errno;
        delete f;
        if (e == ENOTDIR && !lookFirst) {
            setError(ERROR_PATH_NOT_FOUND); // a parent is a file
            return INVALID_HANDLE_VALUE;
        }
        // Without a look first, a loop can only be on the way to the name.
        if (e == ELOOP && lookFirst && (flags & FILE_FLAG_OPEN_REPARSE_POINT))
            e = EACCES;
        failErrno(e, exists ? Op::Generic : Op::CreateFile, &np);
        return INVALID_HANDLE_VALUE;
    }
    f->fd = fd;
    f->pipe = exists && !f->pathOnly && S_ISFIFO(st.st_mode);
    // Nothing but the layer's attribute and security calls can change the
    // object through a handle without write or delete access, and those
    // forget what it kept.
    f->keeps = exists && !wr && !(access & DELETE) && !f->pipe;
    f->reparseOpen = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    f->canRead = !f->pathOnly && rd;
    f->canWrite = !f->pathOnly && wr;
    if (!f->pathOnly) {
        // A file that the first read-ahead covers whole gains nothing from
        // the sequential hint (a new or emptied file has nothing to read).
        adviseReads(fd, flags, emptied || !S_ISREG(st.st_mode) || st.st_size < kReadAheadWindow);
    }
    f->nativePath = std::move(np.full); // np is not looked at again
    return f;
}

} // namespace detail

using namespace detail;

namespace {

IoFile* ioFile(HANDLE h)
{
    auto* f = handleAs<FileObject>(h, Kind::File);
    return static_cast<IoFile*>(f);
}

} // namespace

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void*)
{
    if (read)
        *read = 0; // before any check: a failed call read nothing
    IoFile* f = ioFile(file);
    if (!f || !f->canRead) {
        setError(f ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("ReadFile"))
        return FALSE;
    if (f->pipeServer && !pipeServerReady(f))
        return FALSE;
    ssize_t n;
    do
        n = ::read(f->fd, buffer, toRead);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        failErrno(errno);
        return FALSE;
    }
    if (read)
        *read = static_cast<DWORD>(n);
    if (n > 0)
        f->atZero = false;
    if (n == 0 && toRead && f->pipe) {
        setError(ERROR_BROKEN_PIPE); // the writer closed its end
        return FALSE;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void*)
{
    if (written)
        *written = 0; // before any check: a call refused at once wrote nothing
    IoFile* f = ioFile(file);
    if (!f || !f->canWrite) {
        setError(f ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("WriteFile"))
        return FALSE;
    if (f->pipeServer && !pipeServerReady(f))
        return FALSE;
    if (f->pipe)
        return pipeWrite(f, buffer, toWrite, written) ? TRUE : FALSE;
    const auto* p = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    if (toWrite)
        f->atZero = false;
    while (done < toWrite) {
        ssize_t n = ::write(f->fd, p + done, toWrite - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (written)
                *written = done;
            failErrno(errno);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer, DWORD method)
{
    IoFile* f = ioFile(file);
    if (!f || f->pathOnly) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("SetFilePointerEx"))
        return FALSE;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (whence == SEEK_SET && distance.QuadPart == 0 && f->atZero) {
        if (newPointer)
            newPointer->QuadPart = 0; // a fresh handle: nothing to move
        return TRUE;
    }
    off_t r = ::lseek(f->fd, static_cast<off_t>(distance.QuadPart), whence);
    if (r < 0) {
        setError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : errorFromErrno(errno));
        return FALSE;
    }
    f->atZero = r == 0;
    if (newPointer)
        newPointer->QuadPart = r;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file)
{
    IoFile* f = ioFile(file);
    if (!f || !f->canWrite) {
        setError(f ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("SetEndOfFile"))
        return FALSE;
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
        failErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite)
{
    (void)creation; // Linux keeps no settable creation time
    IoFile* f = ioFile(file);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("SetFileTime"))
        return FALSE;
    struct timespec ts[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    // A FILETIME holds at most 2^63 - 1: larger values are refused, so the
    // difference to the Unix epoch is computed without overflow.
    auto conv = [](const FILETIME* t, struct timespec& out) {
        uint64_t v = (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
        if (v == 0)
            return true; // 0 leaves the time alone, as on Windows
        if (v > static_cast<uint64_t>(INT64_MAX))
            return false;
        int64_t hns = static_cast<int64_t>(v) - 116444736000000000LL;
        int64_t sec = hns / 10000000, rem = hns % 10000000;
        if (rem < 0) {
            rem += 10000000;
            --sec;
        }
        static_assert(sizeof(time_t) >= sizeof(int64_t), "every FILETIME second fits a time_t");
        out.tv_sec = static_cast<time_t>(sec);
        out.tv_nsec = rem * 100;
        return true;
    };
    if (lastAccess) {
        if (lastAccess->dwLowDateTime == 0xFFFFFFFFu && lastAccess->dwHighDateTime == 0xFFFFFFFFu) {
            // Freeze the access time for the rest of this handle's life.
            if (!f->pathOnly && !f->restoreAtime && !f->noAtime) {
                // The layer sets no other status flag on its descriptors
                // (O_NONBLOCK is off once open), so none is lost here.
                if (::fcntl(f->fd, F_SETFL, O_NOATIME) == 0) {
                    f->noAtime = true;
                } else {
                    struct stat st;
                    if (::fstat(f->fd, &st) == 0) {
                        f->savedAtime = st.st_atim;
                        f->restoreAtime = true;
                    }
                }
            }
        } else if (!conv(lastAccess, ts[0])) {
            setError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (lastWrite && !conv(lastWrite, ts[1])) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ts[0].tv_nsec == UTIME_OMIT && ts[1].tv_nsec == UTIME_OMIT)
        return TRUE;
    int r;
    if (f->pathOnly) {
        std::string p = procPath(f->fd, "");
        r = ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    } else {
        r = ::futimens(f->fd, ts);
    }
    f->forgetDescription();
    if (r != 0) {
        failErrno(errno);
        return FALSE;
    }
    if (f->restoreAtime && ts[0].tv_nsec != UTIME_OMIT)
        f->savedAtime = ts[0];
    return TRUE;
}

namespace {

// Maps a path and describes the object itself; false with the error set.
bool mapAndLstat(LPCWSTR path, NativePath& np, struct stat& st)
{
    if (!mapNative(path, np))
        return false;
    if (::fstatat(np.dirfd, np.rel().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failErrno(errno, Op::Generic, &np);
        return false;
    }
    return true;
}

BOOL unlinkNative(const NativePath& np, int flags)
{
    if (::unlinkat(np.dirfd, np.rel().c_str(), flags) != 0) {
        int e = errno;
        failErrno(e == EEXIST ? ENOTEMPTY : e, Op::Generic, &np);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL DeleteFileW(LPCWSTR fileName)
{
    if (faultHit("DeleteFileW"))
        return FALSE;
    NativePath np;
    struct stat st;
    if (!mapAndLstat(fileName, np, st))
        return FALSE;
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && storedReadOnly(np.dirfd, np.rel().c_str()))) {
        setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return unlinkNative(np, 0);
}

BOOL RemoveDirectoryW(LPCWSTR pathName)
{
    if (faultHit("RemoveDirectoryW"))
        return FALSE;
    NativePath np;
    struct stat st;
    if (!mapAndLstat(pathName, np, st))
        return FALSE;
    if (S_ISLNK(st.st_mode))
        return unlinkNative(np, 0); // the link itself, never its target
    if (!S_ISDIR(st.st_mode)) {
        setError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (storedReadOnly(np.dirfd, np.rel().c_str())) {
        setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return unlinkNative(np, AT_REMOVEDIR);
}

BOOL CreateDirectoryW(LPCWSTR pathName, SECURITY_ATTRIBUTES*)
{
    if (faultHit("CreateDirectoryW"))
        return FALSE;
    NativePath np;
    if (!mapNative(pathName, np))
        return FALSE;
    if (::mkdirat(np.dirfd, np.rel().c_str(), 0777) != 0) {
        if (errno == ENOTDIR)
            setError(ERROR_PATH_NOT_FOUND); // a parent is a file
        else
            failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The attribute word and the write bits of the object that `p` leads to
// (following); st is that object's description.
BOOL setAttributesThrough(const std::string& p, const struct stat& st, DWORD attributes, const NativePath* np)
{
    DWORD word = attributes & kStoredAttributes;
    word |= storedWordFollowing(p) & kStateAttributes; // only their own calls change these
    mode_t mode = st.st_mode & 07777;
    mode_t next = (word & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode & 0222) ? mode : (mode | 0200);
    if (word == 0) {
        if (::removexattr(p.c_str(), kAttribXattr) != 0 && errno != ENODATA) {
            failErrno(errno, Op::Generic, np);
            return FALSE;
        }
    } else if (::setxattr(p.c_str(), kAttribXattr, &word, 4, 0) != 0) {
        failErrno(errno, Op::Generic, np);
        return FALSE;
    }
    if (next != mode && !S_ISDIR(st.st_mode) && ::chmod(p.c_str(), next) != 0) {
        failErrno(errno, Op::Generic, np);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes)
{
    if (faultHit("SetFileAttributesW"))
        return FALSE;
    NativePath np;
    if (!mapNative(fileName, np))
        return FALSE;
    // A link is followed: the target takes the attributes.
    std::string p = procPath(np.dirfd, np.rel());
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    return setAttributesThrough(p, st, attributes, &np);
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* info, DWORD size)
{
    IoFile* f = ioFile(file);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("SetFileInformationByHandle"))
        return FALSE;
    if (infoClass != FileBasicInfo || !info || size < sizeof(FILE_BASIC_INFO)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    f->forgetDescription();
    f->forgetMade();
    FILE_BASIC_INFO b;
    std::memcpy(&b, info, sizeof b);
    auto filetime = [](const LARGE_INTEGER& t) {
        const auto v = static_cast<uint64_t>(t.QuadPart);
        return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    };
    const FILETIME access = filetime(b.LastAccessTime), write = filetime(b.LastWriteTime);
    if ((b.LastAccessTime.QuadPart || b.LastWriteTime.QuadPart) && !SetFileTime(file, nullptr, &access, &write))
        return FALSE;
    if (!b.FileAttributes)
        return TRUE;
    struct stat st;
    if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        failErrno(errno);
        return FALSE;
    }
    if (S_ISLNK(st.st_mode))
        return TRUE; // a link opened as itself holds no attribute word and no mode of its own
    // The descriptor's /proc link leads to the object itself, never further.
    return setAttributesThrough(procPath(f->fd, ""), st, b.FileAttributes, nullptr);
}

BOOL GetCreatedFileAttributes(HANDLE file, DWORD* attributes)
{
    IoFile* f = ioFile(file);
    if (!f || !attributes) {
        setError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!f->wordUnset || !f->modeKnown) {
        setError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // What describe() gives for a regular file without a stored word.
    DWORD a = FILE_ATTRIBUTE_ARCHIVE;
    if (!(f->knownMode & 0222))
        a |= FILE_ATTRIBUTE_READONLY;
    *attributes = a;
    return TRUE;
}

// ---- reparse data -------------------------------------------------------------

namespace {

void putU16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// Symbolic-link reparse data for a Linux link target.
bool linkReparse(const std::string& target, std::vector<uint8_t>& out)
{
    std::u16string print, subst;
    bool relative = target.empty() || target[0] != '/';
    if (!relative) {
        if (UnmapPath(target, print) != ERROR_SUCCESS)
            return false;
        subst = u"\\??\\" + print;
    } else {
        size_t i = 0;
        while (i <= target.size()) {
            size_t j = target.find('/', i);
            if (j == std::string::npos)
                j = target.size();
            if (i > 0)
                print.push_back(u'\\');
            NameFromUnix(std::string_view(target).substr(i, j - i), print);
            i = j + 1;
        }
        subst = print;
    }
    size_t sb = subst.size() * 2, pb = print.size() * 2;
    size_t dataLen = 12 + sb + pb;
    if (dataLen > 0xFFFF)
        return false;
    out.assign(8 + dataLen, 0);
    uint32_t tag = IO_REPARSE_TAG_SYMLINK, fl = relative ? SYMLINK_FLAG_RELATIVE : 0;
    std::memcpy(&out[0], &tag, 4);
    putU16(out, 4, static_cast<uint16_t>(dataLen));
    putU16(out, 8, 0);
    putU16(out, 10, static_cast<uint16_t>(sb));
    putU16(out, 12, static_cast<uint16_t>(sb));
    putU16(out, 14, static_cast<uint16_t>(pb));
    std::memcpy(&out[16], &fl, 4);
    std::memcpy(&out[20], subst.data(), sb);
    std::memcpy(&out[20 + sb], print.data(), pb);
    return true;
}

} // namespace

bool detail::validReparse(const uint8_t* b, size_t n)
{
    if (n < 8)
        return false;
    REPARSE_HEADER h;
    std::memcpy(&h, b, 8);
    size_t len = h.ReparseDataLength;
    if (len + 8 > n)
        return false;
    if (h.ReparseTag == IO_REPARSE_TAG_SYMLINK || h.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
        size_t fixed = h.ReparseTag == IO_REPARSE_TAG_SYMLINK ? 12 : 8;
        if (len < fixed)
            return false;
        uint16_t v[4];
        std::memcpy(v, b + 8, 8);
        size_t room = len - fixed;
        for (int k = 0; k < 4; k += 2)
            if ((v[k] & 1) || (v[k + 1] & 1) || static_cast<size_t>(v[k]) + v[k + 1] > room)
                return false;
    }
    return true;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, void*)
{
    IoFile* f = ioFile(device);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("DeviceIoControl"))
        return FALSE;
    if (code != FSCTL_GET_REPARSE_POINT) {
        f->forgetDescription(); // the controls set stored bits and reparse data
        f->forgetMade();
        return fsControl(f, code, in, inSize, out, outSize, returned);
    }
    struct stat st;
    if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH) != 0) {
        failErrno(errno);
        return FALSE;
    }
    std::vector<uint8_t> data;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> t(PATH_MAX + 1);
        ssize_t n = ::readlinkat(f->fd, "", t.data(), t.size());
        if (n < 0) {
            failErrno(errno);
            return FALSE;
        }
        if (!linkReparse(std::string(t.data(), static_cast<size_t>(n)), data)) {
            setError(ERROR_INVALID_REPARSE_DATA);
            return FALSE;
        }
    } else {
        std::string p = procPath(f->fd, "");
        data.resize(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        ssize_t n = ::getxattr(p.c_str(), kReparseXattr, data.data(), data.size());
        if (n < 0) {
            setError(errno == ENODATA || errno == ENOTSUP || errno == ERANGE
                         ? (errno == ERANGE ? ERROR_INVALID_REPARSE_DATA : ERROR_NOT_A_REPARSE_POINT)
                         : errorFromErrno(errno));
            return FALSE;
        }
        if (!validReparse(data.data(), static_cast<size_t>(n))) {
            setError(ERROR_INVALID_REPARSE_DATA);
            return FALSE;
        }
        REPARSE_HEADER h;
        std::memcpy(&h, data.data(), 8);
        data.resize(8 + h.ReparseDataLength);
    }
    if (returned)
        *returned = static_cast<DWORD>(data.size());
    if (!out || outSize < data.size()) {
        setError(outSize < sizeof(REPARSE_HEADER) ? ERROR_INSUFFICIENT_BUFFER : ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(out, data.data(), data.size());
    return TRUE;
}

// ---- named streams ------------------------------------------------------------

namespace {

// changing: the stream is to be written or removed, which the layer's own
// reserved attributes (attribute word, reparse data, kept entries) never
// are through a stream name (5, as for a backup's named stream).
bool streamName(LPCWSTR stream, std::string& out, bool changing)
{
    if (!stream || !stream[0]) {
        setError(ERROR_INVALID_NAME);
        return false;
    }
    std::string n;
    DWORD e = NameToUnix(std::u16string_view(stream, u16len(stream)), n);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return false;
    }
    out = "user." + n;
    if (changing && reservedXattr(out)) {
        setError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The object's path for the *xattr calls and the stream's attribute name;
// false with the error set.
bool streamTarget(LPCWSTR path, LPCWSTR stream, NativePath& np, std::string& file, std::string& attr,
                  bool changing = false)
{
    if (!mapNative(path, np) || !streamName(stream, attr, changing))
        return false;
    file = procPath(np.dirfd, np.rel());
    return true;
}

} // namespace

BOOL ReadNamedStreamEx(LPCWSTR path, LPCWSTR stream, void* buffer, DWORD* size, DWORD flags)
{
    if (faultHit("ReadNamedStream"))
        return FALSE;
    if (!size) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NativePath np;
    std::string p, xn;
    if (!streamTarget(path, stream, np, p, xn))
        return FALSE;
    const bool link = flags & FILE_FLAG_OPEN_REPARSE_POINT;
    auto get = [&](void* b, size_t n) {
        return link ? ::lgetxattr(p.c_str(), xn.c_str(), b, n) : ::getxattr(p.c_str(), xn.c_str(), b, n);
    };
    ssize_t n = get(nullptr, 0);
    if (n < 0) {
        if (errno == ENOENT)
            setError(ERROR_PATH_NOT_FOUND); // the object itself is missing
        else
            failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    if (!buffer || *size < static_cast<DWORD>(n)) {
        *size = static_cast<DWORD>(n);
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    n = get(buffer, *size);
    if (n < 0) {
        failErrno(errno == ERANGE ? EAGAIN : errno, Op::Generic, &np);
        return FALSE;
    }
    *size = static_cast<DWORD>(n);
    return TRUE;
}

BOOL ReadNamedStream(LPCWSTR path, LPCWSTR stream, void* buffer, DWORD* size)
{
    return ReadNamedStreamEx(path, stream, buffer, size, 0);
}

BOOL WriteNamedStreamEx(LPCWSTR path, LPCWSTR stream, const void* data, DWORD size, DWORD flags)
{
    if (faultHit("WriteNamedStream"))
        return FALSE;
    NativePath np;
    std::string p, xn;
    if (!streamTarget(path, stream, np, p, xn, true))
        return FALSE;
    int r = (flags & FILE_FLAG_OPEN_REPARSE_POINT) ? ::lsetxattr(p.c_str(), xn.c_str(), data, size, 0)
                                                    : ::setxattr(p.c_str(), xn.c_str(), data, size, 0);
    if (r != 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    return TRUE;
}

BOOL WriteNamedStream(LPCWSTR path, LPCWSTR stream, const void* data, DWORD size)
{
    return WriteNamedStreamEx(path, stream, data, size, 0);
}

BOOL DeleteNamedStreamEx(LPCWSTR path, LPCWSTR stream, DWORD flags)
{
    if (faultHit("DeleteNamedStream"))
        return FALSE;
    NativePath np;
    std::string p, xn;
    if (!streamTarget(path, stream, np, p, xn, true))
        return FALSE;
    int r = (flags & FILE_FLAG_OPEN_REPARSE_POINT) ? ::lremovexattr(p.c_str(), xn.c_str())
                                                    : ::removexattr(p.c_str(), xn.c_str());
    if (r != 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteNamedStream(LPCWSTR path, LPCWSTR stream)
{
    return DeleteNamedStreamEx(path, stream, 0);
}

BOOL CheckAccessW(LPCWSTR path, DWORD right)
{
    if (faultHit("CheckAccessW"))
        return FALSE;
    NativePath np;
    if (!mapNative(path, np))
        return FALSE;
    int e = checkRight(np, right, false);
    if (e) {
        failErrno(e, Op::Generic, &np);
        return FALSE;
    }
    return TRUE;
}

} // namespace win
