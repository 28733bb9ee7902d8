// Directory listings, rename and hard links.
#include <cstring>
#include <string>

#include "fam_internal.h"

// Lists directories, renames objects and makes hard links through the Win32 find, move and link
// calls, with UTF-8 entry points that convert their paths to UTF-16 and call the wide versions.
// Each wide call formats its paths with FormatPath before touching the file system. FamListDirWC
// returns every name in one allocated array. FamListDirWithStatWC instead hands the callback one
// entry at a time with a stat record, and stops when the callback returns nonzero. That record is
// built either from the find data alone or by a full famStatFill on "<dir>\<name>".
#define FAM_SRC "FAM/Src/Windows/fam"

namespace {

// True only for the exact names "." and "..", so a name such as "..x" is still listed.
bool isDots(const char16_t* n) { return n[0] == u'.' && (n[1] == 0 || (n[1] == u'.' && n[2] == 0)); }

// A name stored with U+F028 in place of its trailing space gets it back.
void restoreTrailingSpace(char16_t* n)
{
    size_t l = famLenW(n);
    if (l > 0 && n[l - 1] == 0xF028)
        n[l - 1] = u' ';
}

// "<dir>\*" for a formatted directory path.
std::u16string searchPattern(const char16_t* dir)
{
    // Adds a separator only when one is missing, so "C:\dir" and "C:\dir\" both give "C:\dir\*",
    // and "C:\" gives "C:\*".
    std::u16string p(dir);
    if (p.empty() || p.back() != u'\\')
        p.push_back(u'\\');
    p.push_back(u'*');
    return p;
}

void closeSearch(FamContext* ctx, win::HANDLE h, const char16_t* callerPath)
{
    // A failed close is logged at debug level only; the caller's result is not changed by it.
    if (!win::FindClose(h))
        FAM_LOG(ctx, 1, kDebug, "FindClose() failed on \"%s\" with OS error %d", famU8(callerPath).c_str(),
                static_cast<int>(win::GetLastError()));
}

// Formats the first path with FormatPath mode 0 and the second with mode 1, and reports through
// fbAllocated whether the second result is the callers to free. The second call is made only when
// the first succeeds, and one message is logged for a failure of either.
FamRetCode formatBoth(FamContext* ctx, const char16_t* a, const char16_t* b, char16_t** fa,
                      char16_t** fb, uint32_t* fbAllocated)
{
    uint32_t allocated = 0;
    FamRetCode rc = FormatPath(ctx, a, 0, fa, &allocated);
    if (rc == ZEL_FAM_RC_OK)
        rc = FormatPath(ctx, b, 1, fb, fbAllocated);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 2, kError, "Unable to test path format");
    return rc;
}

