// Object operations: access check, creation with owner and group, directory
// creation with a count, deletion with statistics, account lookup, named
// streams.
#include <cstring>
#include <string>
#include <vector>

#include "fam_obj_internal.h"

#define FAM_SRC "FAM/Src/Windows/fam_obj"

namespace {

// A null pointer yields an empty string, so callers may pass an unset name or path.
std::u16string u16(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Wraps famToUtf16 and logs any failure. On success the caller owns *out and frees it with
// famFree.
FamRetCode toUtf16(FamContext* ctx, const char* in, char16_t** out)
{
    FamRetCode rc = famToUtf16(ctx, in, out);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
    return rc;
}

void freezeAccessTime(win::HANDLE h)
{
    // A FILETIME of all ones tells SetFileTime to stop updating the last-access time through this
    // handle. Probing an object for access therefore leaves its access time as it was.
    win::FILETIME keep{0xFFFFFFFFu, 0xFFFFFFFFu};
    win::SetFileTime(h, nullptr, &keep, nullptr);
}

} // namespace

// Formats the path into a block of its own (allocate 1) and copies it into `out`. The block is
// freed only when FormatPath reports that it allocated one; a device path handed back as given is
// only copied. `severity` sets only the level of the failure log.
FamRetCode famFormatCopy(FamContext* ctx, const char16_t* path, std::u16string& out, ZelLogSeverity severity)
{
    char16_t* lp = nullptr;
    uint32_t allocated = 0;
    FamRetCode rc = FormatPath(ctx, path, 1, &lp, &allocated);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 2, severity, "Unable to test path format");
        return rc;
    }
    out = u16(lp);
    if (allocated)
        famFree(ctx, lp);
    return ZEL_FAM_RC_OK;
}

// ---- access ------------------------------------------------------------------------

extern "C" ZEL_EXPORT FamRetCode FamCheckAccessWC(FamContext* ctx, const char16_t* path, uint32_t* access)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !access) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *access = 0;
    std::u16string lp;
    FamRetCode rc = famFormatCopy(ctx, path, lp);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // Sharing read and write lets the probe open objects that others hold open. Backup semantics
    // lets directories open as well as files.
    const uint32_t share = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
    auto tryOpen = [&](uint32_t rights) {
        win::HANDLE h = win::CreateFileW(lp.c_str(), rights, share, nullptr, win::OPEN_EXISTING,
                                         win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == win::INVALID_HANDLE_VALUE)
            return false;
        freezeAccessTime(h);
        win::CloseHandle(h);
        return true;
    };
    // The result is a bit set: 1 read, 2 write, 4 execute, 8 delete. A single open with all four
    // rights settles the common case as 15. Only when that open fails is each right tried alone; a
    // file that opens only for read and execute gives 1 | 4 = 5. When nothing opens, the result is
    // 0 and the return code is still ZEL_FAM_RC_OK.
    if (tryOpen(win::GENERIC_READ | win::GENERIC_WRITE | win::GENERIC_EXECUTE | win::DELETE)) {
        *access = 15;
        return ZEL_FAM_RC_OK;
    }
    const uint32_t rights[4] = {win::GENERIC_READ, win::GENERIC_WRITE, win::GENERIC_EXECUTE, win::DELETE};
    for (uint32_t i = 0; i < 4; ++i)
        if (tryOpen(rights[i]))
            *access |= 1u << i;
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamCheckAccessMB(FamContext* ctx, const char* path, uint32_t* access)
{
    FAM_CHECK_CTX(ctx);
    // The path is converted to UTF-16 and handed to the wide version, which does all the checks.
    return famWithUtf16(ctx, path, [&](const char16_t* w) { return FamCheckAccessWC(ctx, w, access); });
}

// ---- accounts and owner --------------------------------------------------------------

