// Volumes, drives and network resources: statfs, statvfs and a cached
// /proc/self/mountinfo behind the Windows volume calls.
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <unordered_set>

#include "internal_obj.h"
#include "iofile.h"
#include "object.h"
#include "zel/win/shares.h"

namespace win {
namespace detail {
namespace {

// ---- mount table ---------------------------------------------------------------

// An answer of GetVolumePathNameExW kept for the Windows directory of the
// paths it holds: any name in that directory that is not itself a mount
// point lies on the same volume.
// When the search found its mount point to be where the mount of an
// object opened in that directory is (mountId), the answer holds for any
// object of that directory on that mount, whatever the table did since
// (see GetVolumePathNameOfHandleW).
struct VolumeAnswer {
    std::u16string dir;    // the path's text up to and with its last separator
    std::u16string answer; // what the search gave
    std::string native;    // the Linux path before the last name (its directory, with its '/')
    DWORD version = 0;     // of the mount table; 0: the slot is empty
    uint64_t tables = 0;   // generation of the path tables
    uint64_t mountId = 0;  // unique id of the mount found; 0: not known
};

// The kernel keeps the mark of the last change a poll reported in the open
// description of /proc/self/mountinfo, and a forked process shares that
// description: a poll by either process would take a change from the other,
// which would then keep its old table. A forked process therefore drops what
// it inherited (descriptor and table) and opens and reads its own at its
// first look-up.
// The poll stays in every look-up of the table: a change made just before
// a look-up (by the same thread, say) is marked in the kernel when the
// mount call returns, but a thread waiting for that mark would only learn
// of it when it next runs, so no word of such a thread could stand in for
// the poll. Only an open object's look-up answered from its own mount's
// kept answer (GetVolumePathNameOfHandleW) does without it.
struct MountCache {
    std::mutex mutex;
    int fd = -1; // /proc/self/mountinfo, polled for changes
    bool valid = false;
    pid_t owner = 0; // when the fork handlers could not be set: the pid the descriptor is of
    DWORD version = 0; // goes up at every read of the table
    std::vector<MountView> mounts;
    std::unordered_set<std::string> baseNames; // last names of the mount points
    uint64_t baseFilter[4] = {};                // bits of baseKey over baseNames
    VolumeAnswer answers[8];                   // the directories asked last
    unsigned nextAnswer = 0;

    // In a forked process (mutex held): forget the parent's descriptor and
    // table.
    void forget()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        valid = false;
    }

    [[gnu::cold, gnu::noinline]] void checkOwner()
    {
        const pid_t now = ::getpid();
        if (owner != now) {
            forget();
            owner = now;
        }
    }

    bool refresh()
    {
        if (owner != 0) [[unlikely]]
            checkOwner();
        if (fd < 0)
            fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (valid) {
            struct pollfd p{fd, POLLPRI, 0};
            if (::poll(&p, 1, 0) == 0)
                return true; // unchanged since the last read
        }
        // The poll took the change: a read that fails must leave the table
        // to be read again, never taken as current.
        valid = false;
        std::string text;
        char buf[8192];
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        mounts = parseMountInfo(text);
        baseNames.clear();
        std::fill(std::begin(baseFilter), std::end(baseFilter), 0);
        for (const MountView& m : mounts) {
            const size_t slash = m.mountPoint.find_last_of('/');
            if (slash != std::string::npos && slash + 1 < m.mountPoint.size()) {
                const unsigned k = baseKey(std::string_view(m.mountPoint).substr(slash + 1));
                baseFilter[k >> 6] |= uint64_t{1} << (k & 63);
                baseNames.insert(m.mountPoint.substr(slash + 1));
            }
        }
        valid = true;
        if (++version == 0)
            version = 1; // 0 stands for "unknown"
        return true;
    }