// Quick record from the directory entry alone, when the entry allows it.
bool needsFullStat(const win::WIN32_FIND_DATAW& fd, uint32_t flags)
{
    // Decides whether a FAM_STAT_QUICK listing must still open the entry. Entries without a
    // reparse point always take the quick record. A directory mount point always needs a full
    // stat, and a symbolic link needs one when it is followed or its target is asked for. Any
    // other reparse point needs one under FAM_STAT_STUB, or when its tag is zero and links are not
    // followed.
    if (!(fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    uint32_t tag = fd.dwReserved0;
    bool follow = !(flags & FAM_STAT_NOFOLLOW);
    if (tag == win::IO_REPARSE_TAG_MOUNT_POINT && (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY))
        return true;
    if (tag == win::IO_REPARSE_TAG_SYMLINK)
        return follow || (flags & FAM_STAT_LINK_TARGET);
    if (flags & FAM_STAT_STUB)
        return true;
    return tag == 0 && !follow;
}

// Fills only the fields the find data carries: the type, the size for plain files (links and
// directories keep the zeroed size), and attributes and times only when their flags are set.
void quickRecord(const win::WIN32_FIND_DATAW& fd, uint32_t flags, FamStat* st)
{
    bool link = (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) &&
                fd.dwReserved0 == win::IO_REPARSE_TAG_SYMLINK;
    if (link) {
        st->type = FAM_OBJ_LINK;
    } else if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        st->type = FAM_OBJ_DIR;
    } else {
        st->type = FAM_OBJ_FILE;
        // Joins the two 32-bit halves: a high part of 1 and a low part of 16 give 4294967312
        // bytes.
        st->size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    }
    if (flags & FAM_STAT_ATTRIBUTES) {
        st->attributes = famAttributesFromWin(fd.dwFileAttributes);
        if ((flags & FAM_STAT_STUB) && (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) &&
            fd.dwReserved0 == 38)
            st->attributes |= 0x800;
    }
    if (flags & FAM_STAT_TIMES) {
        // Each find-data time is joined into one 64-bit FILETIME value before famTimeFromFiletime
        // converts it.
        auto t = [](const win::FILETIME& f) {
            return famTimeFromFiletime((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
        };
        st->accessTime = t(fd.ftLastAccessTime);
        st->modificationTime = t(fd.ftLastWriteTime);
        st->creationTime = t(fd.ftCreationTime);
    }
}

// State that mbEntry carries between FamListDirWithStatMB and the caller's callback, holding the
// first conversion error so that it can be reported after the listing ends.
struct MbWrap {
    FamContext* ctx;
    void* userData;
    FamDirEntryCb cb;
    FamRetCode convertError;
};

// Converts each entry to UTF-8 before calling the caller's callback. Returning 1 on a conversion
// failure stops the wide listing, because any nonzero return does.
uint32_t mbEntry(void* user, FamDirEntry* e)
{
    auto* w = static_cast<MbWrap*>(user);
    char* name = nullptr;
    FamRetCode rc = famToUtf8(w->ctx, e->utf16Name, &name);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(w->ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
        w->convertError = rc;
        return 1;
    }
    // The stat strings are converted in place only when they are still UTF-16, so a record already
    // in UTF-8 is not converted twice.
    if (e->stat.encoding == FAM_ENCODING_UTF16) {
        rc = famStatToUtf8(w->ctx, &e->stat);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(w->ctx, 1, kError, "Unable to convert FamStatUtf16ToUtf8, FAM error=%d", rc);
            famFree(w->ctx, name);
            w->convertError = rc;
            return 1;
        }
    }
    e->name = name;
    e->nameEncoding = FAM_ENCODING_UTF8;
    uint32_t r = w->cb(w->userData, e);
    // The converted name is freed right after the callback, so the entry is pointed back at its
    // UTF-16 name to leave no pointer to freed memory.
    famFree(w->ctx, name);
    e->name = e->utf16Name;
    e->nameEncoding = FAM_ENCODING_UTF16;
    return r;
}

} // namespace

extern "C" {

// Returns all names except "." and ".." in one allocated array. On any failure nothing is
// returned: every name copied so far is freed and the outputs stay zero and null.
ZEL_EXPORT FamRetCode FamListDirWC(FamContext* ctx, const char16_t* dir, uint32_t* count,
                                   char16_t*** names)
{
    FAM_CHECK_CTX(ctx);
    if (!dir || !count || !names) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *count = 0;
    *names = nullptr;
    char16_t* formatted = nullptr;
    uint32_t allocated = 0;
    FamRetCode rc = FormatPath(ctx, dir, 0, &formatted, &allocated);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 2, kError, "Unable to test path format");
        return rc;
    }
    std::u16string pattern = searchPattern(formatted);
    win::WIN32_FIND_DATAW fd;
    // Names are all this listing gives: no entry is looked up.
    win::HANDLE h = win::FindFirstFileExW(pattern.c_str(), win::FindExInfoNamesOnly, &fd,
                                          win::FindExSearchNameMatch, nullptr, 0);
    if (h == win::INVALID_HANDLE_VALUE) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "FindFirstFileW() failed on %s with OS error %d", famU8(pattern.c_str()).c_str(),
                static_cast<int>(e));
        return famFromWinError(e);
    }
    char16_t** arr = nullptr;
    uint32_t n = 0, cap = 0;
    auto freeAll = [&]() {
        for (uint32_t i = 0; i < n; ++i)
            famFree(ctx, arr[i]);
        famFree(ctx, arr);
    };
    // Inside this do-while, continue jumps to the FindNextFileW condition, so skipping a dot entry
    // still advances the search.
    do {
        if (isDots(fd.cFileName))
            continue;
        if (n == cap) {
            // The array starts at 16 slots and doubles, for example 16, 32, 64, so n never passes
            // cap.
            uint32_t ncap = cap ? cap * 2 : 16;
            auto* grown = static_cast<char16_t**>(famRealloc(ctx, arr, ncap * sizeof(char16_t*)));
            if (!grown) {
                FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                        static_cast<int>(ncap * sizeof(char16_t*)));
                freeAll();
                closeSearch(ctx, h, dir);
                return ZEL_FAM_RC_ERR_MEM;
            }
            arr = grown;
            cap = ncap;
        }
        char16_t* name = famDupW(ctx, fd.cFileName);
        if (!name) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                    static_cast<int>(famLenW(fd.cFileName) * 2 + 2));
            freeAll();
            closeSearch(ctx, h, dir);
            return ZEL_FAM_RC_ERR_MEM;
        }
        restoreTrailingSpace(name);
        arr[n++] = name;
    } while (win::FindNextFileW(h, &fd));
    // FindNextFileW returning false ends the loop on both end-of-directory and a real error; only
    // ERROR_NO_MORE_FILES counts as a complete listing.
    uint32_t e = win::GetLastError();
    if (e != win::ERROR_NO_MORE_FILES) {
        FAM_LOG(ctx, 1, kDebug, "FindNextFileW() failed with OS error %d", static_cast<int>(e));
        closeSearch(ctx, h, dir);
        freeAll();
        return famFromWinError(e);
    }
    closeSearch(ctx, h, dir);
    *count = n;
    *names = n ? arr : nullptr;
    // An empty directory gives count 0 and a null array, and the array, if any was grown, is freed
    // here.
    if (!n)
        famFree(ctx, arr);
    return ZEL_FAM_RC_OK;
}