FamRetCode famLookupAccount(FamContext* ctx, const char16_t* name, uint32_t kind, win::PSID* sid)
{
    // Looks up an account's SID and caches one name and SID per slot in the mount state: slot 0
    // for kind 1 (the owner, as famSetOwnerAccess calls it) and slot 1 for any other kind. A
    // repeat lookup of the cached name returns the cached SID without asking the system. The
    // returned SID points into the mount state, so a later lookup in the same slot overwrites it.
    if (!sid) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!name) {
        FAM_LOG(ctx, 1, kError, "No account name specified");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    FamMountState* ms = famMountState(ctx);
    if (!ms)
        return ZEL_FAM_RC_ERR_MEM;
    const int k = kind == 1 ? 0 : 1;
    // Names match only unit for unit with equal lengths, so a name that differs only in case is
    // looked up again.
    if (ms->accountName[k] && famLenW(ms->accountName[k]) == famLenW(name) &&
        std::memcmp(ms->accountName[k], name, famLenW(name) * 2) == 0) {
        *sid = ms->accountSid[k];
        return ZEL_FAM_RC_OK;
    }
    // The SID is written straight into the cache slot, bounded by that slot's size. The domain
    // name is received into a local buffer and not used.
    win::DWORD sidSize = sizeof ms->accountSid[k], domainSize = 512;
    char16_t domain[512];
    win::SID_NAME_USE use;
    if (!win::LookupAccountNameW(nullptr, name, ms->accountSid[k], &sidSize, domain, &domainSize, &use)) {
        uint32_t e = win::GetLastError();
        // failOwnerSet counts ownership failures in the context. Only the first failure is logged,
        // and only in debug mode.
        if (ctx->failOwnerSet++ == 0 && ctx->debug)
            FAM_LOG(ctx, 1, kDebug, "LookupAccountName failed on \"%s\" with OS error=%d", famU8(name).c_str(),
                    static_cast<int>(e));
        return famFromWinError(e);
    }
    if (!win::IsValidSid(ms->accountSid[k])) {
        if (ctx->failOwnerSet++ == 0 && ctx->debug)
            FAM_LOG(ctx, 1, kDebug, "Invalid SID for account \"%s\" (OS error=%d)", famU8(name).c_str(),
                    static_cast<int>(win::GetLastError()));
        return famFromWinError(win::GetLastError());
    }
    // The cached name is freed and replaced only after the lookup and the SID check have both
    // succeeded.
    char16_t* copy = famDupW(ctx, name);
    if (!copy) {
        FAM_NOMEM(ctx, famLenW(name) * 2 + 2);
        return ZEL_FAM_RC_ERR_MEM;
    }
    famFree(ctx, ms->accountName[k]);
    ms->accountName[k] = copy;
    *sid = ms->accountSid[k];
    return ZEL_FAM_RC_OK;
}

// Owner and group from the names. On this system the open-access step never
// widens permissions: objects keep the permissions of their creation and no
// access list is stored; only owner and group are applied.
FamRetCode famSetOwnerAccess(FamContext* ctx, const char16_t* path, const char16_t* owner,
                             const char16_t* group)
{
    win::PSID ownerSid = nullptr, groupSid = nullptr;
    uint8_t ownerCopy[68];
    // An empty or null name, or a failed lookup, leaves that part unset. The owner's SID is copied
    // into a local buffer before the group lookup runs.
    if (owner && owner[0] && famLookupAccount(ctx, owner, 1, &ownerSid) == ZEL_FAM_RC_OK) {
        std::memcpy(ownerCopy, ownerSid, sizeof ownerCopy);
        ownerSid = ownerCopy;
    } else {
        ownerSid = nullptr;
    }
    if (!(group && group[0] && famLookupAccount(ctx, group, 2, &groupSid) == ZEL_FAM_RC_OK))
        groupSid = nullptr;
    // When neither SID is set, info is 0 and nothing is written to the object.
    uint32_t info = (ownerSid ? win::OWNER_SECURITY_INFORMATION : 0) |
                    (groupSid ? win::GROUP_SECURITY_INFORMATION : 0);
    if (!info)
        return ZEL_FAM_RC_OK;
    // A failure of SetNamedSecurityInfoW is only logged (the first one, in debug mode). The
    // function returns ZEL_FAM_RC_OK in every case, so ownership never makes a creation fail.
    win::DWORD e = win::SetNamedSecurityInfoW(path, win::SE_FILE_OBJECT, info, ownerSid, groupSid, nullptr,
                                              nullptr);
    if (e != 0 && ctx->failOwnerSet++ == 0 && ctx->debug)
        FAM_LOG(ctx, 2, kDebug, "Unalbe to set full access to \"%s\" OS error = %d", famU8(path).c_str(),
                static_cast<int>(e));
    return ZEL_FAM_RC_OK;
}

// ---- creation ------------------------------------------------------------------------

