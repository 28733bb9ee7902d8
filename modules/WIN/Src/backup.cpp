// Backup reading and writing of an object's streams: data, security
// descriptor, named streams (user. extended attributes) and reparse data.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <string>
#include <vector>

#include "internal.h"
#include "internal_obj.h"
#include "iofile.h"
#include "zel/win/backup.h"
#include "zel/win/names.h"

namespace win {
namespace detail {

constexpr const char* kSdXattr = "user.zelfam.sd";
constexpr const char* kReservedPrefix = kReservedXattrPrefix.data(); // a literal: ended by its NUL

namespace {

std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    uint8_t x[4];
    std::memcpy(x, &v, 4);
    b.insert(b.end(), x, x + 4);
}
void put16(std::vector<uint8_t>& b, uint16_t v)
{
    uint8_t x[2];
    std::memcpy(x, &v, 2);
    b.insert(b.end(), x, x + 2);
}
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t get16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Length of a SID at p within n bytes, 0 when malformed.
size_t sidLen(const uint8_t* p, size_t n)
{
    if (n < 8 || p[0] != 1 || p[1] > 15)
        return 0;
    size_t len = 8 + 4u * p[1];
    return len <= n ? len : 0;
}

// A two-part S-1-22-kind-id SID.
bool unixSid(const uint8_t* p, size_t len, uint32_t& kind, uint32_t& id)
{
    static const uint8_t head[8] = {1, 2, 0, 0, 0, 0, 0, 22};
    if (len != 16 || std::memcmp(p, head, 8) != 0)
        return false;
    kind = get32(p + 8);
    id = get32(p + 12);
    return true;
}
bool worldSid(const uint8_t* p, size_t len)
{
    static const uint8_t w[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    return len == 12 && std::memcmp(p, w, 12) == 0;
}

uint32_t maskOf(unsigned bits)
{
    uint32_t m = 0;
    if (bits & 4)
        m |= FILE_GENERIC_READ;
    if (bits & 2)
        m |= FILE_GENERIC_WRITE;
    if (bits & 1)
        m |= FILE_GENERIC_EXECUTE;
    return m;
}
unsigned bitsOf(uint32_t mask)
{
    return ((mask & FILE_READ_DATA) ? 4u : 0u) | ((mask & FILE_WRITE_DATA) ? 2u : 0u) |
           ((mask & FILE_EXECUTE) ? 1u : 0u);
}

// SID bytes inside a descriptor being read: valid while its bytes are.
struct SidView {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// One access-control entry (type, flags, mask, SID bytes inside the parsed
// descriptor).
struct Ace {
    uint8_t type, flags;
    uint32_t mask;
    SidView sid;
};

// The entries of a self-relative descriptor's access list, appended to
// aces; false when the descriptor is malformed. Owner and group are given
// back when asked. The entries and SIDs point into d.
bool parseDescriptor(const uint8_t* d, size_t n, std::vector<Ace>& aces, SidView* owner, SidView* group,
                     bool& hasDacl)
{
    hasDacl = false;
    if (n < 20 || d[0] != 1 || !(get16(d + 2) & SE_SELF_RELATIVE))
        return false;
    uint32_t offs[2] = {get32(d + 4), get32(d + 8)};
    SidView* outs[2] = {owner, group};
    for (int k = 0; k < 2; ++k) {
        if (!offs[k])
            continue;
        if (offs[k] >= n)
            return false;
        size_t l = sidLen(d + offs[k], n - offs[k]);
        if (!l)
            return false;
        if (outs[k])
            *outs[k] = SidView{d + offs[k], l};
    }
    uint32_t dacl = get32(d + 16);
    if (!(get16(d + 2) & SE_DACL_PRESENT) || !dacl)
        return true;
    if (dacl > n || n - dacl < 8)
        return false;
    hasDacl = true;
    const uint8_t* a = d + dacl;
    size_t aclSize = get16(a + 2), count = get16(a + 4);
    if (aclSize < 8 || aclSize > n - dacl)
        return false;
    size_t at = 8;
    for (size_t i = 0; i < count; ++i) {
        if (aclSize - at < 8)
            return false;
        size_t aceSize = get16(a + at + 2);
        if (aceSize < 8 || aceSize > aclSize - at)
            return false;
        size_t l = sidLen(a + at + 8, aceSize - 8);
        if (!l)
            return false;
        aces.push_back(Ace{a[at], a[at + 1], get32(a + at + 4), SidView{a + at + 8, l}});
        at += aceSize;
    }
    return true;
}

std::vector<uint8_t> buildDescriptor(const std::vector<uint8_t>& owner, const std::vector<uint8_t>& group,
                                     const std::vector<Ace>& aces)
{
    std::vector<uint8_t> acl;
    size_t aclBytes = 8;
    for (const Ace& e : aces)
        aclBytes += 8 + e.sid.size;
    acl.reserve(aclBytes); // one allocation, not one per growth
    put16(acl, 0); // revision and size patched below
    put16(acl, 0);
    put16(acl, static_cast<uint16_t>(aces.size()));
    put16(acl, 0);
    for (const Ace& e : aces) {
        acl.push_back(e.type);
        acl.push_back(e.flags);
        put16(acl, static_cast<uint16_t>(8 + e.sid.size));
        put32(acl, e.mask);
        acl.insert(acl.end(), e.sid.data, e.sid.data + e.sid.size);
    }
    acl[0] = ACL_REVISION;
    uint16_t sz = static_cast<uint16_t>(acl.size());
    std::memcpy(&acl[2], &sz, 2);
    std::vector<uint8_t> d;
    d.reserve(20 + owner.size() + group.size() + acl.size());
    d.push_back(1);
    d.push_back(0);
    put16(d, SE_SELF_RELATIVE | SE_DACL_PRESENT);
    uint32_t o = 20, g = o + static_cast<uint32_t>(owner.size()),
             a = g + static_cast<uint32_t>(group.size());
    put32(d, owner.empty() ? 0 : o);
    put32(d, group.empty() ? 0 : g);
    put32(d, 0);
    put32(d, a);
    d.insert(d.end(), owner.begin(), owner.end());
    d.insert(d.end(), group.begin(), group.end());
    d.insert(d.end(), acl.begin(), acl.end());
    return d;
}

// A per-thread buffer for extended attribute values: made once, so that
// small values cost no allocation and no clearing of 64 KiB.
std::vector<uint8_t>& xattrScratch()
{
    thread_local std::vector<uint8_t> b(65536);
    return b;
}

// A value into the scratch buffer: a small request first (the kernel makes
// and clears a buffer of the size asked for), the largest one Linux keeps
// after ERANGE. O_PATH descriptors go through /proc (the f* calls refuse
// them).
ssize_t valueOf(int fd, bool pathOnly, const char* name, std::vector<uint8_t>& scratch)
{
    std::string p = pathOnly ? fdPath(fd) : std::string();
    auto get = [&](size_t size) {
        return pathOnly ? ::getxattr(p.c_str(), name, scratch.data(), size)
                        : ::fgetxattr(fd, name, scratch.data(), size);
    };
    ssize_t n = get(4096);
    if (n < 0 && errno == ERANGE)
        n = get(scratch.size());
    return n;
}

void w16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void w32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// An access-control entry for a SID of `len` bytes at p; the end returned.
uint8_t* putAce(uint8_t* p, uint8_t type, uint8_t flags, uint32_t mask, const uint8_t* sid, size_t len)
{
    p[0] = type;
    p[1] = flags;
    w16(p + 2, static_cast<uint16_t>(8 + len));
    w32(p + 4, mask);
    std::memcpy(p + 8, sid, len);
    return p + 8 + len;
}

// S-1-22-kind-id.
void unixSidAt(uint8_t* p, uint32_t kind, uint32_t id)
{
    static const uint8_t head[8] = {1, 2, 0, 0, 0, 0, 0, 22};
    std::memcpy(p, head, 8);
    w32(p + 8, kind);
    w32(p + 12, id);
}

// The synthesized descriptor of an object, appended to out (fd may be
// O_PATH): header, owner, group, then the access list, written in place.
// keptMaybe false: the caller knows that no entries are kept.
void appendDescriptor(std::vector<uint8_t>& out, int fd, const struct stat& st, bool keptMaybe, bool pathOnly)
{
    std::vector<Ace> extra; // the kept entries (rare), parsed apart
    if (!S_ISLNK(st.st_mode) && keptMaybe) {
        std::vector<uint8_t>& kept = xattrScratch();
        ssize_t n = valueOf(fd, pathOnly, kSdXattr, kept);
        bool hasDacl = false;
        if (n > 0 && !parseDescriptor(kept.data(), static_cast<size_t>(n), extra, nullptr, nullptr, hasDacl))
            extra.clear();
    }
    constexpr size_t kSid = 16, kWorld = 12, kHead = 20, kAcl = 8;
    static const uint8_t world[kWorld] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    const bool special = (st.st_mode & 07000) != 0;
    size_t aclBytes = kAcl + (8 + kSid) * 2 + 8 + kWorld + (special ? 8 + kSid : 0);
    size_t extraBytes = 0;
    for (const Ace& e : extra)
        extraBytes += 8 + e.sid.size;
    // An access list holds at most 65,535 bytes: kept entries that do not
    // fit beside the mode's are left out, as unreadable ones are, never
    // given with a size that wrapped.
    if (aclBytes + extraBytes > 0xFFFF)
        extra.clear();
    else
        aclBytes += extraBytes;
    const size_t count = 3 + (special ? 1 : 0) + extra.size();
    const size_t at = out.size();
    out.resize(at + kHead + 2 * kSid + aclBytes);
    uint8_t* d = out.data() + at;
    d[0] = 1;
    d[1] = 0;
    w16(d + 2, SE_SELF_RELATIVE | SE_DACL_PRESENT);
    w32(d + 4, kHead);
    w32(d + 8, kHead + kSid);
    w32(d + 12, 0);
    w32(d + 16, kHead + 2 * kSid);
    uint8_t* owner = d + kHead;
    uint8_t* group = owner + kSid;
    unixSidAt(owner, 1, st.st_uid);
    unixSidAt(group, 2, st.st_gid);
    uint8_t* a = group + kSid;
    a[0] = ACL_REVISION;
    a[1] = 0;
    w16(a + 2, static_cast<uint16_t>(aclBytes));
    w16(a + 4, static_cast<uint16_t>(count));
    w16(a + 6, 0);
    uint8_t* p = a + kAcl;
    p = putAce(p, ACCESS_ALLOWED_ACE_TYPE, 0, maskOf((st.st_mode >> 6) & 7), owner, kSid);
    p = putAce(p, ACCESS_ALLOWED_ACE_TYPE, 0, maskOf((st.st_mode >> 3) & 7), group, kSid);
    p = putAce(p, ACCESS_ALLOWED_ACE_TYPE, 0, maskOf(st.st_mode & 7), world, kWorld);
    if (special) {
        uint8_t sid[kSid];
        unixSidAt(sid, 3, st.st_mode & 07000);
        p = putAce(p, ACCESS_ALLOWED_ACE_TYPE, 0, 0, sid, kSid);
    }
    for (const Ace& e : extra)
        p = putAce(p, e.type, e.flags, e.mask, e.sid.data, e.sid.size);
}

void descriptorOf(int fd, const struct stat& st, std::vector<uint8_t>& out, bool keptMaybe = true,
                  bool pathOnly = true)
{
    out.clear();
    appendDescriptor(out, fd, st, keptMaybe, pathOnly);
}

// One stream of a backup read: its header and name, and its content but
// for data (read from the file as asked), lie in the context's bytes.
struct Stream {
    DWORD id;
    size_t at;     // the header's offset in ReadContext::bytes
    uint32_t head; // header and name bytes
    uint64_t size; // content bytes
};

// A backup read's streams, built at its first call. Contexts are kept for
// the thread's next object, so a read allocates nothing once warm.
struct ReadContext {
    std::vector<uint8_t> bytes;
    std::vector<Stream> streams;
    std::vector<char> list;              // the names as listed
    std::vector<std::string_view> names; // the build's sorted attribute names (views into list)
    std::u16string name;                 // the build's stream name
    size_t index = 0;
    uint64_t pos = 0; // within header + name + content of the current stream
    bool built = false;
    void reset()
    {
        bytes.clear();
        streams.clear();
        names.clear();
        index = 0;
        pos = 0;
        built = false;
    }
    size_t held() const { return bytes.capacity(); }
};

// The thread's spare context of one kind (read or write), kept for its next
// object.
template <class C>
std::unique_ptr<C>& spareContext()
{
    thread_local std::unique_ptr<C> spare;
    return spare;
}

template <class C>
C* takeContext()
{
    std::unique_ptr<C>& spare = spareContext<C>();
    if (spare)
        return spare.release();
    return new (std::nothrow) C;
}

template <class C>
void giveBack(C* c)
{
    constexpr size_t kKeepAtMost = 256 * 1024; // a context of huge attributes is not kept
    std::unique_ptr<C>& spare = spareContext<C>();
    if (c && !spare && c->held() <= kKeepAtMost) {
        c->reset();
        spare.reset(c);
        return;
    }
    delete c;
}

// A stream's header and name written at `at` (the room is there).
void putHeader(ReadContext& c, size_t at, DWORD id, const char16_t* name, size_t units, uint64_t size)
{
    const DWORD attrs = 0, ns = static_cast<DWORD>(units * 2);
    uint8_t* h = c.bytes.data() + at;
    std::memcpy(h, &id, 4);
    std::memcpy(h + 4, &attrs, 4);
    std::memcpy(h + 8, &size, 8);
    std::memcpy(h + 16, &ns, 4);
    if (ns)
        std::memcpy(h + 20, name, ns);
    c.streams.push_back({id, at, static_cast<uint32_t>(kStreamHeaderSize + ns), size});
}

// Appends a stream's header and name; its content, but for data, follows.
void addHeader(ReadContext& c, DWORD id, const char16_t* name, size_t units, uint64_t size)
{
    const size_t at = c.bytes.size();
    c.bytes.resize(at + kStreamHeaderSize + units * 2);
    putHeader(c, at, id, name, units, size);
}

// The names of the object's extended attributes into `names` (n bytes):
// those the handle kept, else listed through it (and kept when it may).
// false with the error set.
bool namesOf(IoFile* f, std::vector<char>& names, ssize_t& n)
{
    if (f->keptNames(names)) {
        n = static_cast<ssize_t>(names.size());
        return true;
    }
    const std::string p = f->pathOnly ? fdPath(f->fd) : std::string();
    names.resize(4096);
    for (;;) {
        n = f->pathOnly ? ::listxattr(p.c_str(), names.data(), names.size())
                        : ::flistxattr(f->fd, names.data(), names.size());
        if (n >= 0 || errno != ERANGE)
            break;
        ssize_t need = f->pathOnly ? ::listxattr(p.c_str(), nullptr, 0) : ::flistxattr(f->fd, nullptr, 0);
        if (need < 0)
            break;
        names.resize(static_cast<size_t>(need) + 1);
    }
    if (n < 0 && errno != ENOTSUP) {
        failErrno(errno);
        return false;
    }
    if (n >= 0)
        f->keepNames(names.data(), static_cast<size_t>(n));
    return true;
}

bool buildStreams(HANDLE file, IoFile* f, ReadContext& c)
{
    struct stat st;
    if (int e = handleStat(f, st)) {
        failErrno(e);
        return false;
    }
    if (S_ISREG(st.st_mode) && !f->pathOnly)
        addHeader(c, BACKUP_DATA, nullptr, 0, static_cast<uint64_t>(st.st_size));
    // The names first: the descriptor reads kept entries only when there.
    bool storedReparse = false, keptEntries = false;
    c.names.clear();
    if (!S_ISLNK(st.st_mode)) {
        ssize_t n = 0;
        if (!namesOf(f, c.list, n))
            return false;
        const char* listed = c.list.data();
        for (ssize_t i = 0; i < n;) {
            const size_t len = ::strnlen(listed + i, static_cast<size_t>(n - i));
            if (len == static_cast<size_t>(n - i))
                break; // not ended by a NUL: no name
            const std::string_view nm(listed + i, len);
            i += static_cast<ssize_t>(len) + 1;
            if (reservedXattr(nm)) {
                storedReparse |= nm == kReparseXattr;
                keptEntries |= nm == kSdXattr;
            } else if (nm.size() > 5 && nm.compare(0, 5, "user.") == 0) {
                c.names.push_back(nm);
            }
        }
        std::sort(c.names.begin(), c.names.end());
    }
    const size_t secAt = c.bytes.size();
    addHeader(c, BACKUP_SECURITY_DATA, nullptr, 0, 0);
    appendDescriptor(c.bytes, f->fd, st, keptEntries, f->pathOnly);
    const uint64_t secSize = c.bytes.size() - secAt - kStreamHeaderSize;
    std::memcpy(c.bytes.data() + secAt + 8, &secSize, 8);
    c.streams.back().size = secSize;
    for (const std::string_view nm : c.names) {
        const char* attr = nm.data(); // ended by its NUL in the list
        std::vector<uint8_t>& scratch = xattrScratch();
        ssize_t vn = valueOf(f->fd, f->pathOnly, attr, scratch);
        const uint8_t* value = scratch.data();
        std::vector<uint8_t> big;
        if (vn < 0 && errno == ERANGE) {
            const std::string p = fdPath(f->fd);
            ssize_t need = ::getxattr(p.c_str(), attr, nullptr, 0);
            if (need > 0) {
                big.resize(static_cast<size_t>(need));
                vn = ::getxattr(p.c_str(), attr, big.data(), big.size());
                value = big.data();
            }
        }
        if (vn < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            failErrno(errno);
            return false;
        }
        c.name.clear();
        c.name.push_back(u':');
        NameFromUnix(nm.substr(5), c.name);
        c.name.append(u":$DATA");
        addHeader(c, BACKUP_ALTERNATE_DATA, c.name.data(), c.name.size(), static_cast<uint64_t>(vn));
        c.bytes.insert(c.bytes.end(), value, value + vn);
    }
    // An object opened as a reparse point gives its reparse data.
    if (S_ISLNK(st.st_mode) ? f->pathOnly : ((f->pathOnly || f->reparseOpen) && storedReparse)) {
        const size_t at = c.bytes.size();
        c.bytes.resize(at + kStreamHeaderSize + MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        DWORD got = 0;
        if (DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, c.bytes.data() + at + kStreamHeaderSize,
                            MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &got, nullptr)) {
            c.bytes.resize(at + kStreamHeaderSize + got);
            putHeader(c, at, BACKUP_REPARSE_DATA, nullptr, 0, got);
        } else {
            c.bytes.resize(at);
        }
    }
    c.built = true;
    return true;
}

// ---- writing ------------------------------------------------------------------

struct WriteContext {
    uint8_t head[kStreamHeaderSize];
    uint32_t headHave = 0;
    std::vector<uint8_t> name;
    uint64_t nameLeft = 0;
    bool inContent = false;
    uint64_t left = 0;
    std::vector<uint8_t> content; // security, xattr, reparse
    uint8_t offsetBytes[8];
    uint32_t offsetHave = 0;
    uint64_t sparseAt = 0;
    bool failed = false;
    void reset()
    {
        headHave = 0;
        name.clear();
        nameLeft = 0;
        inContent = false;
        left = 0;
        content.clear();
        offsetHave = 0;
        sparseAt = 0;
        failed = false;
    }
    size_t held() const { return name.capacity() + content.capacity(); }
};

bool applySecurity(IoFile* f, const std::vector<uint8_t>& d)
{
    // The entries point into d; their list is kept per thread, so that a
    // restored object costs no allocation here.
    thread_local std::vector<Ace> aces;
    aces.clear();
    SidView owner, group;
    bool hasDacl = false;
    if (!parseDescriptor(d.data(), d.size(), aces, &owner, &group, hasDacl)) {
        setError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    struct stat st;
    if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        failErrno(errno);
        return false;
    }
    f->knowMode(st.st_mode);
    uint32_t kind = 0, id = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (owner.size && unixSid(owner.data, owner.size, kind, id) && kind == 1)
        uid = id;
    if (group.size && unixSid(group.data, group.size, kind, id) && kind == 2)
        gid = id;
    bool chowned = false;
    if ((uid != static_cast<uid_t>(-1) && uid != st.st_uid) || (gid != static_cast<gid_t>(-1) && gid != st.st_gid)) {
        chowned = true;
        if (::fchownat(f->fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
            failErrno(errno);
            return false;
        }
    }
    if (S_ISLNK(st.st_mode))
        return true; // a link has no mode of its own
    // The leading entries of the synthesized shape give the mode; the rest
    // is kept aside.
    size_t used = 0;
    mode_t mode = 0;
    if (hasDacl && aces.size() >= 3) {
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            const Ace& e = aces[k];
            ok = e.type == ACCESS_ALLOWED_ACE_TYPE &&
                 (k == 2 ? worldSid(e.sid.data, e.sid.size)
                         : unixSid(e.sid.data, e.sid.size, kind, id) && kind == static_cast<uint32_t>(k + 1));
            if (ok)
                mode |= static_cast<mode_t>(bitsOf(e.mask) << (6 - 3 * k));
        }
        if (ok) {
            used = 3;
            if (aces.size() > 3 && aces[3].type == ACCESS_ALLOWED_ACE_TYPE && aces[3].mask == 0 &&
                unixSid(aces[3].sid.data, aces[3].sid.size, kind, id) && kind == 3) {
                mode |= static_cast<mode_t>(id & 07000);
                used = 4;
            }
        }
    }
    // A change of owner cleared the set-id bits: the mode is set again then,
    // else only when it differs.
    if (used && (chowned || (st.st_mode & 07777) != mode)) {
        if ((f->pathOnly ? ::chmod(fdPath(f->fd).c_str(), mode) : ::fchmod(f->fd, mode)) != 0) {
            failErrno(errno);
            return false;
        }
        f->knowMode((st.st_mode & S_IFMT) | mode);
    }
    if (used == aces.size()) {
        // A file this handle made has no kept entries to take off, unless
        // the handle set some.
        if (!f->created &&
            (f->pathOnly ? ::removexattr(fdPath(f->fd).c_str(), kSdXattr) : ::fremovexattr(f->fd, kSdXattr)) != 0 &&
            errno != ENODATA && errno != ENOTSUP) {
            failErrno(errno);
            return false;
        }
        return true;
    }
    std::vector<Ace> rest(aces.begin() + static_cast<std::ptrdiff_t>(used), aces.end());
    std::vector<uint8_t> kept = buildDescriptor({}, {}, rest);
    f->created = false; // from here on there may be entries to take off
    if (::setxattr(fdPath(f->fd).c_str(), kSdXattr, kept.data(), kept.size(), 0) != 0) {
        failErrno(errno);
        return false;
    }
    return true;
}

bool applyXattr(IoFile* f, const std::vector<uint8_t>& nameBytes, const std::vector<uint8_t>& value)
{
    // The name and the attribute's name are made in buffers kept per
    // thread: a restored object costs no allocation here.
    thread_local std::u16string name;
    thread_local std::string attr;
    name.resize(nameBytes.size() / 2);
    if (!name.empty()) // an empty name may come without a buffer
        std::memcpy(name.data(), nameBytes.data(), name.size() * 2);
    // ":NAME:$DATA"
    constexpr std::u16string_view suffix = u":$DATA";
    if (name.size() < 2 + suffix.size() || name[0] != u':' ||
        std::u16string_view(name).substr(name.size() - suffix.size()) != suffix) {
        setError(ERROR_INVALID_NAME);
        return false;
    }
    attr.assign("user.");
    if (NameToUnix(std::u16string_view(name).substr(1, name.size() - 1 - suffix.size()), attr) != ERROR_SUCCESS) {
        setError(ERROR_INVALID_NAME);
        return false;
    }
    if (attr.rfind(kReservedPrefix, 0) == 0) {
        setError(ERROR_ACCESS_DENIED);
        return false;
    }
    if ((f->pathOnly ? ::setxattr(fdPath(f->fd).c_str(), attr.c_str(), value.data(), value.size(), 0)
                     : ::fsetxattr(f->fd, attr.c_str(), value.data(), value.size(), 0)) != 0) {
        failErrno(errno);
        return false;
    }
    return true;
}

bool applyReparse(IoFile* f, const std::vector<uint8_t>& data)
{
    f->forgetMade(); // reparse data makes a reparse point of the object
    if (data.size() < 8) {
        setError(ERROR_INVALID_REPARSE_DATA);
        return false;
    }
    uint32_t tag = get32(data.data());
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        // The object is made a link by the caller's creation; a link that
        // is already there keeps its target.
        struct stat st;
        if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return true;
        setError(ERROR_NOT_SUPPORTED);
        return false;
    }
    size_t len = get16(data.data() + 4);
    // Checked as FSCTL_SET_REPARSE_POINT checks it: data larger than a
    // reparse buffer, or a link or junction whose names lie outside its
    // data, could never be read back (DeviceIoControl refuses it).
    if (len + 8 > data.size() || len + 8 > MAXIMUM_REPARSE_DATA_BUFFER_SIZE ||
        !validReparse(data.data(), len + 8)) {
        setError(ERROR_INVALID_REPARSE_DATA);
        return false;
    }
    if (::setxattr(fdPath(f->fd).c_str(), kReparseXattr, data.data(), len + 8, 0) != 0) {
        failErrno(errno);
        return false;
    }
    return true;
}

} // namespace
} // namespace detail

using namespace detail;

namespace {
IoFile* backupFile(HANDLE h)
{
    return static_cast<IoFile*>(handleAs<FileObject>(h, Kind::File));
}
} // namespace

BOOL BackupRead(HANDLE file, BYTE* buffer, DWORD toRead, DWORD* read, BOOL abort, BOOL, void** context)
{
    if (!context) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (abort) {
        giveBack(static_cast<ReadContext*>(*context));
        *context = nullptr;
        return TRUE;
    }
    IoFile* f = backupFile(file);
    if (!f || !read) {
        setError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *read = 0;
    if (faultHit("BackupRead"))
        return FALSE;
    auto* c = static_cast<ReadContext*>(*context);
    if (!c) {
        c = takeContext<ReadContext>();
        if (!c) {
            setError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *context = c;
    }
    if (!c->built && !buildStreams(file, f, *c))
        return FALSE;
    while (c->index < c->streams.size() && toRead > 0) {
        const Stream& s = c->streams[c->index];
        const uint64_t hb = s.head;
        uint64_t total = hb + s.size;
        if (c->pos >= total) {
            ++c->index;
            c->pos = 0;
            if (*read)
                break; // one stream per call
            continue;
        }
        if (c->pos < hb) {
            uint64_t n = std::min<uint64_t>(hb - c->pos, toRead);
            std::memcpy(buffer + *read, c->bytes.data() + s.at + c->pos, n);
            c->pos += n;
            *read += static_cast<DWORD>(n);
            toRead -= static_cast<DWORD>(n);
            continue;
        }
        uint64_t off = c->pos - hb;
        uint64_t n = std::min<uint64_t>(s.size - off, toRead);
        if (s.id == BACKUP_DATA) {
            ssize_t got;
            do
                got = ::pread(f->fd, buffer + *read, n, static_cast<off_t>(off));
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                failErrno(errno);
                return FALSE;
            }
            if (got == 0) { // shrank: the rest reads as zeros
                std::memset(buffer + *read, 0, n);
                got = static_cast<ssize_t>(n);
            }
            n = static_cast<uint64_t>(got);
        } else {
            std::memcpy(buffer + *read, c->bytes.data() + s.at + hb + off, n);
        }
        c->pos += n;
        *read += static_cast<DWORD>(n);
        toRead -= static_cast<DWORD>(n);
        if (c->pos >= total) {
            ++c->index;
            c->pos = 0;
            break;
        }
    }
    return TRUE;
}

BOOL BackupSeek(HANDLE file, DWORD lowBytes, DWORD highBytes, DWORD* lowSeeked, DWORD* highSeeked,
                void** context)
{
    if (!context || !*context || !backupFile(file)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("BackupSeek"))
        return FALSE;
    auto* c = static_cast<ReadContext*>(*context);
    uint64_t want = (static_cast<uint64_t>(highBytes) << 32) | lowBytes, done = 0;
    if (c->index < c->streams.size()) {
        const Stream& s = c->streams[c->index];
        const uint64_t hb = s.head;
        if (c->pos >= hb) {
            uint64_t left = hb + s.size - c->pos;
            done = std::min(left, want);
            c->pos += done;
            if (c->pos >= hb + s.size) {
                ++c->index;
                c->pos = 0;
            }
        }
    }
    if (lowSeeked)
        *lowSeeked = static_cast<DWORD>(done);
    if (highSeeked)
        *highSeeked = static_cast<DWORD>(done >> 32);
    if (done < want) {
        setError(ERROR_SEEK_FAILED);
        return FALSE;
    }
    return TRUE;
}

BOOL BackupWrite(HANDLE file, BYTE* buffer, DWORD toWrite, DWORD* written, BOOL abort, BOOL, void** context)
{
    if (!context) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (abort) {
        giveBack(static_cast<WriteContext*>(*context));
        *context = nullptr;
        return TRUE;
    }
    IoFile* f = backupFile(file);
    if (!f || !written) {
        setError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *written = 0;
    if (faultHit("BackupWrite"))
        return FALSE;
    f->forgetDescription(); // what it writes changes the object's description
    auto* c = static_cast<WriteContext*>(*context);
    if (!c) {
        c = takeContext<WriteContext>();
        if (!c) {
            setError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *context = c;
    }
    DWORD at = 0;
    bool ok = true;
    while (at < toWrite && ok) {
        if (c->headHave < kStreamHeaderSize) {
            DWORD n = std::min<DWORD>(kStreamHeaderSize - c->headHave, toWrite - at);
            std::memcpy(c->head + c->headHave, buffer + at, n);
            c->headHave += n;
            at += n;
            if (c->headHave == kStreamHeaderSize) {
                c->nameLeft = get32(c->head + 16);
                c->name.clear();
                std::memcpy(&c->left, c->head + 8, 8);
                c->content.clear();
                c->offsetHave = 0;
                c->inContent = false;
                c->failed = false;
                DWORD id = get32(c->head);
                // Sizes are checked before anything is gathered.
                if (c->nameLeft > 65536 ||
                    ((id == BACKUP_SECURITY_DATA || id == BACKUP_ALTERNATE_DATA || id == BACKUP_REPARSE_DATA) &&
                     c->left > (64u << 20))) {
                    c->failed = true;
                    setError(ERROR_INVALID_PARAMETER);
                    ok = false;
                }
            }
            if (c->headHave < kStreamHeaderSize || c->nameLeft || c->left || c->failed)
                continue;
        }
        if (c->nameLeft) {
            DWORD n = static_cast<DWORD>(std::min<uint64_t>(c->nameLeft, toWrite - at));
            c->name.insert(c->name.end(), buffer + at, buffer + at + n);
            c->nameLeft -= n;
            at += n;
            if (c->nameLeft || c->left)
                continue;
            // an empty stream is complete with its name
        }
        DWORD id = get32(c->head);
        DWORD n = static_cast<DWORD>(std::min<uint64_t>(c->left, toWrite - at));
        if (!c->failed) {
            switch (id) {
            case BACKUP_SECURITY_DATA:
            case BACKUP_ALTERNATE_DATA:
            case BACKUP_REPARSE_DATA:
                c->content.insert(c->content.end(), buffer + at, buffer + at + n);
                break;
            case BACKUP_DATA:
            case BACKUP_SPARSE_BLOCK: {
                DWORD k = 0;
                if (id == BACKUP_SPARSE_BLOCK && c->offsetHave < 8) {
                    while (c->offsetHave < 8 && k < n)
                        c->offsetBytes[c->offsetHave++] = buffer[at + k++];
                    if (c->offsetHave == 8)
                        std::memcpy(&c->sparseAt, c->offsetBytes, 8);
                }
                if (k < n && id == BACKUP_SPARSE_BLOCK && c->sparseAt > static_cast<uint64_t>(INT64_MAX)) {
                    // An offset no file has: never taken for "where the file is".
                    setError(ERROR_NEGATIVE_SEEK);
                    c->failed = true;
                    ok = false;
                } else if (k < n) {
                    off_t where = id == BACKUP_SPARSE_BLOCK ? static_cast<off_t>(c->sparseAt) : -1;
                    if (where < 0)
                        f->atZero = false;
                    ssize_t w = where >= 0 ? ::pwrite(f->fd, buffer + at + k, n - k, where)
                                           : ::write(f->fd, buffer + at + k, n - k);
                    if (w != static_cast<ssize_t>(n - k)) {
                        if (w >= 0)
                            errno = ENOSPC;
                        failErrno(errno);
                        c->failed = true;
                        ok = false;
                    } else if (where >= 0) {
                        c->sparseAt += static_cast<uint64_t>(w);
                    }
                }
                break;
            }
            default:
                break;
            }
        }
        c->left -= n;
        at += n;
        if (c->left == 0 && !c->failed) {
            if (id == BACKUP_SECURITY_DATA)
                ok = applySecurity(f, c->content);
            else if (id == BACKUP_ALTERNATE_DATA)
                ok = applyXattr(f, c->name, c->content);
            else if (id == BACKUP_REPARSE_DATA)
                ok = applyReparse(f, c->content);
            c->failed = !ok;
        }
        if (c->left == 0) {
            c->headHave = 0;
            c->sparseAt = 0;
        }
    }
    *written = at;
    return ok ? TRUE : FALSE;
}

BOOL GetKernelObjectSecurity(HANDLE handle, DWORD, void* descriptor, DWORD size, DWORD* needed)
{
    IoFile* f = backupFile(handle);
    if (!f || !needed) {
        setError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("GetKernelObjectSecurity"))
        return FALSE;
    struct stat st;
    if (int e = handleStat(f, st)) {
        failErrno(e);
        return FALSE;
    }
    std::vector<uint8_t> d;
    descriptorOf(f->fd, st, d, true, f->pathOnly);
    *needed = static_cast<DWORD>(d.size());
    if (size < d.size() || !descriptor) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(descriptor, d.data(), d.size());
    return TRUE;
}

BOOL GetFileSecurityW(LPCWSTR fileName, DWORD, void* descriptor, DWORD size, DWORD* needed)
{
    if (!fileName || !needed) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (faultHit("GetFileSecurityW"))
        return FALSE;
    NativePath np;
    if (!mapNative(fileName, np))
        return FALSE;
    int fd = ::openat(np.dirfd, np.rel().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        failErrno(errno, Op::Generic, &np);
        return FALSE;
    }
    struct stat st;
    std::vector<uint8_t> d;
    bool ok = ::fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
    if (!ok)
        failErrno(errno);
    else
        descriptorOf(fd, st, d);
    ::close(fd);
    if (!ok)
        return FALSE;
    *needed = static_cast<DWORD>(d.size());
    if (size < d.size() || !descriptor) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(descriptor, d.data(), d.size());
    return TRUE;
}

} // namespace win
