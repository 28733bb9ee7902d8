/*
 * The built-in storage: the storage-access table over the file access
 * layer (plain, recursive and renaming kinds).
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "mdm_internal.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/fam/fam_dirreport.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"

#define UNIT MDM_UNIT_PRIVATE

// The storage handle is the MdmStorageInfo itself, because builtin_init stores `info` into
// `*storage`, so the cast just recovers it.
static MdmStorageInfo* builtin_info(void* storage)
{
    return (MdmStorageInfo*)storage;
}

static uint32_t builtin_init(MdmStorageInfo* info, ZelLogCb, void*, MdmNotifyCb notifyCb, void*,
                             uint32_t, void** storage)
{
    *storage = nullptr;
    // Every per-storage pointer is cleared first, so builtin_close can run after a failed init
    // without freeing stale values.
    MdmContext* ctx = info->ctx;
    info->u.fam.translatedPath = nullptr;
    info->u.fam.reportCache = nullptr;
    info->u.fam.altBuffer = nullptr;
    info->u.fam.altFromXattr = 0;
    // Only the FAM_EXIST kind needs a notify callback and a buffer for translated paths; the other
    // kinds leave `translatedPath` null.
    if (info->storageType == MDM_STORAGE_TYPE_FAM_EXIST) {
        if (!notifyCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Storage Type Fam Exist need notifyCb setted");
            return MDM_RC_ERR_PARAM;
        }
        info->u.fam.translatedPath = (char*)MdmMemAlloc(ctx, MDM_TRANSLATED_PATH_SIZE);
        if (!info->u.fam.translatedPath) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate %d", (int)MDM_TRANSLATED_PATH_SIZE);
            return MDM_RC_ERR_MEM;
        }
    }
    FamContext* fam = nullptr;
    MdmRetCode rc = MdmGetInternalFamCtx(ctx, &fam);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to initialize FAM module, Mdmretcode = %d", (int)rc);
        // The translated-path buffer allocated above is released here, so a failed init leaves
        // nothing behind and `*storage` stays null.
        if (info->u.fam.translatedPath) {
            MdmMemFree(ctx, info->u.fam.translatedPath);
            info->u.fam.translatedPath = nullptr;
        }
        return MDM_RC_ERR_PARAM;
    }
    info->u.fam.fam = fam;
    *storage = info;
    return 0;
}

// The report cache is freed first, then the translated-path buffer; an error from freeing the
// cache is returned, but the buffer is still freed.
static uint32_t builtin_close(void* storage)
{
    MdmStorageInfo* info = builtin_info(storage);
    MdmContext* ctx = info->ctx;
    uint32_t result = 0;
    if (info->u.fam.reportCache) {
        FamRetCode rc = FamFreeCreateDirectoryReportCache(info->u.fam.fam, &info->u.fam.reportCache);
        info->u.fam.reportCache = nullptr; /* the layer leaves the pointer */
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Error when releasing FamFreeCreateDirectoryReportCache FamRetCode=%#x", (unsigned)rc);
            result = rc;
        }
    }
    if (info->u.fam.translatedPath) {
        // Only FAM_EXIST allocates this buffer, so finding it under another kind is logged, yet it
        // is freed either way.
        if (info->storageType != MDM_STORAGE_TYPE_FAM_EXIST)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                    "pathTranslated is not null and Storage Type is not MDM_STORAGE_TYPE_FAM_EXIST");
        MdmMemFree(ctx, info->u.fam.translatedPath);
        info->u.fam.translatedPath = nullptr;
    }
    return result;
}

static uint32_t builtin_create(void* storage, const char* path, FamStat* stat, uint32_t flags)
{
    return FamCreateObjectMB(builtin_info(storage)->u.fam.fam, path, stat, flags);
}

static uint32_t builtin_delete(void* storage, const char* path, uint32_t recursive,
                               uint32_t clearReadOnly, MdmDeleteReport* report)
{
    // The report is always zeroed, because the delete call below is passed a null report and never
    // fills in counts or bytes.
    if (report) {
        report->count = 0;
        report->bytes = 0;
    }
    return FamDeleteObjMB(builtin_info(storage)->u.fam.fam, path, recursive, clearReadOnly, nullptr);
}

static uint32_t builtin_stat(void* storage, const char* path, uint32_t, uint32_t flags, FamStat* st)
{
    return ZelFamStatObjMB(builtin_info(storage)->u.fam.fam, path, flags, st);
}

