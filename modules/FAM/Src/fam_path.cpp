// Path components, the path cleaner and its forms, FormatPath, absolute
// paths and the current directory.
#include <cstring>
#include <string>

#include "fam_internal.h"
#include "zel/fam/fam_obj.h"
#include "zel/win/names.h"

#define FAM_SRC "FAM/Src/Windows/fam"

namespace {

// Paths under the shadow-copy device prefix keep that prefix inside their first component, because
// it holds backslashes of its own. The static_assert ties kShadowLen to the text.
constexpr char16_t kShadowPrefix[] = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
constexpr size_t kShadowLen = 46;
static_assert(sizeof(kShadowPrefix) / 2 - 1 == kShadowLen);

// A shorter s stops at its terminator, which differs from p's next unit.
bool startsWith(const char16_t* s, const char16_t* p)
{
    while (*p)
        if (*s++ != *p++)
            return false;
    return true;
}

// Matches exactly a letter and a colon with nothing after, as a split component such as "C:".
bool isDrive(const char16_t* c)
{
    return ((c[0] >= u'A' && c[0] <= u'Z') || (c[0] >= u'a' && c[0] <= u'z')) && c[1] == u':' &&
           c[2] == 0;
}

bool isDot(const char16_t* c) { return c[0] == u'.' && c[1] == 0; }
bool isDotDot(const char16_t* c) { return c[0] == u'.' && c[1] == u'.' && c[2] == 0; }

enum class Form { LongUnc, Device, Long, Unc, Other };

// A drive path that is clean already: "X:\name\...", bare or behind the
// long prefix, with at least one name, and no name empty, "." or "..", or
// ending with a space. Cleaning keeps every name of it as it stands, so its
// clean form is the prefix and these units. Returns where the drive letter
// starts and the length from there, or null.
const char16_t* cleanDrivePath(const char16_t* path, size_t* length)
{
    const char16_t* rest = startsWith(path, u"\\\\?\\") ? path + 4 : path;
    const char16_t c = rest[0];
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) || rest[1] != u':' || rest[2] != u'\\')
        return nullptr;
    const char16_t* q = rest + 2;
    // Each pass starts on a backslash and scans one name up to the next. Example: "\\?\C:\a\b"
    // gives rest at "C" with length 6. "C:\" alone and "C:\a\" each contain an empty name, so they
    // return null.
    while (*q) { // at a separator
        const char16_t* name = ++q;
        while (*q && *q != u'\\')
            ++q;
        const size_t n = static_cast<size_t>(q - name);
        if (n == 0 || (name[0] == u'.' && (n == 1 || (n == 2 && name[1] == u'.'))) || name[n - 1] == u' ')
            return nullptr;
    }
    *length = static_cast<size_t>(q - rest);
    return rest;
}

} // namespace