FamRetCode famCreateObject(FamContext* ctx, const char16_t* path, FamStat* st, uint32_t flags,
                           FamBarHandle* handle)
{
    // Creates a file, directory or symbolic link of st->type at a path that is already formatted.
    // Ownership is applied only after a successful creation, and only when bit 0x8000000 of flags
    // or bit 0x40 of st->extendedInfo is set. With a handle, a new file stays open in handle->file
    // for the caller. Without one, the file is closed at once.
    const bool openAccess = (flags & 0x8000000) || (st->extendedInfo & 0x40);
    uint32_t err = 0;
    bool isFile = st->type == FAM_OBJ_FILE;
    switch (st->type) {
    case FAM_OBJ_FILE: {
        // Bit 0x200000 of flags selects the random-access hint; otherwise the file is opened for
        // sequential scan.
        const uint32_t hint = (flags & 0x200000) ? win::FILE_FLAG_RANDOM_ACCESS : win::FILE_FLAG_SEQUENTIAL_SCAN;
        // CREATE_NEW makes an existing file fail with an exists error rather than be truncated. A
        // handle that already holds a file is refused before anything is created.
        if (handle) {
            if (handle->file) {
                FAM_LOG(ctx, 2, kError, "File \"%s\" already opened", famU8(path).c_str());
                return ZEL_FAM_RC_UNDEFINED_ERR;
            }
            win::HANDLE h = win::CreateFileW(path,
                                             win::GENERIC_READ | win::GENERIC_WRITE | win::WRITE_DAC |
                                                 win::WRITE_OWNER,
                                             win::FILE_SHARE_READ, nullptr, win::CREATE_NEW,
                                             win::FILE_FLAG_BACKUP_SEMANTICS | hint, nullptr);
            // When the first open fails with error 5, the rights to change the access list and the
            // owner are dropped. The file is then created with read and write only.
            if (h == win::INVALID_HANDLE_VALUE && win::GetLastError() == 5)
                h = win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                                     win::CREATE_NEW, win::FILE_FLAG_BACKUP_SEMANTICS | hint, nullptr);
            // On failure, the handle's attributesKnown and restoreTimes are cleared and
            // handle->file stays unset.
            if (h == win::INVALID_HANDLE_VALUE) {
                err = win::GetLastError();
                handle->attributesKnown = 0;
                handle->restoreTimes = 0;
            } else {
                handle->file = h;
            }
        } else {
            win::HANDLE h = win::CreateFileW(path, win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                                             win::CREATE_NEW, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h == win::INVALID_HANDLE_VALUE)
                err = win::GetLastError();
            else
                win::CloseHandle(h);
        }
        break;
    }
    case FAM_OBJ_DIR:
        if (!win::CreateDirectoryW(path, nullptr))
            err = win::GetLastError();
        break;
    // A symbolic link needs the function kept in ctx->createSymbolicLink; without it the type is
    // reported as not supported. The target comes from st->u.linkTarget in UTF-16. Bit 0x80 of
    // st->extendedInfo is passed on as flag 1.
    case FAM_OBJ_LINK: {
        if (!ctx->createSymbolicLink)
            return ZEL_FAM_RC_ERR_NOT_SUPP;
        auto link = reinterpret_cast<win::BOOL (*)(const char16_t*, const char16_t*, uint32_t)>(
            ctx->createSymbolicLink);
        const char16_t* target = static_cast<const char16_t*>(st->u.linkTarget);
        // A null target counts as ERROR_INVALID_PARAMETER, and the link function is not called.
        if (!target || !link(path, target, (st->extendedInfo & 0x80) ? 1 : 0))
            err = target ? win::GetLastError() : win::ERROR_INVALID_PARAMETER;
        break;
    }
    default:
        FAM_LOG(ctx, 2, kError, "Unable to create the object \"%s\" of type %d", famU8(path).c_str(),
                static_cast<int>(st->type));
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    }
    // A missing parent maps to ZEL_FAM_RC_ERR_NO_PATH, and an existing object to
    // ZEL_FAM_RC_ERR_EXIST, both without a log. Callers such as createDirReportLevel can then
    // handle both quietly.
    if (err) {
        if (err == win::ERROR_PATH_NOT_FOUND)
            return ZEL_FAM_RC_ERR_NO_PATH;
        FamRetCode rc = famFromWinError(err);
        if (rc != ZEL_FAM_RC_ERR_EXIST)
            FAM_LOG(ctx, 2, kError,
                    isFile ? "Unable to create the file \"%s\", OS error=%d"
                           : "Unable to create the directory \"%s\", OS error=%d",
                    famU8(path).c_str(), static_cast<int>(err));
        return rc;
    }
    if (openAccess)
        famSetOwnerAccess(ctx, path, static_cast<const char16_t*>(st->ownerName),
                          static_cast<const char16_t*>(st->groupName));
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamCreateObjectWC(FamContext* ctx, const char16_t* path, FamStat* st,
                                                   uint32_t flags)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !st) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // Owner, group and link target in st must already be UTF-16 here; only the path is formatted.
    std::u16string lp;
    FamRetCode rc = famFormatCopy(ctx, path, lp);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    return famCreateObject(ctx, lp.c_str(), st, flags, nullptr);
}

