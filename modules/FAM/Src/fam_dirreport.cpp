// Directory creation reports with a cache of the last path handled: the
// recursive form (optionally deleting a blocking object) and the rename
// form (substitute names beside blocking objects).
#include <cstring>
#include <string>

#include "fam_obj_internal.h"
#include "zel/fam/fam_dirreport.h"
#include "zel/fam/fam_obj.h"

#define FAM_SRC "FAM/Src/fam_dirreport"

namespace {

constexpr size_t kMaxUnits = FAM_DIR_REPORT_UNITS - 1; // terminator included in the texts
constexpr uint32_t kStatFlags = FAM_STAT_QUICK | FAM_STAT_NOFOLLOW;

// The three outcomes the reports branch on; any other stat failure is passed up as a return code.
enum class Kind { Missing, Dir, Other };

// Whether c separates names of `path`: a backslash, and for an absolute
// Linux path a slash too.
bool isSep(const char16_t* path, char16_t c) { return c == u'\\' || (c == u'/' && famIsLinuxAbsolute(path)); }
bool isSep(const char* path, char c) { return c == '\\' || (c == '/' && path[0] == '/'); }

// What stands at `path`. A missing object and one below a non-directory
// both read as missing.
FamRetCode kindOf(FamContext* ctx, const std::u16string& path, Kind* kind)
{
    FamStat st;
    // Zeroed so that type has a defined value and the stat memory can be freed even when the stat
    // fails. The type is copied out before the free.
    std::memset(&st, 0, sizeof st);
    FamRetCode rc = FamStatObjWC(ctx, path.c_str(), kStatFlags, &st);
    uint32_t type = st.type;
    FamFreeStatMemory(ctx, &st);
    if (rc == ZEL_FAM_RC_ERR_NOT_FOUND || rc == ZEL_FAM_RC_ERR_NOT_DIR) {
        *kind = Kind::Missing;
        return ZEL_FAM_RC_OK;
    }
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    *kind = type == FAM_OBJ_DIR ? Kind::Dir : Kind::Other;
    return ZEL_FAM_RC_OK;
}

// Creates the cache on first use and reuses it afterwards. The caller releases it through
// FamFreeCreateDirectoryReportCache.
FamRetCode getCache(FamContext* ctx, FamDirReportCache** cache)
{
    if (*cache)
        return ZEL_FAM_RC_OK;
    // Not cleared: only the length must start at 0, the texts are written
    // before they are read.
    auto* c = static_cast<FamDirReportCache*>(famAlloc(ctx, sizeof(FamDirReportCache)));
    if (!c) {
        FAM_NOMEM(ctx, sizeof(FamDirReportCache));
        return ZEL_FAM_RC_ERR_MEM;
    }
    c->lastLength = 0;
    c->lastPath[0] = c->secondPath[0] = 0;
    c->result[0] = 0;
    *cache = c;
    return ZEL_FAM_RC_OK;
}

void store(char16_t* text, const std::u16string& s)
{
    // Callers check the length first.
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(char16_t));
}

void remember(FamDirReportCache* c, const std::u16string& path)
{
    store(c->lastPath, path);
    // A lastLength of 0 marks the cache as empty, and every lookup checks it first.
    c->lastLength = path.size();
}

// The cached path continues `path` with a separator: `path` is an ancestor.
bool isAncestorOfCached(const FamDirReportCache* c, const std::u16string& path)
{
    // Example: with the cached path "C:\a\b", the path "C:\a" matches, because lastPath[4] is '\'.
    // The path "C:\a" against a cached "C:\ab" fails, because lastPath[4] is 'b'.
    return path.size() < c->lastLength && isSep(c->lastPath, c->lastPath[path.size()]) &&
           std::u16string_view(c->lastPath, path.size()) == path;
}

bool sameAsCached(const FamDirReportCache* c, const std::u16string& path)
{
    return path.size() == c->lastLength && std::u16string_view(c->lastPath, path.size()) == path;
}

// ---- the recursive form --------------------------------------------------------------