FamRetCode famSplitPath(FamContext* ctx, const char16_t* path, char16_t*** comps, uint32_t* count)
{
    // Splits at backslashes into one famCalloc block: a pointer array, then a copy of the text
    // with separators overwritten by zeros. The caller frees it with one famFree. "\\?\UNC\",
    // "\\?\" and "\\" are dropped, while the shadow prefix stays in the first component. Example:
    // "\\srv\sh\d" gives "srv", "sh", "d". An empty remainder gives a null array and a count of 0.
    if (!path || !comps || !count) {
        FAM_LOG(ctx, 1, kError, "Invalid path");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *comps = nullptr;
    *count = 0;
    const char16_t* rest = path;
    size_t shadowFirst = 0; // length of a first component holding backslashes
    if (startsWith(path, u"\\\\?\\UNC\\")) {
        rest = path + 8;
    } else if (startsWith(path, kShadowPrefix)) {
        const char16_t* p = path + kShadowLen;
        while (*p && *p != u'\\')
            ++p;
        shadowFirst = static_cast<size_t>(p - path);
    } else if (startsWith(path, u"\\\\?\\")) {
        rest = path + 4;
    } else if (startsWith(path, u"\\\\")) {
        rest = path + 2;
    }
    size_t len = famLenW(rest);
    if (len == 0)
        return ZEL_FAM_RC_OK;
    // len/2 + 1 slots suffice, because every component but the last needs at least one unit and
    // one separator; "a\b\c" has 5 units and 3 components.
    size_t slots = len / 2 + 1;
    size_t bytes = slots * sizeof(char16_t*) + (len + 1) * sizeof(char16_t);
    auto* block = static_cast<char*>(famCalloc(ctx, bytes));
    if (!block) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(bytes));
        return ZEL_FAM_RC_ERR_MEM;
    }
    auto** arr = reinterpret_cast<char16_t**>(block);
    auto* text = reinterpret_cast<char16_t*>(block + slots * sizeof(char16_t*));
    std::memcpy(text, rest, (len + 1) * sizeof(char16_t));
    uint32_t n = 0;
    size_t i = 0;
    if (shadowFirst) {
        arr[n++] = text;
        i = shadowFirst;
        if (i < len)
            text[i++] = 0;
    }
    // Leading, repeated and trailing backslashes produce no empty components.
    while (i < len) {
        while (i < len && text[i] == u'\\')
            text[i++] = 0;
        if (i >= len)
            break;
        arr[n++] = text + i;
        while (i < len && text[i] != u'\\')
            ++i;
    }
    *comps = arr;
    *count = n;
    return ZEL_FAM_RC_OK;
}

namespace {

// The clean form of a clean drive path: the prefix (long form or none) and
// the path from its drive letter on.
void putClean(char16_t* out, size_t prefixLen, const char16_t* rest, size_t restLen)
{
    // Copies prefixLen units of the long prefix: 4 gives "\\?\", 0 gives none.
    std::memcpy(out, u"\\\\?\\", prefixLen * sizeof(char16_t));
    std::memcpy(out + prefixLen, rest, restLen * sizeof(char16_t));
    out[prefixLen + restLen] = 0;
}

// Room for a cleaned path of `total` units: a new block (allocate 1) or the
// context's path buffer, within its bound.
FamRetCode cleanRoom(FamContext* ctx, size_t total, int32_t allocate, char16_t** buf)
{
    // A new block belongs to the caller, who frees it. The context buffer is shared, so a later
    // clean into it overwrites a result held there.
    if (allocate == 1) {
        *buf = static_cast<char16_t*>(famAlloc(ctx, total * sizeof(char16_t)));
        if (!*buf) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                    static_cast<int>(total * sizeof(char16_t)));
            return ZEL_FAM_RC_ERR_MEM;
        }
        return ZEL_FAM_RC_OK;
    }
    if (total > kFamPathBufferUnits) {
        // Longer than Windows allows behind \\?\: refuse rather than overrun.
        FAM_LOG(ctx, 1, kError, "Unable to build absolute path");
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    }
    *buf = ctx->pathBuffer;
    return ZEL_FAM_RC_OK;
}

} // namespace

bool famFormatCleanInto(const char16_t* path, char16_t* out, size_t units)
{
    // Writes the long form of a clean drive path into a caller buffer without allocating. Any
    // other path, or too small a buffer, returns false and leaves the buffer as it was.
    size_t restLen = 0;
    const char16_t* rest = cleanDrivePath(path, &restLen);
    // The buffer needs the four prefix units, the path and its terminator: "C:\a" needs 9 units.
    if (!rest || restLen + 5 > units)
        return false;
    putClean(out, 4, rest, restLen);
    return true;
}

FamRetCode famDriveFormOf(FamContext* ctx, const char16_t* path, std::u16string& out)
{
    // Passes the path through win::MapPath to its native form and back through win::UnmapPath. An
    // error from either step is logged in debug mode and converted.
    std::string native;
    uint32_t e = win::MapPath(path, native);
    if (e == 0)
        e = win::UnmapPath(native, out);
    if (e != 0) {
        FAM_LOG(ctx, 1, kDebug, "No drive holds the path \"%s\", OS error=%d", famU8(path).c_str(),
                static_cast<int>(e));
        return famFromWinError(e);
    }
    return ZEL_FAM_RC_OK;
}