    // Whether a name is the last name of a mount point; the filter answers
    // most names without hashing them.
    static unsigned baseKey(std::string_view n)
    {
        return (static_cast<unsigned>(n.size()) * 31u + static_cast<unsigned char>(n.front()) * 7u +
                static_cast<unsigned char>(n.back())) & 255u;
    }
    bool isBaseName(const std::string& n) const
    {
        if (n.empty())
            return baseNames.count(n) != 0;
        const unsigned k = baseKey(n);
        return (baseFilter[k >> 6] >> (k & 63) & 1) && baseNames.count(n) != 0;
    }
};

MountCache* theMountCache = nullptr;

MountCache& mountCache()
{
    // Lives for the process. A fork waits for a look-up in progress, so the
    // child's copy is whole, and the child then forgets it.
    static MountCache* c = [] {
        theMountCache = new MountCache;
        if (::pthread_atfork([] { theMountCache->mutex.lock(); }, [] { theMountCache->mutex.unlock(); },
                             [] {
                                 theMountCache->forget();
                                 theMountCache->mutex.unlock();
                             }) != 0)
            theMountCache->owner = ::getpid(); // checked at every look-up instead
        return theMountCache;
    }();
    return *c;
}

bool underPath(const std::string& path, const std::string& root)
{
    if (root.size() == 1 && root[0] == '/')
        return !path.empty() && path[0] == '/';
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// Whether a path is already in the form lexicalClean gives: absolute, no
// empty, "." or ".." component, no trailing "/" (except "/" itself).
bool isCleanAbsolute(std::string_view p)
{
    if (p.empty() || p[0] != '/')
        return false;
    if (p.size() == 1)
        return true;
    if (p.back() == '/')
        return false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        // p[i + 1] exists: the path does not end in '/'.
        if (p[i + 1] == '/')
            return false;
        if (p[i + 1] == '.') {
            size_t k = i + 2;
            if (k < p.size() && p[k] == '.')
                ++k;
            if (k == p.size() || p[k] == '/')
                return false;
        }
    }
    return true;
}

// The absolute form of p with empty and "." components dropped and ".."
// taking back the previous one (never above "/"); "/" when nothing is left.
std::string lexicalClean(std::string_view p)
{
    if (isCleanAbsolute(p))
        return std::string(p);
    std::string r;
    r.reserve(p.size() + 1);
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos)
            j = p.size();
        std::string_view c = p.substr(i, j - i);
        if (c == "..") {
            if (!r.empty())
                r.resize(r.rfind('/'));
        } else if (!c.empty() && c != ".") {
            r.push_back('/');
            r.append(c);
        }
        i = j + 1;
    }
    if (r.empty())
        r = "/";
    return r;
}

} // namespace

