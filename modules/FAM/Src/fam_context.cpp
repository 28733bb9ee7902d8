// The file access context: creation, duplication, closing, memory, logging
// and settings.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fam_internal.h"

#define FAM_SRC "FAM/Src/fam_common"

namespace {

constexpr uint32_t kVersion = 1000;
constexpr uint32_t kPlatform = 100;
// 32 MiB, which is 33554432 bytes.
constexpr uint32_t kDefaultStreamSize = 32u * 1048576u;
// famLog drops a message when its level is at or above the threshold, so this default lets every
// level through.
constexpr uint32_t kDefaultThreshold = 0x7fffffff;

// The forced-mount-point message appears once per process.
std::atomic<bool> gReplaceLogged{false};

// The same byte reversal serves both hton64Fn and ntoh64Fn.
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

// ---- shared libraries ----------------------------------------------------------

void releaseLib(FamSharedLib*& lib)
{
    if (!lib)
        return;
    // The last reference unloads the module and deletes the holder. The caller's pointer is
    // cleared either way, so the context never keeps a released pointer.
    if (__atomic_sub_fetch(&lib->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        win::FreeLibrary(lib->module);
        delete lib;
    }
    lib = nullptr;
}

FamSharedLib* shareLib(FamSharedLib* lib)
{
    if (lib)
        __atomic_add_fetch(&lib->refs, 1, __ATOMIC_ACQ_REL);
    return lib;
}

// ---- environment ---------------------------------------------------------------

// Reads a variable into a block of the context; null when absent or when
// the block cannot be had ("Insufficient memory", treated as absent).
char* readEnv(FamContext* ctx, const char* name, bool* memoryFailed = nullptr)
{
    // The first call returns the size needed including the terminator, and 0 when the variable is
    // unset.
    uint32_t need = win::GetEnvironmentVariableA(name, nullptr, 0);
    if (need == 0)
        return nullptr;
    char* v = static_cast<char*>(famAlloc(ctx, need));
    if (!v) {
        FAM_LOG(ctx, 2, kError, "Insufficient memory (requested size=%u)", need);
        if (memoryFailed)
            *memoryFailed = true;
        return nullptr;
    }
    uint32_t got = win::GetEnvironmentVariableA(name, v, need);
    // A zero result, or one that no longer fits because the value changed between the two calls,
    // is treated as absent.
    if (got == 0 || got >= need) {
        famFree(ctx, v);
        return nullptr;
    }
    return v;
}

FamRetCode parseReplaceMountPoint(FamContext* ctx, char* value)
{
    static const char* kName = "FAM_REPLACE_MOUNT_POINT";
    // A value longer than 1024 characters is ignored, not an error, and the context keeps no
    // replacement.
    if (std::strlen(value) > 1024) {
        FAM_LOG(ctx, 2, kDebug, "Environment variable \"%s\" too long (%s)", kName, value);
        return ZEL_FAM_RC_OK;
    }
    // The value is expected as mount|type|volume; for example, "M:|7|VOL" gives mount point "M:",
    // type 7 and volume "VOL".
    char* bar = std::strchr(value, '|');
    if (!bar) {
        FAM_LOG(ctx, 2, kDebug, "Environment variable \"%s\": invalid value (%s)", kName, value);
        return ZEL_FAM_RC_OK;
    }
    *bar = 0;
    // A conversion failure is the only outcome here that fails the context's creation.
    FamRetCode rc = famToUtf16(ctx, value, &ctx->replacedMountPoint);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    char* rest = bar + 1;
    char* bar2 = std::strchr(rest, '|');
    if (!bar2) {
        *bar = '|';
        FAM_LOG(ctx, 2, kDebug, "Environment variable \"%s\": invalid value (%s)", kName, value);
        return ZEL_FAM_RC_OK; // mount point without volume: never applies
    }
    *bar2 = 0;
    // atoi yields 0 for a non-numeric type.
    ctx->replacedFsType = static_cast<uint32_t>(std::atoi(rest));
    rc = famToUtf16(ctx, bar2 + 1, &ctx->replacedVolume);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return rc;
    }
    // exchange lets only the first context in the process log the message. In it, `value` now ends
    // at the first bar, so it prints the mount point alone.
    if (!gReplaceLogged.exchange(true))
        FAM_LOG(ctx, 2, kInfo, "File system mounted on \"%s\" forced to type %d, mounted volume=%s",
                value, static_cast<int>(ctx->replacedFsType), bar2 + 1);
    return ZEL_FAM_RC_OK;
}

// The outside DDP volume library, by name from FAM_EXTERN_LIB_PATH.
void loadDdp(FamContext* ctx, const char* dir, bool logFailures)
{
    char16_t* wdir = nullptr;
    FamRetCode rc = famToUtf16(ctx, dir, &wdir);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM error=%d", rc);
        return;
    }
    std::u16string file(wdir);
    famFree(ctx, wdir);
    file += u"\\libddpzel.dll";
    // An absent file returns silently; a load failure is logged only when FAM_EXTERN_LIB_PATH_LOG
    // is 1.
    if (win::GetFileAttributesW(file.c_str()) == win::INVALID_FILE_ATTRIBUTES)
        return;
    win::HMODULE m = win::LoadLibraryW(file.c_str());
    if (!m) {
        if (logFailures)
            FAM_LOG(ctx, 2, kDebug, "Unable to load the library \"%s\", OS error=%d", "libddpzel.dll",
                    static_cast<int>(win::GetLastError()));
        return;
    }
    static const char* const kNames[6] = {"DDPHostIsClient",       "DDPGetServerName",
                                          "DDPMountvolume",        "DDPUnmountVolume",
                                          "DDPListMountedVolumes", "DDPListMountableVolumes"};
    void* fns[6];
    // All six exports must be found. If any is missing the library is unloaded and the context
    // gets no entry points.
    for (int i = 0; i < 6; ++i) {
        fns[i] = reinterpret_cast<void*>(win::GetProcAddress(m, kNames[i]));
        if (!fns[i]) {
            win::FreeLibrary(m);
            return;
        }
    }
    // The holder starts with one reference, released in destroy or shared by FamDuplicateContext.
    auto* lib = new (std::nothrow) FamSharedLib{m, 1};
    if (!lib) {
        win::FreeLibrary(m);
        return;
    }
    ctx->ddp.lib = lib;
    ctx->ddp.hostIsClient = fns[0];
    ctx->ddp.getServerName = fns[1];
    ctx->ddp.mountVolume = fns[2];
    ctx->ddp.unmountVolume = fns[3];
    ctx->ddp.listMounted = fns[4];
    ctx->ddp.listMountable = fns[5];
    int32_t isClient = 0;
    auto hostIsClient = reinterpret_cast<int32_t (*)(int32_t*)>(fns[0]);
    // The client flag is set only when the call returns 0 and reports 1.
    if (hostIsClient(&isClient) == 0 && isClient == 1)
        ctx->ddp.isClient = 1;
}