FamRetCode famCleanPath(FamContext* ctx, const char16_t* path, char16_t** out, uint32_t* driveRoot,
                        uint32_t longForm, int32_t allocate)
{
    // Removes "." names, resolves ".." and joins the rest with backslashes behind the prefix that
    // the form calls for. longForm asks for the long prefix on drive and UNC paths. driveRoot is
    // set to 1 when the result is a bare drive root. Clean drive paths take the fast road below.
    size_t restLen = 0;
    if (const char16_t* rest = cleanDrivePath(path, &restLen)) {
        // The same result, room and bound as the general road below, whose
        // sum (prefix, n names, their separators and three) is this.
        const size_t prefixLen = (rest != path || longForm) ? 4 : 0;
        char16_t* buf = nullptr;
        FamRetCode rc = cleanRoom(ctx, prefixLen + restLen + 4, allocate, &buf);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
        putClean(buf, prefixLen, rest, restLen);
        if (driveRoot)
            *driveRoot = 0;
        *out = buf;
        return ZEL_FAM_RC_OK;
    }
    // The order of the tests matters: "\\?\UNC\" and the shadow prefix also start with "\\?\", and
    // all of these start with "\\".
    Form form = Form::Other;
    if (startsWith(path, u"\\\\?\\UNC\\"))
        form = Form::LongUnc;
    else if (startsWith(path, kShadowPrefix))
        form = Form::Device;
    else if (startsWith(path, u"\\\\?\\"))
        form = Form::Long; // other device names keep their long prefix
    else if (startsWith(path, u"\\\\"))
        form = Form::Unc;

    char16_t** comps = nullptr;
    uint32_t n = 0;
    FamRetCode rc = famSplitPath(ctx, path, &comps, &n);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to get path components of %s\n", famU8(path).c_str());
        return rc;
    }
    // splitCount keeps the count from before any removal, for the root checks further down.
    const uint32_t splitCount = n;
    auto removeAt = [&](uint32_t i) {
        for (uint32_t k = i; k + 1 < n; ++k)
            comps[k] = comps[k + 1];
        --n;
    };
    for (uint32_t i = 0; i < n;) {
        if (isDot(comps[i]))
            removeAt(i);
        else
            ++i;
    }
    // A relative path keeps the ".." it cannot resolve and lets each other
    // ".." remove its predecessor; rooted forms cannot climb above their
    // first two components.
    bool relative = form == Form::Other && n > 0 && !isDrive(comps[0]) && comps[0][0] != u'/';
    // Example: "..\a\..\b" gives "..", "a", "..", "b". The leading ".." is skipped, the ".." at 2
    // is removed and takes "a" with it, leaving "..\b". For "C:\a\..\.." the first ".." takes "a";
    // the second sits at index 1, so it is removed alone and "C:" remains.
    for (;;) {
        uint32_t i = 0;
        if (relative)
            while (i < n && isDotDot(comps[i]))
                ++i;
        while (i < n && !isDotDot(comps[i]))
            ++i;
        if (i >= n)
            break;
        removeAt(i);
        if (relative || i >= 2)
            removeAt(i - 1);
    }
    // Refused: a UNC form with fewer than a server and a share, an empty split, a path whose names
    // all cancel out, or an empty first component.
    if (((form == Form::Unc || form == Form::LongUnc) && splitCount < 2) || splitCount == 0 || n == 0 ||
        comps[0][0] == 0) {
        FAM_LOG(ctx, 1, kError, "Unable to build absolute path");
        famFree(ctx, comps);
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    const char16_t* prefix = u"";
    // The shadow form needs no prefix here, because its first component carries it.
    switch (form) {
    case Form::LongUnc: prefix = u"\\\\?\\UNC\\"; break;
    case Form::Device: prefix = u""; break;
    case Form::Long: prefix = u"\\\\?\\"; break;
    case Form::Unc: prefix = longForm ? u"\\\\?\\UNC\\" : u"\\\\"; break;
    case Form::Other: prefix = longForm && isDrive(comps[0]) ? u"\\\\?\\" : u""; break;
    }
    // n + 3 covers the n - 1 separators, a drive root's backslash and the terminator, with one
    // unit to spare.
    size_t total = famLenW(prefix) + n + 3;
    for (uint32_t i = 0; i < n; ++i)
        total += famLenW(comps[i]);
    char16_t* buf = nullptr;
    rc = cleanRoom(ctx, total, allocate, &buf);
    if (rc != ZEL_FAM_RC_OK) {
        famFree(ctx, comps);
        return rc;
    }
    size_t pos = 0;
    auto put = [&](const char16_t* s) {
        size_t l = famLenW(s);
        std::memcpy(buf + pos, s, l * sizeof(char16_t));
        pos += l;
    };
    put(prefix);
    put(comps[0]);
    for (uint32_t i = 1; i < n; ++i) {
        buf[pos++] = u'\\';
        put(comps[i]);
        // When a name ends with a space and the path up to it cannot be stated, that last unit is
        // replaced by 0xF028; FamGetDirWC turns a trailing 0xF028 back into a space. Error 2 is
        // not logged. The first component is never checked.
        if (buf[pos - 1] == u' ') {
            buf[pos] = 0;
            win::WIN32_FILE_ATTRIBUTE_DATA ad;
            if (!win::GetFileAttributesExW(buf, win::GetFileExInfoStandard, &ad)) {
                uint32_t e = win::GetLastError();
                if (e != 2)
                    FAM_LOG(ctx, 1, kDebug, "Unable to stat \"%s\", error=%d ", famU8(buf).c_str(),
                            static_cast<int>(e));
                buf[pos - 1] = 0xF028;
            }
        }
    }
    uint32_t root = 0;
    // A lone drive gets its backslash: "C:\a\.." becomes "C:\" with driveRoot 1.
    if (n == 1 && isDrive(comps[0])) {
        buf[pos++] = u'\\';
        root = 1;
    }
    buf[pos] = 0;
    famFree(ctx, comps);
    if (driveRoot)
        *driveRoot = root;
    *out = buf;
    return ZEL_FAM_RC_OK;
}