extern "C" ZEL_EXPORT FamRetCode FamCreateObjectMB(FamContext* ctx, const char* path, FamStat* st,
                                                   uint32_t flags)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !st) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* w = nullptr;
    FamRetCode rc = toUtf16(ctx, path, &w);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // UTF-16 copies stand in the caller's record during the creation.
    void* saved[3] = {st->ownerName, st->groupName, st->type == FAM_OBJ_LINK ? st->u.linkTarget : nullptr};
    // Owner, group and, for links, the target are converted one by one. The first failure stops
    // the conversion and skips the creation. A null name stays null and is not converted.
    char16_t* copies[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3 && rc == ZEL_FAM_RC_OK; ++i)
        if (saved[i])
            rc = toUtf16(ctx, static_cast<const char*>(saved[i]), &copies[i]);
    if (rc == ZEL_FAM_RC_OK) {
        // The copies stand in st only for the call. The caller's pointers are put back whatever
        // the call returns.
        st->ownerName = copies[0];
        st->groupName = copies[1];
        if (st->type == FAM_OBJ_LINK)
            st->u.linkTarget = copies[2];
        rc = FamCreateObjectWC(ctx, w, st, flags);
        st->ownerName = saved[0];
        st->groupName = saved[1];
        if (st->type == FAM_OBJ_LINK)
            st->u.linkTarget = saved[2];
    }
    // Every copy slot is freed, including those left null by a conversion that stopped early.
    for (char16_t* c : copies)
        famFree(ctx, c);
    famFree(ctx, w);
    return rc;
}

// ---- directory creation with a count ------------------------------------------------

namespace {

// The root of a path handed to createDirReport: only stated (with a
// backslash after a drive).
FamRetCode statDirReportRoot(FamContext* ctx, std::u16string_view root, bool drive)
{
    // The root cannot be created, only checked; its existence ends the recursion. A drive gets a
    // backslash because "C:" alone names the drive's current directory, not its root. The count is
    // not touched here, so the level above starts from a parent count of 0.
    std::u16string q(root);
    if (drive)
        q += u'\\';
    FamStat st;
    FamRetCode rc = FamStatObjWC(ctx, q.c_str(), FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &st);
    FamFreeStatMemory(ctx, &st);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Unable to stat \"%s\",  FAM error=%d", famU8(std::u16string(root).c_str()).c_str(), rc);
    return rc;
}

// One level of createDirReport once its parents stand: the directory
// itself. Apart from the recursion, so that the stat records and texts of a
// level do not stay on the stack while the levels under it are made.
FamRetCode createDirReportLevel(FamContext* ctx, std::u16string_view path, uint32_t flags, uint32_t logErrors,
                                uint32_t* count, bool outer, uint32_t parentCount)
{
    const std::u16string self(path);
    auto text = [&]() { return famU8(self.c_str()); };
    FamStat st;
    // A zeroed record with only the type set carries no owner or group names. Even with the
    // ownership bit in flags, creation applies no owner or group.
    std::memset(&st, 0, sizeof st);
    st.type = FAM_OBJ_DIR;
    FamRetCode rc = FamCreateObjectWC(ctx, self.c_str(), &st, flags);
    // The count is the levels above that were created, plus this one.
    if (rc == ZEL_FAM_RC_OK) {
        if (count)
            *count = parentCount + 1;
        return ZEL_FAM_RC_OK;
    }
    if (rc == ZEL_FAM_RC_ERR_EXIST) {
        // Inner levels return the exists code unchanged. createDirReport accepts that code from
        // its parent call and goes on to the next level down.
        if (!outer) {
            if (count)
                *count = parentCount;
            return rc;
        }
        // For the path the caller named, an existing object is success only when it is a
        // directory; an existing file gives ZEL_FAM_RC_ERR_NO_PATH. The count then stays at the
        // levels made above it.
        FamStat s2;
        FamRetCode sr = FamStatObjWC(ctx, self.c_str(), FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &s2);
        uint32_t type = s2.type;
        FamFreeStatMemory(ctx, &s2);
        if (sr != ZEL_FAM_RC_OK) {
            if (logErrors)
                FAM_LOG(ctx, 1, kError, "Unable to stat \"%s\",  FAM error=%d", text().c_str(), sr);
            return sr;
        }
        if (count)
            *count = parentCount;
        return type == FAM_OBJ_DIR ? ZEL_FAM_RC_OK : ZEL_FAM_RC_ERR_NO_PATH;
    }
    // ZEL_FAM_RC_ERR_NO_PATH is not logged here; the caller receives the code.
    if (logErrors && rc != ZEL_FAM_RC_ERR_NO_PATH)
        FAM_LOG(ctx, 1, kError, "Unable to create directory \"%s\",  FAM error=%d", text().c_str(), rc);
    return rc;
}