// `cut` reports that the caller's text must end at its last separator.
FamRetCode recursiveReport(FamContext* ctx, FamDirReportCache* c, const std::u16string& path, uint32_t replace,
                           uint32_t* report, bool* deleted, bool* cut)
{
    // Fits the cache texts, which hold kMaxUnits units plus the terminator.
    if (path.size() > kMaxUnits)
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    if (c->lastLength != 0) {
        // Already reported: no call is made and the report count stays 0.
        if (sameAsCached(c, path))
            return ZEL_FAM_RC_OK;
        if (isAncestorOfCached(c, path)) {
            // An ancestor of a path created earlier already exists. The cache shrinks to it so
            // that a following sibling path is compared against this prefix.
            c->lastLength = path.size();
            c->lastPath[path.size()] = 0;
            return ZEL_FAM_RC_OK;
        }
    }
    uint32_t count = 0;
    FamRetCode rc = FamCreateDirectoryReportWC(ctx, path.c_str(), 0, 0, &count);
    if (rc == ZEL_FAM_RC_OK) {
        remember(c, path);
        *report = count;
        return ZEL_FAM_RC_OK;
    }
    // Only NO_PATH means an object is in the way; every other failure is returned unchanged.
    if (rc != ZEL_FAM_RC_ERR_NO_PATH)
        return rc;
    // Without replace, a blocked path yields OK with nothing created, no count and the cache
    // unchanged.
    if (!replace)
        return ZEL_FAM_RC_OK;
    Kind kind;
    rc = kindOf(ctx, path, &kind);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // The path itself is missing, so the obstacle is in an ancestor. The caller's text is
    // shortened to its parent and NOT_FOUND returned, so a repeated call works one level up.
    if (kind == Kind::Missing) {
        *cut = true;
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    }
    if (kind == Kind::Dir) {
        FAM_LOG(ctx, 1, kError, "Unexpected error");
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    // A non-directory object stands exactly at the path. It is deleted, its name is kept in
    // secondPath for the deletedPath output, and the creation is tried again.
    rc = FamDeleteObjWC(ctx, path.c_str(), 0, 1, nullptr);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    store(c->secondPath, path);
    *deleted = true;
    rc = FamCreateDirectoryReportWC(ctx, path.c_str(), 0, 0, &count);
    if (rc == ZEL_FAM_RC_OK) {
        remember(c, path);
        *report = count;
    }
    return rc;
}

// ---- the rename form -----------------------------------------------------------------

// The separators of a path (seps(path) for find and rfind).
const char16_t* seps(const std::u16string& s) { return famIsLinuxAbsolute(s.c_str()) ? u"\\/" : u"\\"; }

// Position of the separator that ends component number `n` (1-based), or
// the length when the text has fewer.
size_t endOfComponents(const std::u16string& s, size_t n)
{
    // Example: s = "C:\a\b" and n = 2. The first search finds position 2, the second, starting at
    // 3, finds 4, so the result is 4, the length of "C:\a".
    size_t pos = 0;
    for (size_t k = 0; k < n; ++k) {
        pos = s.find_first_of(seps(s), k == 0 ? 0 : pos + 1);
        if (pos == std::u16string::npos)
            return s.size();
    }
    return pos;
}

size_t componentCount(const std::u16string& s)
{
    // One more than the number of separators: "C:\a\b" has 3 components.
    size_t n = 1;
    for (char16_t ch : s)
        if (isSep(s.c_str(), ch))
            ++n;
    return n;
}

FamRetCode bufferTooSmall()
{
    // There is no context here, so the default log is used.
    famDefaultLog(FAM_SRC, __LINE__, kError, "Internal buffer too small");
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

// The first usable substitute of `base` (the path up to and including the
// blocking component): an existing directory, or a name that does not
// exist. `exists` tells which.
FamRetCode substitute(FamContext* ctx, const std::u16string& base, size_t restUnits, std::u16string& out,
                      bool& exists)
{
    // Candidates run "base (DIR)", "base (DIR 1)", "base (DIR 2)" and so on. Names taken by
    // non-directories are skipped. The length check counts the rest of the path, so the final path
    // still fits the cache.
    for (uint64_t n = 0;; ++n) {
        std::u16string cand = base + u" (DIR";
        if (n > 0) {
            std::string num = " " + std::to_string(n);
            cand.append(num.begin(), num.end());
        }
        cand += u")";
        if (cand.size() + restUnits > kMaxUnits)
            return bufferTooSmall();
        Kind kind;
        FamRetCode rc = kindOf(ctx, cand, &kind);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Error in FamStatObj, rc=%d", rc);
            return rc;
        }
        if (kind == Kind::Other)
            continue;
        out = cand;
        exists = kind == Kind::Dir;
        return ZEL_FAM_RC_OK;
    }
}

// Creates `path` with substitutes for its blocking components; `out` is the
// path used.
FamRetCode createWithSubstitutes(FamContext* ctx, const std::u16string& path, std::u16string& out, uint32_t* report)
{
    uint32_t count = 0;
    // A path with no obstacle is created as it is.
    FamRetCode rc = FamCreateDirectoryReportWC(ctx, path.c_str(), 0, 0, &count);
    if (rc == ZEL_FAM_RC_OK) {
        out = path;
        *report = count;
        return ZEL_FAM_RC_OK;
    }
    if (rc != ZEL_FAM_RC_ERR_NO_PATH)
        return rc;
    // The blocking component: the whole path, or the longest prefix that
    // exists as a non-directory.
    size_t end = path.size();
    for (;;) {
        Kind kind;
        rc = kindOf(ctx, path.substr(0, end), &kind);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Error in FamStatObj, rc=%d", rc);
            return rc;
        }
        if (kind == Kind::Other)
            break;
        if (kind == Kind::Dir)
            return ZEL_FAM_RC_ERR_NO_PATH; // nothing blocks any more
        // The separator before the last component of the current prefix. Reaching the root or a
        // path without a separator ends the search without an obstacle.
        size_t bs = path.find_last_of(seps(path), end - 1);
        if (bs == std::u16string::npos || bs == 0)
            return ZEL_FAM_RC_ERR_NO_PATH;
        std::u16string_view comp(path.data() + bs + 1, end - bs - 1);
        // A dot component cannot be given a substitute name.
        if (comp == u"." || comp == u"..")
            return ZEL_FAM_RC_ERR_NO_PATH;
        end = bs;
    }
    std::u16string done = path.substr(0, end); // ends with the blocking component
    size_t next = end; // the rest of the path starts here (a separator or the end)
    // Each round replaces the blocking component with its substitute. For the trace above, "C:\f
    // (DIR)" is missing, so the path created is "C:\f (DIR)\x\y".
    for (;;) {
        std::u16string sub;
        bool exists = false;
        rc = substitute(ctx, done, path.size() - next, sub, exists);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        done = sub;
        if (!exists)
            break;
        // Walk on below an existing substitute directory.
        bool blocked = false;
        // Below an existing substitute directory, the walk follows the remaining components while
        // they exist as directories. A missing one ends the walk. A non-directory becomes the new
        // blocking component and gets its own substitute in the next round.
        while (next < path.size()) {
            size_t e = path.find_first_of(seps(path), next + 1);
            if (e == std::u16string::npos)
                e = path.size();
            std::u16string cand = done + path.substr(next, e - next);
            Kind kind;
            rc = kindOf(ctx, cand, &kind);
            if (rc != ZEL_FAM_RC_OK) {
                FAM_LOG(ctx, 1, kError, "Error in FamStatObj, rc=%d", rc);
                return rc;
            }
            if (kind == Kind::Missing)
                break;
            done = cand;
            next = e;
            if (kind == Kind::Other) {
                blocked = true;
                break;
            }
        }
        if (!blocked)
            break;
    }
    std::u16string full = done + path.substr(next);
    if (full.size() > kMaxUnits)
        return bufferTooSmall();
    rc = FamCreateDirectoryReportWC(ctx, full.c_str(), 0, 0, &count);
    // Reported as NO_PATH so that callers see a single code for a path that cannot be created.
    if (rc == ZEL_FAM_RC_ERR_NOT_FOUND)
        return ZEL_FAM_RC_ERR_NO_PATH;
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    out = full;
    *report = count;
    return ZEL_FAM_RC_OK;
}

