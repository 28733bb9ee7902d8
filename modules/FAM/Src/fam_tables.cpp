// File-system tables, character-set callbacks, the log adapter, the action
// callback and the handle-record cache.
#include <strings.h>

#include <cstring>
#include <new>

#include "fam_fsnames.h"
#include "fam_internal.h"

// Source tag passed to famNoContext and famDefaultLog in the log adapter, for messages that cannot
// go through a context's logger.
#define FAM_SRC "FAM/Src/fam_common"

namespace {

// One row of the built-in file-system table. FamChangeFsStatus matches the name without regard to
// case, FamGetFsStatus matches the type, and each context starts with the status given here.
struct FsStatusSeed {
    const char* name;
    uint32_t type;
    uint32_t status;
};
// The types are not contiguous (there is no 9), so every lookup goes by the stored type and never
// by array index.
constexpr FsStatusSeed kFsStatus[] = {
    {"NTFS", 1, 1},      {"FAT", 2, 1},   {"FAT32", 3, 1},     {"VFAT", 4, 1},  {"HPFS", 5, 3},
    {"CDFS", 6, 3},      {"NWFS", 7, 3},  {"AVIDFS", 8, 1},    {"OMFS", 10, 1}, {"AVFS", 11, 1},
    {"FACILISFS", 12, 1}, {"REFS", 13, 1}, {"ODAFS", 14, 1},   {"SNFS", 15, 1}, {"GPFS", 16, 1},
};
// Row count (15). famCopyFsTable stores it as the context's initial fsCount.
constexpr uint32_t kFsStatusCount = sizeof(kFsStatus) / sizeof(kFsStatus[0]);

// Shared exit for character-set calls when no module or operation is installed. It logs at the
// caller's level and returns ZEL_FAM_RC_ERR_NOT_SUPP. Outputs the caller has already written keep
// their values.
FamRetCode noI18n(FamContext* ctx, uint32_t level)
{
    FAM_LOG(ctx, level, kError, "I18N callback not set");
    return ZEL_FAM_RC_ERR_NOT_SUPP;
}

} // namespace

// ---- file-system status table ---------------------------------------------------

FamRetCode famCopyFsTable(FamContext* ctx)
{
    // Each context gets its own zeroed copy, with the names duplicated too. This lets
    // FamChangeFsStatus change statuses and append rows, and lets famFreeFsTable free every name,
    // without touching kFsStatus.
    size_t bytes = kFsStatusCount * sizeof(FamFsStatusEntry);
    auto* t = static_cast<FamFsStatusEntry*>(famCalloc(ctx, bytes));
    if (!t) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(bytes));
        return ZEL_FAM_RC_ERR_MEM;
    }
    // If a name copy fails, the names already copied (indices below i) and the array are freed.
    // ctx->fsTable and fsCount are not written, so the context keeps what it had.
    for (uint32_t i = 0; i < kFsStatusCount; ++i) {
        t[i].name = famDupA(ctx, kFsStatus[i].name);
        if (!t[i].name) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                    static_cast<int>(std::strlen(kFsStatus[i].name) + 1));
            for (uint32_t k = 0; k < i; ++k)
                famFree(ctx, t[k].name);
            famFree(ctx, t);
            return ZEL_FAM_RC_ERR_MEM;
        }
        t[i].fsType = kFsStatus[i].type;
        t[i].status = kFsStatus[i].status;
    }
    // The table is published only after every row is complete.
    ctx->fsTable = t;
    ctx->fsCount = kFsStatusCount;
    return ZEL_FAM_RC_OK;
}

// Frees each name, then the array. The count is reset to 0, so a later call loops over nothing.
void famFreeFsTable(FamContext* ctx)
{
    for (uint32_t i = 0; i < ctx->fsCount; ++i)
        famFree(ctx, ctx->fsTable[i].name);
    famFree(ctx, ctx->fsTable);
    ctx->fsTable = nullptr;
    ctx->fsCount = 0;
}

// ---- handle-record cache ---------------------------------------------------------

FamRetCode famFillHandleCache(FamContext* ctx)
{
    // handleCount becomes the full slot count only when every allocation succeeds. On failure it
    // stays 0, while the records made so far remain in ctx->handles.
    ctx->handleCount = 0;
    for (uint32_t i = 0; i < kFamHandleSlots; ++i) {
        ctx->handles[i] = static_cast<FamBarHandle*>(famCalloc(ctx, sizeof(FamBarHandle)));
        if (!ctx->handles[i]) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                    static_cast<int>(sizeof(FamBarHandle)));
            return ZEL_FAM_RC_ERR_MEM; // the slots made so far are emptied at close
        }
    }
    ctx->handleCount = kFamHandleSlots;
    return ZEL_FAM_RC_OK;
}