// Converts the directory name to UTF-16, lists it with FamListDirWC, then converts each name to
// UTF-8. An empty listing returns at once with zero and null outputs.
ZEL_EXPORT FamRetCode FamListDirMB(FamContext* ctx, const char* dir, uint32_t* count, char*** names)
{
    FAM_CHECK_CTX(ctx);
    if (!dir || !count || !names) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *count = 0;
    *names = nullptr;
    char16_t* w = nullptr;
    FamRetCode rc = famToUtf16(ctx, dir, &w);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    char16_t** wn = nullptr;
    uint32_t n = 0;
    rc = FamListDirWC(ctx, w, &n, &wn);
    famFree(ctx, w);
    if (rc != ZEL_FAM_RC_OK || n == 0)
        return rc;
    // Zeroed so that the slots not yet converted are null.
    auto** out = static_cast<char**>(famCalloc(ctx, n * sizeof(char*)));
    if (!out) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                static_cast<int>(n * sizeof(char*)));
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(wn), n);
        return ZEL_FAM_RC_ERR_MEM;
    }
    for (uint32_t i = 0; i < n; ++i) {
        rc = famToUtf8(ctx, wn[i], &out[i]);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
            // Passes i as the count, so only the names converted before the failure are counted
            // for release.
            FamFreeStringsArray(ctx, reinterpret_cast<void**>(out), i);
            FamFreeStringsArray(ctx, reinterpret_cast<void**>(wn), n);
            return rc;
        }
    }
    FamFreeStringsArray(ctx, reinterpret_cast<void**>(wn), n);
    *count = n;
    *names = out;
    return ZEL_FAM_RC_OK;
}

