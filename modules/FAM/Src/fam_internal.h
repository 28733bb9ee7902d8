// The file access context and the helpers every source of the layer shares.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "zel/fam/fam.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/win/win.h"

// A backup handle record: its path comes first; the reader of backup streams
// adds its members. The handle-record cache keeps `buffer` for reuse.
struct FamBarHandle {
    char16_t* path;
    void* buffer;
    uint32_t bufferSize;
    win::HANDLE file;        // the open file, or null
    uint32_t flags;          // FamBarOpenFlags
    uint32_t attributesKnown;
    uint32_t restoreTimes;
    struct FamBarState* bar; // the backup-stream state (fam_bar.cpp), kept with the record
};

// A library several contexts share (DDP library, NT status functions): it
// stays loaded until the last context that uses it is closed.
struct FamSharedLib {
    win::HMODULE module;
    uint32_t refs;
};

struct FamDdp {
    FamSharedLib* lib;
    uint32_t isClient;
    void* hostIsClient;
    void* getServerName;
    void* mountVolume;
    void* unmountVolume;
    void* listMounted;
    void* listMountable;
};

// The character-set module attached by the global-path layer: shared by a
// context and its duplicates, counted.
struct FamI18nShared {
    FamI18nCallbacks ops;
    void* i18n;
    uint32_t refs;
    FamContext* adapterOwner; // the context the log adapter reports to
};

constexpr uint32_t kFamPathBufferUnits = 32770;
constexpr uint32_t kFamHandleSlots = 8;

struct FamContext {
    uint32_t version;
    uint32_t platform;
    ZelMallocCb mallocCb;
    ZelReallocCb reallocCb;
    ZelFreeCb freeCb;
    ZelLogCb logCb;
    void* logUserData;
    uint32_t logLevel;
    uint32_t encoding;
    FamConvertCb utf8To16;
    FamConvertCb utf16To8;
    uint64_t (*hton64Fn)(uint64_t);
    uint64_t (*ntoh64Fn)(uint64_t);
    uint32_t failOwnerRead, failOwnerSet, failStreamWrite, failTimeSet, failDirAttr, failAltRead;
    uint32_t savedErrorMode;
    void* userData;
    uint32_t maxStreamSize;
    FamFsStatusEntry* fsTable;
    uint32_t fsCount;
    uint32_t mountLifetime;
    uint32_t timeMethod;
    void* altWork;                    // alternate-stream builder and walker (fam_altbuild.cpp)
    struct FamSharedModule* module;   // a layer's block shared with duplicates, counted
    FamDdp ddp;
    FamSharedLib* kernel32;
    void* createSymbolicLink;
    char16_t* replacedMountPoint;
    uint32_t replacedFsType;
    char16_t* replacedVolume;
    // Open-access security attributes (kept for the callers that pass them;
    // the Windows layer never widens permissions with them).
    win::SECURITY_ATTRIBUTES sa;
    win::SECURITY_DESCRIPTOR* sd;
    win::ACL* acl;
    win::PSID worldSid;
    // Scratch buffers: two of 1024 bytes, one of 1024 units, two of 64 units.
    char* scratchA;
    char* scratchB;
    char16_t* scratchW;
    char16_t* scratchW1;
    char16_t* scratchW2;
    char16_t* pathBuffer;
    FamActionCb actionCb;
    void* actionUserData;
    FamActionInfo actionInfo;
    uint32_t handleCount;
    FamBarHandle* handles[kFamHandleSlots];
    win::HANDLE heap;
    uint32_t debug;
    FamI18nShared* i18n;
    struct FamMountState* mountState; // mounts, DDP list, NT status, accounts
    void* compBuffer;                 // compression buffer, lent to handles
    uint32_t compBufferSize;
    FamCompressorInfo compressors[2]; // compressor table (fam_altbuffer.cpp)
    uint32_t compressorsBorrowed;     // bit i: entry i's user data is not the context's to free
};

// ---- memory ------------------------------------------------------------------
void* famAlloc(FamContext* ctx, size_t size);
void* famRealloc(FamContext* ctx, void* p, size_t size);
void famFree(FamContext* ctx, void* p);
void* famCalloc(FamContext* ctx, size_t size);
char16_t* famDupW(FamContext* ctx, const char16_t* s);
char* famDupA(FamContext* ctx, const char* s);
size_t famLenW(const char16_t* s);

// Drops the owner-record blocks the context keeps for its last owner and
// group (fam_statobj.cpp): their names were converted by the conversion
// callbacks in force then, which a new callback or character-set module
// replaces.
void famForgetOwnerRecord(FamContext* ctx);

// ---- logging -----------------------------------------------------------------
// Sends a message at (level, severity) through the context's log callback;
// a null context writes "Module not initialized" and gives 1.
FamRetCode famLog(FamContext* ctx, uint32_t level, const char* file, uint32_t line,
                  ZelLogSeverity severity, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));
// The standard-error line of the layer.
FamRetCode famDefaultLog(const char* file, uint32_t line, ZelLogSeverity severity, const char* text);
// "Module not initialized" on standard error.
FamRetCode famNoContext(const char* file, uint32_t line);
// UTF-16 text to UTF-8 for messages ("%S").
std::string famU8(const char16_t* s);

