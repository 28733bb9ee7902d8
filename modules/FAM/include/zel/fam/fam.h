/*
 * The file access layer's flat interface (libzelfam). Every call takes the
 * context first; a null context writes "Module not initialized" to standard
 * error and gives 1 (the memory functions give null or do nothing). Blocks
 * the layer hands out are allocated in the context and freed with FamMemFree
 * (or the free function named by the call).
 *
 * MB functions take and return UTF-8, WC functions UTF-16 (char16_t). Paths
 * are Windows paths (drive, UNC and long forms); the Windows layer maps them
 * onto Linux (modules/WIN/README.md).
 */
#ifndef ZEL_FAM_H
#define ZEL_FAM_H

#include "zel/fam/fam_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Context ----------------------------------------------------------------- */

/* Creates a context with the caller's three memory callbacks, or none (a
 * private heap). privileges 1 enables the backup and restore privileges.
 * Writes the context and the version (1000) only on success. */
ZEL_EXPORT FamRetCode FamInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                    FamContext** ctx, uint32_t* version, int32_t privileges);
/* Releases the context and everything it owns; sets *ctx to null. */
ZEL_EXPORT FamRetCode FamCloseModule(FamContext** ctx);
/* An independent context with the source's settings. */
ZEL_EXPORT FamRetCode FamDuplicateContext(FamContext* src, FamContext** out);
ZEL_EXPORT FamRetCode FamGetModuleVersion(FamContext* ctx, uint32_t* version);

ZEL_EXPORT void* FamMemAlloc(FamContext* ctx, size_t size);
ZEL_EXPORT void* FamMemRealloc(FamContext* ctx, void* block, size_t size);
ZEL_EXPORT void FamMemFree(FamContext* ctx, void* block);
ZEL_EXPORT FamRetCode FamMemUnmanage(FamContext* ctx, void* block);
/* Frees a block like FamMemFree; a null block logs "NULL pointer". */
ZEL_EXPORT void FamMemFreeUnmanage(FamContext* ctx, void* block);

ZEL_EXPORT FamRetCode FamSetLogCb(FamContext* ctx, ZelLogCb cb, void* userData);
ZEL_EXPORT FamRetCode FamGetLogCb(FamContext* ctx, ZelLogCb* cb, void** userData);
/* 13 for a level above 0x7fffffff (the threshold stays). */
ZEL_EXPORT FamRetCode FamSetLogLevel(FamContext* ctx, uint32_t level);
ZEL_EXPORT FamRetCode FamSetUserData(FamContext* ctx, void* userData);
ZEL_EXPORT FamRetCode FamGetUserData(FamContext* ctx, void** userData);
/* 1 (UTF-8) or 2 (UTF-16); anything else gives 13 and keeps the encoding. */
ZEL_EXPORT FamRetCode FamSetEncoding(FamContext* ctx, int32_t encoding);
/* Count 2, array {2, 1} allocated in the context. */
ZEL_EXPORT FamRetCode FamListSupportedEncodings(FamContext* ctx, uint32_t* count, uint32_t** list);

/* ---- Byte order -------------------------------------------------------------- */

ZEL_EXPORT uint16_t hton16(FamContext* ctx, uint16_t v);
ZEL_EXPORT uint32_t hton32(FamContext* ctx, uint32_t v);
ZEL_EXPORT uint64_t hton64(FamContext* ctx, uint64_t v);
ZEL_EXPORT uint16_t ntoh16(FamContext* ctx, uint16_t v);
ZEL_EXPORT uint32_t ntoh32(FamContext* ctx, uint32_t v);
ZEL_EXPORT uint64_t ntoh64(FamContext* ctx, uint64_t v);
ZEL_EXPORT FamRetCode htonHeader(FamContext* ctx, const FamStreamHeader* in, FamStreamHeader* out);
ZEL_EXPORT FamRetCode ntohHeader(FamContext* ctx, const FamStreamHeader* in, FamStreamHeader* out);
/* Reads a network stat record of `length` bytes (the length of the record it
 * came in: 84 bytes of fixed part, then the string) into *st; members the
 * form does not carry are left alone. A length below 84, a string length
 * that reaches past `length`, or a string that does not end with its
 * terminator (a zero byte in UTF-8, a zero unit in UTF-16, as its last
 * bytes) gives 9; nothing is allocated beyond what the form holds. */
ZEL_EXPORT FamRetCode ntohStat(FamContext* ctx, const FamStatNet* in, uint64_t length, FamStat* st);

/* ---- Conversions and paths ------------------------------------------------- */