// Streams entries to cb one by one. A nonzero return from cb stops the listing but leaves the
// result OK. A failed stat goes to the callback in entry.statResult and does not end the listing.
ZEL_EXPORT FamRetCode FamListDirWithStatWC(FamContext* ctx, const char16_t* dir, uint32_t flags,
                                           void* userData, FamDirEntryCb cb)
{
    FAM_CHECK_CTX(ctx);
    if (!dir || !cb) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* formatted = nullptr;
    uint32_t allocated = 0;
    FamRetCode rc = FormatPath(ctx, dir, 1, &formatted, &allocated);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 2, kError, "Unable to test path format");
        return rc;
    }
    static const char16_t kShadow[] = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
    // The first 46 units are compared with the 46-unit shadow-copy device prefix. Entries under a
    // shadow copy always get a full stat, even with FAM_STAT_QUICK.
    const bool shadow = std::u16string_view(formatted).substr(0, 46) == kShadow;
    std::u16string pattern = searchPattern(formatted);
    win::WIN32_FIND_DATAW fd;
    win::HANDLE h = win::FindFirstFileW(pattern.c_str(), &fd);
    if (h == win::INVALID_HANDLE_VALUE) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "FindFirstFileW() failed on %s with OS error %d", famU8(pattern.c_str()).c_str(),
                static_cast<int>(e));
        if (allocated)
            famFree(ctx, formatted);
        return famFromWinError(e);
    }
    // The entry path buffer: "<dir>\<name>", grown in steps of 2048 units.
    const size_t dirLen = pattern.size() - 1; // with its backslash
    // Length of the directory part of pattern, counting its trailing backslash but not the star:
    // "C:\dir\*" gives 7.
    size_t cap = 0;
    char16_t* entryPath = nullptr;
    FamRetCode result = ZEL_FAM_RC_OK;
    bool stopped = false;
    do {
        if (isDots(fd.cFileName))
            continue;
        FamDirEntry entry;
        std::memset(&entry, 0, sizeof entry);
        entry.name = fd.cFileName;
        entry.nameEncoding = FAM_ENCODING_UTF16;
        entry.utf16Name = fd.cFileName;
        entry.utf16NameEncoding = FAM_ENCODING_UTF16;
        // The full path is taken when the quick flag is absent, under a shadow copy, or when
        // needsFullStat asks for it.
        bool full = !(flags & FAM_STAT_QUICK) || shadow || needsFullStat(fd, flags);
        if (!full) {
            quickRecord(fd, flags, &entry.stat);
        } else {
            // One unit is added for the terminator. With a 7-unit directory and the name "a.txt"
            // the need is 13, rounded up to 2048 units, which is 4096 bytes.
            size_t need = dirLen + famLenW(fd.cFileName) + 1;
            if (need > cap) {
                size_t ncap = (need + 2047) / 2048 * 2048;
                auto* grown = static_cast<char16_t*>(famRealloc(ctx, entryPath, ncap * 2));
                if (!grown) {
                    FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                            static_cast<int>(ncap * 2));
                    result = ZEL_FAM_RC_ERR_MEM;
                    break;
                }
                entryPath = grown;
                cap = ncap;
                // The directory part is rewritten only when the buffer grows, since later entries
                // overwrite only the name part after dirLen.
                std::memcpy(entryPath, pattern.data(), dirLen * 2);
            }
            std::memcpy(entryPath + dirLen, fd.cFileName, (famLenW(fd.cFileName) + 1) * 2);
            // The quick flag is cleared so that famStatFill does a real lookup.
            entry.statResult = famStatFill(ctx, entryPath, flags & ~FAM_STAT_QUICK, &entry.stat);
        }
        // Restored only after the stat: the lookup used the stored name, and the callback sees the
        // name with its space back through entry.name.
        restoreTrailingSpace(fd.cFileName);
        uint32_t r = cb(userData, &entry);
        // A record that failed half-way may hold strings too.
        if (full)
            FamFreeStatMemory(ctx, &entry.stat);
        if (r != 0) {
            FAM_LOG(ctx, 1, kError, "Callback failed on object \"%s\"", famU8(entry.utf16Name).c_str());
            stopped = true;
            break;
        }
    } while (win::FindNextFileW(h, &fd));
    // The end-of-directory check is skipped after a callback stop or an allocation failure, since
    // GetLastError then no longer comes from FindNextFileW.
    if (!stopped && result == ZEL_FAM_RC_OK) {
        uint32_t e = win::GetLastError();
        if (e != win::ERROR_NO_MORE_FILES) {
            // The directory could not be read to its end: the listing is
            // incomplete and must not be taken for a whole one.
            FAM_LOG(ctx, 1, kDebug, "FindNextFileW() failed with OS error %d", static_cast<int>(e));
            result = famFromWinError(e);
        }
    }
    famFree(ctx, entryPath);
    closeSearch(ctx, h, dir);
    if (allocated)
        famFree(ctx, formatted);
    return result;
}