// Works on the first `len` units of `full`: every level of the recursion
// reads the caller's one text, so a deep path costs memory in proportion to
// its length, not to its length times its depth.
FamRetCode createDirReport(FamContext* ctx, const std::u16string& full, size_t len, uint32_t flags,
                           uint32_t logErrors, uint32_t* count, bool outer)
{
    // An absolute Linux path is a local path of its own: "/" is its root,
    // and a slash or a backslash separates its names.
    const bool linuxPath = famIsLinuxAbsolute(full.c_str());
    const std::u16string_view seps = linuxPath ? std::u16string_view(u"\\/") : std::u16string_view(u"\\");
    // Trailing separators are dropped, so "C:\a\b\" and "C:\a\b" work alike. One unit always
    // stays, which keeps "/" itself.
    while (len > 1 && seps.find(full[len - 1]) != std::u16string_view::npos)
        --len;
    const std::u16string_view path(full.data(), len);
    auto text = [&](size_t n) { return famU8(std::u16string(full, 0, n).c_str()); };
    auto invalid = [&]() {
        if (logErrors)
            FAM_LOG(ctx, 1, kError, "Invalid path %s", text(len).c_str());
        return ZEL_FAM_RC_ERR_PARAM;
    };
    // The outer Windows path needs at least three units, as in "C:\". "C:" alone is refused there,
    // while inner calls may reach it as a parent.
    if (outer && !linuxPath && path.size() < 3)
        return invalid();
    // The root: a drive root, or \\server\share (long forms included).
    size_t pre = 0;
    bool unc = false;
    // "\\?\UNC\" and "\\" mark a server-and-share root. "\\?\" alone marks a long drive path.
    if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0) {
        pre = 8;
        unc = true;
    } else if (path.compare(0, 4, u"\\\\?\\") == 0) {
        pre = 4;
    } else if (path.compare(0, 2, u"\\\\") == 0) {
        pre = 2;
        unc = true;
    }
    size_t rootEnd;
    if (linuxPath) {
        rootEnd = 1;
    } else if (unc) {
        // For a server and share, the root ends at the backslash after the share, or at the end of
        // the path. An empty server name, or nothing after it, is invalid. Example: "\\srv\sh\d"
        // with pre 2 gives s1 5 and s2 8, so the root is "\\srv\sh".
        size_t s1 = path.find(u'\\', pre);
        if (s1 == std::u16string_view::npos || s1 == pre || s1 + 1 >= path.size())
            return invalid();
        size_t s2 = path.find(u'\\', s1 + 1);
        rootEnd = s2 == std::u16string_view::npos ? path.size() : s2;
    } else {
        // After the prefix, a drive root is one unit and a colon, followed by either nothing or a
        // backslash. rootEnd stops before that backslash.
        if (path.size() < pre + 2 || path[pre + 1] != u':' || (path.size() > pre + 2 && path[pre + 2] != u'\\'))
            return invalid();
        rootEnd = pre + 2;
    }
    // Only the root is left, so it is stated and not created.
    if (path.size() <= rootEnd)
        return statDirReportRoot(ctx, path, !unc && !linuxPath);
    // The parent is everything before the last separator, but never shorter than the root. For
    // "C:\a", the cut at 2 equals rootEnd and the parent is "C:".
    size_t cut = path.find_last_of(seps);
    const size_t parentLen = cut < rootEnd ? rootEnd : cut;
    uint32_t parentCount = 0;
    // Example for "C:\a\b" with neither level present. The calls reach "C:", which is only stated;
    // "C:\a" is then created with count 1 and "C:\a\b" with count 2. Had "C:\a" existed, the count
    // would be 1. Inner calls pass logErrors 0, so only the outer call reports a failed parent.
    FamRetCode rc = createDirReport(ctx, full, parentLen, flags, 0, &parentCount, false);
    if (rc != ZEL_FAM_RC_OK && rc != ZEL_FAM_RC_ERR_EXIST) {
        if (logErrors && rc != ZEL_FAM_RC_ERR_NO_PATH)
            FAM_LOG(ctx, 1, kError, "Unable to create directory \"%s\",  FAM error=%d", text(parentLen).c_str(),
                    rc);
        return rc;
    }
    return createDirReportLevel(ctx, path, flags, logErrors, count, outer, parentCount);
}

} // namespace