// For each non-null slot, the buffer and bar state are freed before the record itself, because
// both are reached through the record. The slot is then nulled.
void famEmptyHandleCache(FamContext* ctx)
{
    for (uint32_t i = 0; i < kFamHandleSlots; ++i) {
        if (ctx->handles[i]) {
            famFree(ctx, ctx->handles[i]->buffer);
            famFreeBarState(ctx, ctx->handles[i]);
            famFree(ctx, ctx->handles[i]);
            ctx->handles[i] = nullptr;
        }
    }
    ctx->handleCount = 0;
}

// Takes the first non-null slot and nulls it, so a cached record is handed out only once. A reused
// record keeps the fields it had when it was given back. When every slot is empty, a new zeroed
// record is allocated. Either way the caller owns *out until famGiveHandle.
FamRetCode famTakeHandle(FamContext* ctx, FamBarHandle** out)
{
    for (uint32_t i = 0; i < kFamHandleSlots; ++i) {
        if (ctx->handles[i]) {
            *out = ctx->handles[i];
            ctx->handles[i] = nullptr;
            return ZEL_FAM_RC_OK;
        }
    }
    FAM_LOG(ctx, 1, kDebug, "No empty slot found, allocating new handle");
    *out = static_cast<FamBarHandle*>(famCalloc(ctx, sizeof(FamBarHandle)));
    if (!*out) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                static_cast<int>(sizeof(FamBarHandle)));
        return ZEL_FAM_RC_ERR_MEM;
    }
    return ZEL_FAM_RC_OK;
}

// A null record is ignored. The record goes into the first empty slot. When all slots are full, it
// is freed the same way famEmptyHandleCache does it, so the cache never holds more than
// kFamHandleSlots records.
void famGiveHandle(FamContext* ctx, FamBarHandle* h)
{
    if (!h)
        return;
    for (uint32_t i = 0; i < kFamHandleSlots; ++i) {
        if (!ctx->handles[i]) {
            ctx->handles[i] = h;
            return;
        }
    }
    famFree(ctx, h->buffer);
    famFreeBarState(ctx, h);
    famFree(ctx, h);
    FAM_LOG(ctx, 1, kDebug, "No empty slot found, releasing handle memory");
}

// ---- character-set module ----------------------------------------------------------