// The cache maps the caller's path, in lastPath, to the path actually created, in secondPath, so
// later paths below it reuse the substitutes already chosen.
FamRetCode renameReport(FamContext* ctx, FamDirReportCache* c, const std::u16string& in, uint32_t* report)
{
    if (in.size() > kMaxUnits)
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    std::u16string toCreate = in;
    if (c->lastLength != 0) {
        if (sameAsCached(c, in))
            return ZEL_FAM_RC_OK;
        if (isAncestorOfCached(c, in)) {
            // Example: cached in "C:\f\x" with the output "C:\f (DIR)\x", and the new in "C:\f".
            // The input has 2 components, and the output is cut at its second separator, giving
            // "C:\f (DIR)".
            std::u16string output = c->secondPath;
            output.resize(endOfComponents(output, componentCount(in)));
            store(c->secondPath, output);
            remember(c, in);
            return ZEL_FAM_RC_OK;
        }
        // The new path lies below the cached one. Example: cached "C:\f" mapped to "C:\f (DIR)",
        // and in "C:\f\y", so "C:\f (DIR)\y" is created instead.
        if (in.size() > c->lastLength && isSep(in.c_str(), in[c->lastLength]) &&
            std::u16string_view(in.data(), c->lastLength) == std::u16string_view(c->lastPath, c->lastLength)) {
            toCreate = std::u16string(c->secondPath) + in.substr(c->lastLength);
            if (toCreate.size() > kMaxUnits) {
                c->lastLength = 0;
                return bufferTooSmall();
            }
        }
    }
    std::u16string out;
    FamRetCode rc = createWithSubstitutes(ctx, toCreate, out, report);
    if (rc != ZEL_FAM_RC_OK) {
        // On failure the cache is emptied and no count is reported.
        c->lastLength = 0;
        c->secondPath[0] = 0;
        *report = 0;
        return rc;
    }
    store(c->secondPath, out);
    // The cache is keyed by the caller's path, not by the substituted one.
    remember(c, in);
    return ZEL_FAM_RC_OK;
}

