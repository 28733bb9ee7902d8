// Drives with their mount information, shares of a server, connections to
// shares, and the read-only attribute of files.
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "specos_internal.h"
#include "zel/win/names.h"
#include "zel/win/shares.h"

namespace {

// Windows helpers for SpecOs: the drive list with mount information, the shares of a server, a
// share's local path, connecting and disconnecting shares, and a file's read-only attribute. Each
// public call converts its UTF-8 arguments to UTF-16 with the Fam converters, calls the Win32 or
// NetApi function, and converts results back. Returned records mix allocators: converted strings
// belong to the Fam allocator, while `dupC` copies and the arrays come from malloc. That is why
// `SpecOSFreeDriveInfo` and `SpecOSFreeNetShareInfo` free field by field. When the server's share
// enumeration fails, `SpecOsGetShare` falls back to `sharesFromProviders`.
constexpr win::DWORD kEnumBufferSize = 16384;
// These three codes, with ERROR_LOGON_FAILURE, are the ones SpecOsConnectToShare maps to
// SPECOS_ERR_LOGON.
constexpr win::DWORD ERROR_INVALID_PASSWORD = 86;
constexpr win::DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
constexpr win::DWORD ERROR_BAD_USERNAME = 2202;

} // namespace

// Only exact values match: a value combining 3 with 0x80000000 is not listed and yields "UNKNOWN".
const char* specosShareTypeText(uint32_t type)
{
    switch (type) {
    case 0: return "DISK";
    case 1: return "PRINT";
    case 2: return "DEVICE";
    case 3: return "IPC";
    case 0x40000000u: return "TEMP";
    case 0x80000000u: return "ADMIN";
    default: return "UNKNOWN";
    }
}

