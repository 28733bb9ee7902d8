/*
 * The storage-access table: loaded as the built-in storage, the caller's
 * callbacks or a plug-in library; the mapping of its codes; opening an
 * object for reading through it, with the waits of its steps.
 */
#include <cstddef>
#include <string>

#include "mdm_internal.h"
#include "zel/fam/zelfam.h"
#include "zel/win/win.h"

/* After the layer's header: APR defines TRUE and FALSE as macros. */
#include <apr_time.h>

// Every wait in this file goes through this pointer. It starts as apr_sleeper and, being a plain
// global, can be pointed at another function that takes the same microsecond count.
#define UNIT MDM_UNIT_PRIVATE

/* ---- Waits ------------------------------------------------------------------- */

static void apr_sleeper(uint64_t microseconds)
{
    apr_sleep((apr_interval_time_t)microseconds);
}

void (*mdm_sleeper)(uint64_t microseconds) = apr_sleeper;

/* ---- Storage code mapping -------------------------------------------------------- */

MdmRetCode mdm_map_storage_code(uint32_t code)
{
    // Codes 0 to 17 and 19 pass through unchanged, so 5 stays 5. 18 and any value above 19 become
    // MDM_RC_UNDEFINED_ERR, unless the value is the storage's no-path code.
    if (code <= 17 || code == 19)
        return code;
    if (code == ZEL_FAM_RC_ERR_NO_PATH)
        return MDM_RC_ERR_NO_PATH;
    return MDM_RC_UNDEFINED_ERR;
}

/* ---- Loading the table ------------------------------------------------------------ */

/* The slots of the table in order, with their entry-point names. */
static void** slot_at(MdmStorageAccess* t, uint32_t i)
{
    // Treats the callbacks as an array of pointers that starts at initStorageAccessCb, so slot 2
    // lies two pointer widths past it. This layout is why fill_table checks it with a
    // static_assert.
    return (void**)((uint8_t*)&t->initStorageAccessCb + i * sizeof(void*));
}

// Indexed like slot_at. Slot 17 has no name, so a plug-in library never fills it, while the ODA
// copy does. Indices 0 to 16 must end up non-null.
static const char* const kSlotNames[MDM_STORAGE_SLOTS] = {
    "initStorageAccessCb", "closeStorageCb",   "createObjectCb",        "deleteObjectCb",
    "statObjectCb",        "freeStatCb",       "getHandleCb",           "readDataCb",
    "writeDataCb",         "releaseHandleCb",  "setObjectMetadataCb",   "getAltStreamsCb",
    "setAltStreamsCb",     "releaseAltStreamsBufCb", "setDataZoneCb",   "objTypeCb",
    "calcObjIdCb",         nullptr,            "prefetchObjectCb",      "waitObjectReadyCb",
    "setObjectStatusCb",   "listDirWithStatCb", "listObjectInstancesCb", "makeDirectoryCb",
    "unlinkDirectoryCb",   "GetObjectRetentionCb"};
#define MDM_REQUIRED_SLOTS 17u
#define MDM_SLOT_CREATE 2u
#define MDM_SLOT_GET_HANDLE 6u