bool deepestMount(const std::string& absPath, MountView& out, DWORD* version)
{
    MountCache& c = mountCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (version)
        *version = 0;
    if (!c.refresh())
        return false;
    if (version)
        *version = c.version;
    const MountView* best = nullptr;
    for (const MountView& m : c.mounts)
        if (underPath(absPath, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    if (best)
        out = *best;
    return best != nullptr;
}

bool isMountRoot(const std::string& absPath)
{
    MountCache& c = mountCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.refresh())
        return false;
    for (const MountView& m : c.mounts)
        if (m.mountPoint == absPath)
            return true;
    return false;
}

std::string absoluteNative(const NativePath& np)
{
    if (!np.full.empty() && np.full[0] == '/')
        return lexicalClean(np.full);
    char cwd[PATH_MAX];
    std::string p;
    if (::getcwd(cwd, sizeof cwd))
        p = cwd;
    p.reserve(p.size() + 1 + np.full.size());
    p.push_back('/');
    p += np.full;
    return lexicalClean(p);
}

namespace {

// The form of a Windows path: its root in Linux and in Windows form.
struct Rooted {
    std::string nativeRoot; // "" when the path has no drive or share root
    std::u16string winRoot; // "C:\", "\\?\C:\", "\\srv\share\" ...
    bool drive = false;
    bool share = false;
    char16_t letter = 0;
};

bool startsWith16(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

Rooted rootOf(std::u16string_view p)
{
    Rooted r;
    std::u16string_view prefix;
    std::u16string_view rest = p;
    if (startsWith16(rest, u"\\\\?\\UNC\\")) {
        prefix = u"\\\\?\\UNC\\";
        rest.remove_prefix(8);
    } else if (startsWith16(rest, u"\\\\?\\")) {
        prefix = u"\\\\?\\";
        rest.remove_prefix(4);
    } else if (startsWith16(rest, u"\\\\")) {
        prefix = u"\\\\";
        rest.remove_prefix(2);
    }
    if (prefix != u"\\\\?\\UNC\\" && prefix != u"\\\\" && rest.size() >= 2 && rest[1] == u':' &&
        ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z'))) {
        r.drive = true;
        r.letter = rest[0];
        r.nativeRoot = driveRootOf(rest[0]);
        r.winRoot.reserve(prefix.size() + 3);
        r.winRoot.append(prefix).append(rest.substr(0, 2)).push_back(u'\\');
        return r;
    }
    if (prefix == u"\\\\?\\UNC\\" || prefix == u"\\\\") {
        size_t s1 = rest.find(u'\\');
        if (s1 == std::u16string_view::npos)
            return r;
        size_t s2 = rest.find(u'\\', s1 + 1);
        std::u16string_view srvShare = rest.substr(0, s2);
        std::u16string root;
        root.reserve(prefix.size() + srvShare.size() + 1);
        root.append(prefix).append(srvShare).push_back(u'\\');
        std::string native;
        if (MapPath(root, native) != ERROR_SUCCESS)
            return r;
        r.share = true;
        r.nativeRoot = lexicalClean(native);
        r.winRoot = root;
    }
    return r;
}

// Writes a UTF-16 string with the Windows size rule for outputs whose
// size counts the terminator: FALSE with 122 when too small.
BOOL putString(const std::u16string& s, WCHAR* out, DWORD size)
{
    if (!out || size < s.size() + 1) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, s.data(), s.size() * sizeof(char16_t));
    out[s.size()] = 0;
    return TRUE;
}

// Windows form of a Linux path under a root: root + components.
std::u16string underRoot(const Rooted& r, const std::string& native)
{
    std::u16string out = r.winRoot;
    std::string_view rest = std::string_view(native).substr(r.nativeRoot == "/" ? 1 : r.nativeRoot.size());
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = rest.find('/', i);
        if (j == std::string_view::npos)
            j = rest.size();
        if (j > i) {
            NameFromUnix(rest.substr(i, j - i), out);
            out.push_back(u'\\');
        }
        i = j + 1;
    }
    return out;
}

const char* fsNameOf(const struct statfs& sf, const std::string& linuxType, std::string& other)
{
    switch (static_cast<uint32_t>(sf.f_type)) {
    case 0xEF53u:     // ext2/3/4
    case 0x58465342u: // xfs
    case 0x9123683Eu: // btrfs
    case 0x01021994u: // tmpfs
    case 0xF2F52010u: // f2fs
    case 0xFF534D42u: // cifs
    case 0xFE534D42u: // smb3
        return "NTFS";
    case 0x4d44u:
        return "FAT32";
    case 0x9660u:
        return "CDFS";
    case 0x6969u:
        return "NFS";
    default:
        break;
    }
    other.clear();
    for (char c : linuxType.empty() ? std::string("UNKNOWN") : linuxType)
        other.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return other.c_str();
}

bool isRemoteFs(const struct statfs& sf)
{
    uint32_t t = static_cast<uint32_t>(sf.f_type);
    return t == 0x6969u || t == 0xFF534D42u || t == 0xFE534D42u || t == 0x517Bu;
}

// Texts the layer makes itself (ASCII): widened as they are.
std::u16string ascii16(const std::string& s)
{
    std::u16string r;
    for (unsigned char c : s)
        r.push_back(c);
    return r;
}

} // namespace
} // namespace detail

using namespace detail;

// The type a share was declared with ("srv\share=/dir:omfs"), upper case,
// for a root "\\srv\share\..."; empty for other roots and untyped shares.
std::u16string declaredShareType(LPCWSTR root)
{
    std::u16string_view r(root);
    if (r.size() < 3 || r[0] != u'\\' || r[1] != u'\\' || r[2] == u'?' || r[2] == u'.')
        return std::u16string();
    r.remove_prefix(2);
    const size_t a = r.find(u'\\');
    if (a == std::u16string_view::npos)
        return std::u16string();
    std::u16string server(r.substr(0, a)), share(r.substr(a + 1, r.find(u'\\', a + 1) - a - 1));
    auto lower = [](std::u16string& t) {
        for (char16_t& c : t)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
    };
    lower(server);
    lower(share);
    for (const detail::ShareView& sv : detail::shareList()) {
        if (sv.fsType.empty() || sv.server != server || sv.share != share)
            continue;
        std::u16string type = ascii16(sv.fsType);
        for (char16_t& c : type)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - u'a' + u'A');
        return type;
    }
    return std::u16string();
}