FamRetCode readSettings(FamContext* ctx)
{
    if (char* v = readEnv(ctx, "FAM_DEBUG_LOG")) {
        if (std::atoi(v) != 0) {
            ctx->debug = 1;
            FAM_LOG(ctx, 2, kDebug, "Debug logs enabled");
        }
        famFree(ctx, v);
    }
    if (char* v = readEnv(ctx, "FAM_MAX_STREAM_SIZE")) {
        // The size is in MiB; a byte count past 32 bits saturates instead of
        // wrapping (4096 would otherwise give 0 and drop every stream).
        long long mib = std::atoll(v);
        // Negative or too-large sizes are logged and the default stays. For example, 100 gives
        // 104857600 bytes, and 4096 or more saturates at 0xFFFFFFFF.
        if (mib < 0 || mib > INT32_MAX) {
            FAM_LOG(ctx, 2, kDebug, "Environment variable \"%s\": invalid value (%s)",
                    "FAM_MAX_STREAM_SIZE", v);
        } else {
            uint64_t bytes = static_cast<uint64_t>(mib) * 1048576u;
            ctx->maxStreamSize = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
            FAM_LOG(ctx, 2, kDebug, "Max. stream size set to \"%u\"", ctx->maxStreamSize);
        }
        famFree(ctx, v);
    }
    if (char* v = readEnv(ctx, "FAM_SET_TIME_METHOD")) {
        uint32_t m = static_cast<uint32_t>(std::atoi(v));
        // Any larger value becomes 2, including negatives, which turn into large unsigned values.
        ctx->timeMethod = m > 2 ? 2 : m;
        famFree(ctx, v);
    }
    if (char* v = readEnv(ctx, "FAM_REPLACE_MOUNT_POINT")) {
        FamRetCode rc = parseReplaceMountPoint(ctx, v);
        famFree(ctx, v);
        if (rc != ZEL_FAM_RC_OK)
            return rc;
    }
    bool logMemFailed = false;
    bool logLoad = false;
    // This variable is read before the path. If its block could not be allocated, the library is
    // not loaded at all.
    if (char* v = readEnv(ctx, "FAM_EXTERN_LIB_PATH_LOG", &logMemFailed)) {
        logLoad = std::atoi(v) == 1;
        famFree(ctx, v);
    }
    if (char* v = readEnv(ctx, "FAM_EXTERN_LIB_PATH")) {
        if (!logMemFailed)
            loadDdp(ctx, v, logLoad);
        famFree(ctx, v);
    }
    return ZEL_FAM_RC_OK;
}