FamRetCode badCache(FamContext* ctx)
{
    FAM_LOG(ctx, 1, kError, "Invalid parameter (cache)");
    return ZEL_FAM_RC_ERR_PARAM;
}

// The common start of the four report calls: outputs cleared, the path
// checked, the cache made on first use.
template <class Text>
FamRetCode startReport(FamContext* ctx, FamDirReportCache** cache, const void* path, const char* pathName,
                       uint32_t* report, Text** second)
{
    // The outputs are cleared before the path is checked, so every failure after this point leaves
    // them as 0 and null.
    if (!cache)
        return badCache(ctx);
    if (report)
        *report = 0;
    if (second)
        *second = nullptr;
    if (!path) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (%s)", pathName);
        return ZEL_FAM_RC_ERR_PARAM;
    }
    return getCache(ctx, cache);
}

// The caller's UTF-8 path into the cache's conversion text.
FamRetCode toConversion(FamContext* ctx, FamDirReportCache* c, const char* path, std::u16string& out)
{
    char16_t* w = nullptr;
    FamRetCode rc = famToUtf16(ctx, path, &w);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM rc=%d", rc);
        return rc;
    }
    out = w;
    famFree(ctx, w);
    if (out.size() > kMaxUnits)
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    store(c->conversion, out);
    return ZEL_FAM_RC_OK;
}

// A UTF-16 text of the cache into its UTF-8 result text.
FamRetCode toResult(FamContext* ctx, FamDirReportCache* c, const char16_t* text)
{
    // The cache's result text holds UTF-8 of at most kMaxUnits bytes plus the terminator.
    char* u8 = nullptr;
    FamRetCode rc = famToUtf8(ctx, text, &u8);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM rc=%d", rc);
        return rc;
    }
    size_t n = std::strlen(u8);
    if (n > kMaxUnits) {
        famFree(ctx, u8);
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    }
    std::memcpy(c->result, u8, n + 1);
    famFree(ctx, u8);
    return ZEL_FAM_RC_OK;
}

// Writes a terminator over the last separator: "C:\a\b" becomes "C:\a". A text without a separator
// stays as it is.
template <class C>
void cutAtLastSeparator(C* path)
{
    C* last = nullptr;
    for (C* p = path; *p; ++p)
        if (isSep(path, *p))
            last = p;
    if (last)
        *last = 0;
}

} // namespace

