// Path resolution, attributes and times, size and position, and the link
// targets written by agents of other platforms.
#include <cstdio>
#include <cstring>
#include <string>

#include "fam_bar_internal.h"
#include "fam_obj_internal.h"

#define FAM_SRC "FAM/Src/Windows/fam_attr"

namespace {

// Maps null to an empty string so that concatenation never builds a std::u16string from a null
// pointer.
std::u16string u16(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// True for u"C:\\x" but false for a drive-relative u"C:x" or a rooted u"\\x".
bool isDriveAbs(const std::u16string& t)
{
    return t.size() >= 3 && ((t[0] >= u'A' && t[0] <= u'Z') || (t[0] >= u'a' && t[0] <= u'z')) && t[1] == u':' &&
           t[2] == u'\\';
}

// Stat flags for the walk: a link is reported as itself with its target, not followed.
constexpr uint32_t kResolveStat = FAM_STAT_QUICK | FAM_STAT_LINK_TARGET | FAM_STAT_NOFOLLOW;

} // namespace

// ---- resolution ----------------------------------------------------------------------

extern "C" ZEL_EXPORT FamRetCode FamResolvePathWC(FamContext* ctx, const char16_t* path, char16_t** out)
{
    // Resolves the path one component at a time: each prefix is cleaned and stat'ed, and a link
    // component is replaced by its target made absolute. The walk stops at the first error.
    FAM_CHECK_CTX(ctx);
    if (out)
        *out = nullptr;
    if (!path || !out) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // Cleared: a path the stat cannot even format leaves the record as it
    // was, and its strings are freed below all the same.
    FamStat st{};
    // The first stat checks that the whole path exists. Only its return code is kept, so the
    // record is freed at once.
    FamRetCode rc = FamStatObjWC(ctx, path, kResolveStat, &st);
    FamFreeStatMemory(ctx, &st);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kDebug, "Unable to stat the object \"%s\", FAM retcode=%d", famU8(path).c_str(), rc);
        return rc;
    }
    char16_t** comps = nullptr;
    uint32_t n = 0;
    rc = famSplitPath(ctx, path, &comps, &n);
    if (rc != ZEL_FAM_RC_OK || n == 0) {
        FAM_LOG(ctx, 1, kError, "Unable to get path components of %s", famU8(path).c_str());
        famFree(ctx, comps); // one block
        return rc;
    }
    const bool share = famStartsWithNoCase(path, u"\\\\?\\UNC\\") ||
                       (path[0] == u'\\' && path[1] == u'\\' && !famStartsWithNoCase(path, u"\\\\?\\") &&
                        !famStartsWithNoCase(path, u"\\\\.\\"));
    std::u16string result;
    uint32_t start = 0;
    if (share) {
        result = u"\\\\" + u16(comps[0]) + u"\\";
        start = 1;
    }
    for (uint32_t i = start; i < n && rc == ZEL_FAM_RC_OK; ++i) {
        const bool last = i + 1 == n;
        size_t before = result.size();
        result += comps[i];
        char16_t* clean = nullptr;
        // Cleaning may change the length of the earlier part. That is why the start of the current
        // component is recomputed from the cleaned string rather than kept from before the append.
        rc = famCleanPath(ctx, result.c_str(), &clean, nullptr, 0, 1);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to clean path \"%s\", FAM error=%d", famU8(result.c_str()).c_str(), rc);
            break;
        }
        result = clean;
        famFree(ctx, clean);
        // This is the offset where the current component begins. Cutting the string back to it
        // removes a link's own name and leaves its parent directory.
        before = result.size() - famLenW(comps[i]);
        rc = FamStatObjWC(ctx, result.c_str(), kResolveStat, &st);
        if (rc != ZEL_FAM_RC_OK) {
            FamFreeStatMemory(ctx, &st);
            FAM_LOG(ctx, 1, kError, "Unable to famstat the object \"%s\"", famU8(result.c_str()).c_str());
            break;
        }
        if (st.type == FAM_OBJ_LINK) {
            std::u16string target = u16(static_cast<const char16_t*>(st.u.linkTarget));
            result.resize(before);
            bool abs = isDriveAbs(target) || (target.size() > 1 && target[0] == u'\\' && target[1] == u'\\');
            bool resultShare = result.size() > 1 && result[0] == u'\\' && result[1] == u'\\';
            if (abs && resultShare && isDriveAbs(target)) {
                // The drive of the server: its administrative share X$.
                size_t s1 = result.find(u'\\', 2);
                std::u16string server = result.substr(0, s1 == std::u16string::npos ? result.size() : s1);
                std::u16string t = target;
                t[1] = u'$';
                result = server + u"\\" + t;
            } else if (abs) {
                result = target;
            } else {
                result += target;
            }
            char16_t* absPath = nullptr;
            // A failure here leaves rc set, so the loop ends with the joined but unnormalized path
            // as the partial result.
            rc = FamGetAbsolutePathWC(ctx, result.c_str(), 0, &absPath);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kError, "Unable to get absolute path of \"%s\", FAM error=%d",
                        famU8(result.c_str()).c_str(), rc);
            } else {
                result = absPath;
                famFree(ctx, absPath);
            }
        } else if (st.type != FAM_OBJ_DIR && !last) {
            FAM_LOG(ctx, 1, kError, "Invalid type (%d) for %s", static_cast<int>(st.type),
                    famU8(result.c_str()).c_str());
            rc = ZEL_FAM_RC_UNDEFINED_ERR;
        }
        if (FamFreeStatMemory(ctx, &st) != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to free famstat struct");
            rc = ZEL_FAM_RC_UNDEFINED_ERR;
        }
        // A separator is added only between components and only when one is not already there, so
        // a target ending in a backslash does not produce a double one.
        if (rc == ZEL_FAM_RC_OK && !last && (result.empty() || result.back() != u'\\'))
            result.push_back(u'\\');
    }
    famFree(ctx, comps); // one block
    // The partial result goes out with the error.
    *out = famDupW(ctx, result.c_str());
    // An allocation failure here replaces any earlier return code, and *out stays null.
    if (!*out) {
        FAM_NOMEM(ctx, result.size() * 2 + 2);
        return ZEL_FAM_RC_ERR_MEM;
    }
    return rc;
}