// ---- pieces built at creation and duplication -------------------------------------

void loadSymlinkEntry(FamContext* ctx)
{
    char sys[260];
    // The call returns the needed size when the buffer is too small, so n >= sizeof sys means the
    // path did not fit.
    uint32_t n = win::GetSystemDirectoryA(sys, sizeof sys);
    if (n == 0 || n >= sizeof sys)
        return;
    char path[300];
    std::snprintf(path, sizeof path, "%s\\kernel32.dll", sys);
    // Each byte is widened to one UTF-16 unit.
    std::u16string w(path, path + std::strlen(path));
    win::HMODULE m = win::LoadLibraryW(w.c_str());
    if (!m)
        return;
    void* fn = reinterpret_cast<void*>(win::GetProcAddress(m, "CreateSymbolicLinkW"));
    if (!fn) {
        win::FreeLibrary(m);
        return;
    }
    // Both the module and the entry point are kept only when all steps succeed; otherwise the
    // symbolic-link function stays null.
    ctx->kernel32 = new (std::nothrow) FamSharedLib{m, 1};
    if (!ctx->kernel32) {
        win::FreeLibrary(m);
        return;
    }
    ctx->createSymbolicLink = fn;
}

void freeSecurity(FamContext* ctx)
{
    // This works on a partly built set, and clearing sa leaves nLength at 0 after any failure in
    // buildSecurity.
    if (ctx->acl)
        famFree(ctx, ctx->acl);
    if (ctx->worldSid)
        win::FreeSid(ctx->worldSid);
    if (ctx->sd)
        famFree(ctx, ctx->sd);
    ctx->acl = nullptr;
    ctx->worldSid = nullptr;
    ctx->sd = nullptr;
    std::memset(&ctx->sa, 0, sizeof ctx->sa);
}

// The open-access security attributes callers may pass to create calls.
// The Windows layer creates objects with the default permissions whatever a
// descriptor grants, so they never make a restored file writable by all.
void buildSecurity(FamContext* ctx)
{
    if (!win::AllocateAndInitializeSid(&win::SECURITY_WORLD_SID_AUTHORITY, 1,
                                       win::SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                       &ctx->worldSid)) {
        FAM_LOG(ctx, 2, kDebug, "Unable to initialize SID, OS error=%d",
                static_cast<int>(win::GetLastError()));
        return;
    }
    // The size is that of one access-allowed entry for the world SID, minus the SidStart
    // placeholder, then rounded up to a multiple of 4 (for example, 30 becomes 32).
    uint32_t aclSize = static_cast<uint32_t>(sizeof(win::ACL) + sizeof(win::ACCESS_ALLOWED_ACE) -
                                             sizeof(uint32_t) + win::GetLengthSid(ctx->worldSid));
    aclSize = (aclSize + 3) & ~3u;
    ctx->acl = static_cast<win::ACL*>(famAlloc(ctx, aclSize));
    ctx->sd = static_cast<win::SECURITY_DESCRIPTOR*>(famAlloc(ctx, sizeof(win::SECURITY_DESCRIPTOR)));
    // A failure of either allocation drops all three pieces and leaves the context without
    // attributes; creation still goes on.
    if (!ctx->acl || !ctx->sd) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%u)", aclSize);
        freeSecurity(ctx);
        return;
    }
    if (!win::InitializeAcl(ctx->acl, aclSize, win::ACL_REVISION) ||
        !win::AddAccessAllowedAce(ctx->acl, win::ACL_REVISION, win::GENERIC_ALL, ctx->worldSid)) {
        FAM_LOG(ctx, 2, kDebug, "Unable to initialize SID, OS error=%d",
                static_cast<int>(win::GetLastError()));
        freeSecurity(ctx);
        return;
    }
    if (!win::InitializeSecurityDescriptor(ctx->sd, win::SECURITY_DESCRIPTOR_REVISION)) {
        FAM_LOG(ctx, 2, kDebug, "Unable to initialize security descriptor, OS error=%d",
                static_cast<int>(win::GetLastError()));
        freeSecurity(ctx);
        return;
    }
    if (!win::SetSecurityDescriptorDacl(ctx->sd, win::TRUE, ctx->acl, win::FALSE)) {
        FAM_LOG(ctx, 2, kDebug, "Unable to set security descriptor, OS error=%d",
                static_cast<int>(win::GetLastError()));
        freeSecurity(ctx);
        return;
    }
    ctx->sa.nLength = sizeof(win::SECURITY_ATTRIBUTES);
    ctx->sa.lpSecurityDescriptor = ctx->sd;
    ctx->sa.bInheritHandle = win::FALSE;
}