namespace {

// Returns a malloc'ed copy, or null when allocation fails; s must not be null.
char* dupC(const char* s)
{
    size_t n = std::strlen(s) + 1;
    auto* d = static_cast<char*>(std::malloc(n));
    if (d)
        std::memcpy(d, s, n);
    return d;
}

// UTF-16 to UTF-8 in the file access context (null for a null text).
bool toUtf8(SpecOsContext* ctx, const char16_t* w, char** out)
{
    *out = nullptr;
    if (!w)
        return true;
    uint32_t size = 0;
    // A converter that reports success but gives no string still counts as failure.
    return FamUtf16ToUtf8Cb(ctx->fam, w, out, &size) == 0 && *out;
}

// A UTF-8 text as UTF-16 (null for null); false when it cannot be made.
bool toUtf16(SpecOsContext* ctx, const char* s, char16_t** out)
{
    *out = nullptr;
    if (!s)
        return true;
    uint32_t size = 0;
    return FamUtf8ToUtf16Cb(ctx->fam, s, out, &size) == 0 && *out;
}

void freeShares(SpecOsContext* ctx, std::vector<SpecOsShareInfo>& v)
{
    // Each field goes back to the allocator that made it: name and remark to Fam, type to free.
    for (auto& r : v) {
        FamMemFree(ctx->fam, r.name);
        std::free(r.type);
        FamMemFree(ctx->fam, r.remark);
    }
    v.clear();
}

// Hands the records over in one block of the C run-time allocator.
uint32_t handOver(std::vector<SpecOsShareInfo>& v, SpecOsShareInfo** out, uint64_t* count)
{
    *out = nullptr;
    *count = v.size();
    if (v.empty())
        return SPECOS_OK;
    auto* a = static_cast<SpecOsShareInfo*>(std::malloc(v.size() * sizeof(SpecOsShareInfo)));
    if (!a)
        return SPECOS_ERR_NO_MEMORY;
    // The bitwise copy moves ownership of every string into the new block; clearing v keeps a
    // later freeShares from freeing them a second time. On malloc failure v keeps the records, so
    // the caller can still free them.
    std::memcpy(a, v.data(), v.size() * sizeof(SpecOsShareInfo));
    *out = a;
    v.clear();
    return SPECOS_OK;
}

// The fallback of SpecOsGetShare: the server's disk resources shown as
// shares, through the network providers.
uint32_t sharesFromProviders(SpecOsContext* ctx, const char* server, std::vector<SpecOsShareInfo>& v)
{
    // With server "srv", the container is "\\srv" and the prefix compared below is "\\srv\".
    std::string container = std::string("\\\\") + server;
    char16_t* c16 = nullptr;
    if (!toUtf16(ctx, container.c_str(), &c16)) {
        SPECOS_ERR(ctx, "Out of memory");
        return SPECOS_ERR_NO_MEMORY;
    }
    std::u16string prefix(c16);
    prefix += u'\\';
    win::NETRESOURCEW nr{};
    nr.dwScope = win::RESOURCE_GLOBALNET;
    nr.dwType = win::RESOURCETYPE_DISK;
    nr.lpRemoteName = c16;
    win::HANDLE e = nullptr;
    win::DWORD rc = win::WNetOpenEnumW(win::RESOURCE_GLOBALNET, win::RESOURCETYPE_DISK, 0, &nr, &e);
    // c16 is released right after the open, so nr.lpRemoteName must not be used after this point.
    FamMemFree(ctx->fam, c16);
    if (rc != 0) {
        SPECOS_LOG_PLAIN(ctx, 2, ZEL_LOG_SEV_ERROR, "WNetOpenEnum on %s failed OsRet=0x%x", server, rc);
        return SPECOS_ERR_NOT_FOUND;
    }
    auto* buffer = static_cast<uint8_t*>(std::calloc(1, kEnumBufferSize));
    if (!buffer) {
        win::WNetCloseEnum(e);
        SPECOS_ERR(ctx, "Out of memory");
        return SPECOS_ERR_NO_MEMORY;
    }
    uint32_t result = SPECOS_OK;
    auto folded = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (;;) {
        std::memset(buffer, 0, kEnumBufferSize);
        // The buffer is zeroed each round, and count -1 asks for as many entries as fit in it.
        win::DWORD count = 0xFFFFFFFFu, size = kEnumBufferSize;
        rc = win::WNetEnumResourceW(e, &count, buffer, &size);
        if (rc == win::ERROR_NO_MORE_ITEMS)
            break;
        if (rc != 0) {
            SPECOS_LOG_PLAIN(ctx, 2, ZEL_LOG_SEV_ERROR, "WNetEnumResource on %s failed OsRet=0x%x", server, rc);
            result = SPECOS_ERR_NOT_FOUND;
            break;
        }
        const auto* r = reinterpret_cast<const win::NETRESOURCEW*>(buffer);
        for (win::DWORD i = 0; i < count && result == SPECOS_OK; ++i) {
            if (r[i].dwType != win::RESOURCETYPE_DISK || r[i].dwDisplayType != win::RESOURCEDISPLAYTYPE_SHARE ||
                !r[i].lpRemoteName)
                continue;
            const char16_t* name = r[i].lpRemoteName;
            size_t k = 0;
            // Only ASCII letters are case-folded, and other characters must match exactly.
            // Example: "\\SRV\Data" matches the prefix "\\srv\" up to k = 6, leaving "Data" as the
            // share name.
            while (k < prefix.size() && name[k] && folded(name[k]) == folded(prefix[k]))
                ++k;
            // Names shorter than the prefix, or with nothing after it, are skipped.
            if (k < prefix.size() || !name[k])
                continue;
            SpecOsShareInfo rec{};
            if (!toUtf8(ctx, name + k, &rec.name) || !(rec.type = dupC("DISK")) ||
                !toUtf8(ctx, r[i].lpComment, &rec.remark)) {
                FamMemFree(ctx->fam, rec.name);
                std::free(rec.type);
                SPECOS_ERR(ctx, "Out of memory");
                // Records pushed before this failure stay in v for the caller to free.
                result = SPECOS_ERR_NO_MEMORY;
                break;
            }
            v.push_back(rec);
        }
        if (result != SPECOS_OK)
            break;
    }
    std::free(buffer);
    rc = win::WNetCloseEnum(e);
    // A close failure is reported only when nothing failed earlier.
    if (rc != 0 && result == SPECOS_OK) {
        SPECOS_LOG_PLAIN(ctx, 2, ZEL_LOG_SEV_ERROR, "WNetCloseEnum on %s failed OsRet=0x%x", server, rc);
        result = SPECOS_ERR_NOT_FOUND;
    }
    return result;
}

// Copies a share's path into the caller's buffer.
uint32_t copyPath(SpecOsContext* ctx, const char* share, const win::SHARE_INFO_2* info, char16_t* buffer,
                  uint32_t size)
{
    // A null path counts as empty. size is in char16_t units including the terminator, so "C:\x"
    // needs at least 5.
    const char16_t* p = info->shi2_path ? info->shi2_path : u"";
    size_t n = 0;
    while (p[n])
        ++n;
    if (n + 1 > size) {
        SPECOS_ERR(ctx, "Path of share %s does not fit %u characters", share, size);
        return SPECOS_ERR_BAD_PARAM;
    }
    std::memcpy(buffer, p, (n + 1) * sizeof(char16_t));
    return SPECOS_OK;
}

enum class ReadOnlyOp { Get, Set, Unset };

uint32_t readOnly(SpecOsContext* ctx, const char* path, ReadOnlyOp op, int32_t* flag)
{
    char16_t* wide = nullptr;
    char16_t* longPath = nullptr;
    int32_t allocated = 0;
    char16_t* w16 = nullptr;
    if (!toUtf16(ctx, path, &w16)) {
        SPECOS_ERR(ctx, "Can not convert %s to UTF16", path);
        return SPECOS_ERR_NO_MEMORY;
    }
    wide = w16;
    // If the long form cannot be made, the plain UTF-16 path is used instead.
    if (SpecOsFormatPath(ctx, wide, &longPath, &allocated) != SPECOS_OK) {
        SPECOS_ERR(ctx, "Can not convert %s to long path", path);
        longPath = wide;
    }
    uint32_t rc = SPECOS_OK;
    win::DWORD attrs = win::GetFileAttributesW(longPath);
    if (attrs == win::INVALID_FILE_ATTRIBUTES) {
        if (op == ReadOnlyOp::Set)
            SPECOS_ERR(ctx, "Unable to get %s attributes.", path);
        else
            SPECOS_ERR(ctx, "Error getting %s attributes.", path);
        rc = SPECOS_ERR_FAILED;
    } else if (op == ReadOnlyOp::Get) {
        *flag = (attrs & win::FILE_ATTRIBUTE_READONLY) ? 1 : 0;
    } else if (op == ReadOnlyOp::Set) {
        // Set and Unset change only the read-only bit and keep all other attribute bits.
        if (!win::SetFileAttributesW(longPath, attrs | win::FILE_ATTRIBUTE_READONLY)) {
            SPECOS_ERR(ctx, "Unable to set %s Read-Only attribute.", path);
            rc = SPECOS_ERR_FAILED;
        }
    } else if (!win::SetFileAttributesW(longPath, attrs & ~win::FILE_ATTRIBUTE_READONLY)) {
        SPECOS_ERR(ctx, "Error removing %s Read-Only attribute.", path);
        rc = SPECOS_ERR_FAILED;
    }
    specosReleasePath(ctx, wide, longPath, allocated);
    return rc;
}

} // namespace