extern "C" {

ZEL_EXPORT FamRetCode FormatPath(FamContext* ctx, const char16_t* path, uint32_t allocate,
                                 char16_t** out, uint32_t* allocated)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !out) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (allocated)
        *allocated = 0;
    // Device paths starting "\\.\" are returned as given, not copied, with *allocated left at 0.
    // *allocated tells the caller whether to free the result.
    if (startsWith(path, u"\\\\.\\")) {
        *out = const_cast<char16_t*>(path);
        return ZEL_FAM_RC_OK;
    }
    uint32_t root = 0;
    char16_t* res = nullptr;
    // The long form is always requested. allocate 1 gives a block the caller frees; any other
    // value uses the context's path buffer, which stays valid until the next such call.
    FamRetCode rc = famCleanPath(ctx, path, &res, &root, 1, allocate == 1 ? 1 : 0);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 2, kError, "Unable to clean path, FAM error=%d", rc);
        return rc;
    }
    // A drive root loses its backslash: "C:" and "C:\" both give "\\?\C:".
    if (root) {
        size_t l = famLenW(res);
        if (l > 0 && res[l - 1] == u'\\')
            res[l - 1] = 0;
    }
    if (allocate == 1 && allocated)
        *allocated = 1;
    *out = res;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamGetDirWC(FamContext* ctx, char16_t** out)
{
    FAM_CHECK_CTX(ctx);
    if (!out)
        return ZEL_FAM_RC_ERR_PARAM;
    // The first call returns the size including the terminator, and the second returns the length
    // without it. If the directory changed to a longer one in between, the second result reaches
    // need and the query starts over, at most three times. The caller frees the result with
    // famFree.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t need = win::GetCurrentDirectoryW(0, nullptr);
        if (need == 0) {
            FAM_LOG(ctx, 1, kDebug, "GetCurrentDirectoryW() returned with OS error %d",
                    static_cast<int>(win::GetLastError()));
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
        auto* buf = static_cast<char16_t*>(famAlloc(ctx, static_cast<size_t>(need) * 2));
        if (!buf) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(need * 2));
            return ZEL_FAM_RC_ERR_MEM;
        }
        uint32_t got = win::GetCurrentDirectoryW(need, buf);
        if (got == 0) {
            famFree(ctx, buf);
            FAM_LOG(ctx, 1, kDebug, "GetCurrentDirectoryW() returned with OS error %d",
                    static_cast<int>(win::GetLastError()));
            return ZEL_FAM_RC_UNDEFINED_ERR;
        }
        if (got >= need) { // changed in between: ask again
            famFree(ctx, buf);
            continue;
        }
        // Undoes the 0xF028 mapping that famCleanPath applies to a trailing space.
        if (got > 0 && buf[got - 1] == 0xF028)
            buf[got - 1] = u' ';
        *out = buf;
        return ZEL_FAM_RC_OK;
    }
    return ZEL_FAM_RC_UNDEFINED_ERR;
}