extern "C" ZEL_EXPORT FamRetCode FamCreateDirectoryReportWC(FamContext* ctx, const char16_t* path,
                                                            uint32_t flags, uint32_t logErrors, uint32_t* count)
{
    FAM_CHECK_CTX(ctx);
    if (!path) {
        FAM_LOG(ctx, 1, kError, "Invalid path");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // The count starts at 0 so that it is defined even when the path is refused before any level
    // runs.
    if (count)
        *count = 0;
    const std::u16string full = u16(path);
    return createDirReport(ctx, full, full.size(), flags, logErrors, count, true);
}

extern "C" ZEL_EXPORT FamRetCode FamCreateDirectoryReportMB(FamContext* ctx, const char* path, uint32_t flags,
                                                            uint32_t logErrors, uint32_t* count)
{
    FAM_CHECK_CTX(ctx);
    if (!path) {
        FAM_LOG(ctx, 1, kError, "Invalid path");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // The path is converted to UTF-16 and handed to the wide version.
    return famWithUtf16(ctx, path,
                        [&](const char16_t* w) { return FamCreateDirectoryReportWC(ctx, w, flags, logErrors, count); });
}

// ---- deletion ----------------------------------------------------------------------------

namespace {

// Declared ahead because deleteChild and deleteFormatted call each other.
FamRetCode deleteFormatted(FamContext* ctx, std::u16string& lp, uint32_t recursive, uint32_t clearReadOnly,
                           uint64_t* stats);

// Deletes the entry `name` of the directory `lp` (formatted). The child's
// formatted path is made in `lp` itself while its subtree is deleted, and
// `lp` is cut back afterwards: a deep tree then costs memory in proportion
// to its longest path, not to that path times the depth.
FamRetCode deleteChild(FamContext* ctx, std::u16string& lp, const char16_t* name, uint32_t clearReadOnly,
                       uint64_t* stats)
{
    // `mark` is where lp ends, so the child's tail can be appended and cut off again.
    const size_t mark = lp.size();
    std::u16string formatted;
    {
        // The child path is built in a scoped copy that is freed before the subtree is deleted. A
        // separator is added unless lp already ends with one, as a drive root may.
        std::u16string child = lp;
        if (child.back() != u'\\')
            child.push_back(u'\\');
        child += name;
        FamRetCode rc = famFormatCopy(ctx, child.c_str(), formatted);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    // When formatting changed the start of the path, the formatted child does not extend lp. The
    // child is then deleted from its own formatted text instead.
    if (formatted.size() <= mark || formatted.compare(0, mark, lp) != 0) // a form of its own
        return deleteFormatted(ctx, formatted, 1, clearReadOnly, stats);
    lp.append(formatted, mark, std::u16string::npos);
    // Swapping with an empty string releases the formatted copy's memory before the subtree is
    // deleted.
    std::u16string().swap(formatted);
    FamRetCode rc = deleteFormatted(ctx, lp, 1, clearReadOnly, stats);
    // lp is restored for the parent's next child, on failure as well as on success.
    lp.resize(mark);
    return rc;
}

FamRetCode deleteFormatted(FamContext* ctx, std::u16string& lp, uint32_t recursive, uint32_t clearReadOnly,
                           uint64_t* stats)
{
    // stats holds three totals: [0] directories removed, [1] files removed, [2] bytes in those
    // files. They are reset here, so each call reports only its own subtree and its caller adds
    // them up.
    if (stats)
        stats[0] = stats[1] = stats[2] = 0;
    FamRetCode rc = ZEL_FAM_RC_OK;
    win::DWORD attrs = win::GetFileAttributesW(lp.c_str());
    if (attrs == win::INVALID_FILE_ATTRIBUTES) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "GetFileAttributesW() failed on \"%s\" with OS error=%d", famU8(lp.c_str()).c_str(),
                static_cast<int>(e));
        return famFromWinError(e);
    }
    bool restoreReadOnly = false;
    // The read-only bit is cleared only when asked, and never on reparse points. If clearing
    // fails, the delete is still attempted.
    if (clearReadOnly && (attrs & win::FILE_ATTRIBUTE_READONLY) && !(attrs & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (win::SetFileAttributesW(lp.c_str(), attrs & ~win::FILE_ATTRIBUTE_READONLY))
            restoreReadOnly = true;
        else
            FAM_LOG(ctx, 1, kDebug, "SetFileAttributesW() failed on \"%s\" with OS error=%d",
                    famU8(lp.c_str()).c_str(), static_cast<int>(win::GetLastError()));
    }
    // Every failure returns through done, which puts the original attributes back on the object
    // that remains. On success there is nothing left to restore.
    auto done = [&](FamRetCode r) {
        if (restoreReadOnly && r != ZEL_FAM_RC_OK)
            win::SetFileAttributesW(lp.c_str(), attrs); // put back on an object that stays
        return r;
    };
    const bool dir = (attrs & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link or junction carries the directory attribute but is never
    // listed: emptying it would delete its target's files, outside the tree.
    const bool link = (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Children are deleted only when recursive is set; otherwise a non-empty directory fails below
    // with ZEL_FAM_RC_ERR_NOT_EMPTY. Children are always deleted with recursive 1.
    if (dir && recursive && !link) {
        uint32_t n = 0;
        char16_t** names = nullptr;
        rc = FamListDirWC(ctx, lp.c_str(), &n, &names);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kDebug, "FamListDirWC() returned with FAM error=%d", rc);
            return done(rc);
        }
        // The loop stops at the first child that fails. A child's totals are added only when it
        // succeeds, so a failure keeps the totals of the children already deleted.
        for (uint32_t i = 0; i < n && rc == ZEL_FAM_RC_OK; ++i) {
            uint64_t cs[3] = {0, 0, 0};
            rc = deleteChild(ctx, lp, names[i], clearReadOnly, stats ? cs : nullptr);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kDebug, "FamDeleteObjWC() returned with FAM error=%d", rc);
            } else if (stats) {
                for (int k = 0; k < 3; ++k)
                    stats[k] += cs[k];
            }
        }
        // The name list is freed on both the success and the failure path before returning.
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), n);
        if (rc != ZEL_FAM_RC_OK)
            return done(rc);
    }
    if (dir) {
        // A link or junction reaches this call unlisted, so only the entry itself is removed.
        if (!win::RemoveDirectoryW(lp.c_str())) {
            uint32_t e = win::GetLastError();
            // ZEL_FAM_RC_ERR_NOT_EMPTY is returned without a log, unlike other removal errors.
            if (e == win::ERROR_DIR_NOT_EMPTY)
                return done(ZEL_FAM_RC_ERR_NOT_EMPTY);
            FAM_LOG(ctx, 1, kDebug, "RemoveDirectoryW() failed on \"%s\" with OS error=%d",
                    famU8(lp.c_str()).c_str(), static_cast<int>(e));
            return done(famFromWinError(e));
        }
        if (stats)
            stats[0] += 1;
        return ZEL_FAM_RC_OK;
    }
    uint64_t size = 0;
    bool counted = false;
    // The size is read before the deletion, since it cannot be read afterward. A failed stat only
    // drops this file from the totals; it does not stop the delete.
    if (stats) {
        FamStat st;
        FamRetCode sr = famStatObject(ctx, lp.c_str(), FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &st);
        if (sr != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, ZEL_LOG_SEV_WARNING,
                    "FamStatObjWC() failed on \"%s\" with retcode=%d, unable to report delete statistics",
                    famU8(lp.c_str()).c_str(), sr);
        } else {
            size = st.size;
            counted = true;
        }
        FamFreeStatMemory(ctx, &st);
    }
    if (!win::DeleteFileW(lp.c_str())) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "DeleteFileW() failed on \"%s\" with OS error=%d", famU8(lp.c_str()).c_str(),
                static_cast<int>(e));
        return done(famFromWinError(e));
    }
    // counted is set only when stats is non-null, so the writes below are guarded.
    if (counted) {
        stats[1] += 1;
        stats[2] += size;
    }
    return ZEL_FAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT FamRetCode FamDeleteObjWC(FamContext* ctx, const char16_t* path, uint32_t recursive,
                                                uint32_t clearReadOnly, uint64_t* stats)
{
    FAM_CHECK_CTX(ctx);
    if (!path) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // The totals are reset before formatting, so a failed format still leaves them at zero.
    if (stats)
        stats[0] = stats[1] = stats[2] = 0;
    std::u16string lp;
    FamRetCode rc = famFormatCopy(ctx, path, lp);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    return deleteFormatted(ctx, lp, recursive, clearReadOnly, stats);
}