extern "C" {

uint32_t SpecOsEnumDrives(SpecOsContext* ctx, SpecOsDriveInfo** drives, uint64_t* count)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return 1;
    }
    if (!drives || !count)
        return SPECOS_ERR_BAD_PARAM;
    *drives = nullptr;
    *count = 0;
    // Asking with size 0 returns the needed length including the final null.
    win::DWORD asked = win::GetLogicalDriveStringsW(0, nullptr);
    if (asked == 0) {
        SPECOS_ERR(ctx, "Unable to get size of Drives");
        return SPECOS_ERR_NO_MEMORY;
    }
    // The extra zero-filled unit guarantees a terminator even if the drive list changed between
    // the two calls.
    std::vector<char16_t> list(asked + 1, 0);
    win::DWORD got = win::GetLogicalDriveStringsW(asked, list.data());
    if (got == 0) {
        SPECOS_ERR(ctx, "GetLogicalDriveStrings Failed");
        return SPECOS_ERR_NO_MEMORY;
    }
    // A successful second call counts without the final null, so got + 1 == asked; a difference is
    // only logged.
    if (static_cast<uint64_t>(got) + 1 != asked)
        SPECOS_LOG(ctx, 4, ZEL_LOG_SEV_ERROR, "Mismatch Size returned %ld, Expected: %ld",
                   static_cast<long>(got), static_cast<long>(asked));
    SpecOsDriveInfo* array = nullptr;
    uint64_t n = 0;
    // The list is null-separated roots ending in an empty string, e.g. "C:\", "D:\", "".
    for (size_t at = 0; at < got && list[at]; ) {
        const char16_t* root = &list[at];
        size_t len = 0;
        while (root[len])
            ++len;
        at += len + 1;
        // The array grows by one entry per drive. If realloc fails the old block is still valid,
        // and it is freed with the n entries filled so far.
        auto* grown = static_cast<SpecOsDriveInfo*>(std::realloc(array, (n + 1) * sizeof(SpecOsDriveInfo)));
        char* root8 = nullptr;
        if (!grown || !toUtf8(ctx, root, &root8)) {
            if (grown)
                array = grown;
            SPECOS_ERR(ctx, "Out of memory");
            SpecOSFreeDriveInfo(ctx, array, n);
            return SPECOS_ERR_NO_MEMORY;
        }
        array = grown;
        SpecOsDriveInfo& d = array[n++];
        // Zeroing first leaves volume and mountPoint null for drives without mount information,
        // which the free function expects.
        std::memset(&d, 0, sizeof d);
        d.root = dupC(root8);
        FamMemFree(ctx->fam, root8);
        if (!d.root) {
            SPECOS_ERR(ctx, "Out of memory");
            SpecOSFreeDriveInfo(ctx, array, n);
            return SPECOS_ERR_NO_MEMORY;
        }
        // 0x7fffffff is the fsType kept when no mount information is read.
        d.fsType = 0x7fffffff;
        d.type = static_cast<int32_t>(win::GetDriveTypeW(root));
        if (d.type == win::DRIVE_REMOVABLE || d.type == win::DRIVE_FIXED || d.type == win::DRIVE_REMOTE) {
            char* volume = nullptr;
            char* mountPoint = nullptr;
            uint32_t kind = 0, fs = 0x7fffffff;
            uint32_t rc = FamGetMountInfoMB(ctx->fam, d.root, &volume, &mountPoint, &kind, &fs);
            if (rc == 0) {
                d.volume = volume;
                d.mountPoint = mountPoint;
                d.remote = kind == 1 ? 1 : 0;
                d.fsType = static_cast<int32_t>(fs);
            } else if (rc != 18) {
                SPECOS_ERR(ctx, "FamGetMountInfoMB failed Ret=%d", static_cast<int>(rc));
            }
        }
    }
    *drives = array;
    *count = n;
    return SPECOS_OK;
}