ZEL_EXPORT FamRetCode FamGetDirMB(FamContext* ctx, char** out)
{
    FAM_CHECK_CTX(ctx);
    if (!out)
        return ZEL_FAM_RC_ERR_PARAM;
    char16_t* w = nullptr;
    FamRetCode rc = FamGetDirWC(ctx, &w);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // The wide text is freed whether or not the conversion succeeds; the UTF-8 result belongs to
    // the caller.
    rc = famToUtf8(ctx, w, out);
    famFree(ctx, w);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
    return rc;
}

ZEL_EXPORT FamRetCode FamChangeDirWC(FamContext* ctx, const char16_t* path)
{
    FAM_CHECK_CTX(ctx);
    if (!path) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* p = nullptr;
    uint32_t allocated = 0;
    // allocate 0 formats into the context's path buffer, so no block is made.
    FamRetCode rc = FormatPath(ctx, path, 0, &p, &allocated);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 2, kError, "Unable to test path format");
        return rc;
    }
    if (!win::SetCurrentDirectoryW(p)) {
        uint32_t e = win::GetLastError();
        std::string s = famU8(p);
        // Errors 2, 53 and 5 get their own messages and return codes. Any other error is logged in
        // debug mode and becomes ZEL_FAM_RC_UNDEFINED_ERR.
        switch (e) {
        case 2:
            FAM_LOG(ctx, 1, kError, "Path %s does not exist", s.c_str());
            rc = ZEL_FAM_RC_ERR_NOT_FOUND;
            break;
        case 53:
            FAM_LOG(ctx, 1, kError, "Network path %s not found", s.c_str());
            rc = ZEL_FAM_RC_ERR_NOT_FOUND;
            break;
        case 5:
            FAM_LOG(ctx, 1, kError, "Access denied on \"%s\"", s.c_str());
            rc = ZEL_FAM_RC_ERR_PERM;
            break;
        default:
            FAM_LOG(ctx, 1, kDebug, "SetCurrentDirectoryW() failed on %s with OS error %d", s.c_str(),
                    static_cast<int>(e));
            rc = ZEL_FAM_RC_UNDEFINED_ERR;
        }
    }
    if (allocated)
        famFree(ctx, p);
    return rc;
}

ZEL_EXPORT FamRetCode FamChangeDirMB(FamContext* ctx, const char* path)
{
    FAM_CHECK_CTX(ctx);
    if (!path) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* w = nullptr;
    FamRetCode rc = famToUtf16(ctx, path, &w);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    rc = FamChangeDirWC(ctx, w);
    famFree(ctx, w);
    return rc;
}