void freeScratch(FamContext* ctx)
{
    famFree(ctx, ctx->scratchA);
    famFree(ctx, ctx->scratchB);
    famFree(ctx, ctx->scratchW);
    famFree(ctx, ctx->scratchW1);
    famFree(ctx, ctx->scratchW2);
    famFree(ctx, ctx->pathBuffer);
    ctx->scratchA = ctx->scratchB = nullptr;
    ctx->scratchW = ctx->scratchW1 = ctx->scratchW2 = ctx->pathBuffer = nullptr;
}

FamRetCode allocScratch(FamContext* ctx)
{
    struct {
        void** slot;
        uint32_t size;
    } const blocks[] = {
        {reinterpret_cast<void**>(&ctx->scratchW), 2048},
        {reinterpret_cast<void**>(&ctx->scratchA), 1024},
        {reinterpret_cast<void**>(&ctx->scratchB), 1024},
        {reinterpret_cast<void**>(&ctx->scratchW1), 128},
        {reinterpret_cast<void**>(&ctx->scratchW2), 128},
        {reinterpret_cast<void**>(&ctx->pathBuffer), kFamPathBufferUnits * 2},
    };
    for (const auto& b : blocks) {
        *b.slot = famAlloc(ctx, b.size);
        if (!*b.slot) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%u)", b.size);
            return ZEL_FAM_RC_ERR_MEM;
        }
        // Only the first four bytes are cleared, enough to make each block start as an empty
        // string in either encoding.
        std::memset(*b.slot, 0, b.size < 4 ? b.size : 4);
    }
    return ZEL_FAM_RC_OK;
}

// Frees everything the context owns, then the block (or its heap).
void destroy(FamContext* ctx)
{
    // Shared pieces are released by reference count before the owned blocks are freed. All of this
    // must come before the heap or block itself goes away.
    releaseLib(ctx->ddp.lib);
    std::memset(&ctx->ddp, 0, sizeof ctx->ddp);
    releaseLib(ctx->kernel32);
    ctx->createSymbolicLink = nullptr;
    freeSecurity(ctx);
    freeScratch(ctx);
    famFreeAltWork(ctx);
    famReleaseModule(ctx);
    famFree(ctx, ctx->replacedMountPoint);
    famFree(ctx, ctx->replacedVolume);
    ctx->replacedMountPoint = ctx->replacedVolume = nullptr;
    famFreeFsTable(ctx);
    famEmptyHandleCache(ctx);
    famFree(ctx, ctx->compBuffer);
    ctx->compBuffer = nullptr;
    famReleaseI18n(ctx);
    famFreeMountState(ctx);
    // With a private heap, HeapDestroy also frees the context block and anything else still
    // allocated from it.
    if (ctx->heap) {
        win::HANDLE heap = ctx->heap;
        win::HeapDestroy(heap); // the block lives in the heap
    } else {
        // The callback is read into a local because the block that holds it is the one being
        // freed.
        ZelFreeCb freeCb = ctx->freeCb;
        freeCb(ctx);
    }
}

// A cleared context block, from the callbacks or from a new private heap.
FamRetCode newBlock(ZelMallocCb m, ZelReallocCb r, ZelFreeCb f, FamContext** out)
{
    FamContext* ctx;
    win::HANDLE heap = nullptr;
    // With callbacks the block comes from them; without, from a new private heap, which famAlloc
    // then uses for everything.
    if (m) {
        ctx = static_cast<FamContext*>(m(sizeof(FamContext)));
    } else {
        heap = win::HeapCreate(0, 0, 0);
        if (!heap) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "Unable to Create Private Heap OS error=%d",
                          static_cast<int>(win::GetLastError()));
            famDefaultLog(FAM_SRC, __LINE__, kError, msg);
            // Heap creation failure is logged here and returned as ERR_MEM, which callers pass on
            // without logging again.
            return ZEL_FAM_RC_ERR_MEM;
        }
        ctx = static_cast<FamContext*>(win::HeapAlloc(heap, 0, sizeof(FamContext)));
        if (!ctx)
            win::HeapDestroy(heap);
    }
    // Returned as UNDEFINED so callers can tell this unlogged failure apart and report it
    // themselves.
    if (!ctx)
        return ZEL_FAM_RC_UNDEFINED_ERR; // caller reports
    std::memset(static_cast<void*>(ctx), 0, sizeof(FamContext));
    ctx->mallocCb = m;
    ctx->reallocCb = r;
    ctx->freeCb = f;
    ctx->heap = heap;
    *out = ctx;
    return ZEL_FAM_RC_OK;
}

