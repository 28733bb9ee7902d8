// Global paths, archive paths and mount information: the file access
// layer's conversions and the storage-class service, called with a record
// of the service's that holds only the library's file-access context.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tools_internal.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam_paths.h"
#include "zel/sqm.h"
#include "zel/win/names.h"
#include "zel/win/winobj.h"

using zeltools::state;

namespace {

// Exported path services that convert the caller's UTF-16 text into UTF-8 blocks of the shared
// file-access context, call either the file access layer or the storage-class service, and hand
// results back as UTF-16 blocks of that context. Each service call gets its own SqmCall record,
// released at scope exit, and Utf8Pair and handOut release converted texts on every return path.
// Layer failures pass through keep, so the last file-access code is what FamGetLastError reports,
// while service failures become TOOLS_RC_ERR_SQM. Every export except the mount lookup answers
// TOOLS_RC_ERR_NOT_LOADED until FamLoadModule has set the context.
constexpr size_t kHostUnits = TOOLS_HOST_UNITS; // 254 units and the terminator
// Compared with the mount's file system type: a remote mount or an archive mount gets a UNC full
// path, while any other mount keeps the local host name.
constexpr uint32_t kArchiveFs = 10;             // the archive file system's type
// Six int32 words are copied from the caller's host array into SQMHostInfo, so each host array
// passed in must hold at least six.
constexpr int32_t kCallerFsTypeWords = 6;       // a host description's values
// "archive@" takes 8 units and ":" 1, and calloc zero-fills the block, so the terminator is always
// present; text 2 and name 3 give 26 units, of which 14 are written.
constexpr size_t kArchivePrefixRoom = 21;       // "archive@" and ":" with room to spare

// Releases a block of the context (null ignored).
void release(void* block)
{
    if (block)
        FamMemFree(state().ctx, block);
}

// The service's record for one call: zero but for the file-access context.
struct SqmCall {
    // Zero-initialised so every field except famContext starts empty for the service.
    s_SQMModuleContext rec{};
    SqmCall() { rec.famContext = state().ctx; }
    // Runs on every return path after construction, so the record is released even when a call
    // fails early; copying is deleted so it is released only once.
    ~SqmCall() { SQMRelease(&rec, nullptr, nullptr); }
    SqmCall(const SqmCall&) = delete;
    SqmCall& operator=(const SqmCall&) = delete;
};

// A path and an optional host name in UTF-8 (context memory), released
// when dropped or at the end of the scope.
struct Utf8Pair {
    char* path = nullptr;
    char* host = nullptr;
    ToolsRetCode convert(const char16_t* p, const char16_t* h)
    {
        // If the host conversion fails, path is already allocated; the destructor releases it.
        ToolsRetCode r = zeltools::toUtf8(p, &path);
        if (r == TOOLS_RC_OK && h)
            r = zeltools::toUtf8(h, &host);
        return r;
    }
    void drop()
    {
        release(path);
        release(host);
        // Nulled so the destructor's later drop releases nothing a second time.
        path = host = nullptr;
    }
    ~Utf8Pair() { drop(); }
};

// A name into the record's 20 bytes: zero-filled, at most 19 copied.
void putName(ToolsFsInfo* info, const char* name)
{
    // strncpy writes no terminator when the name has 19 or more bytes, so the zero fill supplies
    // it.
    std::memset(info->typeName, 0, sizeof info->typeName);
    if (name)
        std::strncpy(info->typeName, name, sizeof info->typeName - 1);
}

// A row of the file access layer's table.
void fillFromRow(ToolsFsInfo* info, const ZelFamFsInfo* row, int32_t separator)
{
    info->type = static_cast<int32_t>(row->number);
    info->separator = separator;
    putName(info, row->name);
    info->values[0] = static_cast<int32_t>(row->global);
    info->values[1] = static_cast<int32_t>(row->fsClass);
    info->values[2] = static_cast<int32_t>(row->subType);
}

// p[1] is read only when p[0] is a backslash, so an empty or one-unit text is never read past its
// terminator.
bool startsWithTwoBackslashes(const char16_t* p) { return p[0] == u'\\' && p[1] == u'\\'; }

// A text of the layer into the caller's output (context memory); the
// layer's text is released either way. 6 when the conversion fails.
ToolsRetCode handOut(char* text, char16_t** out)
{
    char16_t* w = nullptr;
    const ToolsRetCode r = zeltools::toUtf16(text, &w);
    release(text);
    // On failure *out is left untouched.
    if (r == TOOLS_RC_OK)
        *out = w;
    return r;
}

} // namespace