void SpecOSFreeDriveInfo(SpecOsContext* ctx, SpecOsDriveInfo* drives, uint64_t count)
{
    if (!drives)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        std::free(drives[i].root);
        // Without a context the Fam-owned volume and mount point strings are not freed; only root
        // and the array are.
        if (ctx) {
            FamMemFree(ctx->fam, drives[i].mountPoint);
            FamMemFree(ctx->fam, drives[i].volume);
        }
    }
    std::free(drives);
}

uint32_t SpecOsGetShare(SpecOsContext* ctx, const char* server, SpecOsShareInfo** shares, uint64_t* count)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!shares || !count)
        return SPECOS_ERR_BAD_PARAM;
    *shares = nullptr;
    *count = 0;
    char16_t* server16 = nullptr;
    // A null server stays null in UTF-16, which makes NetShareEnum query the local computer.
    if (!toUtf16(ctx, server, &server16)) {
        SPECOS_ERR(ctx, "Can not convert %s to UTF16", server);
        return SPECOS_ERR_NO_MEMORY;
    }
    std::vector<SpecOsShareInfo> v;
    win::BYTE* buf = nullptr;
    win::DWORD read = 0, total = 0, resume = 0;
    win::NET_API_STATUS st =
        win::NetShareEnum(server16, 0, &buf, win::MAX_PREFERRED_LENGTH, &read, &total, &resume);
    uint32_t rc = SPECOS_OK;
    // With ERROR_MORE_DATA only the read entries in this first buffer are walked. Each name is
    // queried again at level 1 for its type and remark.
    if (st == 0 || st == win::ERROR_MORE_DATA) {
        auto* names = reinterpret_cast<win::SHARE_INFO_0*>(buf);
        for (win::DWORD i = 0; i < read && rc == SPECOS_OK; ++i) {
            win::BYTE* info = nullptr;
            if (win::NetShareGetInfo(server16, names[i].shi0_netname, 1, &info) != 0)
                continue; // details not readable: skipped
            auto* i1 = reinterpret_cast<win::SHARE_INFO_1*>(info);
            SpecOsShareInfo rec{};
            if (!toUtf8(ctx, i1->shi1_netname, &rec.name) || !(rec.type = dupC(specosShareTypeText(i1->shi1_type))) ||
                !toUtf8(ctx, i1->shi1_remark, &rec.remark)) {
                FamMemFree(ctx->fam, rec.name);
                std::free(rec.type);
                SPECOS_ERR(ctx, "Out of memory");
                rc = SPECOS_ERR_NO_MEMORY;
            } else {
                v.push_back(rec);
            }
            win::NetApiBufferFree(info);
        }
        win::NetApiBufferFree(buf);
    } else if (!server) {
        SPECOS_LOG_PLAIN(ctx, 2, ZEL_LOG_SEV_ERROR, "NetShareEnum on %s failed OsRet=0x%x", "localhost", st);
        rc = 1;
    } else {
        rc = sharesFromProviders(ctx, server, v);
    }
    FamMemFree(ctx->fam, server16);
    // On success the records move into the returned block; on any failure they are freed here and
    // *count is reset to 0.
    if (rc == SPECOS_OK)
        rc = handOver(v, shares, count);
    if (rc != SPECOS_OK) {
        freeShares(ctx, v);
        *count = 0;
    }
    return rc;
}

