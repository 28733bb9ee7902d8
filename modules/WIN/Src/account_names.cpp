// Owner and group through a handle, owner and group setting, and account
// names to SIDs S-1-22-1-uid / S-1-22-2-gid (empty domain).
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal_obj.h"
#include "iofile.h"
#include "object.h"

namespace win {
namespace detail {
namespace {

// The authority byte of S-1-22 SIDs, which carry Unix users and groups.
constexpr BYTE kUnixAuthority = 22;
constexpr DWORD kUserKind = 1, kGroupKind = 2;

// A SID of the Unix authority: revision 1, two sub-authorities (kind, id).
struct UnixSid {
    // The fields sit in SID byte order: revision, sub-authority count, six authority bytes, then
    // the kind and the uid or gid as sub-authorities.
    BYTE revision = 1;
    BYTE count = 2;
    BYTE authority[6] = {0, 0, 0, 0, 0, kUnixAuthority};
    DWORD sub[2] = {0, 0};
};
// 1 + 1 + 6 + 4×2 = 16 bytes. The buffer-size checks and the memcpy rely on this exact layout.
static_assert(sizeof(UnixSid) == 16, "a two-part SID is 16 bytes");

// Accepts only revision 1, exactly two sub-authorities, authority 22, and kind 1 or 2. For
// example, the bytes of S-1-22-1-1000 give kind 1 and id 1000; anything else returns false and
// leaves kind and id untouched.
bool readUnixSid(const void* sid, DWORD& kind, DWORD& id)
{
    if (!sid)
        return false;
    const auto* b = static_cast<const BYTE*>(sid);
    if (b[0] != 1 || b[1] != 2)
        return false;
    static const BYTE auth[6] = {0, 0, 0, 0, 0, kUnixAuthority};
    if (std::memcmp(b + 2, auth, 6) != 0)
        return false;
    DWORD sub[2];
    // Copied out instead of cast, because the SID pointer need not be aligned for DWORD reads.
    std::memcpy(sub, b + 8, 8);
    if (sub[0] != kUserKind && sub[0] != kGroupKind)
        return false;
    kind = sub[0];
    id = sub[1];
    return true;
}

// Names by (kind, id), filled on first use; the databases rarely change
// while an agent runs.
std::mutex gNameMutex;
// Created on first use under gNameMutex. Keys are (kind, id); the value is a name, or empty when
// the account does not exist.
std::map<std::pair<DWORD, DWORD>, std::string>* gNames = nullptr;

// Checks the cache under the lock, then releases it during the database lookup so a slow lookup
// does not block other callers. Two threads may look up the same id at once; both store the same
// answer.
bool nameOf(DWORD kind, DWORD id, std::string& out)
{
    {
        std::lock_guard<std::mutex> lock(gNameMutex);
        if (!gNames)
            gNames = new std::map<std::pair<DWORD, DWORD>, std::string>;
        auto it = gNames->find({kind, id});
        if (it != gNames->end()) {
            out = it->second;
            return !out.empty();
        }
    }
    std::vector<char> buf(4096);
    std::string name;
    for (;;) {
        int r;
        if (kind == kUserKind) {
            struct passwd pw, *res = nullptr;
            r = ::getpwuid_r(id, &pw, buf.data(), buf.size(), &res);
            if (r == 0 && res)
                name = res->pw_name;
        } else {
            struct group gr, *res = nullptr;
            r = ::getgrgid_r(id, &gr, buf.data(), buf.size(), &res);
            if (r == 0 && res)
                name = res->gr_name;
        }
        // On ERANGE the buffer doubles: 4096, 8192, and so on up to 1 MiB. After the 1 MiB attempt
        // the loop stops and treats the account as not found.
        if (r == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        break;
    }
    std::lock_guard<std::mutex> lock(gNameMutex);
    (*gNames)[{kind, id}] = name; // "" remembers "no such account"
    out = name;
    return !name.empty();
}

// Name-to-id lookups are not cached. id is written only when the account is found.
bool idOf(DWORD kind, const std::string& name, DWORD& id)
{
    std::vector<char> buf(4096);
    for (;;) {
        int r;
        bool found = false;
        if (kind == kUserKind) {
            struct passwd pw, *res = nullptr;
            r = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res);
            if (r == 0 && res) {
                id = res->pw_uid;
                found = true;
            }
        } else {
            struct group gr, *res = nullptr;
            r = ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &res);
            if (r == 0 && res) {
                id = res->gr_gid;
                found = true;
            }
        }
        if (r == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        return found;
    }
}

} // namespace
} // namespace detail

using namespace detail;

namespace {

// Both SIDs live in one calloc'd block that descriptor points to, so a single free through
// LocalFree releases them. owner and group point inside it and must not be freed on their own.
DWORD securityOf(const struct stat& st, DWORD info, PSID* owner, PSID* group,
                 PSECURITY_DESCRIPTOR* descriptor)
{
    auto* block = static_cast<UnixSid*>(std::calloc(2, sizeof(UnixSid)));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    new (&block[0]) UnixSid;
    new (&block[1]) UnixSid;
    block[0].sub[0] = kUserKind;
    block[0].sub[1] = st.st_uid;
    block[1].sub[0] = kGroupKind;
    block[1].sub[1] = st.st_gid;
    if (info & OWNER_SECURITY_INFORMATION)
        *owner = &block[0];
    if (info & GROUP_SECURITY_INFORMATION)
        *group = &block[1];
    *descriptor = block;
    return ERROR_SUCCESS;
}

// Only file objects are supported, and DACL or SACL output cannot be requested here. descriptor is
// always required, and owner or group is required only when its information flag is set.
bool badSecurityArgs(SE_OBJECT_TYPE type, DWORD info, PSID* owner, PSID* group, ACL** dacl,
                     ACL** sacl, PSECURITY_DESCRIPTOR* descriptor)
{
    return type != SE_FILE_OBJECT || dacl || sacl || !descriptor ||
           ((info & OWNER_SECURITY_INFORMATION) && !owner) ||
           ((info & GROUP_SECURITY_INFORMATION) && !group);
}

} // namespace

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, DWORD info, PSID* owner, PSID* group,
                      ACL** dacl, ACL** sacl, PSECURITY_DESCRIPTOR* descriptor)
{
    if (faultHit("GetSecurityInfo"))
        return GetLastError();
    // The handle must refer to a file object; anything else returns ERROR_INVALID_HANDLE.
    auto* f = handleAs<FileObject>(handle, Kind::File);
    if (!f)
        return ERROR_INVALID_HANDLE;
    if (badSecurityArgs(type, info, owner, group, dacl, sacl, descriptor))
        return ERROR_INVALID_PARAMETER;
    struct stat st;
    // handleStat returns an errno value, and any non-zero value is translated through failErrno.
    if (int e = handleStat(static_cast<IoFile*>(f), st))
        return failErrno(e);
    return securityOf(st, info, owner, group, descriptor);
}