// Creates path and the directories it needs, reporting the count in *report. With replace set, a
// non-directory at the path is deleted. *deletedPath then points into the cache, and later calls
// on the same cache overwrite it. *report is written even when the call fails.
extern "C" ZEL_EXPORT FamRetCode FamCreateDirectoryRecursiveReportWC(FamContext* ctx, FamDirReportCache** cache,
                                                                     char16_t* path, uint32_t replace,
                                                                     uint32_t* report, char16_t** deletedPath)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = startReport(ctx, cache, path, "path", report, deletedPath);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    uint32_t count = 0;
    bool deleted = false, cut = false;
    rc = recursiveReport(ctx, *cache, path, replace, &count, &deleted, &cut);
    if (cut)
        cutAtLastSeparator(path);
    if (deleted && deletedPath)
        *deletedPath = (*cache)->secondPath;
    if (report)
        *report = count;
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "FamCreateDirectoryRecursiveReport failed on %s with rc=%d", famU8(path).c_str(), rc);
    return rc;
}

// Same as the UTF-16 form, working on a converted copy. The deleted path is converted back to
// UTF-8 into the cache's result. A failure of that conversion is returned only when the report
// itself succeeded. Any cut is applied to the caller's UTF-8 text.
extern "C" ZEL_EXPORT FamRetCode FamCreateDirectoryRecursiveReportMB(FamContext* ctx, FamDirReportCache** cache,
                                                                     char* path, uint32_t replace, uint32_t* report,
                                                                     char** deletedPath)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = startReport(ctx, cache, path, "path", report, deletedPath);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    FamDirReportCache* c = *cache;
    std::u16string w;
    uint32_t count = 0;
    bool deleted = false, cut = false;
    rc = toConversion(ctx, c, path, w);
    if (rc == ZEL_FAM_RC_OK)
        rc = recursiveReport(ctx, c, w, replace, &count, &deleted, &cut);
    if (cut)
        cutAtLastSeparator(path);
    if (deleted) {
        FamRetCode cr = toResult(ctx, c, c->secondPath);
        if (cr == ZEL_FAM_RC_OK && deletedPath)
            *deletedPath = c->result;
        if (rc == ZEL_FAM_RC_OK)
            rc = cr;
    }
    if (report)
        *report = count;
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "FamCreateDirectoryRecursiveReport failed on %s with rc=%d", path, rc);
    return rc;
}

// Creates pathIn, replacing each blocking object with a substitute directory name. The outputs are
// written only on success, and *pathOut points into the cache's secondPath.
extern "C" ZEL_EXPORT FamRetCode FamCreateDirectoryRenameReportWC(FamContext* ctx, FamDirReportCache** cache,
                                                                  const char16_t* pathIn, char16_t** pathOut,
                                                                  uint32_t* report)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = startReport(ctx, cache, pathIn, "pathIn", report, pathOut);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    uint32_t count = 0;
    rc = renameReport(ctx, *cache, pathIn, &count);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "FamCreateDirectoryRenameReport failed on %s with rc=%d", famU8(pathIn).c_str(), rc);
        return rc;
    }
    if (report)
        *report = count;
    if (pathOut)
        *pathOut = (*cache)->secondPath;
    return ZEL_FAM_RC_OK;
}

// UTF-8 form of the rename report. The path created is converted back into the cache's result, and
// *pathOut points there.
extern "C" ZEL_EXPORT FamRetCode FamCreateDirectoryRenameReportMB(FamContext* ctx, FamDirReportCache** cache,
                                                                  const char* pathIn, char** pathOut,
                                                                  uint32_t* report)
{
    FAM_CHECK_CTX(ctx);
    FamRetCode rc = startReport(ctx, cache, pathIn, "pathIn", report, pathOut);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    FamDirReportCache* c = *cache;
    std::u16string w;
    uint32_t count = 0;
    rc = toConversion(ctx, c, pathIn, w);
    if (rc == ZEL_FAM_RC_OK)
        rc = renameReport(ctx, c, w, &count);
    if (rc == ZEL_FAM_RC_OK)
        rc = toResult(ctx, c, c->secondPath);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "FamCreateDirectoryRenameReport failed on %s with rc=%d", pathIn, rc);
        return rc;
    }
    if (report)
        *report = count;
    if (pathOut)
        *pathOut = c->result;
    return ZEL_FAM_RC_OK;
}

// Releases the cache memory. A null pointer or an empty cache is accepted, and the call still
// returns OK.
extern "C" ZEL_EXPORT FamRetCode FamFreeCreateDirectoryReportCache(FamContext* ctx, FamDirReportCache** cache)
{
    FAM_CHECK_CTX(ctx);
    if (cache && *cache)
        famFree(ctx, *cache);
    return ZEL_FAM_RC_OK;
}