// Runs the wide listing through mbEntry, which gives the callback UTF-8 names and stat strings.
ZEL_EXPORT FamRetCode FamListDirWithStatMB(FamContext* ctx, const char* dir, uint32_t flags,
                                           void* userData, FamDirEntryCb cb)
{
    FAM_CHECK_CTX(ctx);
    if (!dir || !cb) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* w = nullptr;
    FamRetCode rc = famToUtf16(ctx, dir, &w);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    MbWrap wrap{ctx, userData, cb, ZEL_FAM_RC_OK};
    rc = FamListDirWithStatWC(ctx, w, flags, &wrap, mbEntry);
    famFree(ctx, w);
    // An entry that could not be handed over leaves the listing incomplete.
    return rc == ZEL_FAM_RC_OK ? wrap.convertError : rc;
}

// Moves oldPath to newPath with MoveFileW after formatting both paths, and maps a failure through
// the Windows-error table.
ZEL_EXPORT FamRetCode FamRenameObjWC(FamContext* ctx, const char16_t* oldPath, const char16_t* newPath)
{
    FAM_CHECK_CTX(ctx);
    if (!oldPath || !newPath) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t *a = nullptr, *b = nullptr;
    uint32_t bAllocated = 0;
    FamRetCode rc = formatBoth(ctx, oldPath, newPath, &a, &b, &bAllocated);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    if (!win::MoveFileW(a, b)) {
        uint32_t e = win::GetLastError();
        FAM_LOG(ctx, 1, kDebug, "MoveFileW() failed with error %d (old name=%s, new name=%s) ",
                static_cast<int>(e), famU8(a).c_str(), famU8(b).c_str());
        rc = famFromWinError(e);
    }
    if (bAllocated)
        famFree(ctx, b);
    return rc;
}

// CreateHardLinkW takes the new link name first and the existing file second, which is the order
// of this function's own parameters.
ZEL_EXPORT FamRetCode FamLinkObjectWC(FamContext* ctx, const char16_t* linkPath, const char16_t* existingPath)
{
    FAM_CHECK_CTX(ctx);
    if (!linkPath || !existingPath) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t *a = nullptr, *b = nullptr;
    uint32_t bAllocated = 0;
    FamRetCode rc = formatBoth(ctx, linkPath, existingPath, &a, &b, &bAllocated);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    if (!win::CreateHardLinkW(a, b, nullptr)) {
        uint32_t e = win::GetLastError();
        rc = famFromWinError(e);
        FAM_LOG(ctx, 1, kError, "Hard link creation error (OS error=%d, FAM error=%d) ", static_cast<int>(e),
                static_cast<int>(rc));
    }
    if (bAllocated)
        famFree(ctx, b);
    return rc;
}

namespace {
using WcPair = FamRetCode (*)(FamContext*, const char16_t*, const char16_t*);

// Converts both UTF-8 paths and calls the given wide function. The second path is converted only
// if the first succeeds, and both buffers are freed on every path out.
FamRetCode mbPair(FamContext* ctx, const char* a, const char* b, WcPair fn)
{
    if (!a || !b) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t *wa = nullptr, *wb = nullptr;
    FamRetCode rc = famToUtf16(ctx, a, &wa);
    if (rc == ZEL_FAM_RC_OK)
        rc = famToUtf16(ctx, b, &wb);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
    } else {
        rc = fn(ctx, wa, wb);
    }
    famFree(ctx, wa);
    famFree(ctx, wb);
    return rc;
}
} // namespace

// The context is checked here, before mbPair logs through it.
ZEL_EXPORT FamRetCode FamRenameObjMB(FamContext* ctx, const char* oldPath, const char* newPath)
{
    FAM_CHECK_CTX(ctx);
    return mbPair(ctx, oldPath, newPath, FamRenameObjWC);
}

ZEL_EXPORT FamRetCode FamLinkObjectMB(FamContext* ctx, const char* linkPath, const char* existingPath)
{
    FAM_CHECK_CTX(ctx);
    return mbPair(ctx, linkPath, existingPath, FamLinkObjectWC);
}

} // extern "C"