static MdmRetCode fill_table(MdmContext* ctx, MdmStorageAccess* t, uint32_t type,
                             MdmStorageInfo* info)
{
    // If a field were inserted or reordered among the callbacks, slot_at would write into the
    // wrong members; this assertion stops the build instead.
    static_assert(offsetof(MdmStorageAccess, GetObjectRetentionCb) ==
                      offsetof(MdmStorageAccess, initStorageAccessCb) +
                          (MDM_STORAGE_SLOTS - 1) * sizeof(void*),
                  "the slots follow each other");
    // Every slot is cleared first, so anything a branch below leaves unset reads as null in the
    // required-slot check.
    t->manageExist = 0;
    for (uint32_t i = 0; i < MDM_STORAGE_SLOTS; i++)
        *slot_at(t, i) = nullptr;
    switch (type) {
    case MDM_STORAGE_TYPE_FAM:
    case MDM_STORAGE_TYPE_FAM_RECURSIVE:
        mdm_fill_builtin(t);
        break;
    case MDM_STORAGE_TYPE_FAM_EXIST:
        mdm_fill_builtin(t);
        t->manageExist = 1;
        break;
    case MDM_STORAGE_TYPE_ODA:
        if (!info) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Storage Type is ODA and saInfo should not be NULL");
            return MDM_RC_UNDEFINED_ERR;
        }
        // The caller's array is copied slot for slot, including the unnamed slot.
        for (uint32_t i = 0; i < MDM_STORAGE_SLOTS; i++)
            *slot_at(t, i) = info->u.callbacks[i];
        t->manageExist = 1;
        break;
    default: {
        // A null library makes every lookup null, so this branch then fails the required-slot
        // check on initStorageAccessCb, which is logged by name.
        win::HMODULE lib = (win::HMODULE)t->library;
        auto resolve = [&](const char* name) -> void* {
            return lib ? (void*)win::GetProcAddress(lib, name) : nullptr;
        };
        for (uint32_t i = 0; i < MDM_STORAGE_SLOTS; i++) {
            if (!kSlotNames[i])
                continue;
            // Slot 2 comes before slot 6 in this loop, so finding createObjectCb_Exist sets
            // manageExist before getHandleCb is looked up. A library that exports it must then
            // also export getHandleCb_Exist, or slot 6 stays null and loading fails.
            if (i == MDM_SLOT_CREATE) {
                void* exist = resolve("createObjectCb_Exist");
                if (exist) {
                    t->manageExist = 1;
                    *slot_at(t, i) = exist;
                    continue;
                }
            } else if (i == MDM_SLOT_GET_HANDLE && t->manageExist) {
                *slot_at(t, i) = resolve("getHandleCb_Exist");
                continue;
            }
            *slot_at(t, i) = resolve(kSlotNames[i]);
        }
        break;
    }
    }
    // Only indices 0 to 16 are required; the later callbacks may stay null, and mdm_open_for_read
    // tests waitObjectReadyCb before calling it.
    for (uint32_t i = 0; i < MDM_REQUIRED_SLOTS; i++) {
        if (!*slot_at(t, i)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Callback %s is null for saType %d, manageExist %d",
                    kSlotNames[i], (int)type, (int)t->manageExist);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
    return MDM_RC_OK;
}

/* Whether a file of that name exists (no search path: the name as given,
 * relative to the current directory). */
static bool file_exists(const char* name, uint32_t* error)
{
    // With a length of -1 the terminating zero is converted too, so n counts it. The first call
    // only measures; the second fills a buffer of exactly n units.
    int32_t n = win::MultiByteToWideChar(win::CP_UTF8, 0, name, -1, nullptr, 0);
    if (n <= 0) {
        *error = win::GetLastError();
        return false;
    }
    std::u16string wide((size_t)n, u'\0');
    win::MultiByteToWideChar(win::CP_UTF8, 0, name, -1, wide.data(), n);
    win::WIN32_FIND_DATAW data;
    win::HANDLE h = win::FindFirstFileW(wide.c_str(), &data);
    if (h == win::INVALID_HANDLE_VALUE) {
        *error = win::GetLastError();
        return false;
    }
    win::FindClose(h);
    return true;
}