extern "C" ZEL_EXPORT FamRetCode FamDeleteObjMB(FamContext* ctx, const char* path, uint32_t recursive,
                                                uint32_t clearReadOnly, uint64_t* stats)
{
    FAM_CHECK_CTX(ctx);
    return famWithUtf16(ctx, path,
                        [&](const char16_t* w) { return FamDeleteObjWC(ctx, w, recursive, clearReadOnly, stats); });
}

// ---- named streams ---------------------------------------------------------------------

namespace {

bool streamNameFits(FamContext* ctx, const char16_t* path, const char16_t* stream)
{
    // The full name is the path, a colon and the stream name, and its length must stay under 32770
    // units. Example: a 32760-unit path with a 9-unit stream gives 32770 and is refused.
    if (famLenW(path) + 1 + famLenW(stream) >= 32770) {
        FAM_LOG(ctx, 2, kError, "Path name too long '\"%s\")", famU8(path).c_str());
        return false;
    }
    return true;
}

} // namespace

FamRetCode famDeleteStream(FamContext* ctx, const char16_t* path, const char16_t* stream, uint32_t openFlags)
{
    // Null arguments and overlong names give ZEL_FAM_RC_ERR_PARAM. openFlags go to
    // DeleteNamedStreamEx unchanged.
    if (!path || !stream || !streamNameFits(ctx, path, stream))
        return ZEL_FAM_RC_ERR_PARAM;
    if (!win::DeleteNamedStreamEx(path, stream, openFlags)) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "DeleteFileW() failed on \"%s:%s\" with OS error=%d", famU8(path).c_str(),
                famU8(stream).c_str(), static_cast<int>(e));
        return famFromWinError(e);
    }
    return ZEL_FAM_RC_OK;
}

