// Security read from the inode and account names, cached per process.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace win {
using namespace detail;

namespace {

constexpr BYTE kUnixAuthority = 22; // S-1-22: Unix users (1) and groups (2)

// SID bytes: revision, count, 6-byte authority, little-endian subs.
void putSid(std::vector<BYTE>& out, BYTE authority, std::initializer_list<DWORD> subs)
{
    // Eight header bytes and then four bytes per sub-authority. For example, subs {1, 1000} give
    // 16 bytes, ending in 01 00 00 00 E8 03 00 00.
    out.push_back(1);
    out.push_back(static_cast<BYTE>(subs.size()));
    for (int i = 0; i < 5; ++i)
        out.push_back(0);
    out.push_back(authority);
    for (DWORD v : subs)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<BYTE>(v >> (8 * k)));
}

// Writes in place in little-endian order; the vector must already be long enough to cover at+1.
void put16(std::vector<BYTE>& out, size_t at, WORD v)
{
    out[at] = static_cast<BYTE>(v);
    out[at + 1] = static_cast<BYTE>(v >> 8);
}

void put32(std::vector<BYTE>& out, size_t at, DWORD v)
{
    for (int k = 0; k < 4; ++k)
        out[at + k] = static_cast<BYTE>(v >> (8 * k));
}

// Takes a single rwx triple. For example, 5 (r-x) gives FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
DWORD maskOf(mode_t bits)
{
    DWORD m = 0;
    if (bits & 4)
        m |= FILE_GENERIC_READ;
    if (bits & 2)
        m |= FILE_GENERIC_WRITE;
    if (bits & 1)
        m |= FILE_GENERIC_EXECUTE;
    return m;
}

// One mutex guards both maps. An empty optional records that no account has that id, so the lookup
// is not repeated.
struct NameCache {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::optional<std::u16string>> users, groups;
};
// A function-local static, so it is built on first use, with thread-safe initialisation.
NameCache& cache()
{
    static NameCache c;
    return c;
}