extern "C" {

ZEL_EXPORT ToolsRetCode FamSplitGlobalPath(const char16_t* globalPath, const char16_t* hostName,
                                           ToolsSplitPath* out)
{
    if (!state().ctx)
        return TOOLS_RC_ERR_NOT_LOADED;
    if (!globalPath || !out)
        return TOOLS_RC_ERR_PARAM;
    Utf8Pair texts;
    if (const ToolsRetCode r = texts.convert(globalPath, hostName); r != TOOLS_RC_OK)
        return r;
    SqmCall call;
    s_SQMFsInfo info{};
    const SqmRetCode rc = SQMSplitGlobalPath(&call.rec, texts.path, texts.host, &info);
    // The UTF-8 texts are no longer needed once the service has answered, so they go before the
    // result is copied.
    texts.drop();
    if (rc != ZEL_SQM_RC_OK)
        return TOOLS_RC_ERR_SQM;
    // Texts a cut would change are refused, the record untouched.
    const size_t hostLen = info.host ? std::strlen(info.host) : 0;
    const size_t pathLen = info.path ? std::strlen(info.path) : 0;
    // The comparison is >= because each buffer also needs a byte for the terminator.
    if (hostLen >= sizeof out->shortText || pathLen >= sizeof out->path) {
        SQMFreeFsInfo(&call.rec, &info);
        return TOOLS_RC_ERR_BUFFER_SIZE;
    }
    out->type = info.type;
    out->separator = info.separator;
    out->values[0] = static_cast<int32_t>(info.fsClass);
    out->values[1] = static_cast<int32_t>(info.subType);
    out->values[2] = static_cast<int32_t>(info.pathFormat);
    out->values[3] = info.shareLength;
    // Without a host, shortText keeps whatever the caller had in it.
    if (info.host)
        std::memcpy(out->shortText, info.host, hostLen + 1);
    std::memcpy(out->path, info.path ? info.path : "", pathLen + 1);
    SQMFreeFsInfo(&call.rec, &info);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamGetGlobalPathInfo(const char16_t* globalPath, char16_t** hostName,
                                             int32_t* isGlobal, int32_t* famCode, ToolsFsInfo* info)
{
    auto& s = state();
    if (!s.ctx)
        return TOOLS_RC_ERR_NOT_LOADED;
    if (!globalPath || !hostName || !isGlobal || !famCode || !info)
        return TOOLS_RC_ERR_PARAM;
    char* path8 = nullptr;
    ToolsRetCode r = zeltools::toUtf8(globalPath, &path8);
    if (r != TOOLS_RC_OK)
        return r;
    char* host = nullptr;
    const ZelFamFsInfo* row = nullptr;
    // The layer's code is not passed through keep, so the last error stays unchanged; the caller
    // gets the code through famCode instead.
    const FamRetCode rc = ZelFamGetGlobalInfoFromGlobalPathMB(s.ctx, path8, &host, nullptr, nullptr, &row);
    release(path8);
    *famCode = static_cast<int32_t>(rc);
    *isGlobal = rc == ZEL_FAM_RC_ERR_NOT_FOUND || rc == ZEL_FAM_RC_ERR_NOT_SUPP ? 0 : 1;
    // The row belongs to the layer's table and is only read here, never released.
    if (row)
        fillFromRow(info, row, static_cast<int32_t>(row->platform));
    if (host)
        return handOut(host, hostName);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamGetGlobalPathFromArchivePath(const char16_t* archivePath,
                                                        char16_t** globalPath, char16_t** hostName,
                                                        ToolsFsInfo* info)
{
    auto& s = state();
    if (!s.ctx)
        return TOOLS_RC_ERR_NOT_LOADED;
    if (!archivePath || !globalPath || !hostName || !info)
        return TOOLS_RC_ERR_PARAM;
    static const char16_t kPrefix[] = u"archive@";
    const size_t prefixLen = sizeof kPrefix / sizeof kPrefix[0] - 1;
    // ASCII case-insensitive: "Archive@" and "ARCHIVE@" both match, and a shorter text stops at
    // its terminator because the prefix holds no zero there.
    for (size_t i = 0; i < prefixLen; ++i) {
        char16_t c = archivePath[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kPrefix[i]) // also the end of a shorter text
            return TOOLS_RC_ERR_PARAM;
    }
    // The name between the prefix and the first colon is skipped; only the text after it is
    // converted, so "archive@box:/a/b" gives "/a/b".
    const char16_t* colon = archivePath + prefixLen;
    while (*colon && *colon != u':')
        ++colon;
    if (!*colon)
        return TOOLS_RC_ERR_PARAM;
    char* path8 = nullptr;
    ToolsRetCode r = zeltools::toUtf8(colon + 1, &path8);
    if (r != TOOLS_RC_OK)
        return r;
    char *global = nullptr, *host = nullptr;
    uint32_t localSep = 0;
    const ZelFamFsInfo* row = nullptr;
    r = zeltools::keep(ZelFamGetGlobalPathFromArchivePathMB(s.ctx, path8, &global, &host, &localSep, &row));
    release(path8);
    // The layer may have set either output before failing, so both are released.
    if (r != TOOLS_RC_OK) {
        release(global);
        release(host);
        return r;
    }
    if (row)
        fillFromRow(info, row,
                    row->number != 0 ? static_cast<int32_t>(row->platform) : static_cast<int32_t>(localSep));
    // The host goes out first; if the global path's conversion then fails, *hostName already holds
    // its block.
    if (host && (r = handOut(host, hostName)) != TOOLS_RC_OK) {
        release(global);
        return r;
    }
    if (global)
        return handOut(global, globalPath);
    return TOOLS_RC_OK;
}

static ToolsRetCode famGetArchivePathFromGlobalPathBody(const char16_t* globalPath,
                                                        const char16_t* archiveName,
                                                        char16_t** archivePath)
{
    auto& s = state();
    if (!s.ctx)
        return TOOLS_RC_ERR_NOT_LOADED;
    if (!globalPath || !archivePath)
        return TOOLS_RC_ERR_PARAM;
    char* path8 = nullptr;
    ToolsRetCode r = zeltools::toUtf8(globalPath, &path8);
    if (r != TOOLS_RC_OK)
        return r;
    char* archive = nullptr;
    uint32_t sep = 0;
    const ZelFamFsInfo* row = nullptr;
    r = zeltools::keep(ZelFamGetArchivePathFromGlobalPathMB(s.ctx, path8, &archive, &sep, &row));
    release(path8);
    if (r != TOOLS_RC_OK) {
        release(archive);
        return r;
    }
    // With no archive text the call succeeds and leaves *archivePath untouched.
    if (!archive)
        return TOOLS_RC_OK;
    char16_t* text = nullptr;
    if ((r = handOut(archive, &text)) != TOOLS_RC_OK)
        return r;
    if (!archiveName) {
        *archivePath = text;
        return TOOLS_RC_OK;
    }
    const size_t textLen = zeltools::length16(text), nameLen = zeltools::length16(archiveName);
    // A C-heap block, not context memory, unlike the text returned when archiveName is null.
    auto* full = static_cast<char16_t*>(std::calloc(textLen + nameLen + kArchivePrefixRoom, sizeof(char16_t)));
    if (!full) {
        release(text);
        return TOOLS_RC_ERR_MEM;
    }
    // "archive@NAME:TEXT", written in place: nothing here can throw with
    // the block and the text held.
    static const char16_t kArchivePrefix[] = u"archive@";
    const size_t prefixUnits = sizeof kArchivePrefix / sizeof kArchivePrefix[0] - 1;
    // For name "box" and text "/d" this writes "archive@box:/d": 8 prefix units, 3 name units, the
    // colon, then 2 text units.
    std::memcpy(full, kArchivePrefix, prefixUnits * sizeof(char16_t));
    std::memcpy(full + prefixUnits, archiveName, nameLen * sizeof(char16_t));
    full[prefixUnits + nameLen] = u':';
    std::memcpy(full + prefixUnits + nameLen + 1, text, textLen * sizeof(char16_t));
    release(text);
    *archivePath = full;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamGetArchivePathFromGlobalPath(const char16_t* globalPath,
                                                        const char16_t* archiveName,
                                                        char16_t** archivePath)
{
    return zeltools::noThrow([&] { return famGetArchivePathFromGlobalPathBody(globalPath, archiveName, archivePath); });
}

ZEL_EXPORT ToolsRetCode FamExtractPath(const char16_t* path, char16_t** out, uint32_t flags)
{
    auto& s = state();
    if (!s.ctx)
        return TOOLS_RC_ERR_NOT_LOADED;
    if (!path || !out)
        return TOOLS_RC_ERR_PARAM;
    char* path8 = nullptr;
    ToolsRetCode r = zeltools::toUtf8(path, &path8);
    if (r != TOOLS_RC_OK)
        return r;
    char* part = nullptr;
    // flags are passed to the layer unchanged.
    r = zeltools::keep(ZelFamExtractPathMB(s.ctx, path8, &part, flags));
    release(path8);
    if (r != TOOLS_RC_OK) {
        release(part);
        return r;
    }
    return part ? handOut(part, out) : TOOLS_RC_OK;
}

namespace {

// again is true only on the outer call, so the UNC retry recurses at most once.
ToolsRetCode globalFromLocal(const char16_t* localPath, const char16_t* hostName, char16_t** globalPath,
                             char16_t** second, int32_t* value, ToolsFsInfoEx* info, bool again)
{
    Utf8Pair texts;
    ToolsRetCode r = texts.convert(localPath, hostName);
    if (r != TOOLS_RC_OK)
        return r;
    SqmCall call;
    s_SQMFsInfo rec{};
    char *global = nullptr, *mount = nullptr;
    const SqmRetCode rc = SQMGetGlobalInfoFromLocaPath(&call.rec, texts.path, texts.host, &global, &mount, &rec);
    texts.drop();
    if (rc != ZEL_SQM_RC_OK)
        return TOOLS_RC_ERR_SQM;
    // A drive on a share: converted once more through its UNC form.
    constexpr size_t kCifsTag = 5; // "cifs@"
    // The retry needs a "cifs" type name (any case), a local path that is not already UNC, and a
    // global text longer than its "cifs@" tag.
    if (again && rec.typeName && strcasecmp(rec.typeName, "cifs") == 0 && !startsWithTwoBackslashes(localPath) &&
        global && std::strlen(global) > kCifsTag) {
        char16_t* unc = nullptr;
        r = zeltools::toUtf16(global + kCifsTag, &unc);
        release(global);
        release(mount);
        // Everything from the first lookup is released before the second one, which writes the
        // outputs itself.
        SQMFreeFsInfo(&call.rec, &rec);
        if (r != TOOLS_RC_OK)
            return r;
        r = globalFromLocal(unc, hostName, globalPath, second, value, info, false);
        release(unc);
        return r;
    }
    // Filled only on the path that does not retry; fourth receives the path format.
    info->info.type = rec.type;
    info->info.separator = rec.separator;
    putName(&info->info, rec.typeName);
    info->info.values[0] = static_cast<int32_t>(rec.global);
    info->info.values[1] = static_cast<int32_t>(rec.fsClass);
    info->info.values[2] = static_cast<int32_t>(rec.subType);
    info->fourth = static_cast<int32_t>(rec.pathFormat);
    if (value)
        *value = rec.remote;
    SQMFreeFsInfo(&call.rec, &rec);
    r = TOOLS_RC_OK;
    if (global)
        r = handOut(global, globalPath);
    // The mount text is handed out only when the global path succeeded and second is non-null;
    // otherwise it is released.
    if (mount) {
        if (r == TOOLS_RC_OK && second)
            r = handOut(mount, second);
        else
            release(mount);
    }
    return r;
}

} // namespace

ZEL_EXPORT ToolsRetCode FamGetGlobalPathFromLocalPath(const char16_t* localPath, const char16_t* hostName,
                                                      char16_t** globalPath, char16_t** second,
                                                      int32_t* value, ToolsFsInfoEx* info)
{
    if (!state().ctx)
        return TOOLS_RC_ERR_NOT_LOADED;
    if (!localPath || !globalPath || !info)
        return TOOLS_RC_ERR_PARAM;
    // No DFS client on Linux: the path goes on as given.
    return globalFromLocal(localPath, hostName, globalPath, second, value, info, true);
}

ZEL_EXPORT ToolsRetCode FamCheckCompatibilityGlobalPathAndHostInfo(
    const char16_t* firstPath, const int32_t* firstHost, uint32_t firstValue, const char16_t* secondPath,
    const int32_t* secondHost, uint32_t secondValue, int32_t* firstResult, int32_t* secondResult)
{
    if (!state().ctx)
        return TOOLS_RC_ERR_NOT_LOADED;
    // A pair counts only when both its path and host are given, and at least one pair must count.
    const bool first = firstPath && firstHost, other = secondPath && secondHost;
    if (!firstResult || !secondResult || (!first && !other))
        return TOOLS_RC_ERR_PARAM;
    struct Pair {
        bool present;
        const char16_t* path;
        const int32_t* host;
        uint32_t value;
        int32_t* result;
    } pairs[] = {{first, firstPath, firstHost, firstValue, firstResult},
                 {other, secondPath, secondHost, secondValue, secondResult}};
    // Pairs run in order; a failure on the first returns before the second, and any result already
    // written stays.
    for (const Pair& p : pairs) {
        if (!p.present)
            continue;
        char* path8 = nullptr;
        const ToolsRetCode r = zeltools::toUtf8(p.path, &path8);
        if (r != TOOLS_RC_OK)
            return r;
        SQMHostInfo host;
        std::memcpy(host.values, p.host, kCallerFsTypeWords * sizeof(int32_t));
        // A fresh service record is made for each pair.
        SqmCall call;
        const SqmRetCode rc = SQMCheckCompatibilityGlobalPathAndHostInfo(&call.rec, path8, host, p.value, p.result);
        release(path8);
        if (rc != ZEL_SQM_RC_OK)
            return TOOLS_RC_ERR_SQM;
    }
    return TOOLS_RC_OK;
}

static ToolsRetCode famGetMountInfoBody(const char16_t* path, char16_t** fullPath, char16_t* hostName,
                                        int32_t* remote, int32_t* type)
{
    // This body checks no context and refuses an empty path.
    if (!path || !*path || !fullPath || !hostName || !remote)
        return TOOLS_RC_ERR_PARAM;
    auto& s = state();
    const bool unc = startsWithTwoBackslashes(path);
    if (!unc) {
        // The root is at most the first three units, as "C:\" from "C:\dir\f"; the zero fill
        // terminates it.
        char16_t root[4] = {};
        for (size_t i = 0; i < 3 && path[i]; ++i)
            root[i] = path[i];
        const win::UINT drive = win::GetDriveTypeW(root);
        // Drives that are neither fixed nor remote report remote 0, type NONE and the local host
        // name.
        if (drive != win::DRIVE_FIXED && drive != win::DRIVE_REMOTE) {
            *remote = 0;
            if (type)
                *type = TOOLS_MOUNT_TYPE_NONE;
            return GetHostName(hostName);
        }
    }
    char16_t *mount = nullptr, *mountPoint = nullptr;
    uint32_t isRemote = 0, fsType = 0;
    const ToolsRetCode r = zeltools::keep(FamGetMountInfoWC(s.ctx, path, &mount, &mountPoint, &isRemote, &fsType));
    // Only the mount text is used; the mount point is released at once.
    release(mountPoint);
    if (r != TOOLS_RC_OK) {
        release(mount);
        return r;
    }
    if (isRemote != 1 && fsType != kArchiveFs) {
        release(mount);
        *remote = static_cast<int32_t>(isRemote);
        if (type)
            *type = static_cast<int32_t>(fsType);
        return GetHostName(hostName);
    }
    // The host is the mount text up to its first ":" (all of it without one).
    std::u16string text = mount ? std::u16string(mount) : std::u16string();
    release(mount);
    const size_t colon = text.find(u':');
    const std::u16string host = text.substr(0, colon);
    const std::u16string rest = colon == std::u16string::npos ? std::u16string() : text.substr(colon + 1);
    // hostName holds kHostUnits units, so a host of 254 units still fits with its terminator.
    if (host.size() >= kHostUnits)
        return TOOLS_RC_ERR_BUFFER_SIZE;
    std::u16string full;
    // A UNC path is returned exactly as given.
    if (unc)
        full = path;
    else
        full = u"\\\\" + host + u"\\" + rest + u"\\" + (zeltools::length16(path) > 3 ? path + 3 : u"");
    // The full path goes out as a malloc block of the C heap, not of the context.
    auto* block = static_cast<char16_t*>(std::malloc((full.size() + 1) * sizeof(char16_t)));
    if (!block)
        return TOOLS_RC_ERR_MEM;
    std::memcpy(block, full.c_str(), (full.size() + 1) * sizeof(char16_t));
    std::memcpy(hostName, host.c_str(), (host.size() + 1) * sizeof(char16_t));
    *fullPath = block;
    *remote = static_cast<int32_t>(isRemote);
    if (type)
        *type = static_cast<int32_t>(fsType);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamGetMountInfo(const char16_t* path, char16_t** fullPath, char16_t* hostName,
                                        int32_t* remote, int32_t* type)
{
    return zeltools::noThrow([&] { return famGetMountInfoBody(path, fullPath, hostName, remote, type); });
}

} // extern "C"