MdmRetCode MdmLoadStorageAccessLib(MdmContext* ctx, const char* fileName, uint32_t storageType,
                                   MdmStorageAccess* table, MdmStorageInfo* info)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!table) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // The type and a null library are recorded before any check below can fail.
    table->storageType = storageType;
    table->library = nullptr;
    if (!fileName) {
        // Without a file name no library is loaded, so a type outside the built-in and ODA ones
        // resolves nothing and fails. Whatever fill_table returned, the caller sees
        // MDM_RC_UNDEFINED_ERR.
        MdmRetCode rc = fill_table(ctx, table, storageType, info);
        if (rc != MDM_RC_OK) {
            MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load FAM symbols, retcode=%d", (int)rc);
            return MDM_RC_UNDEFINED_ERR;
        }
        return MDM_RC_OK;
    }
    uint32_t error = 0;
    // Checked before LoadLibraryA so that a missing file is answered with MDM_RC_ERR_NOT_FOUND,
    // separately from other load failures.
    if (!file_exists(fileName, &error)) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Library \"%s\" not found, error=%d", fileName,
                 (int)error);
        return MDM_RC_ERR_NOT_FOUND;
    }
    win::HMODULE lib = win::LoadLibraryA(fileName);
    if (!lib) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load the library \"%s\", error=%d",
                 fileName, (int)win::GetLastError());
        return MDM_RC_UNDEFINED_ERR;
    }
    // Stored before fill_table, which reads the module from the table. On failure the module is
    // freed and the field cleared again, so the table never holds a freed module.
    table->library = lib;
    if (fill_table(ctx, table, storageType, info) != MDM_RC_OK) {
        win::FreeLibrary(lib);
        table->library = nullptr;
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

MdmRetCode MdmReleaseStorageAccessLib(MdmContext* ctx, MdmStorageAccess* table)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!table) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // Built-in and ODA tables return OK untouched; FreeLibrary is reached only for other types.
    switch (table->storageType) {
    case MDM_STORAGE_TYPE_FAM:
    case MDM_STORAGE_TYPE_ODA:
    case MDM_STORAGE_TYPE_FAM_EXIST:
    case MDM_STORAGE_TYPE_FAM_RECURSIVE:
        return MDM_RC_OK;
    default:
        break;
    }
    if (!table->library) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid handle");
        return MDM_RC_ERR_PARAM;
    }
    if (!win::FreeLibrary((win::HMODULE)table->library)) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load the library, OS error=%d",
                 (int)win::GetLastError());
        return MDM_RC_UNDEFINED_ERR;
    }
    // Cleared after freeing, so a second release of the same table answers MDM_RC_ERR_PARAM.
    table->library = nullptr;
    return MDM_RC_OK;
}

/* ---- Opening an object for reading ------------------------------------------------ */

/* Seconds between the readiness polls of an object that is not ready. */
#define MDM_READY_WAIT_US 900000000ull

// Gets the storage handle through getHandleCb into h->object. When the table has
// waitObjectReadyCb, it then polls that callback until the answer is anything but not-ready.
// Nonzero storage codes are turned into MDM codes by mdm_map_storage_code.
MdmRetCode mdm_open_for_read(MdmContext* ctx, MdmInternalHandle* h, bool logOpenFailure)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Object \"%s\" has not been opened yet, opening now",
            h->path ? h->path : "");
    MdmStorageAccess* t = h->storage;
    uint32_t rc = t->getHandleCb(h->storageHandle, h->path, 0, h->objectId, 1, h->attrMask,
                                 &h->object);
    if (rc != 0) {
        if (logOpenFailure)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open file \"%s\", retcode=%d",
                    h->path ? h->path : "", (int)rc);
        return mdm_map_storage_code(rc);
    }
    // Set as soon as the handle exists and before the wait, so a failed readiness wait still
    // leaves the object marked opened.
    h->opened = 1;
    if (t->waitObjectReadyCb) {
        // The loop has no limit. It ends only on an answer other than ZEL_FAM_RC_ERR_NOT_READY,
        // sleeping MDM_READY_WAIT_US through mdm_sleeper between polls.
        for (;;) {
            rc = t->waitObjectReadyCb(h->storageHandle, h->object, h->path, &h->readyWord);
            if (rc != ZEL_FAM_RC_ERR_NOT_READY)
                break;
            mdm_sleeper(MDM_READY_WAIT_US);
        }
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "File \"%s\" not ready for read, retcode=%d",
                    h->path ? h->path : "", (int)rc);
            return mdm_map_storage_code(rc);
        }
    }
    return MDM_RC_OK;
}


// Resolves the record's handle and opens it without logging open failures; a readiness failure is
// still logged by mdm_open_for_read.
MdmRetCode MdmOpenAndWaitReady(MdmCallbackRecord* record)
{
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(record, &h);
    if (rc != MDM_RC_OK)
        return rc;
    return mdm_open_for_read(record->ctx, h, false);
}