ZEL_EXPORT FamRetCode FamGetAbsolutePathWC(FamContext* ctx, const char16_t* path, uint32_t resolve,
                                           char16_t** out)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !out || startsWith(path, u"\\\\.\\")) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* full = nullptr;
    // A path counts as absolute when it starts with "\\", with a slash, or with a drive and a
    // backslash. "C:a" counts as relative and is joined to the current directory.
    bool absolute = startsWith(path, u"\\\\") || path[0] == u'/' ||
                    (((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
                     path[1] == u':' && path[2] == u'\\');
    if (absolute) {
        full = famDupW(ctx, path);
        if (!full) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                    static_cast<int>(famLenW(path) * 2 + 2));
            return ZEL_FAM_RC_ERR_MEM;
        }
    } else {
        char16_t* cwd = nullptr;
        FamRetCode rc = FamGetDirWC(ctx, &cwd);
        if (rc != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "Unable to get current working directory, FAM error=%d", rc);
            return rc;
        }
        size_t a = famLenW(cwd), b = famLenW(path);
        size_t bytes = (a + 1 + b + 1) * 2;
        full = static_cast<char16_t*>(famAlloc(ctx, bytes));
        if (!full) {
            famFree(ctx, cwd);
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(bytes));
            return ZEL_FAM_RC_ERR_MEM;
        }
        std::memcpy(full, cwd, a * 2);
        size_t pos = a;
        // A separator is added unless the current directory already ends with one, as a drive root
        // does: "C:\" and "x" give "C:\x".
        if (a == 0 || cwd[a - 1] != u'\\')
            full[pos++] = u'\\';
        std::memcpy(full + pos, path, (b + 1) * 2);
        famFree(ctx, cwd);
    }
    // One trailing backslash is dropped unless the path is a single unit.
    size_t l = famLenW(full);
    if (l > 1 && full[l - 1] == u'\\')
        full[l - 1] = 0;
    // With resolve 1, FamResolvePathWC's result replaces the path. On failure both texts are
    // freed.
    if (resolve == 1) {
        char16_t* resolved = nullptr;
        FamRetCode rr = FamResolvePathWC(ctx, full, &resolved);
        if (rr != ZEL_FAM_RC_OK) {
            FAM_LOG(ctx, 1, kError, "unable to resolve path (%s)", famU8(full).c_str());
            famFree(ctx, resolved);
            famFree(ctx, full);
            return rr;
        }
        famFree(ctx, full);
        full = resolved;
    }
    char16_t* clean = nullptr;
    // The path is cleaned without the long prefix into a new block, which the caller frees with
    // famFree.
    FamRetCode rc = famCleanPath(ctx, full, &clean, nullptr, 0, 1);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "unable to clean path %s", famU8(full).c_str());
        famFree(ctx, full);
        return rc;
    }
    famFree(ctx, full);
    *out = clean;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamGetAbsolutePathMB(FamContext* ctx, const char* path, uint32_t resolve, char** out)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !out) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char16_t* w = nullptr;
    FamRetCode rc = famToUtf16(ctx, path, &w);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    char16_t* abs = nullptr;
    rc = FamGetAbsolutePathWC(ctx, w, resolve, &abs);
    famFree(ctx, w);
    if (rc != ZEL_FAM_RC_OK)
        return rc;
    // The wide result is freed after conversion, and the UTF-8 text belongs to the caller.
    rc = famToUtf8(ctx, abs, out);
    famFree(ctx, abs);
    if (rc != ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF8, FAM error=%d", rc);
    return rc;
}

ZEL_EXPORT void FamFreeStringsArray(FamContext* ctx, void** array, uint32_t count)
{
    if (!ctx) {
        famNoContext(FAM_SRC, __LINE__);
        return;
    }
    if (!array)
        return;
    // Frees count elements and then the array itself, so count must not exceed the array's length.
    for (uint32_t i = 0; i < count; ++i) {
        famFree(ctx, array[i]);
        array[i] = nullptr;
    }
    famFree(ctx, array);
}

} // extern "C"