void famReleaseI18n(FamContext* ctx)
{
    // The module record is shared by reference count. This context is detached first, so it stops
    // using the module even while other contexts keep it alive.
    FamI18nShared* s = ctx->i18n;
    if (!s)
        return;
    ctx->i18n = nullptr;
    // Atomic decrement, so contexts releasing on different threads agree on which one reaches zero
    // and deletes the record.
    if (__atomic_sub_fetch(&s->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        delete s;
        return;
    }
    // Other contexts still use the module: it must not report to this one.
    if (s->adapterOwner == ctx) {
        if (s->ops.setLogCb)
            s->ops.setLogCb(s->i18n, nullptr, nullptr);
        s->adapterOwner = nullptr;
    }
}

// Log callback handed to the character-set module, with the context as userData. It works only
// while the context encoding is UTF-16. Text goes to the context logger as a converted UTF-16 copy
// (a null text becomes an empty string), or unconverted to famDefaultLog when there is no logger.
// The copy is freed once the logger returns, so the logger must not keep the pointer.
ZelRetCode famI18nLogAdapter(void* userData, const char* file, uint32_t line, ZelLogSeverity sev,
                             const char* text)
{
    auto* ctx = static_cast<FamContext*>(userData);
    if (!ctx)
        return static_cast<ZelRetCode>(famNoContext(FAM_SRC, __LINE__));
    if (ctx->encoding != FAM_ENCODING_UTF16) {
        FAM_LOG(ctx, 1, kError, "Incorrect encoding=%d", static_cast<int>(ctx->encoding));
        return static_cast<ZelRetCode>(ZEL_FAM_RC_UNDEFINED_ERR);
    }
    if (!ctx->logCb)
        return static_cast<ZelRetCode>(famDefaultLog(file, line, sev, text));
    char16_t* w = nullptr;
    FamRetCode rc = famToUtf16(ctx, text ? text : "", &w);
    if (rc != ZEL_FAM_RC_OK) {
        famDefaultLog(FAM_SRC, __LINE__, kError, "Unable to convert a string into UTF16");
        return static_cast<ZelRetCode>(rc);
    }
    ctx->logCb(ctx->logUserData, file, line, sev, reinterpret_cast<const char*>(w));
    famFree(ctx, w);
    return 0;
}

extern "C" {

// A null name sets the status of every row. Otherwise the first case-insensitive match is updated;
// for example, "ntfs" updates the NTFS row. An unknown name is appended with type 0x7fffffff,
// which is the only type FamGetFsStatus can find it by.
ZEL_EXPORT FamRetCode FamChangeFsStatus(FamContext* ctx, const char* name, uint32_t status)
{
    FAM_CHECK_CTX(ctx);
    if (!name) {
        for (uint32_t i = 0; i < ctx->fsCount; ++i)
            ctx->fsTable[i].status = status;
        return ZEL_FAM_RC_OK;
    }
    for (uint32_t i = 0; i < ctx->fsCount; ++i) {
        if (strcasecmp(ctx->fsTable[i].name, name) == 0) {
            ctx->fsTable[i].status = status;
            return ZEL_FAM_RC_OK;
        }
    }
    // The name is copied before the table grows. If the copy fails, the realloc is skipped.
    // fsTable and fsCount are written only after both steps succeed.
    char* copy = famDupA(ctx, name);
    size_t bytes = (ctx->fsCount + 1) * sizeof(FamFsStatusEntry);
    auto* grown = copy ? static_cast<FamFsStatusEntry*>(famRealloc(ctx, ctx->fsTable, bytes)) : nullptr;
    if (!grown) {
        famFree(ctx, copy);
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(bytes));
        return ZEL_FAM_RC_ERR_MEM;
    }
    grown[ctx->fsCount] = FamFsStatusEntry{copy, 0x7fffffff, status};
    ctx->fsTable = grown;
    ++ctx->fsCount;
    return ZEL_FAM_RC_OK;
}

// Linear search by type; the first match wins. An unknown type still writes 3 to *status before
// returning not-found.
ZEL_EXPORT FamRetCode FamGetFsStatus(FamContext* ctx, uint32_t fsType, uint32_t* status)
{
    FAM_CHECK_CTX(ctx);
    if (!status)
        return ZEL_FAM_RC_ERR_PARAM;
    for (uint32_t i = 0; i < ctx->fsCount; ++i) {
        if (ctx->fsTable[i].fsType == fsType) {
            *status = ctx->fsTable[i].status;
            return ZEL_FAM_RC_OK;
        }
    }
    *status = 3;
    return ZEL_FAM_RC_ERR_NOT_FOUND;
}

// Lends the context's own array rather than a copy. The caller must not free it, and it is valid
// only until FamChangeFsStatus grows the table or famFreeFsTable runs.
ZEL_EXPORT FamRetCode FamListFs(FamContext* ctx, uint32_t* count, FamFsStatusEntry** entries)
{
    FAM_CHECK_CTX(ctx);
    if (!count || !entries)
        return ZEL_FAM_RC_ERR_PARAM;
    *count = ctx->fsCount;
    *entries = ctx->fsTable;
    return ZEL_FAM_RC_OK;
}

// Searches kFamFsNames, not the status table, so rows appended by FamChangeFsStatus are never
// found here. Both outputs are nulled first. Both new strings are returned, or neither. fsType is
// compared as unsigned, so -1 matches type 0xffffffff.
ZEL_EXPORT FamRetCode FamGetFsName(FamContext* ctx, int32_t fsType, char** shortName, char** description)
{
    FAM_CHECK_CTX(ctx);
    if (!shortName || !description) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *shortName = nullptr;
    *description = nullptr;
    for (const auto& row : kFamFsNames) {
        if (row.type != static_cast<uint32_t>(fsType))
            continue;
        char* s = famDupA(ctx, row.shortName);
        char* d = s ? famDupA(ctx, row.description) : nullptr;
        if (!d) {
            famFree(ctx, s);
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                    static_cast<int>(std::strlen(row.description) + 1));
            return ZEL_FAM_RC_ERR_MEM;
        }
        *shortName = s;
        *description = d;
        return ZEL_FAM_RC_OK;
    }
    return ZEL_FAM_RC_ERR_NOT_FOUND;
}