static uint32_t builtin_free_stat(void* storage, FamStat* st)
{
    return FamFreeStatMemory(builtin_info(storage)->u.fam.fam, st);
}

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Opens an object through the file access layer. With access 2 on the FAM_EXIST or RECURSIVE
// kinds, the parent directories are created first. FAM_EXIST may redirect the open to a renamed
// parent and announces each successful open as an event.
static uint32_t builtin_get_handle(void* storage, const char* path, uint64_t, uint32_t,
                                   uint32_t access, uint32_t flags, void** object)
{
    MdmStorageInfo* info = builtin_info(storage);
    MdmContext* ctx = info->ctx;
    FamContext* fam = info->u.fam.fam;
    const uint32_t type = info->storageType;
    *object = nullptr;
    const char* openPath = path;
    const bool createParents =
        (type == MDM_STORAGE_TYPE_FAM_EXIST || type == MDM_STORAGE_TYPE_FAM_RECURSIVE) && access == 2;
    // The translated path is cleared here, so mdm_builtin_opened_path returns the caller's path
    // unless this open rewrites it below.
    if (type == MDM_STORAGE_TYPE_FAM_EXIST && access == 2 && info->u.fam.translatedPath)
        info->u.fam.translatedPath[0] = '\0'; /* until this open moves the object */
    if (createParents) {
        // `cut` ends at the last separator. For "a/b/c.txt" there are two separators, cut is 3 and
        // the parent is "a/b". For "/c.txt" there is only one, so no parent directories are
        // created.
        size_t separators = 0, cut = 0, len = strlen(path);
        for (size_t i = 0; i < len; i++)
            if (is_separator(path[i])) {
                separators++;
                cut = i;
            }
        if (separators >= 2) {
            const char sep = path[cut];
            std::string parent(path, cut);
            if (type == MDM_STORAGE_TYPE_FAM_EXIST) {
                char* used = nullptr;
                uint32_t report = 0;
                FamRetCode rc = FamCreateDirectoryRenameReportMB(fam, &info->u.fam.reportCache,
                                                                 parent.c_str(), &used, &report);
                // If creating the parents fails, the error is only logged; the open below is still
                // tried on the original path.
                if (rc != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to FamCreateDirectoryRenameReportMB of path %s, retFam=%#x",
                            parent.c_str(), (unsigned)rc);
                } else if (used) {
                    // When the layer hands back a directory name in `used`, the open target
                    // becomes that name, the original separator and the leaf. With used "x/y" and
                    // path "a/b/c.txt", the target is "x/y/c.txt".
                    int n = snprintf(info->u.fam.translatedPath, MDM_TRANSLATED_PATH_SIZE, "%s%c%s",
                                     used, sep, path + cut + 1);
                    // If the string would be truncated, the call fails with a path-too-long error
                    // before anything is opened, and `*object` stays null.
                    if (n < 0 || (size_t)n >= MDM_TRANSLATED_PATH_SIZE) {
                        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Path too long: \"%s%c%s\"", used, sep,
                                path + cut + 1);
                        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
                    }
                    openPath = info->u.fam.translatedPath;
                }
            } else {
                char* deleted = nullptr;
                uint32_t report = 0;
                FamRetCode rc = FamCreateDirectoryRecursiveReportMB(
                    fam, &info->u.fam.reportCache, parent.data(), 0, &report, &deleted);
                // As on the renaming path, a failure here is logged and the open still goes ahead.
                if (rc != 0)
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to FamCreateDirectoryRecursiveReportMB of path %s, retFam=%#x",
                            path, (unsigned)rc);
            }
        }
    }
    // FAM_EXIST opens with access 2 also ask the layer to create the object at open time.
    if (type == MDM_STORAGE_TYPE_FAM_EXIST && access == 2)
        flags |= FAM_BAR_CREATE_AT_OPEN;
    FamBarHandle* h = nullptr;
    FamRetCode rc = FamBarOpenMB(fam, openPath, access, flags, &h);
    // On failure the layer's code is returned as is, with `*object` left null and no event sent.
    if (rc != 0)
        return rc;
    *object = h;
    // The event carries the path actually opened, which may be the translated one. The result of
    // MdmNotifyEvent is ignored, so a rejected event does not fail the open.
    if (type == MDM_STORAGE_TYPE_FAM_EXIST) {
        MdmEvent ev{1, 12, 0, 0, 0, 0, 0};
        mdm_event_set_ptr(&ev, 0, openPath);
        MdmNotifyEvent(ctx, &ev);
    }
    return 0;
}