void SpecOSFreeNetShareInfo(SpecOsContext* ctx, SpecOsShareInfo* shares, uint64_t count)
{
    if (!shares)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        std::free(shares[i].type);
        // Without a context only type and the array are freed; name and remark belong to the Fam
        // allocator.
        if (ctx) {
            FamMemFree(ctx->fam, shares[i].name);
            FamMemFree(ctx->fam, shares[i].remark);
        }
    }
    std::free(shares);
}

uint32_t SpecOsGetPathFromShare(SpecOsContext* ctx, const char* server, const char* share, char16_t** buffer,
                                uint32_t size)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    // *buffer must point at a caller buffer of size char16_t units; the path is copied into it.
    if (!share || !buffer || !*buffer)
        return SPECOS_ERR_BAD_PARAM;
    char16_t* server16 = nullptr;
    char16_t* share16 = nullptr;
    if (!toUtf16(ctx, server, &server16) || !toUtf16(ctx, share, &share16)) {
        FamMemFree(ctx->fam, server16);
        // Names the server if its conversion failed, otherwise the share.
        SPECOS_ERR(ctx, "Can not convert %s to UTF16", server && !server16 ? server : share);
        return SPECOS_ERR_NO_MEMORY;
    }
    uint32_t rc = SPECOS_ERR_FAILED;
    win::BYTE* info = nullptr;
    bool done = false;
    // The named server is tried first. Without a server, or when that query fails, the share is
    // looked up on the local computer.
    if (server16 && win::NetShareGetInfo(server16, share16, 2, &info) == 0) {
        rc = copyPath(ctx, share, reinterpret_cast<win::SHARE_INFO_2*>(info), *buffer, size);
        win::NetApiBufferFree(info);
        done = true;
    }
    if (!done) {
        win::NET_API_STATUS st = win::NetShareGetInfo(nullptr, share16, 2, &info);
        if (st == 0) {
            rc = copyPath(ctx, share, reinterpret_cast<win::SHARE_INFO_2*>(info), *buffer, size);
            win::NetApiBufferFree(info);
        } else if (st == win::ERROR_ACCESS_DENIED) {
            rc = 1;
        } else if (st == win::ERROR_NOT_ENOUGH_MEMORY) {
            rc = SPECOS_ERR_NO_MEMORY;
        } else if (st == win::NERR_NetNameNotFound) {
            rc = SPECOS_ERR_NOT_FOUND;
        } else {
            SPECOS_LOG_PLAIN(ctx, 2, ZEL_LOG_SEV_ERROR, "NetShareGetInfo(%s) failed with OsRet=0x%x", share, st);
            rc = SPECOS_ERR_FAILED;
        }
    }
    FamMemFree(ctx->fam, server16);
    FamMemFree(ctx->fam, share16);
    return rc;
}

uint32_t SpecOSInitConnectToShare(SpecOsContext* ctx)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    win::HANDLE token = nullptr;
    // A new-credentials logon keeps the caller's local identity but uses the NETWORK SERVICE
    // identity for outbound network connections.
    if (!win::LogonUserW(u"NETWORK SERVICE", u"NT AUTHORITY", nullptr, win::LOGON32_LOGON_NEW_CREDENTIALS,
                         win::LOGON32_PROVIDER_WINNT50, &token)) {
        SPECOS_ERR(ctx, "LogonUser() failed");
        return SPECOS_ERR_FAILED;
    }
    uint32_t rc = SPECOS_OK;
    // Impersonation applies to the calling thread, so later share connections must be made from
    // that thread.
    if (!win::ImpersonateLoggedOnUser(token)) {
        SPECOS_ERR(ctx, "ImpersonateLoggedOnUser() failed");
        rc = SPECOS_ERR_FAILED;
    }
    win::CloseHandle(token); // the impersonation outlives the handle
    return rc;
}