// Always releases the current module and calls famForgetOwnerRecord first, so a null table simply
// disables the module. The callback table is copied; the i18n pointer is stored as given. The new
// record starts with one reference and no adapter owner.
ZEL_EXPORT FamRetCode FamSetI18NCb(FamContext* ctx, const FamI18nCallbacks* table, void* i18n)
{
    FAM_CHECK_CTX(ctx);
    famReleaseI18n(ctx);
    famForgetOwnerRecord(ctx);
    if (!table)
        return ZEL_FAM_RC_OK;
    auto* s = new (std::nothrow) FamI18nShared{*table, i18n, 1, nullptr};
    if (!s) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                static_cast<int>(sizeof(FamI18nShared)));
        return ZEL_FAM_RC_ERR_MEM;
    }
    ctx->i18n = s;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamIsI18nEnabled(FamContext* ctx, uint32_t* enabled)
{
    FAM_CHECK_CTX(ctx);
    if (!enabled) {
        FAM_LOG(ctx, 2, kError, "null parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *enabled = ctx->i18n ? 1 : 0;
    return ZEL_FAM_RC_OK;
}

// An empty string is refused like a null one. *result is zeroed before the module check, so every
// later failure leaves it at 0. A nonzero module code is returned unchanged.
ZEL_EXPORT FamRetCode FamCheckIsUtf8Standard(FamContext* ctx, const char* text, uint32_t* result)
{
    FAM_CHECK_CTX(ctx);
    if (!text || !text[0]) {
        FAM_LOG(ctx, 2, kError, "undefined string to check encoding");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!result) {
        FAM_LOG(ctx, 2, kError, "undefined buffer to save the result");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *result = 0;
    if (!ctx->i18n || !ctx->i18n->ops.isUtf8Standard)
        return noI18n(ctx, 2);
    uint32_t rc = ctx->i18n->ops.isUtf8Standard(ctx->i18n->i18n, text, result);
    if (rc != 0) {
        FAM_LOG(ctx, 2, kError, "Check the encoding of string %s failed (error = %d)", text, static_cast<int>(rc));
        return rc;
    }
    return ZEL_FAM_RC_OK;
}

// Unlike FamCheckIsUtf8Standard, a missing module sets *result to 1 even though NOT_SUPP is
// returned.
ZEL_EXPORT FamRetCode FamCheckIsPathUtf8Standard(FamContext* ctx, const char* path, uint32_t* result)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !path[0]) {
        FAM_LOG(ctx, 2, kError, "null parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!result) {
        FAM_LOG(ctx, 2, kError, "Null parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *result = 0;
    if (!ctx->i18n || !ctx->i18n->ops.isPathUtf8Standard) {
        *result = 1;
        return noI18n(ctx, 2);
    }
    uint32_t rc = ctx->i18n->ops.isPathUtf8Standard(ctx->i18n->i18n, path, result);
    if (rc != 0) {
        FAM_LOG(ctx, 2, kError, "Check the encoding of string %s failed (error = %d)", path, static_cast<int>(rc));
        return rc;
    }
    return ZEL_FAM_RC_OK;
}

// marker, out and allocated are filled only by the module's pathEncodeRaw, which is called with a
// final argument of 0.
ZEL_EXPORT FamRetCode FamEncodeUtf8(FamContext* ctx, const char* path, uint32_t* marker, char** out,
                                    uint32_t* allocated)
{
    FAM_CHECK_CTX(ctx);
    if (!path || !marker || !out || !allocated) {
        FAM_LOG(ctx, 2, kError, "Null parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!ctx->i18n || !ctx->i18n->ops.pathEncodeRaw)
        return noI18n(ctx, 2);
    uint32_t rc = ctx->i18n->ops.pathEncodeRaw(ctx->i18n->i18n, path, marker, out, allocated, 0);
    if (rc != 0) {
        FAM_LOG(ctx, 2, kError, "Unable to encode path (retcode = %d)", static_cast<int>(rc));
        return rc;
    }
    return ZEL_FAM_RC_OK;
}

// One callback per context. A second call returns ZEL_FAM_RC_ERR_EXIST and changes nothing. The
// mask value is copied, so the caller's storage need not outlive the call.
ZEL_EXPORT FamRetCode FamSetActionCb(FamContext* ctx, void* userData, FamActionCb cb, const uint32_t* mask)
{
    FAM_CHECK_CTX(ctx);
    if (!cb || !mask) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (cb=%p, param=%p)", reinterpret_cast<void*>(cb),
                static_cast<const void*>(mask));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (ctx->actionCb) {
        // The message reports only bit 0 of the new mask.
        FAM_LOG(ctx, 1, kError, "A callback as already been defined for action type %d",
                static_cast<int>(*mask & 1));
        return ZEL_FAM_RC_ERR_EXIST;
    }
    ctx->actionCb = cb;
    ctx->actionUserData = userData;
    ctx->actionInfo.actionMask = *mask;
    ctx->actionInfo.context = ctx;
    return ZEL_FAM_RC_OK;
}

// Frees through the context allocator with famFree, like FamMemFree. Calls without a context or a
// block return without freeing anything.
ZEL_EXPORT void FamMemFreeUnmanage(FamContext* ctx, void* block)
{
    if (!ctx) {
        famNoContext(FAM_SRC, __LINE__);
        return;
    }
    if (!block) {
        FAM_LOG(ctx, 1, kError, "NULL pointer");
        return;
    }
    famFree(ctx, block);
}

} // extern "C"