// Returns the rewritten path only when the last FAM_EXIST write open filled the buffer; otherwise
// it echoes `asked`.
const char* mdm_builtin_opened_path(void* storage, const char* asked)
{
    const MdmStorageInfo* info = builtin_info(storage);
    if (info->storageType == MDM_STORAGE_TYPE_FAM_EXIST && info->u.fam.translatedPath &&
        info->u.fam.translatedPath[0])
        return info->u.fam.translatedPath;
    return asked;
}

static uint32_t builtin_read(void* storage, void* object, void* buffer, uint32_t size,
                             uint64_t* offset, uint32_t* read)
{
    return FamBarReadStandardData(builtin_info(storage)->u.fam.fam, (FamBarHandle*)object,
                                  (uint8_t*)buffer, size, offset, read);
}

static uint32_t builtin_write(void* storage, void* object, const void* data, uint32_t size,
                              uint64_t* offset, uint32_t* written)
{
    return FamBarWriteStandardData(builtin_info(storage)->u.fam.fam, (FamBarHandle*)object,
                                   (const uint8_t*)data, size, offset, written);
}

static uint32_t builtin_release_handle(void* storage, void** object)
{
    // A null pointer-to-handle is a parameter error. An already null handle returns 0, and the
    // handle is nulled after closing, so releasing twice is harmless.
    if (!object)
        return MDM_RC_ERR_PARAM;
    if (!*object)
        return 0;
    FamRetCode rc = FamBarClose(builtin_info(storage)->u.fam.fam, (FamBarHandle*)*object);
    *object = nullptr;
    return rc;
}

// Metadata is accepted and ignored, and success is reported.
static uint32_t builtin_set_metadata(void*, void*, MdmObjAttributeList*)
{
    return 0;
}

// Reading from extended attributes is tried before reading compressed streams. `altFromXattr`
// records where the returned buffer came from, so the release call frees it the right way.
static uint32_t builtin_get_alt_streams(void* storage, void* object, void** buffer, uint32_t* size)
{
    MdmStorageInfo* info = builtin_info(storage);
    FamContext* fam = info->u.fam.fam;
    *buffer = nullptr;
    *size = 0;
    const uint32_t flags = info->u.fam.flags;
    // With neither flag set there is nowhere to read from, so MDM_RC_UNDEFINED_ERR is returned
    // with an empty output.
    if (!(flags & (MDM_STORAGE_FLAG_ALT_XATTR | MDM_STORAGE_FLAG_ALT_COMPRESSED)))
        return MDM_RC_UNDEFINED_ERR;
    uint32_t rc = 0;
    if (flags & MDM_STORAGE_FLAG_ALT_XATTR) {
        void* b = nullptr;
        uint32_t n = 0;
        rc = FamReadAltStreamsFromXattr(fam, (FamBarHandle*)object, &b, &n);
        if (rc == 0 && b && n) {
            info->u.fam.altBuffer = b;
            info->u.fam.altFromXattr = 1;
            *buffer = b;
            *size = n;
            return 0;
        }
        // A failed or empty attribute read drops its buffer here and falls through to the
        // compressed source if that flag is set.
        if (b)
            FamMemFree(fam, b);
        if (rc == 0)
            rc = ZEL_FAM_RC_ERR_NOT_FOUND; /* no attribute: not succeeded */
    }
    if (flags & MDM_STORAGE_FLAG_ALT_COMPRESSED) {
        void* b = nullptr;
        uint32_t n = 0;
        // A compressed read overwrites `rc`, so the error from an attribute miss is returned only
        // when the compressed flag is not set.
        rc = FamGetCompressedAlternateStreams(fam, (FamBarHandle*)object, &b, &n, 2);
        if (rc == 0) {
            info->u.fam.altBuffer = b;
            info->u.fam.altFromXattr = 0;
            *buffer = b;
            *size = n;
        }
    }
    return rc;
}