ZEL_EXPORT FamRetCode FamSetUtf8ToUtf16Cb(FamContext* ctx, FamConvertCb cb);
ZEL_EXPORT FamRetCode FamSetUtf16ToUtf8Cb(FamContext* ctx, FamConvertCb cb);
ZEL_EXPORT FamRetCode FamUtf8ToUtf16Cb(FamContext* ctx, const char* in, char16_t** out, uint32_t* size);
ZEL_EXPORT FamRetCode FamUtf16ToUtf8Cb(FamContext* ctx, const char16_t* in, char** out, uint32_t* size);
/* The long form of a path. With allocate 1 the result is a new block and
 * *allocated becomes 1; otherwise it lives in the context's path buffer
 * until the next such call. A \\.\ path is returned as it is. */
ZEL_EXPORT FamRetCode FormatPath(FamContext* ctx, const char16_t* path, uint32_t allocate,
                                 char16_t** out, uint32_t* allocated);

ZEL_EXPORT FamRetCode FamGetAbsolutePathWC(FamContext* ctx, const char16_t* path, uint32_t resolve,
                                           char16_t** out);
ZEL_EXPORT FamRetCode FamGetAbsolutePathMB(FamContext* ctx, const char* path, uint32_t resolve,
                                           char** out);
ZEL_EXPORT FamRetCode FamGetDirWC(FamContext* ctx, char16_t** out);
ZEL_EXPORT FamRetCode FamGetDirMB(FamContext* ctx, char** out);
ZEL_EXPORT FamRetCode FamChangeDirWC(FamContext* ctx, const char16_t* path);
ZEL_EXPORT FamRetCode FamChangeDirMB(FamContext* ctx, const char* path);
ZEL_EXPORT void FamFreeStringsArray(FamContext* ctx, void** array, uint32_t count);

/* ---- Listing, rename, links ---------------------------------------------- */

/* Names of a directory without "." and ".."; an empty directory gives count
 * 0 and a null array. Free with FamFreeStringsArray. */
ZEL_EXPORT FamRetCode FamListDirWC(FamContext* ctx, const char16_t* dir, uint32_t* count,
                                   char16_t*** names);
ZEL_EXPORT FamRetCode FamListDirMB(FamContext* ctx, const char* dir, uint32_t* count, char*** names);
/* Calls cb for every entry with its stat record. Returns 0 when every entry
 * was handed over or the callback stopped the walk, and the mapped error
 * when the directory could not be read to its end. */
ZEL_EXPORT FamRetCode FamListDirWithStatWC(FamContext* ctx, const char16_t* dir, uint32_t flags,
                                           void* userData, FamDirEntryCb cb);
ZEL_EXPORT FamRetCode FamListDirWithStatMB(FamContext* ctx, const char* dir, uint32_t flags,
                                           void* userData, FamDirEntryCb cb);
/* Renames without replacing (14 when the new name exists). */
ZEL_EXPORT FamRetCode FamRenameObjWC(FamContext* ctx, const char16_t* oldPath, const char16_t* newPath);
ZEL_EXPORT FamRetCode FamRenameObjMB(FamContext* ctx, const char* oldPath, const char* newPath);
/* Makes linkPath a hard link to existingPath. */
ZEL_EXPORT FamRetCode FamLinkObjectWC(FamContext* ctx, const char16_t* linkPath,
                                      const char16_t* existingPath);
ZEL_EXPORT FamRetCode FamLinkObjectMB(FamContext* ctx, const char* linkPath, const char* existingPath);

/* ---- Stat records ---------------------------------------------------------- */

/* Frees the strings a record owns and nulls them (the record stays). */
ZEL_EXPORT FamRetCode FamFreeStatMemory(FamContext* ctx, FamStat* st);

/* ---- File-system tables, character-set callbacks, actions ------------------ */

ZEL_EXPORT FamRetCode FamChangeFsStatus(FamContext* ctx, const char* name, uint32_t status);
ZEL_EXPORT FamRetCode FamGetFsStatus(FamContext* ctx, uint32_t fsType, uint32_t* status);
ZEL_EXPORT FamRetCode FamListFs(FamContext* ctx, uint32_t* count, FamFsStatusEntry** entries);
ZEL_EXPORT FamRetCode FamGetFsName(FamContext* ctx, int32_t fsType, char** shortName,
                                   char** description);
ZEL_EXPORT FamRetCode FamSetI18NCb(FamContext* ctx, const FamI18nCallbacks* table, void* i18n);
ZEL_EXPORT FamRetCode FamIsI18nEnabled(FamContext* ctx, uint32_t* enabled);
ZEL_EXPORT FamRetCode FamCheckIsUtf8Standard(FamContext* ctx, const char* text, uint32_t* result);
ZEL_EXPORT FamRetCode FamCheckIsPathUtf8Standard(FamContext* ctx, const char* path, uint32_t* result);
ZEL_EXPORT FamRetCode FamEncodeUtf8(FamContext* ctx, const char* path, uint32_t* marker, char** out,
                                    uint32_t* allocated);
ZEL_EXPORT FamRetCode FamSetActionCb(FamContext* ctx, void* userData, FamActionCb cb,
                                     const uint32_t* actionMask);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_H */