DWORD SetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE type, DWORD info, PSID owner,
                            PSID group, ACL*, ACL*)
{
    if (faultHit("SetNamedSecurityInfoW"))
        return GetLastError();
    if (type != SE_FILE_OBJECT)
        return ERROR_INVALID_PARAMETER;
    NativePath np;
    if (!mapNative(objectName, np))
        return GetLastError();
    // -1 tells fchownat to leave that id unchanged, so setting only the owner keeps the group as
    // it is.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    DWORD kind, id;
    if (info & OWNER_SECURITY_INFORMATION) {
        // The owner must be a Unix user SID; a group SID here is rejected.
        if (!readUnixSid(owner, kind, id) || kind != kUserKind)
            return ERROR_INVALID_SID;
        uid = id;
    }
    if (info & GROUP_SECURITY_INFORMATION) {
        if (!readUnixSid(group, kind, id))
            return ERROR_INVALID_SID;
        // For example, a user SID for uid 1000 named "ann" maps to the gid of the group "ann". If
        // either name is missing, the result is ERROR_NONE_MAPPED.
        if (kind == kUserKind) {
            // A user account named as group: its group of the same name.
            std::string n;
            if (!nameOf(kUserKind, id, n) || !idOf(kGroupKind, n, id))
                return ERROR_NONE_MAPPED;
        }
        gid = id;
    }
    // The access list never widens permissions on this system: ignored.
    if (uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1))
        return ERROR_SUCCESS;
    // AT_SYMLINK_NOFOLLOW changes the ownership of a symbolic link itself, not of its target.
    if (::fchownat(np.dirfd, np.rel().c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        return failErrno(errno, Op::Generic, &np);
    return ERROR_SUCCESS;
}

// The system name is ignored, and any "DOMAIN\\" prefix is dropped. A name is tried as a user
// first, so a name that is both a user and a group yields a user SID.
BOOL LookupAccountNameW(LPCWSTR, LPCWSTR accountName, PSID sid, DWORD* sidSize, WCHAR* domain,
                        DWORD* domainSize, SID_NAME_USE* use)
{
    if (faultHit("LookupAccountNameW"))
        return FALSE;
    if (!accountName || !sidSize || !domainSize) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string_view full(accountName, u16len(accountName));
    size_t bs = full.find_last_of(u'\\');
    std::u16string_view account = bs == std::u16string_view::npos ? full : full.substr(bs + 1);
    std::string n;
    if (account.empty() || NameToUnix(account, n) != ERROR_SUCCESS) {
        setError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    DWORD id = 0, kind = kUserKind;
    if (!idOf(kUserKind, n, id)) {
        kind = kGroupKind;
        if (!idOf(kGroupKind, n, id)) {
            setError(ERROR_NONE_MAPPED);
            return FALSE;
        }
    }
    // The account is resolved before sizes are checked, so an unknown name reports
    // ERROR_NONE_MAPPED even on a size query. A size query gets 16 and 1 back.
    if (!sid || *sidSize < sizeof(UnixSid) || !domain || *domainSize < 1) {
        *sidSize = sizeof(UnixSid);
        *domainSize = 1;
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    UnixSid s;
    s.sub[0] = kind;
    s.sub[1] = id;
    std::memcpy(sid, &s, sizeof s);
    *sidSize = sizeof s;
    // The domain is always the empty string, and its reported size of 0 leaves out the terminator.
    domain[0] = 0;
    *domainSize = 0;
    if (use)
        *use = kind == kUserKind ? SidTypeUser : SidTypeGroup;
    return TRUE;
}

} // namespace win