uint32_t SpecOsConnectToShare(SpecOsContext* ctx, const char* remote, const char* user, const char* password)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!remote)
        return SPECOS_ERR_BAD_PARAM;
    char16_t* remote16 = nullptr;
    char16_t* user16 = nullptr;
    char16_t* password16 = nullptr;
    uint32_t rc = SPECOS_OK;
    // Empty user or password strings are treated as absent.
    if (!toUtf16(ctx, remote, &remote16) || !toUtf16(ctx, user && user[0] ? user : nullptr, &user16) ||
        !toUtf16(ctx, password && password[0] ? password : nullptr, &password16)) {
        rc = SPECOS_ERR_NO_MEMORY;
    } else {
        win::NETRESOURCEW nr{};
        nr.dwType = win::RESOURCETYPE_DISK;
        nr.lpRemoteName = remote16;
        // An absent password is passed as an empty string, not null; WNetAddConnection2W treats
        // null as "use default credentials".
        win::DWORD e = win::WNetAddConnection2W(&nr, password16 ? password16 : u"", user16, 0);
        // A credential conflict with an existing session is treated as success.
        if (e != 0 && e != win::ERROR_SESSION_CREDENTIAL_CONFLICT) {
            SPECOS_LOG_PLAIN(ctx, 2, ZEL_LOG_SEV_ERROR, "WNetAddConnection2(%s) failed with OsRet=0x%x", remote, e);
            if (e == win::ERROR_BAD_NETPATH)
                rc = SPECOS_ERR_NOT_FOUND;
            else if (e == ERROR_INVALID_PASSWORD || e == ERROR_NO_SUCH_LOGON_SESSION ||
                     e == win::ERROR_LOGON_FAILURE || e == ERROR_BAD_USERNAME)
                rc = SPECOS_ERR_LOGON;
            else
                rc = SPECOS_ERR_FAILED;
        }
    }
    FamMemFree(ctx->fam, remote16);
    FamMemFree(ctx->fam, user16);
    FamMemFree(ctx->fam, password16);
    return rc;
}

uint32_t SpecOsDisconnectToShare(SpecOsContext* ctx, const char* name)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!name)
        return SPECOS_ERR_BAD_PARAM;
    char16_t* name16 = nullptr;
    if (!toUtf16(ctx, name, &name16))
        return SPECOS_ERR_NO_MEMORY;
    // No profile-update flags are passed, and the connection is forced closed even with open
    // files.
    win::DWORD e = win::WNetCancelConnection2W(name16, 0, win::TRUE);
    FamMemFree(ctx->fam, name16);
    if (e == 0)
        return SPECOS_OK;
    SPECOS_LOG_PLAIN(ctx, 2, ZEL_LOG_SEV_ERROR, "WNetCancelConnection2(%s) failed with OsRet=0x%x", name, e);
    return e == win::ERROR_NOT_CONNECTED ? SPECOS_ERR_NOT_FOUND : SPECOS_ERR_FAILED;
}

uint32_t SpecOsGetReadOnlyFlag(SpecOsContext* ctx, const char* path, int32_t* flag)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!path || !flag)
        return SPECOS_ERR_BAD_PARAM;
    return readOnly(ctx, path, ReadOnlyOp::Get, flag);
}

uint32_t SpecOsSetReadOnlyFlag(SpecOsContext* ctx, const char* path, int32_t doIt)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!path)
        return SPECOS_ERR_BAD_PARAM;
    // doIt 0 is a no-op that returns OK without touching the file; SpecOsUnsetReadOnlyFlag behaves
    // the same way.
    return doIt ? readOnly(ctx, path, ReadOnlyOp::Set, nullptr) : static_cast<uint32_t>(SPECOS_OK);
}

uint32_t SpecOsUnsetReadOnlyFlag(SpecOsContext* ctx, const char* path, int32_t doIt)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!path)
        return SPECOS_ERR_BAD_PARAM;
    return doIt ? readOnly(ctx, path, ReadOnlyOp::Unset, nullptr) : static_cast<uint32_t>(SPECOS_OK);
}

} // extern "C"