void setDefaults(FamContext* ctx)
{
    ctx->version = kVersion;
    ctx->platform = kPlatform;
    ctx->logLevel = kDefaultThreshold;
    ctx->encoding = FAM_ENCODING_UTF16;
    ctx->hton64Fn = swap64;
    ctx->ntoh64Fn = swap64;
    ctx->maxStreamSize = kDefaultStreamSize;
    ctx->mountLifetime = 300;
    ctx->timeMethod = 2;
    ctx->replacedFsType = 0x7fffffff;
}

} // namespace

// ---- memory --------------------------------------------------------------------------

void* famAlloc(FamContext* ctx, size_t size)
{
    // This uses the private heap when there is one, and otherwise the caller's malloc callback.
    return ctx->heap ? win::HeapAlloc(ctx->heap, 0, size) : ctx->mallocCb(size);
}

void* famCalloc(FamContext* ctx, size_t size)
{
    void* p = famAlloc(ctx, size);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void* famRealloc(FamContext* ctx, void* p, size_t size)
{
    // A null block makes this a plain allocation.
    if (!p)
        return famAlloc(ctx, size);
    return ctx->heap ? win::HeapReAlloc(ctx->heap, 0, p, size) : ctx->reallocCb(p, size);
}

void famFree(FamContext* ctx, void* p)
{
    if (!p)
        return;
    if (ctx->heap)
        win::HeapFree(ctx->heap, 0, p);
    else
        ctx->freeCb(p);
}

// Units are tested strictly in order, so nothing past the terminator is read. For "abcde", the
// first turn passes 0 to 3 and the second returns 5 at s[5].
size_t famLenW(const char16_t* s)
{
    // Four units a turn: one loop step for four tests.
    for (size_t n = 0;; n += 4) {
        if (!s[n])
            return n;
        if (!s[n + 1])
            return n + 1;
        if (!s[n + 2])
            return n + 2;
        if (!s[n + 3])
            return n + 3;
    }
}

char16_t* famDupW(FamContext* ctx, const char16_t* s)
{
    // n counts the terminator, which is copied too; null is returned when allocation fails.
    size_t n = famLenW(s) + 1;
    auto* p = static_cast<char16_t*>(famAlloc(ctx, n * 2));
    if (p)
        std::memcpy(p, s, n * 2);
    return p;
}

char* famDupA(FamContext* ctx, const char* s)
{
    size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(famAlloc(ctx, n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

// ---- logging ---------------------------------------------------------------------------

FamRetCode famDefaultLog(const char* file, uint32_t line, ZelLogSeverity severity, const char* text)
{
    zel_stderr_line(ZEL_NL_AFTER, file, line, severity, text);
    // ferror reports the stream's sticky error state, which covers this write and any earlier
    // failed one.
    return ferror(stderr) ? ZEL_FAM_RC_UNDEFINED_ERR : ZEL_FAM_RC_OK;
}

FamRetCode famNoContext(const char* file, uint32_t line)
{
    famDefaultLog(file, line, kError, "Module not initialized");
    return ZEL_FAM_RC_ERR_PERM;
}

std::string famU8(const char16_t* s)
{
    if (!s)
        return "(null)";
    // With length -1 the result includes the terminator, so for "ab" n is 3 and the resize leaves
    // 2 characters. A null pointer gives "(null)" and a failure gives an empty string.
    int32_t n = win::WideCharToMultiByte(win::CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return "";
    std::string out(static_cast<size_t>(n), '\0');
    win::WideCharToMultiByte(win::CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

FamRetCode famLog(FamContext* ctx, uint32_t level, const char* file, uint32_t line,
                  ZelLogSeverity severity, const char* fmt, ...)
{
    if (!ctx)
        return famNoContext(file, line);
    // A message is kept only when its level is below the threshold; for example, a threshold of 2
    // passes level 1 and drops level 2.
    if (level >= ctx->logLevel)
        return ZEL_FAM_RC_OK;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // Messages longer than 2047 bytes are cut off.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (!ctx->logCb)
        return famDefaultLog(file, line, severity, text);
    if (ctx->encoding == FAM_ENCODING_UTF16) {
        // A message about the conversion of a message (no memory, say)
        // goes to standard error instead of converting again, endlessly.
        static thread_local bool converting = false;
        if (converting)
            return famDefaultLog(file, line, severity, text);
        char16_t* w = nullptr;
        converting = true;
        FamRetCode rc = famToUtf16(ctx, text, &w);
        converting = false;
        if (rc != ZEL_FAM_RC_OK) {
            famDefaultLog(file, line, kError, "Unable to convert a string into UTF16");
            return rc;
        }
        // In UTF-16 mode the callback receives UTF-16 text through the char pointer.
        FamRetCode r = static_cast<FamRetCode>(
            ctx->logCb(ctx->logUserData, file, line, severity, reinterpret_cast<const char*>(w)));
        famFree(ctx, w);
        return r;
    }
    return static_cast<FamRetCode>(ctx->logCb(ctx->logUserData, file, line, severity, text));
}

// ---- the Windows-error table ------------------------------------------------------------

FamRetCode famFromWinError(uint32_t e)
{
    // Known Windows error numbers map to FAM codes; any other number gives UNDEFINED.
    switch (e) {
    case 2: case 3: case 15: case 53: case 55: case 67: case 123: case 161:
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    case 5: case 19: case 1326:
        return ZEL_FAM_RC_ERR_PERM;
    case 8: case 14:
        return ZEL_FAM_RC_ERR_MEM;
    case 21:
        return ZEL_FAM_RC_ERR_NOT_READY;
    case 32: case 33: case 1920:
        return ZEL_FAM_RC_ERR_LOCK;
    case 38:
        return ZEL_FAM_RC_END_OF_FILE;
    case 39: case 112:
        return ZEL_FAM_RC_ERR_NO_SPACE;
    case 50:
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    case 80: case 183:
        return ZEL_FAM_RC_ERR_EXIST;
    case 87:
        return ZEL_FAM_RC_ERR_PARAM;
    case 122:
        return ZEL_FAM_RC_ERR_NO_BUF;
    case 145:
        return ZEL_FAM_RC_ERR_NOT_EMPTY;
    case 206:
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    case 267:
        return ZEL_FAM_RC_ERR_NOT_DIR;
    case 1807: case 1808: case 1809:
        return ZEL_FAM_RC_ERR_LOGON_ACCOUNT;
    default:
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
}

// ---- interface ---------------------------------------------------------------------------

extern "C" {

ZEL_EXPORT FamRetCode FamInitModule(ZelMallocCb m, ZelReallocCb r, ZelFreeCb f, FamContext** out,
                                    uint32_t* version, int32_t privileges)
{
    // Either all three callbacks are given or none: a malloc without realloc and free is rejected,
    // and so is a realloc or free without malloc.
    if (m ? (!r || !f) : (r || f)) {
        famDefaultLog(FAM_SRC, __LINE__, kError, "Inconsistant memory callbacks value");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!out)
        return ZEL_FAM_RC_ERR_PARAM;
    FamContext* ctx = nullptr;
    FamRetCode rc = newBlock(m, r, f, &ctx);
    if (rc == ZEL_FAM_RC_ERR_MEM)
        return rc;
    if (rc != ZEL_FAM_RC_OK) {
        famDefaultLog(FAM_SRC, __LINE__, kError, "Unable to allocate memory");
        return ZEL_FAM_RC_ERR_MEM;
    }
    setDefaults(ctx);
    rc = readSettings(ctx);
    // Settings are read before anything else is built, so destroy has only the settings'
    // allocations to undo.
    if (rc != ZEL_FAM_RC_OK) {
        destroy(ctx);
        return rc;
    }
    loadSymlinkEntry(ctx);
    buildSecurity(ctx);
    rc = allocScratch(ctx);
    if (rc != ZEL_FAM_RC_OK) {
        destroy(ctx);
        return rc;
    }
    // A privilege failure is only logged; creation continues.
    if (privileges == 1 && famEnablePrivileges() != ZEL_FAM_RC_OK)
        famDefaultLog(FAM_SRC, __LINE__, kError,
                      "Unable to adjust current process' privileges (continuing)");
    // The previous mode is saved so every later failure, and FamCloseModule, can restore it.
    ctx->savedErrorMode = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
    rc = famCopyFsTable(ctx);
    if (rc != ZEL_FAM_RC_OK) {
        win::SetErrorMode(ctx->savedErrorMode);
        destroy(ctx);
        return rc;
    }
    rc = famFillHandleCache(ctx);
    if (rc != ZEL_FAM_RC_OK) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate handle slots, retcode=%d", rc);
        win::SetErrorMode(ctx->savedErrorMode);
        destroy(ctx);
        return rc;
    }
    if (version)
        *version = kVersion;
    *out = ctx;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamCloseModule(FamContext** pctx)
{
    if (!pctx || !*pctx)
        return famNoContext(FAM_SRC, __LINE__);
    FamContext* ctx = *pctx;
    if (ctx->debug) {
        struct {
            uint32_t n;
            const char* text;
        } const counters[] = {
            {ctx->failDirAttr, "The current process failed %d time(s) to correctly restore some "
                               "directories attributes because of permission errors"},
            {ctx->failOwnerRead, "The current process failed %d time(s) to get owner/group information"},
            {ctx->failOwnerSet, "The current process failed %d time(s) to set owner/group information"},
            {ctx->failStreamWrite, "The current process failed %d time(s) to write windows streams"},
            {ctx->failTimeSet, "The current process failed %d time(s) to set date and time because "
                               "of permission errors"},
            {ctx->failAltRead, "The current process failed %d time(s) to read alternate streams"},
        };
        // Only non-zero counters are logged, at level 1, and only when debug logging was enabled.
        for (const auto& c : counters)
            if (c.n)
                famLog(ctx, 1, FAM_SRC, __LINE__, kDebug, c.text, static_cast<int>(c.n));
    }
    win::SetErrorMode(ctx->savedErrorMode);
    destroy(ctx);
    *pctx = nullptr;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamDuplicateContext(FamContext* src, FamContext** out)
{
    FAM_CHECK_CTX(src);
    if (!out)
        return ZEL_FAM_RC_ERR_PARAM;
    FamContext* ctx = nullptr;
    // The source's callbacks are reused. A source with a private heap has none, so the copy gets a
    // private heap of its own.
    FamRetCode rc = newBlock(src->mallocCb, src->reallocCb, src->freeCb, &ctx);
    if (rc == ZEL_FAM_RC_ERR_MEM)
        return rc;
    if (rc != ZEL_FAM_RC_OK) {
        if (!src->logCb)
            famDefaultLog(FAM_SRC, __LINE__, kError, "Insufficient memory");
        else
            FAM_LOG(src, 2, kError, "Unable to allocate memory (requested size=%u)",
                    static_cast<unsigned>(sizeof(FamContext)));
        return ZEL_FAM_RC_ERR_MEM;
    }
    // Settings and shared pieces are copied; the shared ones are counted so
    // that the copy outlives its source.
    win::HANDLE heap = ctx->heap;
    ctx->version = src->version;
    ctx->platform = src->platform;
    ctx->logCb = src->logCb;
    ctx->logUserData = src->logUserData;
    ctx->logLevel = src->logLevel;
    ctx->encoding = src->encoding;
    ctx->utf8To16 = src->utf8To16;
    ctx->utf16To8 = src->utf16To8;
    ctx->hton64Fn = src->hton64Fn;
    ctx->ntoh64Fn = src->ntoh64Fn;
    ctx->maxStreamSize = src->maxStreamSize;
    ctx->timeMethod = src->timeMethod;
    ctx->replacedFsType = src->replacedFsType;
    ctx->debug = src->debug;
    // The DDP entry points are copied as they are, and the module holding them gains a reference
    // so each context releases it separately.
    ctx->ddp = src->ddp;
    ctx->ddp.lib = shareLib(src->ddp.lib);
    ctx->kernel32 = shareLib(src->kernel32);
    ctx->createSymbolicLink = src->createSymbolicLink;
    ctx->actionCb = src->actionCb;
    ctx->actionUserData = src->actionUserData;
    ctx->actionInfo = src->actionInfo;
    // The copied action info is pointed at the new context rather than the source.
    ctx->actionInfo.context = ctx;
    ctx->i18n = src->i18n;
    // The shared character-set and module state gain a reference each; destroy of either context
    // gives one back.
    if (ctx->i18n)
        __atomic_add_fetch(&ctx->i18n->refs, 1, __ATOMIC_ACQ_REL);
    ctx->module = src->module;
    if (ctx->module)
        __atomic_add_fetch(&ctx->module->refs, 1, __ATOMIC_ACQ_REL);
    // The copy uses the source's compressors; their user data stays the
    // source's (or its layer's) to free.
    std::memcpy(ctx->compressors, src->compressors, sizeof ctx->compressors);
    ctx->compressorsBorrowed = 3;
    // The copy restores the source's saved error mode when it is closed.
    ctx->savedErrorMode = src->savedErrorMode;
    ctx->heap = heap;
    // The mount lifetime is reset to its default instead of copied; user data is not copied
    // either.
    ctx->mountLifetime = 300;
    // The replacement strings are duplicated into the copy's own memory because destroy frees them
    // per context.
    if (src->replacedMountPoint && !(ctx->replacedMountPoint = famDupW(ctx, src->replacedMountPoint))) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%u)",
                static_cast<unsigned>(famLenW(src->replacedMountPoint) * 2 + 2));
        destroy(ctx);
        return ZEL_FAM_RC_ERR_MEM;
    }
    if (src->replacedVolume && !(ctx->replacedVolume = famDupW(ctx, src->replacedVolume))) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%u)",
                static_cast<unsigned>(famLenW(src->replacedVolume) * 2 + 2));
        destroy(ctx);
        return ZEL_FAM_RC_ERR_MEM;
    }
    // The security attributes, scratch blocks, file-system table and handle cache are built
    // afresh, as in FamInitModule.
    buildSecurity(ctx);
    rc = allocScratch(ctx);
    if (rc == ZEL_FAM_RC_OK)
        rc = famCopyFsTable(ctx);
    if (rc == ZEL_FAM_RC_OK) {
        rc = famFillHandleCache(ctx);
        if (rc != ZEL_FAM_RC_OK)
            FAM_LOG(ctx, 1, kError, "Unable to allocate handle slots, retcode=%d", rc);
    }
    if (rc != ZEL_FAM_RC_OK) {
        destroy(ctx);
        return rc;
    }
    *out = ctx;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamGetModuleVersion(FamContext* ctx, uint32_t* version)
{
    FAM_CHECK_CTX(ctx);
    if (version)
        *version = ctx->version;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT void* FamMemAlloc(FamContext* ctx, size_t size)
{
    if (!ctx) {
        famNoContext(FAM_SRC, __LINE__);
        return nullptr;
    }
    return famAlloc(ctx, size);
}

ZEL_EXPORT void* FamMemRealloc(FamContext* ctx, void* block, size_t size)
{
    if (!ctx) {
        famNoContext(FAM_SRC, __LINE__);
        return nullptr;
    }
    return famRealloc(ctx, block, size);
}

ZEL_EXPORT void FamMemFree(FamContext* ctx, void* block)
{
    if (!ctx) {
        famNoContext(FAM_SRC, __LINE__);
        return;
    }
    famFree(ctx, block);
}

ZEL_EXPORT FamRetCode FamMemUnmanage(FamContext* ctx, void*)
{
    // Beyond the context check this does nothing, and the block stays with the context's
    // allocator.
    FAM_CHECK_CTX(ctx);
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamSetLogCb(FamContext* ctx, ZelLogCb cb, void* userData)
{
    FAM_CHECK_CTX(ctx);
    ctx->logCb = cb;
    ctx->logUserData = userData;
    // When the character-set layer has a log hook, UTF-16 contexts give it the adapter with this
    // context as user data. Other contexts pass the caller's callback straight through.
    if (ctx->i18n && ctx->i18n->ops.setLogCb) {
        if (ctx->encoding == FAM_ENCODING_UTF16) {
            ctx->i18n->ops.setLogCb(ctx->i18n->i18n, famI18nLogAdapter, ctx);
            ctx->i18n->adapterOwner = ctx;
        } else {
            ctx->i18n->ops.setLogCb(ctx->i18n->i18n, cb, userData);
            ctx->i18n->adapterOwner = nullptr;
        }
    }
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamGetLogCb(FamContext* ctx, ZelLogCb* cb, void** userData)
{
    FAM_CHECK_CTX(ctx);
    if (cb)
        *cb = ctx->logCb;
    if (userData)
        *userData = ctx->logUserData;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamSetLogLevel(FamContext* ctx, uint32_t level)
{
    FAM_CHECK_CTX(ctx);
    // Levels above 0x7fffffff are refused, so the default threshold is the highest one allowed.
    if (level > 0x7fffffffu) {
        FAM_LOG(ctx, 2, kError, "Invalid log level=%d", static_cast<int>(level));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // The character-set layer gets the new level before the context does.
    if (ctx->i18n && ctx->i18n->ops.setLogLevel)
        ctx->i18n->ops.setLogLevel(ctx->i18n->i18n, static_cast<int32_t>(level));
    ctx->logLevel = level;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamSetUserData(FamContext* ctx, void* userData)
{
    FAM_CHECK_CTX(ctx);
    ctx->userData = userData;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamGetUserData(FamContext* ctx, void** userData)
{
    FAM_CHECK_CTX(ctx);
    if (userData)
        *userData = ctx->userData;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamSetEncoding(FamContext* ctx, int32_t encoding)
{
    FAM_CHECK_CTX(ctx);
    // Only UTF-8 and UTF-16 are accepted; the context keeps its encoding otherwise.
    if (encoding != FAM_ENCODING_UTF8 && encoding != FAM_ENCODING_UTF16) {
        FAM_LOG(ctx, 2, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    ctx->encoding = static_cast<uint32_t>(encoding);
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamListSupportedEncodings(FamContext* ctx, uint32_t* count, uint32_t** list)
{
    FAM_CHECK_CTX(ctx);
    if (!count || !list)
        return ZEL_FAM_RC_ERR_PARAM;
    // The list is allocated with the context's allocator, so it has to be freed through the same
    // context.
    auto* l = static_cast<uint32_t*>(famAlloc(ctx, 2 * sizeof(uint32_t)));
    if (!l) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%u)", 8u);
        return ZEL_FAM_RC_ERR_MEM;
    }
    l[0] = FAM_ENCODING_UTF16;
    l[1] = FAM_ENCODING_UTF8;
    *count = 2;
    *list = l;
    return ZEL_FAM_RC_OK;
}

} // extern "C"