BOOL GetVolumeInformationW(LPCWSTR root, WCHAR* label, DWORD labelSize, DWORD* serial,
                           DWORD* maxComponent, DWORD* fsFlags, WCHAR* fsName, DWORD fsNameSize)
{
    if (faultHit("GetVolumeInformationW") || driveNotReady(root))
        return FALSE;
    NativePath np;
    if (!mapNative(root, np))
        return FALSE;
    std::string path = np.dirfd == AT_FDCWD ? np.rel() : procPath(np.dirfd, np.rel());
    struct statfs sf;
    if (::statfs(path.c_str(), &sf) != 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    MountView mv;
    std::string abs = absoluteNative(np);
    deepestMount(abs, mv);
    std::string other;
    std::u16string name = declaredShareType(root);
    if (name.empty())
        name = ascii16(fsNameOf(sf, mv.fsType, other));
    std::u16string lab;
    char buf[256];
    ssize_t n = ::getxattr(path.c_str(), kLabelXattr, buf, sizeof buf - 1);
    if (n > 0)
        NameFromUnix(std::string_view(buf, static_cast<size_t>(n)), lab);
    if (label && !putString(lab, label, labelSize))
        return FALSE;
    if (fsName && !putString(name, fsName, fsNameSize))
        return FALSE;
    struct stat st;
    if (serial) {
        *serial = 0;
        if (::stat(path.c_str(), &st) == 0)
            *serial = static_cast<DWORD>(st.st_dev ^ (static_cast<uint64_t>(st.st_dev) >> 32));
    }
    if (maxComponent)
        *maxComponent = 255;
    if (fsFlags) {
        // Compression and encryption are stored bits here; a setting
        // advertises them so that callers restore them.
        const char* v = std::getenv("ZEL_PLATFORM_VOLUME_FLAGS");
        *fsFlags = v ? static_cast<DWORD>(std::strtoul(v, nullptr, 0)) & (0x10u | 0x20000u) : 0;
    }
    return TRUE;
}

BOOL GetVolumePathNameW(LPCWSTR fileName, WCHAR* volumePath, DWORD size)
{
    DWORD version = 0;
    return GetVolumePathNameExW(fileName, volumePath, size, &version);
}

namespace detail {
namespace {

bool isPathSep(char16_t c) { return c == u'\\' || c == u'/'; }

// The length of a path's root with its separator ("X:\", "\\?\X:\",
// "\\srv\share\", "\\?\UNC\srv\share\", "/"); 0 for a path without such a
// root (relative, drive-relative, device paths), whose answers are never
// kept.
size_t rootLength(std::u16string_view p)
{
    auto letterColon = [](std::u16string_view r) {
        return r.size() >= 3 && ((r[0] >= u'A' && r[0] <= u'Z') || (r[0] >= u'a' && r[0] <= u'z')) &&
               r[1] == u':' && isPathSep(r[2]);
    };
    auto serverShare = [](std::u16string_view r, size_t prefix) -> size_t {
        size_t s1 = prefix;
        while (s1 < r.size() && !isPathSep(r[s1]))
            ++s1;
        if (s1 == prefix || s1 >= r.size())
            return 0;
        size_t s2 = s1 + 1;
        while (s2 < r.size() && !isPathSep(r[s2]))
            ++s2;
        return s2 > s1 + 1 && s2 < r.size() ? s2 + 1 : 0;
    };
    if (p.substr(0, 8) == u"\\\\?\\UNC\\")
        return serverShare(p, 8);
    if (p.substr(0, 4) == u"\\\\?\\")
        return letterColon(p.substr(4)) ? 7 : 0;
    if (p.substr(0, 4) == u"\\\\.\\")
        return 0;
    if (p.substr(0, 2) == u"\\\\")
        return serverShare(p, 2);
    if (letterColon(p))
        return 3;
    return !p.empty() && p[0] == u'/' ? 1 : 0;
}

// The search itself: the deepest mount of the path's cleaned absolute form,
// never above its drive or share root, in the path's own form.
// found: the Linux mount point the search found (before the drive or
// share root bounds it).
bool searchVolume(LPCWSTR fileName, NativePath& np, std::u16string& out, DWORD* version,
                  std::string* found = nullptr)
{
    if (!mapNative(fileName, np))
        return false;
    std::u16string_view p(fileName, u16len(fileName));
    Rooted r = rootOf(p);
    std::string abs = absoluteNative(np);
    MountView mv;
    std::string vol = deepestMount(abs, mv, version) ? std::move(mv.mountPoint) : std::string("/");
    if (found)
        *found = vol;
    if (!r.nativeRoot.empty()) {
        std::string root = lexicalClean(r.nativeRoot);
        if (vol.size() < root.size() || !underPath(vol, root))
            vol = root; // never above the drive or share root
        r.nativeRoot = root;
        out = underRoot(r, vol);
        return true;
    }
    out.clear();
    DWORD e = UnmapPath(vol, out);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return false;
    }
    if (out.empty() || out.back() != u'\\')
        out.push_back(u'\\');
    return true;
}

// Whether the mount whose root is at the Linux path mountPoint (the
// topmost there) has the unique id `id`.
bool mountIdAt(const std::string& mountPoint, uint64_t id)
{
    struct statx sx;
    return ::statx(AT_FDCWD, mountPoint.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMountIdUnique,
                   &sx) == 0 &&
           (sx.stx_mask & kStatxMountIdUnique) && sx.stx_mnt_id == id;
}

// GetVolumePathNameExW, and GetVolumePathNameOfHandleW when `object` is
// the handle's file (its mount's id known).
BOOL volumePathName(LPCWSTR fileName, WCHAR* volumePath, DWORD size, DWORD* version, IoFile* object)
{
    if (version)
        *version = 0;
    if (faultHit("GetVolumePathNameW") || driveNotReady(fileName))
        return FALSE;
    // A path whose last name is a plain name of its directory, and not the
    // last name of any mount point, has the volume of its directory: the
    // answer kept for the directory (same mount table, same path tables)
    // is what the search gives.
    const std::u16string_view p = fileName ? std::u16string_view(fileName, u16len(fileName)) : std::u16string_view();
    size_t cut = p.size();
    while (cut > 0 && !isPathSep(p[cut - 1]))
        --cut;
    const size_t root = rootLength(p);
    thread_local std::string name;
    bool keepable = root > 0 && cut >= root && cut < p.size();
    if (keepable) {
        const std::u16string_view last = p.substr(cut);
        name.clear();
        keepable = last != u"." && last != u".." && NameToUnix(last, name) == ERROR_SUCCESS;
    }
    const uint64_t tables = pathTablesGeneration();
    const uint64_t mountId = object ? object->mountId.load(std::memory_order_relaxed) : 0;
    MountCache& c = mountCache();
    if (keepable) {
        const std::u16string_view dir = p.substr(0, cut);
        auto sameDir = [&](const VolumeAnswer& a) {
            return a.tables == tables && a.dir.size() == dir.size() &&
                   std::memcmp(a.dir.data(), dir.data(), dir.size() * sizeof(char16_t)) == 0;
        };
        std::lock_guard<std::mutex> lock(c.mutex);
        if (mountId) {
            // The object lies on the mount the answer was found on, opened
            // by this very name in that directory: no look at the table.
            const std::string& opened = object->nativePath;
            for (const VolumeAnswer& a : c.answers) {
                if (a.mountId == mountId && sameDir(a) && opened.size() < PATH_MAX &&
                    opened.size() == a.native.size() + name.size() &&
                    opened.compare(0, a.native.size(), a.native) == 0 &&
                    opened.compare(a.native.size(), name.size(), name) == 0) {
                    if (version)
                        *version = c.version;
                    return putString(a.answer, volumePath, size);
                }
            }
        }
        keepable = c.refresh() && !c.isBaseName(name);
        if (keepable) {
            for (const VolumeAnswer& a : c.answers) {
                if (a.version == c.version && sameDir(a) && a.native.size() + name.size() < PATH_MAX) {
                    if (version)
                        *version = c.version;
                    return putString(a.answer, volumePath, size);
                }
            }
        }
    }
    NativePath np;
    std::u16string answer;
    std::string found;
    DWORD seen = 0;
    if (!searchVolume(fileName, np, answer, &seen, &found))
        return FALSE;
    if (version)
        *version = seen;
    const std::string& full = np.full;
    if (keepable && seen && np.dirfd == AT_FDCWD && !full.empty() && full[0] == '/' && full.size() > name.size() &&
        full.compare(full.size() - name.size(), name.size(), name) == 0 &&
        full[full.size() - name.size() - 1] == '/') {
        // Kept for the handle's mount only when the object was opened by
        // this clean path (no "." or "..": the search's lexical answer is
        // then the mount the walk ends on) and the mount point found holds
        // that very mount now (a mount made or gone between the open and
        // the search leaves the answer kept for the table alone).
        const bool onMount = mountId && object->nativePath == full && isCleanAbsolute(full) &&
                             mountIdAt(found, mountId);
        std::lock_guard<std::mutex> lock(c.mutex);
        VolumeAnswer& a = c.answers[c.nextAnswer++ % std::size(c.answers)];
        a.dir.assign(p.substr(0, cut));
        a.answer = answer;
        a.native.assign(full, 0, full.size() - name.size());
        a.version = seen;
        a.tables = tables;
        a.mountId = onMount ? mountId : 0;
    }
    return putString(answer, volumePath, size);
}

} // namespace
} // namespace detail

