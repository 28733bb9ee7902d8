// Attributes, searches, move, links and the current directory.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "internal_obj.h"
#include "iofile.h"
#include "object.h"

namespace win {
namespace detail {

namespace {

// The Windows description of one Linux object (statx without following).
struct Described {
    // The Windows FILE_ATTRIBUTE_* bits that describe builds from the mode. overlayStored may
    // still change them before they are stored here.
    DWORD attributes = 0;
    // Stays zero except for links, which get IO_REPARSE_TAG_SYMLINK, or whatever overlayStored
    // adds.
    DWORD reparseTag = 0;
    // Each time comes from filetimeFromUnix. creation falls back to change when statx reports no
    // birth time.
    uint64_t creation = 0, access = 0, write = 0, change = 0;
    // size is zero for anything but a regular file. allocation counts 512-byte blocks, so 8 blocks
    // give 4096.
    uint64_t size = 0, allocation = 0;
    uint64_t ino = 0, dev = 0;
    uint32_t nlink = 0;
    // Left as disk for directories, links and regular files. describe sets it to named pipe for a
    // FIFO and to unknown for sockets and devices.
    DWORD deviceType = FILE_DEVICE_DISK;
};

// Passes the statx seconds and nanoseconds to filetimeFromUnix as they are.
uint64_t ft(const struct statx_timestamp& t) { return filetimeFromUnix(t.tv_sec, t.tv_nsec); }

// Describes dirfd/name (not following); for a link, stats the target to
// learn whether it is a directory. Returns 0 or errno.
// openFd: dirfd is a descriptor with data access (name empty), whose
// extended attributes the f* calls reach without a path walk.
// keeper: the handle of dirfd (name empty), which keeps what it may.
int describe(int dirfd, const char* name, Described& d, bool openFd = false, IoFile* keeper = nullptr)
{
    struct statx sx;
    // A link is described as itself, not its target. An empty name adds AT_EMPTY_PATH, so dirfd
    // itself is described. AT_NO_AUTOMOUNT keeps the lookup from triggering an automount.
    int at = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    // Through a handle the mount's id comes with the same call.
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME | (keeper ? kStatxMountIdUnique : 0u);
    // When the keeper already holds a look at the object, takeLook fills sx and statx is skipped.
    // Otherwise a failed statx returns its errno and leaves d untouched.
    if (!(keeper && keeper->takeLook(sx)) && ::statx(dirfd, name, at, mask, &sx) != 0)
        return errno;
    mode_t m = sx.stx_mode;
    if (keeper) {
        // The keeper gets the mode, owner, group and size from this same look, so it needs no stat
        // of its own.
        keeper->keepStat(m, sx.stx_uid, sx.stx_gid, sx.stx_size, true); // its names are listed below
        // The mount id is stored only when statx actually reported it, which it may not on every
        // kernel or file system.
        if (sx.stx_mask & kStatxMountIdUnique)
            keeper->mountId.store(sx.stx_mnt_id, std::memory_order_relaxed);
    }
    DWORD a = 0;
    // The Windows kind comes from the file type: a directory, a link, a regular file, and then
    // everything else.
    if (S_ISDIR(m)) {
        a = FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISLNK(m)) {
        a = FILE_ATTRIBUTE_REPARSE_POINT;
        d.reparseTag = IO_REPARSE_TAG_SYMLINK;
        // This fstatat follows the link. A dangling or unreadable target fails the test and falls
        // to ARCHIVE, as does a target that is a file.
        struct stat st;
        if (::fstatat(dirfd, name, &st, name[0] == 0 ? AT_EMPTY_PATH : 0) == 0 &&
            S_ISDIR(st.st_mode))
            a |= FILE_ATTRIBUTE_DIRECTORY;
        else
            a |= FILE_ATTRIBUTE_ARCHIVE;
    } else if (S_ISREG(m)) {
        a = FILE_ATTRIBUTE_ARCHIVE;
        // The sparse bit is set only when statx reported the block count and hasHoles judges the
        // blocks short of the size.
        if ((sx.stx_mask & STATX_BLOCKS) && hasHoles(sx.stx_blocks, sx.stx_size))
            a |= FILE_ATTRIBUTE_SPARSE_FILE;
    } else {
        // FIFOs, sockets and device nodes all become SYSTEM objects.
        a = FILE_ATTRIBUTE_SYSTEM;
        d.deviceType = S_ISFIFO(m) ? FILE_DEVICE_NAMED_PIPE : FILE_DEVICE_UNKNOWN;
    }
    // The read-only bit is set when no one has write permission: 0444 & 0222 is 0, so it is
    // read-only, while 0644 leaves 0200, so it is not. Links never get it.
    if (!S_ISLNK(m) && !(m & 0222))
        a |= FILE_ATTRIBUTE_READONLY;
    // Runs after the mode-based bits and tag are built and before they are written to d, so stored
    // attributes are laid over them.
    overlayStored(dirfd, name, m, a, d.reparseTag, openFd, keeper);
    d.attributes = a;
    d.access = ft(sx.stx_atime);
    d.write = ft(sx.stx_mtime);
    d.change = ft(sx.stx_ctime);
    // When the birth time is missing, the creation time is the ctime, so it can move when metadata
    // changes.
    d.creation = (sx.stx_mask & STATX_BTIME) ? ft(sx.stx_btime) : d.change;
    d.size = (S_ISREG(m)) ? sx.stx_size : 0;
    // stx_blocks counts 512-byte units whatever the file system's block size.
    d.allocation = sx.stx_blocks * 512;
    d.ino = sx.stx_ino;
    // The major and minor parts are joined into one dev_t. Callers fold it into a volume serial.
    d.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    d.nlink = sx.stx_nlink;
    return 0;
}

// `call` names the caller for the faults armed on one object.
bool describePath(const char* call, LPCWSTR path, Described& d)
{
    NativePath np;
    // mapNative and faultHit set their own errors. Only a describe failure is turned into a
    // Windows error here, with the path for context.
    if (!mapNative(path, np) || faultHit(call, np))
        return false;
    int err = describe(np.dirfd, np.rel().c_str(), d);
    if (err) {
        failErrno(err, Op::Generic, &np);
        return false;
    }
    return true;
}

// Windows wildcard match (* and ?), "*.*" and "*" match everything.
bool wildMatch(const char16_t* p, const char16_t* s)
{
    // star remembers the last '*' seen, and ss the subject position it was last tried from.
    // Together they let a mismatch backtrack.
    const char16_t *star = nullptr, *ss = nullptr;
    while (*s) {
        // '?' takes any one character. Other characters must be equal code units, so the match is
        // case-sensitive.
        if (*p == u'?' || *p == *s) {
            ++p;
            ++s;
        } else if (*p == u'*') {
            // The star is first tried as matching nothing.
            star = p++;
            ss = s;
        } else if (star) {
            // On a mismatch after a star, the star swallows one more character. For "a*c" against
            // "abc", 'c' fails on 'b', ss moves to 'c', and the pattern resumes after '*' and
            // matches.
            p = star + 1;
            s = ++ss;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "ab*" matches "ab".
    while (*p == u'*')
        ++p;
    return *p == 0;
}

// Holds one search. It owns the DIR stream and closes it on destruction. dir stays null for a
// search of one plain name.
struct FindObject : Object {
    FindObject() : Object(Kind::Find) {}
    ~FindObject() override
    {
        if (dir)
            ::closedir(dir);
    }
    DIR* dir = nullptr;
    std::u16string pattern; // empty: everything
    // Counts down 2, 1, 0 while the synthesized dot entries are handed out.
    int dotsLeft = 2;       // "." and ".." still to report
    std::u16string name;    // scratch
    bool namesOnly = false; // FindExInfoNamesOnly: nothing looked up per entry
};

// Copies a description into Windows find data. The reparse tag goes into dwReserved0, and no short
// name is given.
void fill(WIN32_FIND_DATAW* data, const Described& d, std::u16string_view name)
{
    data->dwFileAttributes = d.attributes;
    data->ftCreationTime = toFiletime(d.creation);
    data->ftLastAccessTime = toFiletime(d.access);
    data->ftLastWriteTime = toFiletime(d.write);
    data->nFileSizeHigh = static_cast<DWORD>(d.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(d.size);
    data->dwReserved0 = d.reparseTag;
    data->dwReserved1 = 0;
    // Long names are cut to MAX_PATH-1 units. A 300-unit name keeps 259 units, with the terminator
    // at index 259.
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(data->cFileName, name.data(), n * sizeof(char16_t));
    data->cFileName[n] = 0;
    data->cAlternateFileName[0] = 0;
}

bool hasWildcard(std::u16string_view s)
{
    // True if the component holds '*' or '?' anywhere.
    return s.find(u'*') != std::u16string_view::npos || s.find(u'?') != std::u16string_view::npos;
}

// Reads the next matching entry; false with the last error at the end.
bool nextEntry(FindObject* f, WIN32_FIND_DATAW* data)
{
    // Descriptions and type probes are made relative to the directory being searched.
    int dfd = ::dirfd(f->dir);
    // "." and ".." are produced before any readdir entry. At 2 the code describes "." and
    // decrements to 1, and n is then ".". At 1 it gives "..".
    while (f->dotsLeft > 0) {
        const char* dot = f->dotsLeft == 2 ? "." : "..";
        --f->dotsLeft;
        std::u16string_view n = f->dotsLeft == 1 ? u"." : u"..";
        // A dot name that fails the pattern is skipped. An empty pattern matches everything.
        if (!f->pattern.empty() && !wildMatch(f->pattern.c_str(), std::u16string(n).c_str()))
            continue;
        Described d;
        // A dot that cannot be described is skipped quietly rather than ending the search.
        if (f->namesOnly)
            d.attributes = FILE_ATTRIBUTE_DIRECTORY;
        else if (describe(dfd, dot, d) != 0)
            continue;
        fill(data, d, n);
        return true;
    }
    for (;;) {
        // errno is cleared so a null from readdir can tell the end of the stream (errno still 0)
        // from a read error.
        errno = 0;
        struct dirent* e = ::readdir(f->dir);
        if (!e) {
            if (errno) {
                failErrno(errno);
                return false;
            }
            setError(ERROR_NO_MORE_FILES);
            return false;
        }
        const char* nm = e->d_name;
        // The stream's own "." and ".." are dropped, since the synthesized ones were reported
        // already.
        if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0)))
            continue;
        f->name.clear();
        // f->name is reused as scratch for each entry's converted name.
        NameFromUnix(nm, f->name);
        if (!f->pattern.empty() && !wildMatch(f->pattern.c_str(), f->name.c_str()))
            continue;
        Described d;
        if (f->namesOnly) {
            // The entry's type as the directory gives it.
            unsigned char t = e->d_type;
            struct stat st;
            if (t == DT_UNKNOWN && ::fstatat(dfd, nm, &st, AT_SYMLINK_NOFOLLOW) == 0)
                t = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            d.attributes = t == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
            fill(data, d, f->name);
            return true;
        }
        // A full description per entry. Every error other than ENOENT ends the search.
        int err = describe(dfd, nm, d);
        if (err == ENOENT)
            continue; // removed since the directory was read
        if (err) {
            failErrno(err);
            return false;
        }
        fill(data, d, f->name);
        return true;
    }
}

} // namespace

// The object is untracked first. If the CRT holds the descriptor, it is told to forget it before
// the close, so it does not keep a closed number.
FileObject::~FileObject()
{
    trackFile(this, false);
    if (crtOwned)
        crtForget(fd);
    if (fd >= 0)
        ::close(fd);
}

} // namespace detail

using namespace detail;

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD, SECURITY_ATTRIBUTES* sa,
                   DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // The fault check comes before any argument is read. The share mode is ignored, and template
    // handles are refused.
    if (faultHit("CreateFileW"))
        return INVALID_HANDLE_VALUE;
    if (templateFile) {
        setError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    return createFile(fileName, access, sa, disposition, flags);
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info)
{
    // A wrong handle and a null output both report ERROR_INVALID_HANDLE.
    auto* f = handleAs<FileObject>(file, Kind::File);
    if (!f || !info) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("GetFileInformationByHandle"))
        return FALSE;
    // Taken live (the times move with reads), but for the open's own
    // description when nothing came between; what the handle may keep is
    // kept from it.
    auto* io = static_cast<IoFile*>(f);
    Described d;
    // The empty name describes the open descriptor itself. Data access enables the f* attribute
    // calls, and the handle acts as keeper so a look kept from the open can be reused.
    int err = describe(f->fd, "", d, !io->pathOnly, io);
    if (err) {
        failErrno(err);
        return FALSE;
    }
    info->dwFileAttributes = d.attributes;
    info->ftCreationTime = toFiletime(d.creation);
    info->ftLastAccessTime = toFiletime(d.access);
    info->ftLastWriteTime = toFiletime(d.write);
    // The 64-bit dev is folded to 32 bits by XOR of its halves: 0x0000000100000005 gives 5 ^ 1 =
    // 4.
    info->dwVolumeSerialNumber = static_cast<DWORD>(d.dev ^ (d.dev >> 32));
    info->nFileSizeHigh = static_cast<DWORD>(d.size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(d.size);
    info->nNumberOfLinks = d.nlink;
    // The inode number is split into high and low halves to serve as the file index.
    info->nFileIndexHigh = static_cast<DWORD>(d.ino >> 32);
    info->nFileIndexLow = static_cast<DWORD>(d.ino);
    return TRUE;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, void* info)
{
    if (faultHit("GetFileAttributesExW"))
        return FALSE;
    // Only the standard info level is served. Any other level, or a null buffer, is an invalid
    // parameter.
    if (level != GetFileExInfoStandard || !info) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Described d;
    if (!describePath("GetFileAttributesExW", fileName, d))
        return FALSE;
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    out->dwFileAttributes = d.attributes;
    out->ftCreationTime = toFiletime(d.creation);
    out->ftLastAccessTime = toFiletime(d.access);
    out->ftLastWriteTime = toFiletime(d.write);
    out->nFileSizeHigh = static_cast<DWORD>(d.size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(d.size);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    if (faultHit("GetFileAttributesW"))
        return INVALID_FILE_ATTRIBUTES;
    Described d;
    if (!describePath("GetFileAttributesW", fileName, d))
        return INVALID_FILE_ATTRIBUTES;
    return d.attributes;
}

BOOL GetFileInformationByName(LPCWSTR fileName, FILE_INFO_BY_NAME_CLASS cls, void* buffer,
                              ULONG size)
{
    if (faultHit("GetFileInformationByName"))
        return FALSE;
    // Only the basic stat class is served, and the buffer must hold the whole structure.
    if (cls != FileStatBasicByNameInfo || !buffer) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (size < sizeof(FILE_STAT_BASIC_INFORMATION)) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Described d;
    if (!describePath("GetFileInformationByName", fileName, d))
        return FALSE;
    auto* o = static_cast<FILE_STAT_BASIC_INFORMATION*>(buffer);
    // Zeroing first leaves every field not set below at 0, including the upper 8 bytes of
    // FileId128.
    std::memset(o, 0, sizeof(*o));
    o->FileId.QuadPart = static_cast<int64_t>(d.ino);
    // These times are stored as the raw 64-bit values, not through toFiletime as in the other
    // outputs.
    o->CreationTime.QuadPart = static_cast<int64_t>(d.creation);
    o->LastAccessTime.QuadPart = static_cast<int64_t>(d.access);
    o->LastWriteTime.QuadPart = static_cast<int64_t>(d.write);
    o->ChangeTime.QuadPart = static_cast<int64_t>(d.change);
    o->AllocationSize.QuadPart = static_cast<int64_t>(d.allocation);
    o->EndOfFile.QuadPart = static_cast<int64_t>(d.size);
    o->FileAttributes = d.attributes;
    o->ReparseTag = d.reparseTag;
    o->NumberOfLinks = d.nlink;
    o->DeviceType = d.deviceType;
    // The same XOR fold as GetFileInformationByHandle, so the two serials match for one object.
    o->VolumeSerialNumber.QuadPart = static_cast<DWORD>(d.dev ^ (d.dev >> 32)); // as by handle
    // The inode number fills the first 8 bytes of the 128-bit id.
    std::memcpy(o->FileId128, &d.ino, sizeof(d.ino));
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* data)
{
    // Plain form: the standard level, so each entry is fully described.
    return FindFirstFileExW(fileName, FindExInfoStandard, data, FindExSearchNameMatch, nullptr, 0);
}

HANDLE FindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS level, void* findData, FINDEX_SEARCH_OPS,
                        void*, DWORD)
{
    auto* data = static_cast<WIN32_FIND_DATAW*>(findData);
    // Both entry points share the fault name "FindFirstFileW".
    if (faultHit("FindFirstFileW"))
        return INVALID_HANDLE_VALUE;
    if (!fileName || !data) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view p(fileName, u16len(fileName));
    // The last '\' or '/' splits the directory from the final component, which alone may carry
    // wildcards.
    size_t cut = p.find_last_of(u"\\/");
    std::u16string_view last = cut == std::u16string_view::npos ? p : p.substr(cut + 1);
    // Without a wildcard, no directory is opened. The result has dir null and dotsLeft 0, so
    // FindNextFileW answers ERROR_NO_MORE_FILES.
    if (!hasWildcard(last)) {
        // A plain name: describe that object alone.
        Described d;
        // A trailing separator such as "dir\" leaves an empty name, which is reported as file not
        // found.
        if (last.empty()) {
            setError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        if (!describePath("FindFirstFileW", fileName, d))
            return INVALID_HANDLE_VALUE;
        auto* f = new (std::nothrow) FindObject;
        if (!f) {
            setError(ERROR_NOT_ENOUGH_MEMORY);
            return INVALID_HANDLE_VALUE;
        }
        f->dotsLeft = 0;
        fill(data, d, last);
        return f;
    }
    // The directory part keeps its trailing separator. With no separator, the search runs in ".".
    std::u16string dirPath(cut == std::u16string_view::npos ? u"." : p.substr(0, cut + 1));
    NativePath np;
    if (!mapNative(dirPath.c_str(), np))
        return INVALID_HANDLE_VALUE;
    int fd = ::openat(np.dirfd, np.rel().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // A missing directory is path not found, as opposed to a missing match.
        DWORD e = err == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(err);
        setError(e);
        return INVALID_HANDLE_VALUE;
    }
    // unique_ptr frees the object on each failure below. fd is closed by hand until fdopendir
    // takes it over.
    auto f = std::unique_ptr<FindObject>(new (std::nothrow) FindObject);
    if (!f) {
        ::close(fd);
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    f->dir = ::fdopendir(fd);
    // When fdopendir fails, fd is still ours, so it is closed here.
    if (!f->dir) {
        failErrno(errno);
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // "*" and "*.*" leave the pattern empty, so names without a dot match as well.
    if (last != u"*" && last != u"*.*")
        f->pattern = std::u16string(last);
    f->namesOnly = level == FindExInfoNamesOnly;
    // The first entry is read now. Finding no entry at all becomes file not found.
    if (!nextEntry(f.get(), data)) {
        if (GetLastError() == ERROR_NO_MORE_FILES)
            setError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The caller owns the object from here, until FindClose deletes it.
    return f.release();
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data)
{
    auto* f = handleAs<FindObject>(find, Kind::Find);
    if (!f || !data) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("FindNextFileW"))
        return FALSE;
    // A search of a single plain name has nothing more to give.
    if (!f->dir) {
        setError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return nextEntry(f, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find)
{
    auto* f = handleAs<FindObject>(find, Kind::Find);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("FindClose")) {
        // A fault still ends the search, so the handle is never left half alive.
        delete f; // the search is gone either way
        return FALSE;
    }
    delete f;
    return TRUE;
}

// ---- move and links ----------------------------------------------------------

namespace detail {

// Copies every extended attribute from one descriptor to another. A size-0 list, or ENOTSUP from
// the source, counts as success.
int copyXattrs(int from, int to)
{
    ssize_t n = ::flistxattr(from, nullptr, 0);
    if (n <= 0)
        return n < 0 && errno != ENOTSUP ? errno : 0;
    // The list holds NUL-terminated names back to back. The loop advances by strlen + 1 per name.
    std::vector<char> names(static_cast<size_t>(n));
    n = ::flistxattr(from, names.data(), names.size());
    if (n < 0)
        return errno;
    std::vector<char> val;
    for (ssize_t i = 0; i < n;) {
        const char* nm = names.data() + i;
        i += static_cast<ssize_t>(std::strlen(nm)) + 1;
        // A value that cannot be read, for example one removed since listing, is skipped.
        ssize_t vn = ::fgetxattr(from, nm, nullptr, 0);
        if (vn < 0)
            continue;
        // One spare byte is allowed for growth. A value that grew more than that fails with ERANGE
        // and is skipped.
        val.resize(static_cast<size_t>(vn) + 1);
        vn = ::fgetxattr(from, nm, val.data(), val.size());
        if (vn < 0)
            continue;
        // A failed write is fatal only for "user." names. Other namespaces may be refused without
        // failing the copy.
        if (::fsetxattr(to, nm, val.data(), static_cast<size_t>(vn), 0) != 0 &&
            std::strncmp(nm, "user.", 5) == 0)
            return errno; // our own streams must travel; others are best effort
    }
    return 0;
}

} // namespace detail

namespace {

// Copies a regular file (or re-creates a link) across file systems, then
// removes the source. Returns 0 or errno; on failure the target is removed.
int crossDeviceMove(const NativePath& from, const NativePath& to)
{
    struct stat st;
    // The source is inspected without following, so a link is moved as a link.
    if (::fstatat(from.dirfd, from.rel().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Directories are not copied across devices, and EXDEV goes back to MoveFileW.
    if (S_ISDIR(st.st_mode))
        return EXDEV;
    if (S_ISLNK(st.st_mode)) {
        // readlinkat does not add a terminator, so the buffer is cut to the bytes read and a 0 is
        // appended.
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
        ssize_t n = ::readlinkat(from.dirfd, from.rel().c_str(), target.data(), target.size());
        if (n < 0)
            return errno;
        target.resize(static_cast<size_t>(n));
        target.push_back(0);
        if (::symlinkat(target.data(), to.dirfd, to.rel().c_str()) != 0)
            return errno;
        // The link itself takes the source's owner (where allowed) and times.
        int err = 0;
        // EPERM on chown is accepted, since an unprivileged caller cannot give the link another
        // owner.
        if (::fchownat(to.dirfd, to.rel().c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno != EPERM)
            err = errno;
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        if (!err && ::utimensat(to.dirfd, to.rel().c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
            err = errno;
        if (err) {
            ::unlinkat(to.dirfd, to.rel().c_str(), 0);
            return err;
        }
    } else if (S_ISREG(st.st_mode)) {
        int in = ::openat(from.dirfd, from.rel().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0)
            return errno;
        // O_EXCL fails on an existing target. The file is created without set-id bits so they
        // never appear before the owner is settled.
        int out = ::openat(to.dirfd, to.rel().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                           st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
        if (out < 0) {
            int e = errno;
            ::close(in);
            return e;
        }
        // Steps run in order: data, attributes, times, owner, mode. Each runs only if the previous
        // ones succeeded.
        int err = copyData(in, out);
        if (!err)
            err = copyXattrs(in, out);
        if (!err) {
            struct timespec ts[2] = {st.st_atim, st.st_mtim};
            if (::futimens(out, ts) != 0)
                err = errno;
        }
        bool owned = true; // the copy has the source's owner and group
        if (!err && ::fchown(out, st.st_uid, st.st_gid) != 0) {
            if (errno == EPERM)
                owned = false;
            else
                err = errno;
        }
        // The creation's mode went through the umask, and a change of owner
        // clears the set-id bits: the source's mode is set now, its set-id
        // bits only on a copy that has the source's owner and group.
        const mode_t keep = st.st_mode & 07777 & (owned ? 07777 : ~static_cast<mode_t>(S_ISUID | S_ISGID));
        if (!err && ::fchmod(out, keep) != 0)
            err = errno;
        // An error from close counts, since a delayed write failure may show only there.
        if (::close(out) != 0 && !err)
            err = errno;
        ::close(in);
        if (err) {
            ::unlinkat(to.dirfd, to.rel().c_str(), 0);
            return err;
        }
    } else {
        return EXDEV;
    }
    // The source goes only after a complete copy. If unlinking it fails, the copy is removed so
    // only one copy remains.
    if (::unlinkat(from.dirfd, from.rel().c_str(), 0) != 0) {
        int e = errno;
        ::unlinkat(to.dirfd, to.rel().c_str(), 0);
        return e;
    }
    return 0;
}

} // namespace

BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName)
{
    if (faultHit("MoveFileW"))
        return FALSE;
    NativePath from, to;
    if (!mapNative(existingName, from) || !mapNative(newName, to))
        return FALSE;
    // A stored read-only attribute blocks the move even when the mode would allow it.
    if (storedReadOnly(from.dirfd, from.rel().c_str())) {
        setError(ERROR_ACCESS_DENIED); // the read-only attribute word
        return FALSE;
    }
    // RENAME_NOREPLACE refuses an existing target atomically, like the Windows move without
    // replace.
    if (::renameat2(from.dirfd, from.rel().c_str(), to.dirfd, to.rel().c_str(), RENAME_NOREPLACE) ==
        0)
        return TRUE;
    int err = errno;
    // Here the existence test and the rename are two steps, so a target created between them would
    // be replaced.
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot refuse to replace: test, then rename.
        struct stat st;
        if (::fstatat(to.dirfd, to.rel().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            setError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (::renameat(from.dirfd, from.rel().c_str(), to.dirfd, to.rel().c_str()) == 0)
            return TRUE;
        err = errno;
    }
    // EXDEV can come from either rename. An existing target is refused before copying, since the
    // copy uses O_EXCL and cannot replace it.
    if (err == EXDEV) {
        struct stat st;
        if (::fstatat(to.dirfd, to.rel().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            setError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        err = crossDeviceMove(from, to);
        if (err == 0)
            return TRUE;
    }
    // A missing source is "file not found"; a missing target directory is
    // "path not found".
    if (err == ENOENT) {
        struct stat st;
        // If the source is still there, the ENOENT came from the target's directory.
        if (::fstatat(from.dirfd, from.rel().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            failErrno(ENOENT, Op::Rename, &from);
        else
            setError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Remaining errors are reported against the target path.
    failErrno(err, Op::Rename, &to);
    return FALSE;
}

BOOL CreateHardLinkW(LPCWSTR newName, LPCWSTR existingName, SECURITY_ATTRIBUTES* sa)
{
    if (faultHit("CreateHardLinkW"))
        return FALSE;
    // Security attributes are refused outright rather than ignored.
    if (sa) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NativePath link, target;
    if (!mapNative(newName, link) || !mapNative(existingName, target))
        return FALSE;
    if (::linkat(target.dirfd, target.rel().c_str(), link.dirfd, link.rel().c_str(), 0) == 0)
        return TRUE;
    int err = errno;
    // The same ENOENT split as MoveFileW: a missing existing file is not found, otherwise a path
    // on the new side is missing.
    if (err == ENOENT) {
        struct stat st;
        if (::fstatat(target.dirfd, target.rel().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            failErrno(ENOENT, Op::Link, &target);
        else
            setError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    failErrno(err, Op::Link, &link);
    return FALSE;
}

BOOL CreateSymbolicLinkW(LPCWSTR linkName, LPCWSTR target, DWORD)
{
    if (faultHit("CreateSymbolicLinkW"))
        return FALSE;
    if (!target) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NativePath link;
    if (!mapNative(linkName, link))
        return FALSE;
    std::string t;
    // The target text is mapped to its native form and stored in the link as given. The flags
    // argument is ignored.
    DWORD e = MapPath(std::u16string_view(target, u16len(target)), t);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    if (::symlinkat(t.c_str(), link.dirfd, link.rel().c_str()) != 0) {
        failErrno(errno, Op::Link, &link);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer)
{
    if (faultHit("GetCurrentDirectoryW"))
        return 0;
    // The buffer starts at PATH_MAX and doubles on ERANGE. Once it exceeds 1 MiB, the failure is
    // reported.
    std::vector<char> buf(PATH_MAX);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            failErrno(errno);
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
    std::u16string w;
    DWORD e = UnmapPath(buf.data(), w);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return 0;
    }
    // A null or short buffer gets back the needed size including the terminator. On success the
    // length excludes it: for 4 units, a size of 4 returns 5 and a size of 5 returns 4.
    if (!buffer || size < w.size() + 1)
        return static_cast<DWORD>(w.size() + 1);
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(w.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName)
{
    if (faultHit("SetCurrentDirectoryW"))
        return FALSE;
    NativePath np;
    if (!mapNative(pathName, np))
        return FALSE;
    // O_PATH is enough for fchdir and needs no read permission on the directory.
    int fd = ::openat(np.dirfd, np.rel().c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    int rc = ::fchdir(fd);
    // errno is saved before close, which could overwrite it.
    int err = errno;
    ::close(fd);
    if (rc != 0) {
        failErrno(err, Op::Generic, &np);
        return FALSE;
    }
    return TRUE;
}

} // namespace win