// Unlike nameOf in account_names.cpp, this holds the lock across the database call, so concurrent
// lookups run one at a time. The ERANGE retry grows the buffer up to 1 MiB.
std::optional<std::u16string> lookup(bool group, uint32_t id)
{
    NameCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto& map = group ? c.groups : c.users;
    auto it = map.find(id);
    if (it != map.end())
        return it->second;
    std::vector<char> buf(4096);
    std::optional<std::u16string> name;
    for (;;) {
        int rc;
        const char* found = nullptr;
        if (group) {
            struct group g, *res = nullptr;
            rc = ::getgrgid_r(id, &g, buf.data(), buf.size(), &res);
            if (rc == 0 && res)
                found = res->gr_name;
        } else {
            struct passwd p, *res = nullptr;
            rc = ::getpwuid_r(id, &p, buf.data(), buf.size(), &res);
            if (rc == 0 && res)
                found = res->pw_name;
        }
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (found) {
            std::u16string w;
            NameFromUnix(found, w);
            name = w;
        }
        break;
    }
    map.emplace(id, name);
    return name;
}

} // namespace

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                            PSID* owner, PSID* group, ACL** dacl, ACL** sacl,
                            PSECURITY_DESCRIPTOR* sd)
{
    if (faultHit("GetNamedSecurityInfoW"))
        return GetLastError();
    // A SACL cannot be requested here, although a DACL can.
    if (type != SE_FILE_OBJECT || !sd || sacl) {
        return ERROR_INVALID_PARAMETER;
    }
    NativePath np;
    if (!mapNative(objectName, np))
        return GetLastError();
    struct stat st;
    // Follows a symbolic link first; if that fails, as with a dangling link, it describes the link
    // itself.
    if (::fstatat(np.dirfd, np.rel().c_str(), &st, 0) != 0 &&
        ::fstatat(np.dirfd, np.rel().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errorFromErrno(errno, Op::Generic, &np);
    // Starts with a zeroed self-relative header whose byte 0 is the revision. Offsets left at 0
    // mean a part is absent.
    std::vector<BYTE> b(sizeof(SECURITY_DESCRIPTOR_RELATIVE), 0);
    b[0] = 1;
    WORD control = SE_SELF_RELATIVE;
    size_t ownerAt = 0, groupAt = 0, daclAt = 0;
    if (info & OWNER_SECURITY_INFORMATION) {
        ownerAt = b.size();
        putSid(b, kUnixAuthority, {1, st.st_uid});
    }
    if (info & GROUP_SECURITY_INFORMATION) {
        groupAt = b.size();
        putSid(b, kUnixAuthority, {2, st.st_gid});
    }
    if (info & DACL_SECURITY_INFORMATION) {
        control |= SE_DACL_PRESENT;
        daclAt = b.size();
        b.resize(b.size() + sizeof(ACL), 0);
        // One allow entry each for owner, group and everyone, built from the mode bits. For
        // example, mode 0754 grants the owner read, write and execute, the group read and execute,
        // and everyone read.
        struct Entry {
            BYTE kind;
            DWORD id;
            mode_t bits;
        } const entries[] = {{1, st.st_uid, (st.st_mode >> 6) & 7},
                             {2, st.st_gid, (st.st_mode >> 3) & 7},
                             {0, 0, st.st_mode & 7}};
        for (const auto& e : entries) {
            size_t at = b.size();
            // Each entry is an 8-byte header (type, flags, size, mask) followed by its SID. The
            // size is patched once the SID is in place: 24 bytes for a Unix SID and 20 for the
            // world SID.
            b.resize(at + 8, 0);
            b[at] = ACCESS_ALLOWED_ACE_TYPE;
            put32(b, at + 4, maskOf(e.bits));
            if (e.kind == 0)
                putSid(b, 1, {SECURITY_WORLD_RID});
            else
                putSid(b, kUnixAuthority, {e.kind, e.id});
            put16(b, at + 2, static_cast<WORD>(b.size() - at));
        }
        b[daclAt] = ACL_REVISION;
        put16(b, daclAt + 2, static_cast<WORD>(b.size() - daclAt));
        // The ACL header records the revision, the total size from the ACL start, and the entry
        // count, which is always 3.
        put16(b, daclAt + 4, 3);
    }
    put16(b, 2, control);
    put32(b, 4, static_cast<DWORD>(ownerAt));
    put32(b, 8, static_cast<DWORD>(groupAt));
    // Offset 12, the SACL offset, is left at 0. All offsets are measured from the start of the
    // block.
    put32(b, 16, static_cast<DWORD>(daclAt));
    // Copied into a malloc'd block so that LocalFree releases it. The owner, group and DACL
    // pointers point inside it and must not be freed separately.
    auto* block = static_cast<BYTE*>(std::malloc(b.size()));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(block, b.data(), b.size());
    if (owner)
        *owner = ownerAt ? block + ownerAt : nullptr;
    if (group)
        *group = groupAt ? block + groupAt : nullptr;
    if (dacl)
        *dacl = daclAt ? reinterpret_cast<ACL*>(block + daclAt) : nullptr;
    *sd = block;
    return ERROR_SUCCESS;
}

// Frees with std::free, which matches the malloc and calloc blocks returned by the security
// functions. It always returns null.
void* LocalFree(void* block)
{
    std::free(block);
    return nullptr;
}

BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, WCHAR* name, DWORD* nameSize, WCHAR* domain,
                       DWORD* domainSize, SID_NAME_USE* use)
{
    if (faultHit("LookupAccountSidW"))
        return FALSE;
    // Only local lookups are served: any system name is rejected.
    if (systemName || !IsValidSid(sid) || !nameSize || !domainSize) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* p = static_cast<const BYTE*>(sid);
    // Reads sub-authority i as a little-endian DWORD at byte offset 8 + 4i.
    auto sub = [p](int i) {
        const BYTE* q = p + 8 + 4 * i;
        return static_cast<DWORD>(q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<DWORD>(q[3]) << 24));
    };
    bool authorityUnix = p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] == kUnixAuthority;
    bool authorityWorld = p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] == 1;
    std::optional<std::u16string> found;
    SID_NAME_USE kind = SidTypeUser;
    // A Unix SID with two sub-authorities maps to a cached user or group name. The world SID, with
    // one sub-authority equal to SECURITY_WORLD_RID, maps to "Everyone".
    if (authorityUnix && p[1] == 2 && (sub(0) == 1 || sub(0) == 2)) {
        kind = sub(0) == 1 ? SidTypeUser : SidTypeGroup;
        found = lookup(sub(0) == 2, sub(1));
    } else if (authorityWorld && p[1] == 1 && sub(0) == SECURITY_WORLD_RID) {
        kind = SidTypeWellKnownGroup;
        found = u"Everyone";
    }
    // This covers both an unrecognised SID and a Unix id with no account.
    if (!found) {
        setError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // The count includes the terminator. For example, "ann" needs 4, and on success *nameSize is
    // set to 3.
    DWORD need = static_cast<DWORD>(found->size() + 1);
    if (!name || *nameSize < need || !domain || *domainSize < 1) {
        *nameSize = need;
        *domainSize = 1;
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(name, found->c_str(), need * sizeof(WCHAR));
    domain[0] = 0;
    *nameSize = need - 1;
    *domainSize = 0;
    if (use)
        *use = kind;
    return TRUE;
}

} // namespace win