#define FAM_LOG(ctx, level, sev, ...) famLog((ctx), (level), FAM_SRC, __LINE__, (sev), __VA_ARGS__)
#define FAM_CHECK_CTX(ctx)                                                                 \
    do {                                                                                   \
        if (!(ctx))                                                                        \
            return famNoContext(FAM_SRC, __LINE__);                                        \
    } while (0)

constexpr ZelLogSeverity kDebug = ZEL_LOG_SEV_DEBUG;
constexpr ZelLogSeverity kInfo = ZEL_LOG_SEV_INFO;
constexpr ZelLogSeverity kError = ZEL_LOG_SEV_ERROR;

// ---- errors ------------------------------------------------------------------
// The fixed Windows-error table.
FamRetCode famFromWinError(uint32_t error);

// ---- conversions -------------------------------------------------------------
FamRetCode famToUtf16(FamContext* ctx, const char* in, char16_t** out);
FamRetCode famToUtf8(FamContext* ctx, const char16_t* in, char** out);
// The same conversions into the caller's buffer of *size bytes (the
// converters' own rule: ZEL_FAM_RC_ERR_NO_BUF, *size the bytes needed, when
// it is too small).
FamRetCode famToUtf16In(FamContext* ctx, const char* in, char16_t* out, uint32_t* size);
FamRetCode famToUtf8In(FamContext* ctx, const char16_t* in, char* out, uint32_t* size);

// ---- paths -------------------------------------------------------------------
FamRetCode famSplitPath(FamContext* ctx, const char16_t* path, char16_t*** comps, uint32_t* count);
FamRetCode famCleanPath(FamContext* ctx, const char16_t* path, char16_t** out, uint32_t* driveRoot,
                        uint32_t longForm, int32_t allocate);
// FormatPath's result for a drive path that is clean as given, written into
// `out` (room for `units`); false (nothing written) for any other path or
// when it does not fit, which FormatPath then takes.
bool famFormatCleanInto(const char16_t* path, char16_t* out, size_t units);
// An absolute Linux path ("/..."): a local path of its own kind, which the
// layer below takes as it is.
inline bool famIsLinuxAbsolute(const char16_t* path) { return path && path[0] == u'/'; }
// The drive form ("X:\...") of an absolute Linux path, through the drive
// that covers it: the mount lookup answers for it exactly as for that
// drive path. The layer's code (logged) when no drive covers it: 5 for
// its 3, as for a drive that does not exist.
FamRetCode famDriveFormOf(FamContext* ctx, const char16_t* path, std::u16string& out);

// ---- stat --------------------------------------------------------------------
// Fills a record for a long-form path (no FormatPath) the way the stat call
// does; the strings are UTF-16.
FamRetCode famStatFill(FamContext* ctx, const char16_t* path, uint32_t flags, FamStat* st);
FamRetCode famStatToUtf8(FamContext* ctx, FamStat* st);
uint32_t famAttributesFromWin(uint32_t winAttributes);
uint64_t famTimeFromFiletime(uint64_t filetime);

// ---- network form ------------------------------------------------------------
FamRetCode famStatToNet(FamContext* ctx, const FamStat* st, uint8_t** buffer, uint32_t* size);
// Reads a network stat record of `length` bytes (the length of the record
// it came in): a form shorter than its fixed part, or a string that does
// not end with its terminator inside the form, gives 9; nothing larger than
// the form is allocated.
FamRetCode famNetToStat(FamContext* ctx, const uint8_t* buffer, uint64_t length, FamStat* st);

// ---- tables and caches -------------------------------------------------------
FamRetCode famCopyFsTable(FamContext* ctx);
void famFreeFsTable(FamContext* ctx);
FamRetCode famFillHandleCache(FamContext* ctx);
void famEmptyHandleCache(FamContext* ctx);
FamRetCode famTakeHandle(FamContext* ctx, FamBarHandle** out);
void famGiveHandle(FamContext* ctx, FamBarHandle* h);
// Frees the backup-stream state a record keeps (fam_bar.cpp).
void famFreeBarState(FamContext* ctx, FamBarHandle* h);
ZelRetCode famI18nLogAdapter(void* userData, const char* file, uint32_t line, ZelLogSeverity sev,
                             const char* text);
void famReleaseI18n(FamContext* ctx);
// Frees the alternate-stream work buffer (fam_altbuild.cpp).
void famFreeAltWork(FamContext* ctx);
// The work buffer for reading an object's streams, at least `size` bytes;
// any build or walk in progress ends (fam_altbuild.cpp).
FamRetCode famAltWorkBuffer(FamContext* ctx, uint64_t size, uint8_t** buffer, uint64_t* capacity);
// Builds the compressed form in the context's compression buffer (stays
// there); `length` gets 48 + payload (fam_altbuffer.cpp).
FamRetCode famCompressInto(FamContext* ctx, const void* plain, uint32_t plainLength, uint32_t type,
                           uint32_t* length);
// A block a layer above the core attaches to a context: a duplicate takes a
// reference, and the last context to close calls `release`.
struct FamSharedModule {
    uint32_t refs;
    void (*release)(FamSharedModule* module);
};
void famReleaseModule(FamContext* ctx);

// ---- privileges --------------------------------------------------------------
FamRetCode famEnablePrivileges();

// ---- mounts and objects (fam_mount.cpp) ------------------------------------------
void famFreeMountState(FamContext* ctx);