extern "C" ZEL_EXPORT FamRetCode FamResolvePathMB(FamContext* ctx, const char* path, char** out)
{
    FAM_CHECK_CTX(ctx);
    if (out)
        *out = nullptr;
    if (!path || !out) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* r = nullptr;
    // The partial result is converted whenever one was produced, even when rc is an error. A
    // conversion failure then takes the place of rc.
    FamRetCode rc = famWithUtf16(ctx, path, [&](const char16_t* w) { return FamResolvePathWC(ctx, w, &r); });
    if (r) {
        FamRetCode cr = famToUtf8(ctx, r, out);
        famFree(ctx, r);
        if (cr != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", cr);
            return cr;
        }
    }
    return rc;
}

// ---- attributes and times -----------------------------------------------------------------

extern "C" ZEL_EXPORT FamRetCode FamSetAttributesWC(FamContext* ctx, const char16_t* path, const FamStat* st,
                                                    uint32_t selection)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !st) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // The mode is never applied; it is only noted in the log, and the other selections still go
    // ahead.
    if (selection & FAM_ATTR_MODE)
        FAM_LOG(ctx, 2, kDebug, "Setting the unix \"mode\" attribute makes no sense on this platform");
    std::u16string p;
    FamRetCode rc = famFormatCopy(ctx, path, p);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // Each recognised portable bit adds its Windows flag on top of FILE_ATTRIBUTE_NORMAL. A
    // failure to set the attributes is only logged, and the function carries on.
    if (selection & FAM_ATTR_ATTRIBUTES) {
        uint32_t a = st->attributes, w = win::FILE_ATTRIBUTE_NORMAL;
        if (a & 0x1) w |= win::FILE_ATTRIBUTE_READONLY;
        if (a & 0x4) w |= win::FILE_ATTRIBUTE_HIDDEN;
        if (a & 0x2) w |= win::FILE_ATTRIBUTE_SYSTEM;
        if (a & 0x8) w |= win::FILE_ATTRIBUTE_ARCHIVE;
        if (a & 0x80) w |= win::FILE_ATTRIBUTE_TEMPORARY;
        if (a & 0x400) w |= win::FILE_ATTRIBUTE_OFFLINE;
        if (!win::SetFileAttributesW(p.c_str(), w))
            FAM_LOG(ctx, 2, kDebug, "Unable to set attributes on \"%s\", error=%d", famU8(p.c_str()).c_str(),
                    static_cast<int>(win::GetLastError()));
    }
    if (selection & (FAM_ATTR_ATIME | FAM_ATTR_MTIME)) {
        // Write-attributes access is enough for SetFileTime. Backup semantics allow a directory to
        // be opened, and the reparse-point flag opens a link itself rather than its target.
        win::HANDLE h = win::CreateFileW(p.c_str(), win::FILE_WRITE_ATTRIBUTES, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         nullptr, win::OPEN_EXISTING,
                                         win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT |
                                             win::FILE_FLAG_OPEN_NO_RECALL,
                                         nullptr);
        if (h == win::INVALID_HANDLE_VALUE) {
            uint32_t e = win::GetLastError();
            // Error 5, which the message reports as not authorized, is counted on the context. It
            // is logged only the first time and only in debug mode.
            if (e == 5) {
                if (ctx->failTimeSet++ == 0 && ctx->debug)
                    FAM_LOG(ctx, 2, kDebug,
                            "The process was not authorized to set time values on \"%s\" (OS error=%d). This "
                            "error will not be reported anymore",
                            famU8(p.c_str()).c_str(), static_cast<int>(e));
            } else {
                FAM_LOG(ctx, 2, kDebug, "Unable to open the file \"%s\" to set time values, OS error=%d",
                        famU8(p.c_str()).c_str(), static_cast<int>(e));
            }
            return famFromWinError(e);
        }
        // Converts microseconds since 1970 into 100-nanosecond units since 1601: the offset is
        // 11644473600 seconds in microseconds, and the sum is multiplied by 10. An input of 0
        // gives 116444736000000000.
        auto toFt = [](uint64_t us) {
            uint64_t v = (us + 11644473600000000ull) * 10;
            return win::FILETIME{static_cast<win::DWORD>(v), static_cast<win::DWORD>(v >> 32)};
        };
        win::FILETIME a = toFt(st->accessTime), m = toFt(st->modificationTime);
        // A null pointer leaves that time untouched, and creation time is never changed. A
        // SetFileTime failure is only logged, and the function still returns ZEL_FAM_RC_OK.
        if (!win::SetFileTime(h, nullptr, (selection & FAM_ATTR_ATIME) ? &a : nullptr,
                              (selection & FAM_ATTR_MTIME) ? &m : nullptr))
            FAM_LOG(ctx, 2, kDebug, "Unable to set times on \"%s\", OS error=%d", famU8(p.c_str()).c_str(),
                    static_cast<int>(win::GetLastError()));
        if (!win::CloseHandle(h))
            FAM_LOG(ctx, 2, kDebug, "Unable to close the file \"%s\", OS error=%d", famU8(p.c_str()).c_str(),
                    static_cast<int>(win::GetLastError()));
    }
    return ZEL_FAM_RC_OK;
}