BOOL GetVolumePathNameExW(LPCWSTR fileName, WCHAR* volumePath, DWORD size, DWORD* version)
{
    return detail::volumePathName(fileName, volumePath, size, version, nullptr);
}

BOOL GetVolumePathNameOfHandleW(HANDLE file, LPCWSTR fileName, WCHAR* volumePath, DWORD size, DWORD* version)
{
    auto* f = detail::handleAs<detail::FileObject>(file, detail::Kind::File);
    if (!f) {
        if (version)
            *version = 0;
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return detail::volumePathName(fileName, volumePath, size, version, static_cast<detail::IoFile*>(f));
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, WCHAR* volumeName, DWORD size)
{
    if (faultHit("GetVolumeNameForVolumeMountPointW"))
        return FALSE;
    NativePath np;
    if (!mapNative(mountPoint, np))
        return FALSE;
    std::string abs = absoluteNative(np);
    bool root = isMountRoot(abs);
    if (!root) {
        for (char16_t l = u'A'; l <= u'Z' && !root; ++l) {
            std::string d = driveRootOf(l);
            root = !d.empty() && lexicalClean(d) == abs;
        }
    }
    if (!root) {
        setError(ERROR_NOT_A_REPARSE_POINT);
        return FALSE;
    }
    struct stat st;
    if (::stat(abs.c_str(), &st) != 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    // FNV-1a over the device and the root: stable for a mounted volume.
    uint64_t h1 = 1469598103934665603ull, h2 = 1099511628211ull * 31;
    auto mix = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h1 = (h1 ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
            h2 = (h2 ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001b3ull + 7;
        }
    };
    uint64_t dev = st.st_dev;
    mix(&dev, sizeof dev);
    mix(abs.data(), abs.size());
    char text[64];
    std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-%04x-%04x-%04x-%012llx}\\",
                  static_cast<unsigned>(h1 >> 32), static_cast<unsigned>((h1 >> 16) & 0xffff),
                  static_cast<unsigned>(h1 & 0xffff), static_cast<unsigned>(h2 >> 48),
                  static_cast<unsigned long long>(h2 & 0xffffffffffffull));
    return putString(ascii16(text), volumeName, size);
}