FamRetCode famReadStream(FamContext* ctx, FamBarHandle* h, const char16_t* stream, uint8_t** buffer,
                         uint32_t* length)
{
    // Reads a named stream of the handle's path into a caller buffer that grows through
    // famRealloc; the caller keeps ownership of *buffer. On entry *length is the buffer's
    // capacity; on success it is the number of bytes read.
    if (!h || !h->path || !stream || !buffer || !length || !streamNameFits(ctx, h->path, stream))
        return ZEL_FAM_RC_ERR_PARAM;
    // The combined name is used only in log messages.
    std::string name = famU8(h->path) + ":" + famU8(stream);
    // As the reparse point itself unless the handle follows links.
    const win::DWORD openFlags = (h->flags & FAM_BAR_FOLLOW) ? 0 : win::FILE_FLAG_OPEN_REPARSE_POINT;
    win::DWORD size = 0;
    // A first read with no buffer asks only for the size. A missing stream is not an error: the
    // length becomes 0 and the buffer is left untouched.
    if (!win::ReadNamedStreamEx(h->path, stream, nullptr, &size, openFlags)) {
        uint32_t e = win::GetLastError();
        if (e == win::ERROR_FILE_NOT_FOUND) {
            FAM_LOG(ctx, 2, kDebug, "Unable to open the file \"%s\", OS error=%d", name.c_str(),
                    static_cast<int>(e));
            *length = 0;
            return ZEL_FAM_RC_OK;
        }
        if (e != win::ERROR_INSUFFICIENT_BUFFER) {
            FAM_LOG(ctx, 2, kError, "Unable to open the file \"%s\", OS error=%d", name.c_str(), static_cast<int>(e));
            return e == win::ERROR_PATH_NOT_FOUND ? static_cast<FamRetCode>(ZEL_FAM_RC_ERR_NO_PATH)
                                                  : famFromWinError(e);
        }
    }
    // Streams over 32768 bytes are refused rather than read.
    if (size > 32768) {
        FAM_LOG(ctx, 2, kError, "Alternate data stream too large (%llu) on \"%s\"",
                static_cast<unsigned long long>(size), name.c_str());
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    // The buffer grows only when it is null or too small; a larger buffer is kept as it is. A
    // 0-byte stream still asks famRealloc for 1 byte, so the buffer is never requested at size 0.
    if (*length < size || !*buffer) {
        auto* grown = static_cast<uint8_t*>(famRealloc(ctx, *buffer, size ? size : 1));
        if (!grown) {
            FAM_LOG(ctx, 2, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(size));
            return ZEL_FAM_RC_ERR_MEM;
        }
        *buffer = grown;
        *length = size;
    }
    // got carries the capacity in and the bytes read out.
    win::DWORD got = *length;
    if (!win::ReadNamedStreamEx(h->path, stream, *buffer, &got, openFlags)) {
        FAM_LOG(ctx, 2, kError, "Unable to read the file  \"%s\", OS error=%d", name.c_str(),
                static_cast<int>(win::GetLastError()));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    *length = got;
    return ZEL_FAM_RC_OK;
}
