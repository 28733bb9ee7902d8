// SIDs, access lists, security descriptors, the process token and privileges.
#include <sys/capability.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "object.h"
#include "zel/win/process.h"
#include "zel/zel_lazylib.h"

namespace win {
using namespace detail;

// ---- SIDs ---------------------------------------------------------------------

namespace {
// Layout of the first eight bytes of a SID as AllocateAndInitializeSid writes them: revision,
// sub-authority count, then the six authority bytes. The sub-authorities follow from offset 8.
struct SidHead {
    BYTE revision;
    BYTE count;
    BYTE authority[6];
};
// IsValidSid accepts counts up to this bound, while AllocateAndInitializeSid creates at most
// eight.
constexpr BYTE kMaxSubAuthorities = 15;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;
constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;

// Header plus four bytes per sub-authority; for example a count of 2 gives 8 + 8 = 16 bytes.
DWORD sidLength(BYTE count) { return 8 + 4u * count; }
} // namespace

// Builds a revision-1 SID in one calloc block that the caller releases with FreeSid. Only the
// first count of the eight sub-authority arguments are stored; the rest are ignored.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                              DWORD s7, PSID* sid)
{
    if (faultHit("AllocateAndInitializeSid"))
        return FALSE;
    // Zero sub-authorities is refused, and so is any count above the eight the arguments can
    // carry.
    if (!authority || !sid || count == 0 || count > 8) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* p = static_cast<BYTE*>(std::calloc(1, sidLength(count)));
    if (!p) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    p[0] = 1;
    p[1] = count;
    // The six authority bytes are copied in the order given, so Value[0] is the most significant
    // byte, which is how SidToText reads them back.
    std::memcpy(p + 2, authority->Value, 6);
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    for (BYTE i = 0; i < count; ++i) {
        DWORD v = subs[i];
        BYTE* q = p + 8 + 4 * i;
        // Each sub-authority is stored little-endian one byte at a time, so the layout depends
        // neither on the host's byte order nor on alignment.
        q[0] = static_cast<BYTE>(v);
        q[1] = static_cast<BYTE>(v >> 8);
        q[2] = static_cast<BYTE>(v >> 16);
        q[3] = static_cast<BYTE>(v >> 24);
    }
    *sid = p;
    return TRUE;
}

// Returns null so a caller can clear its pointer in the same expression; free of null does
// nothing.
void* FreeSid(PSID sid)
{
    std::free(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid)
{
    auto* p = static_cast<const BYTE*>(sid);
    // Checks only the revision byte and the count bound; the buffer is assumed to hold the length
    // the count implies.
    return p && p[0] == 1 && p[1] <= kMaxSubAuthorities;
}

DWORD GetLengthSid(PSID sid)
{
    if (!IsValidSid(sid)) {
        setError(ERROR_INVALID_SID);
        return 0;
    }
    // The length comes from the count byte alone, e.g. count 1 gives 12 bytes.
    return sidLength(static_cast<const BYTE*>(sid)[1]);
}

// Writes the SID in S-1-authority-sub-sub form; size counts WCHARs including the terminator.
// Example: authority bytes 0,0,0,0,0,5 and one sub-authority 18 give "S-1-5-18", which needs size
// 9.
BOOL SidToText(PSID sid, WCHAR* buffer, DWORD size)
{
    if (!IsValidSid(sid) || !buffer) {
        setError(ERROR_INVALID_SID);
        return FALSE;
    }
    auto* p = static_cast<const BYTE*>(sid);
    uint64_t auth = 0;
    // The authority is read big-endian across six bytes and fits in 64 bits.
    for (int i = 0; i < 6; ++i)
        auth = (auth << 8) | p[2 + i];
    std::string s = "S-1-" + std::to_string(auth);
    for (BYTE i = 0; i < p[1]; ++i) {
        const BYTE* q = p + 8 + 4 * i;
        // The top byte is cast to uint32_t before shifting, so a byte of 0x80 or more is not
        // shifted into an int's sign bit.
        uint32_t v = q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24);
        s += "-" + std::to_string(v);
    }
    // Nothing is written when the buffer is short.
    if (size < s.size() + 1) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Copies the terminator too (i <= size); each ASCII byte is widened to one WCHAR.
    for (size_t i = 0; i <= s.size(); ++i)
        buffer[i] = static_cast<unsigned char>(s.c_str()[i]);
    return TRUE;
}

// ---- access lists and descriptors ---------------------------------------------

BOOL InitializeAcl(ACL* acl, DWORD aclLength, DWORD revision)
{
    if (faultHit("InitializeAcl"))
        return FALSE;
    // AclSize is a WORD, hence the 0xFFFF cap. The length must also be a multiple of four and hold
    // at least the ACL header. Every one of these failures reports ERROR_INSUFFICIENT_BUFFER.
    if (!acl || aclLength < sizeof(ACL) || aclLength > 0xFFFF || (aclLength & 3)) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (revision != ACL_REVISION) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the header is set; the space after it stays as the caller left it until entries are
    // appended.
    acl->AclRevision = static_cast<BYTE>(revision);
    acl->Sbz1 = 0;
    acl->AclSize = static_cast<WORD>(aclLength);
    acl->AceCount = 0;
    acl->Sbz2 = 0;
    return TRUE;
}

// Appends one allowed entry after the existing ones. Entries are packed back to back after the
// header, and each starts with an ACE_HEADER whose AceSize covers the whole entry.
BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid)
{
    if (faultHit("AddAccessAllowedAce"))
        return FALSE;
    if (!acl || acl->AclRevision != ACL_REVISION || revision != ACL_REVISION) {
        setError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    if (!IsValidSid(sid)) {
        setError(ERROR_INVALID_SID);
        return FALSE;
    }
    // Find the end of the entries already there, checking each length.
    auto* base = reinterpret_cast<BYTE*>(acl);
    size_t used = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        // Each existing entry must fit inside AclSize. An AceSize smaller than a header would make
        // the walk stall or misread, so both cases are treated as a corrupt list.
        if (used + sizeof(ACE_HEADER) > acl->AclSize) {
            setError(ERROR_INVALID_ACL);
            return FALSE;
        }
        ACE_HEADER h;
        std::memcpy(&h, base + used, sizeof h);
        if (h.AceSize < sizeof(ACE_HEADER) || used + h.AceSize > acl->AclSize) {
            setError(ERROR_INVALID_ACL);
            return FALSE;
        }
        used += h.AceSize;
    }
    DWORD sidLen = GetLengthSid(sid);
    // Header, four-byte access mask, then the whole SID; e.g. a SID with one sub-authority takes
    // sizeof(ACE_HEADER) + 4 + 12 bytes.
    size_t aceSize = sizeof(ACE_HEADER) + 4 + sidLen;
    // A full list is left unchanged, because the count only grows after the entry is written.
    if (used + aceSize > acl->AclSize) {
        setError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    // Flags are zero, so the entry carries no inheritance flags.
    ACE_HEADER h{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(aceSize)};
    std::memcpy(base + used, &h, sizeof h);
    // memcpy is used rather than typed stores because an entry may start at any offset inside the
    // caller's buffer.
    std::memcpy(base + used + sizeof h, &mask, 4);
    std::memcpy(base + used + sizeof h + 4, sid, sidLen);
    ++acl->AceCount;
    return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision)
{
    if (faultHit("InitializeSecurityDescriptor"))
        return FALSE;
    if (!sd || revision != SECURITY_DESCRIPTOR_REVISION) {
        setError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    auto* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
    // Zeroing clears Control and leaves Dacl null, so a fresh descriptor has no DACL and no
    // control flags.
    std::memset(d, 0, sizeof *d);
    d->Revision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, ACL* dacl, BOOL defaulted)
{
    if (faultHit("SetSecurityDescriptorDacl"))
        return FALSE;
    auto* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
    // Only a descriptor set up by InitializeSecurityDescriptor passes the revision check.
    if (!d || d->Revision != SECURITY_DESCRIPTOR_REVISION) {
        setError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Both flags are cleared first, so a defaulted flag from an earlier call cannot survive a
    // later one.
    d->Control = static_cast<WORD>(d->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (present) {
        d->Control |= SE_DACL_PRESENT;
        if (defaulted)
            d->Control |= SE_DACL_DEFAULTED;
        // Only the pointer is kept, so the caller's ACL must outlive any use of the descriptor.
        d->Dacl = dacl;
    } else {
        // When present is false, the dacl and defaulted arguments are ignored.
        d->Dacl = nullptr;
    }
    return TRUE;
}

// ---- token and privileges ------------------------------------------------------

namespace {

// Holds no state of its own: every query or change made through a token reads the current
// process's capabilities at that moment.
struct TokenObject : Object {
    TokenObject() : Object(Kind::Token) {}
};

// Each privilege stands for the capabilities that let a Linux process do
// what the privilege lets a Windows process do.
struct Privilege {
    const char16_t* name;
    // Only the first count entries are used; the rest are zero-filled.
    cap_value_t caps[3];
    int count;
};
// A privilege's position in this table is its LUID's offset from kLuidBase, so reordering the
// table changes which LUID names which privilege.
const Privilege kPrivileges[] = {
    {u"SeSecurityPrivilege", {CAP_SYS_ADMIN}, 1},             // trusted/security attributes
    {u"SeTakeOwnershipPrivilege", {CAP_CHOWN, CAP_FOWNER}, 2}, // take any file's ownership
    {u"SeBackupPrivilege", {CAP_DAC_READ_SEARCH}, 1},          // read everything
    {u"SeRestorePrivilege", {CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER}, 3}, // write, set owner
    {u"SeAssignPrimaryTokenPrivilege", {CAP_SETUID, CAP_SETGID}, 2},
    {u"SeIncreaseQuotaPrivilege", {CAP_SYS_RESOURCE}, 1},
    {u"SeTcbPrivilege", {CAP_SYS_ADMIN}, 1},
    {u"SeIncreaseBasePriorityPrivilege", {CAP_SYS_NICE}, 1},
};
// LookupPrivilegeValueW hands out kLuidBase + index; e.g. SeBackupPrivilege, at index 2, gets
// 0x5A02.
constexpr DWORD kLuidBase = 0x5A00;

// libcap, bound the first time a token's privileges are read or changed:
// loading it runs its set-up (a probe of the kernel's capability bound,
// one prctl after another) in every process, and few processes ask.
struct CapApi {
    decltype(&::cap_get_proc) getProc;
    decltype(&::cap_free) free;
    decltype(&::cap_get_flag) getFlag;
    decltype(&::cap_set_flag) setFlag;
    decltype(&::cap_set_proc) setProc;
};

// Null when libcap cannot be loaded.
const CapApi* capApi()
{
    // The lambda runs once, on first use. Its result is cached for the life of the process,
    // including a null for a failed load, so a missing libcap is not retried.
    static const CapApi* api = []() -> const CapApi* {
        static CapApi a;
        void* lib = zel::openLibrary("libcap.so.2");
        const bool ok = lib && ZEL_LAZY_BIND(lib, a, getProc, cap_get_proc) && ZEL_LAZY_BIND(lib, a, free, cap_free) &&
                        ZEL_LAZY_BIND(lib, a, getFlag, cap_get_flag) && ZEL_LAZY_BIND(lib, a, setFlag, cap_set_flag) &&
                        ZEL_LAZY_BIND(lib, a, setProc, cap_set_proc);
        // The struct is static, so the returned pointer stays valid after the lambda returns.
        return ok ? &a : nullptr;
    }();
    return api;
}

// The process's capability sets; null with the error set (the failure of
// libcap's load as ERROR_MOD_NOT_FOUND).
cap_t processCaps(const CapApi* api)
{
    if (!api) {
        setError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Returns a fresh copy that each caller must release with api->free; a failure reports errno
    // through failErrno.
    cap_t caps = api->getProc();
    if (!caps)
        failErrno(errno);
    return caps;
}

} // namespace

// A fixed pseudo-handle for the current process; CloseHandle accepts it without freeing anything.
HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

// Only the current process is supported and the desired access is ignored. Each call allocates a
// new token, which CloseHandle frees.
BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token)
{
    if (faultHit("OpenProcessToken"))
        return FALSE;
    if (process != GetCurrentProcess() || !token) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* t = new (std::nothrow) TokenObject;
    if (!t) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *token = t;
    return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid)
{
    if (faultHit("LookupPrivilegeValueW"))
        return FALSE;
    // Only the local system is supported, so any system name is refused.
    if (systemName || !name || !luid) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The comparison against the table names is exact and case-sensitive.
    std::u16string_view n(name, u16len(name));
    for (size_t i = 0; i < std::size(kPrivileges); ++i) {
        if (n == kPrivileges[i].name) {
            luid->LowPart = kLuidBase + static_cast<DWORD>(i);
            luid->HighPart = 0;
            return TRUE;
        }
    }
    setError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// Enables or disables each listed privilege by setting or clearing its capabilities in the
// effective set. disableAll, the previous state and the returned length are refused when given.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength)
{
    if (faultHit("AdjustTokenPrivileges"))
        return FALSE;
    if (!handleAs<TokenObject>(token, Kind::Token)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (disableAll || !newState || previousState || returnLength) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const CapApi* cap = capApi();
    cap_t caps = processCaps(cap);
    if (!caps)
        return FALSE;
    bool allAssigned = true, changed = false;
    // Callers allocate room for PrivilegeCount entries past the declared one.
    const LUID_AND_ATTRIBUTES* list = newState->Privileges;
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& la = list[i];
        // Unsigned subtraction: a LowPart below kLuidBase wraps to a large value and fails the
        // range check, just as values past the table do.
        DWORD idx = la.Luid.LowPart - kLuidBase;
        if (la.Luid.HighPart != 0 || idx >= std::size(kPrivileges)) {
            // Nothing has reached the process yet, because changes are applied only through
            // setProc below. An unknown LUID therefore rejects the whole list.
            cap->free(caps);
            setError(ERROR_NO_SUCH_PRIVILEGE);
            return FALSE;
        }
        const Privilege& p = kPrivileges[idx];
        bool enable = (la.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        // A privilege counts as held only when every one of its capabilities is in the permitted
        // set; the effective set can take only permitted capabilities.
        bool permitted = true;
        for (int k = 0; k < p.count; ++k) {
            cap_flag_value_t v = CAP_CLEAR;
            if (cap->getFlag(caps, p.caps[k], CAP_PERMITTED, &v) != 0 || v != CAP_SET)
                permitted = false;
        }
        // A request to enable an unheld privilege is skipped and reported through
        // ERROR_NOT_ALL_ASSIGNED. A request to disable goes ahead, since clearing effective bits
        // needs no permission.
        if (enable && !permitted) {
            allAssigned = false;
            continue;
        }
        cap->setFlag(caps, CAP_EFFECTIVE, p.count, p.caps, enable ? CAP_SET : CAP_CLEAR);
        changed = true;
    }
    // setProc is skipped when nothing changed, e.g. when every entry asked to enable an unheld
    // privilege.
    if (changed && cap->setProc(caps) != 0) {
        // errno is saved before free, which may overwrite it.
        int err = errno;
        cap->free(caps);
        failErrno(err);
        return FALSE;
    }
    cap->free(caps);
    // The call returns TRUE in both cases. Callers tell a partial assignment by the last error,
    // which is set even on full success.
    setError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    // The pseudo-handle from GetCurrentProcess owns nothing.
    if (object == GetCurrentProcess())
        return TRUE;
    // Each handleAs test checks the object's kind, so a handle is freed by the routine for its
    // kind. An unknown handle falls through to ERROR_INVALID_HANDLE.
    if (auto* t = handleAs<TokenObject>(object, Kind::Token)) {
        delete t;
        return TRUE;
    }
    if (auto* f = handleAs<FileObject>(object, Kind::File)) {
        delete f;
        return TRUE;
    }
    if (auto* t = handleAs<Object>(object, Kind::Thread)) {
        deleteThreadObject(t);
        return TRUE;
    }
    if (auto* m = handleAs<Object>(object, Kind::Mutex)) {
        deleteMutexObject(m);
        return TRUE;
    }
    setError(ERROR_INVALID_HANDLE);
    return FALSE;
}

} // namespace win

// ---- what a token holds -----------------------------------------------------------

namespace win {
using namespace detail;

// Lists the privileges the process holds. Each table privilege whose capabilities are all
// permitted gets one entry, marked enabled when they are all effective too. Only TokenPrivileges
// is supported.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, void* info, DWORD length,
                         DWORD* returnLength)
{
    if (faultHit("GetTokenInformation"))
        return FALSE;
    if (!handleAs<TokenObject>(token, Kind::Token)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (cls != TokenPrivileges || !returnLength) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const CapApi* cap = capApi();
    cap_t caps = processCaps(cap);
    if (!caps)
        return FALSE;
    // Entries are at most one per table row, so the array cannot overflow.
    LUID_AND_ATTRIBUTES held[std::size(kPrivileges)];
    DWORD count = 0;
    for (size_t i = 0; i < std::size(kPrivileges); ++i) {
        const Privilege& p = kPrivileges[i];
        bool permitted = true, effective = true;
        for (int k = 0; k < p.count; ++k) {
            cap_flag_value_t v = CAP_CLEAR;
            if (cap->getFlag(caps, p.caps[k], CAP_PERMITTED, &v) != 0 || v != CAP_SET)
                permitted = false;
            v = CAP_CLEAR;
            if (cap->getFlag(caps, p.caps[k], CAP_EFFECTIVE, &v) != 0 || v != CAP_SET)
                effective = false;
        }
        if (!permitted)
            continue;
        held[count].Luid.LowPart = kLuidBase + static_cast<DWORD>(i);
        held[count].Luid.HighPart = 0;
        held[count].Attributes = effective ? SE_PRIVILEGE_ENABLED : 0;
        ++count;
    }
    cap->free(caps);
    // The size is the entries' offset plus the entries themselves; e.g. three held privileges need
    // offsetof + 3 × sizeof(LUID_AND_ATTRIBUTES).
    DWORD need = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                    count * sizeof(LUID_AND_ATTRIBUTES));
    *returnLength = need;
    // The needed size is stored before this check, so a caller can query with a null buffer and
    // retry with enough room. Nothing is written to info when it is short.
    if (!info || length < need) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<uint8_t*>(info);
    // The count goes into PrivilegeCount at offset 0 through memcpy, as the buffer need not be
    // aligned.
    std::memcpy(out, &count, sizeof count);
    if (count)
        std::memcpy(out + offsetof(TOKEN_PRIVILEGES, Privileges), held, count * sizeof held[0]);
    return TRUE;
}

// Maps a LUID from LookupPrivilegeValueW back to its name; size is in WCHARs.
BOOL LookupPrivilegeNameW(LPCWSTR systemName, const LUID* luid, WCHAR* name, DWORD* size)
{
    if (faultHit("LookupPrivilegeNameW"))
        return FALSE;
    if (systemName || !luid || !size) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD idx = luid->LowPart - kLuidBase;
    if (luid->HighPart != 0 || idx >= std::size(kPrivileges)) {
        setError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    const char16_t* n = kPrivileges[idx].name;
    DWORD len = static_cast<DWORD>(u16len(n));
    // On a short or null buffer, size becomes the length plus the terminator, e.g. 15 for the 14
    // characters of SeTcbPrivilege.
    if (!name || *size < len + 1) {
        *size = len + 1;
        setError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The terminator is copied too. On success size is the length without the terminator, one less
    // than the failure path reports.
    std::memcpy(name, n, (len + 1) * sizeof(WCHAR));
    *size = len;
    return TRUE;
}

} // namespace win