extern "C" ZEL_EXPORT FamRetCode FamSetAttributesMB(FamContext* ctx, const char* path, const FamStat* st,
                                                    uint32_t selection)
{
    FAM_CHECK_CTX(ctx);
    return famWithUtf16(ctx, path, [&](const char16_t* w) { return FamSetAttributesWC(ctx, w, st, selection); });
}

// ---- size and position -----------------------------------------------------------------

namespace {

// Moving the pointer to size and then calling SetEndOfFile both shrinks and extends the file, and
// it leaves the file pointer at size.
FamRetCode sizeOpenFile(FamContext* ctx, win::HANDLE h, uint64_t size)
{
    win::LARGE_INTEGER d;
    d.QuadPart = static_cast<int64_t>(size);
    if (!win::SetFilePointerEx(h, d, nullptr, win::FILE_BEGIN)) {
        FAM_LOG(ctx, 4, kError, "Unable to move file pointer to offset \"%llu\", OS error=%d",
                static_cast<unsigned long long>(size), static_cast<int>(win::GetLastError()));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    if (!win::SetEndOfFile(h)) {
        FAM_LOG(ctx, 4, kError, "Unable to set end of file, OS error=%d", static_cast<int>(win::GetLastError()));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    return ZEL_FAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT FamRetCode FamTruncateWC(FamContext* ctx, const char16_t* path, FamBarHandle** handle,
                                               uint64_t size)
{
    FAM_CHECK_CTX(ctx);
    // When a handle is given, path is ignored and the handle's own path and file are used.
    if (handle) {
        FamBarHandle* bh = *handle;
        if (!bh || !bh->path) {
            FAM_LOG(ctx, 1, kError, "Invalid parameters");
            return ZEL_FAM_RC_ERR_PARAM;
        }
        // The file is opened lazily from the handle's path and stored in bh->file, so later calls
        // reuse it. Flag bit 0x200000 selects the random-access hint instead of the sequential
        // one.
        if (!bh->file) {
            uint32_t hint = (bh->flags & 0x200000) ? win::FILE_FLAG_RANDOM_ACCESS : win::FILE_FLAG_SEQUENTIAL_SCAN;
            win::HANDLE h = win::CreateFileW(bh->path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                             nullptr, win::OPEN_ALWAYS, win::FILE_FLAG_BACKUP_SEMANTICS | hint,
                                             nullptr);
            if (h == win::INVALID_HANDLE_VALUE) {
                uint32_t e = win::GetLastError();
                FAM_LOG(ctx, 4, kError, "Unable to open the file \"%s\", OS error=%d", famU8(bh->path).c_str(),
                        static_cast<int>(e));
                return famFromWinError(e);
            }
            bh->file = h;
        }
        return sizeOpenFile(ctx, bh->file, size);
    }
    if (!path) {
        FAM_LOG(ctx, 1, kError, "Invalid parameters");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    std::u16string p;
    FamRetCode rc = famFormatCopy(ctx, path, p);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // OPEN_ALWAYS creates a missing file before it is sized. A missing directory is logged only at
    // debug level.
    win::HANDLE h = win::CreateFileW(p.c_str(), win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                     nullptr, win::OPEN_ALWAYS, win::FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) {
        uint32_t e = win::GetLastError();
        if (e == win::ERROR_PATH_NOT_FOUND)
            FAM_LOG(ctx, 2, kDebug, "Unable to open the file \"%s\", OS error=%d", famU8(p.c_str()).c_str(),
                    static_cast<int>(e));
        else
            FAM_LOG(ctx, 4, kError, "Unable to open the file \"%s\", OS error=%d", famU8(p.c_str()).c_str(),
                    static_cast<int>(e));
        return famFromWinError(e);
    }
    rc = sizeOpenFile(ctx, h, size);
    // A close failure is only a warning, so the sizing result is what is returned.
    if (!win::CloseHandle(h))
        FAM_LOG(ctx, 2, ZEL_LOG_SEV_WARNING, "Unable to close the file handle, OS error=%d",
                static_cast<int>(win::GetLastError()));
    return rc;
}

extern "C" ZEL_EXPORT FamRetCode FamTruncateMB(FamContext* ctx, const char* path, FamBarHandle** handle,
                                               uint64_t size)
{
    FAM_CHECK_CTX(ctx);
    // With a handle the narrow path is never converted, and it may be null.
    if (handle)
        return FamTruncateWC(ctx, nullptr, handle, size);
    if (!path) {
        FAM_LOG(ctx, 2, kError, "Invalid parameters");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    return famWithUtf16(ctx, path, [&](const char16_t* w) { return FamTruncateWC(ctx, w, nullptr, size); });
}

extern "C" ZEL_EXPORT FamRetCode FamSeek(FamContext* ctx, FamBarHandle* handle, uint64_t offset)
{
    FAM_CHECK_CTX(ctx);
    if (!handle || !handle->file) {
        famDefaultLog(FAM_SRC, __LINE__, kError, "Invalid handle");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // Read-ahead kept on the handle is dropped before the pointer moves, since it belongs to the
    // old position.
    famBarDropReadAhead(handle);
    win::LARGE_INTEGER d;
    d.QuadPart = static_cast<int64_t>(offset);
    if (!win::SetFilePointerEx(handle->file, d, nullptr, win::FILE_BEGIN)) {
        FAM_LOG(ctx, 2, kError, "Unable to set move file pointer to offset %llu, OS error=%d",
                static_cast<unsigned long long>(offset), static_cast<int>(win::GetLastError()));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    return ZEL_FAM_RC_OK;
}

// ---- link targets of other platforms -------------------------------------------------------

FamRetCode famConvertLinkTarget(FamContext* ctx, uint32_t platform, const char* target, char16_t** out)
{
    if (!target || !out) {
        FAM_LOG(ctx, 1, kError, "Invalid parameters");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *out = nullptr;
    std::string t = target;
    if (platform != 100) {
        for (char& c : t)
            if (c == '/')
                c = '\\';
        if (target[0] == '/') {
            char16_t* cwd = nullptr;
            FamRetCode rc = FamGetDirWC(ctx, &cwd);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kDebug, "Unable to get current working directory, OS error=%d", rc);
                return rc;
            }
            bool drive = cwd && ((cwd[0] >= u'A' && cwd[0] <= u'Z') || (cwd[0] >= u'a' && cwd[0] <= u'z')) &&
                         cwd[1] == u':';
            // The drive can be taken only from a current directory that starts with a letter and a
            // colon. A share as the current directory makes a rooted target fail.
            if (!drive) {
                FAM_LOG(ctx, 1, kDebug, "Invalid path syntax: \"%s\"", famU8(cwd).c_str());
                famFree(ctx, cwd);
                return ZEL_FAM_RC_UNDEFINED_ERR;
            }
            // The drive letter is ASCII, so narrowing the UTF-16 unit to char keeps it unchanged.
            t = std::string{static_cast<char>(cwd[0]), ':'} + t;
            famFree(ctx, cwd);
        }
    }
    FamRetCode rc = famToUtf16(ctx, t.c_str(), out);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
    return rc;
}