// When both flags are set, both writes happen and the attribute write's result replaces the
// compressed one. With neither flag set, 0 is returned without writing.
static uint32_t builtin_set_alt_streams(void* storage, void* object, const void* buffer, uint32_t size)
{
    MdmStorageInfo* info = builtin_info(storage);
    uint32_t rc = 0;
    if (info->u.fam.flags & MDM_STORAGE_FLAG_ALT_COMPRESSED)
        rc = FamSetCompressedAlternateStreams(info->u.fam.fam, (FamBarHandle*)object, buffer, size);
    if (info->u.fam.flags & MDM_STORAGE_FLAG_ALT_XATTR)
        rc = FamWriteAltStreamsInXattr(info->u.fam.fam, (FamBarHandle*)object, buffer, size);
    return rc;
}

static uint32_t builtin_release_alt_streams(void* storage, void* object)
{
    MdmStorageInfo* info = builtin_info(storage);
    // Nothing held means nothing to release, so calling this without a prior read is a no-op.
    if (!info->u.fam.altBuffer)
        return 0;
    uint32_t rc = 0;
    // An attribute buffer is freed directly, while a compressed buffer is given back through the
    // handle it was read from, so `object` must be that same handle.
    if (info->u.fam.altFromXattr)
        FamMemFree(info->u.fam.fam, info->u.fam.altBuffer);
    else
        rc = FamReleaseCompBuffer(info->u.fam.fam, (FamBarHandle*)object);
    info->u.fam.altBuffer = nullptr;
    info->u.fam.altFromXattr = 0;
    return rc;
}

// Data zones are ignored, and success is reported.
static uint32_t builtin_set_data_zone(void*, void*, uint64_t*, uint64_t*)
{
    return 0;
}

static uint32_t builtin_obj_type(void* storage, const char* path, uint32_t* type)
{
    FamContext* fam = builtin_info(storage)->u.fam.fam;
    FamStat st{};
    // A quick stat is enough to get the type. `st` starts zeroed, so freeing it after a failed
    // stat passes an empty structure.
    FamRetCode rc = ZelFamStatObjMB(fam, path, FAM_STAT_QUICK, &st);
    *type = rc == 0 ? st.type : MDM_RC_UNDEFINED_ERR;
    FamFreeStatMemory(fam, &st);
    return rc;
}

// Object IDs are not computed here; every call returns not-supported.
static uint32_t builtin_calc_obj_id(void*, const char*, uint64_t*)
{
    return ZEL_FAM_RC_ERR_NOT_SUPP;
}

static uint32_t builtin_set_status(void* storage, void* object, uint32_t status)
{
    return FamSetObjectStatus(builtin_info(storage)->u.fam.fam, (FamBarHandle*)object, status);
}

bool mdm_reads_through_fam(const MdmStorageAccess* table)
{
    // The built-in table is recognised by its read callback alone, so a null table, or a table
    // whose read slot holds another function, returns false.
    return table && table->readDataCb == builtin_read;
}

// Optional slots with no built-in version are set to null, so callers can tell which features this
// storage lacks.
void mdm_fill_builtin(MdmStorageAccess* t)
{
    t->initStorageAccessCb = builtin_init;
    t->closeStorageCb = builtin_close;
    t->createObjectCb = builtin_create;
    t->deleteObjectCb = builtin_delete;
    t->statObjectCb = builtin_stat;
    t->freeStatCb = builtin_free_stat;
    t->getHandleCb = builtin_get_handle;
    t->readDataCb = builtin_read;
    t->writeDataCb = builtin_write;
    t->releaseHandleCb = builtin_release_handle;
    t->setObjectMetadataCb = builtin_set_metadata;
    t->getAltStreamsCb = builtin_get_alt_streams;
    t->setAltStreamsCb = builtin_set_alt_streams;
    t->releaseAltStreamsBufCb = builtin_release_alt_streams;
    t->setDataZoneCb = builtin_set_data_zone;
    t->objTypeCb = builtin_obj_type;
    t->calcObjIdCb = builtin_calc_obj_id;
    t->reserved = nullptr;
    t->prefetchObjectCb = nullptr;
    t->waitObjectReadyCb = nullptr;
    t->setObjectStatusCb = builtin_set_status;
    t->listDirWithStatCb = nullptr;
    t->listObjectInstancesCb = nullptr;
    t->makeDirectoryCb = nullptr;
    t->unlinkDirectoryCb = nullptr;
    t->GetObjectRetentionCb = nullptr;
}