DWORD QueryDosDeviceW(LPCWSTR deviceName, WCHAR* target, DWORD size)
{
    if (faultHit("QueryDosDeviceW"))
        return 0;
    if (!deviceName || !deviceName[0] || deviceName[1] != u':') {
        setError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string root = driveRootOf(deviceName[0]);
    if (root.empty()) {
        setError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    MountView mv;
    if (!deepestMount(lexicalClean(root), mv)) {
        setError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string base = mv.source;
    size_t s = base.find_last_of('/');
    if (s != std::string::npos)
        base = base.substr(s + 1);
    std::u16string t = u"\\Device\\";
    NameFromUnix(base, t);
    if (!target || size < t.size() + 2) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, t.data(), t.size() * sizeof(char16_t));
    target[t.size()] = 0;
    target[t.size() + 1] = 0;
    return static_cast<DWORD>(t.size() + 2);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree)
{
    if (faultHit("GetDiskFreeSpaceExW") || driveNotReady(directory))
        return FALSE;
    NativePath np;
    if (!mapNative(directory, np))
        return FALSE;
    std::string path = np.dirfd == AT_FDCWD ? np.rel() : procPath(np.dirfd, np.rel());
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    uint64_t f = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    if (freeToCaller)
        freeToCaller->QuadPart = static_cast<uint64_t>(sv.f_bavail) * f;
    if (total)
        total->QuadPart = static_cast<uint64_t>(sv.f_blocks) * f;
    if (totalFree)
        totalFree->QuadPart = static_cast<uint64_t>(sv.f_bfree) * f;
    return TRUE;
}

bool detail::driveNotReady(LPCWSTR path)
{
    if (!path)
        return false;
    // Only a drive path (X:..., \\?\X:...) can be on a drive that is not
    // ready; the drive's type is known without building the path's root.
    // The prefix is looked at unit by unit: no unit past a terminator is
    // read, and the path's length is never needed.
    const char16_t* p = path;
    if (p[0] == u'\\' && p[1] == u'\\' && p[2] == u'?' && p[3] == u'\\')
        p += 4; // "\\?\UNC\..." then fails the letter test below
    if (!((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) || p[1] != u':')
        return false;
    UINT t = driveTypeOf(p[0]); // DRIVE_NO_ROOT_DIR for a letter without a directory
    if (t != DRIVE_REMOVABLE && t != DRIVE_CDROM)
        return false;
    struct stat st;
    if (::stat(driveRootOf(p[0]).c_str(), &st) == 0)
        return false;
    setError(ERROR_NOT_READY);
    return true;
}

DWORD GetLogicalDriveStringsW(DWORD size, WCHAR* buffer)
{
    if (faultHit("GetLogicalDriveStringsW"))
        return 0;
    std::u16string all;
    for (char16_t l = u'A'; l <= u'Z'; ++l)
        if (!driveRootOf(l).empty()) {
            all += l;
            all += u":\\";
            all += u'\0';
        }
    if (!buffer || size < all.size() + 1)
        return static_cast<DWORD>(all.size() + 1);
    std::memcpy(buffer, all.data(), all.size() * sizeof(char16_t));
    buffer[all.size()] = 0;
    return static_cast<DWORD>(all.size());
}

UINT GetDriveTypeW(LPCWSTR rootPathName)
{
    if (!rootPathName)
        return DRIVE_NO_ROOT_DIR;
    std::u16string_view p(rootPathName, u16len(rootPathName));
    Rooted r = rootOf(p);
    if (r.share)
        return DRIVE_REMOTE;
    if (!r.drive)
        return DRIVE_NO_ROOT_DIR;
    if (r.nativeRoot.empty())
        return DRIVE_NO_ROOT_DIR;
    UINT t = driveTypeOf(r.letter);
    if (t != DRIVE_UNKNOWN)
        return t;
    struct statfs sf;
    if (::statfs(r.nativeRoot.c_str(), &sf) != 0)
        return DRIVE_NO_ROOT_DIR;
    return isRemoteFs(sf) ? DRIVE_REMOTE : DRIVE_FIXED;
}

DWORD GetLogicalDrives()
{
    if (faultHit("GetLogicalDrives"))
        return 0;
    DWORD mask = 0;
    for (char16_t l = u'A'; l <= u'Z'; ++l)
        if (!driveRootOf(l).empty())
            mask |= 1u << (l - u'A');
    return mask;
}

// ---- network resources ----------------------------------------------------------

namespace detail {
namespace {

struct NetEnum {
    std::vector<std::pair<std::u16string, std::u16string>> items; // remote, local
    size_t next = 0;
    DWORD scope = RESOURCE_CONNECTED;
    DWORD displayType = 0; // RESOURCEDISPLAYTYPE_SHARE for the shares of a server
};

constexpr uint32_t kNetMagic = 0x4e455445;
struct NetEnumHolder {
    uint32_t magic = kNetMagic;
    NetEnum e;
};

} // namespace
} // namespace detail

namespace {
// The shares of one server ("\\server" container) as disk resources shown
// as shares; 53 for a server that serves none of the table's shares.
DWORD openServerEnum(const NETRESOURCEW* container, HANDLE* enumHandle)
{
    if (!container || !container->lpRemoteName)
        return ERROR_INVALID_PARAMETER;
    std::u16string_view c(container->lpRemoteName, u16len(container->lpRemoteName));
    if (c.size() < 3 || c[0] != u'\\' || c[1] != u'\\' || c.find(u'\\', 2) != std::u16string_view::npos)
        return ERROR_BAD_NETPATH;
    std::vector<ShareView> shares = sharesOfServer(std::u16string(c.substr(2)));
    if (shares.empty())
        return ERROR_BAD_NETPATH;
    auto* h = new (std::nothrow) NetEnumHolder;
    if (!h)
        return ERROR_NOT_ENOUGH_MEMORY;
    h->e.scope = RESOURCE_GLOBALNET;
    h->e.displayType = RESOURCEDISPLAYTYPE_SHARE;
    for (const ShareView& s : shares)
        h->e.items.emplace_back(std::u16string(c) + u"\\" + s.name, std::u16string());
    *enumHandle = h;
    return ERROR_SUCCESS;
}
} // namespace

DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD, NETRESOURCEW* container, HANDLE* enumHandle)
{
    if (faultHit("WNetOpenEnumW"))
        return GetLastError();
    if ((scope != RESOURCE_CONNECTED && scope != RESOURCE_GLOBALNET) ||
        (type != RESOURCETYPE_DISK && type != RESOURCETYPE_ANY) || !enumHandle)
        return ERROR_INVALID_PARAMETER;
    if (scope == RESOURCE_GLOBALNET)
        return openServerEnum(container, enumHandle);
    auto* h = new (std::nothrow) NetEnumHolder;
    if (!h)
        return ERROR_NOT_ENOUGH_MEMORY;
    for (const ShareView& s : shareList()) {
        std::u16string remote = u"\\\\" + s.server + u"\\" + s.share;
        std::u16string local;
        for (char16_t l = u'A'; l <= u'Z'; ++l) {
            std::string d = driveRootOf(l);
            if (!d.empty() && d == s.dir) {
                local = std::u16string(1, l) + u":";
                break;
            }
        }
        h->e.items.emplace_back(remote, local);
    }
    *enumHandle = h;
    return ERROR_SUCCESS;
}

DWORD WNetEnumResourceW(HANDLE enumHandle, DWORD* count, void* buffer, DWORD* bufferSize)
{
    auto* h = static_cast<NetEnumHolder*>(enumHandle);
    if (!h || h->magic != kNetMagic || !count || !bufferSize)
        return ERROR_INVALID_HANDLE;
    if (faultHit("WNetEnumResourceW"))
        return GetLastError();
    NetEnum& e = h->e;
    if (e.next >= e.items.size())
        return ERROR_NO_MORE_ITEMS;
    DWORD want = *count == 0xFFFFFFFFu ? 0xFFFFFFFFu : *count;
    DWORD written = 0;
    // Records from the front, strings from the back.
    auto* base = static_cast<uint8_t*>(buffer);
    size_t recEnd = 0, strStart = *bufferSize;
    while (e.next < e.items.size() && written < want) {
        const auto& it = e.items[e.next];
        size_t strBytes = (it.first.size() + 1 + (it.second.empty() ? 0 : it.second.size() + 1)) * 2;
        size_t need = sizeof(NETRESOURCEW) + strBytes + 8;
        if (recEnd + need > strStart) {
            if (written == 0) {
                *bufferSize = static_cast<DWORD>(need);
                return ERROR_MORE_DATA;
            }
            break;
        }
        strStart = (strStart - strBytes) & ~static_cast<size_t>(1);
        auto* s = reinterpret_cast<char16_t*>(base + strStart);
        NETRESOURCEW r{};
        r.dwScope = e.scope;
        r.dwType = RESOURCETYPE_DISK;
        r.dwDisplayType = e.displayType;
        if (e.scope == RESOURCE_GLOBALNET)
            r.dwUsage = RESOURCEUSAGE_CONNECTABLE;
        std::memcpy(s, it.first.c_str(), (it.first.size() + 1) * 2);
        r.lpRemoteName = s;
        if (!it.second.empty()) {
            char16_t* l = s + it.first.size() + 1;
            std::memcpy(l, it.second.c_str(), (it.second.size() + 1) * 2);
            r.lpLocalName = l;
        }
        std::memcpy(base + recEnd, &r, sizeof r);
        recEnd += sizeof r;
        ++written;
        ++e.next;
    }
    *count = written;
    return ERROR_SUCCESS;
}

DWORD WNetCloseEnum(HANDLE enumHandle)
{
    auto* h = static_cast<NetEnumHolder*>(enumHandle);
    if (!h || h->magic != kNetMagic)
        return ERROR_INVALID_HANDLE;
    h->magic = 0;
    delete h;
    return ERROR_SUCCESS;
}

} // namespace win
