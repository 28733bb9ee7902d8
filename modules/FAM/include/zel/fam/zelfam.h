/*
 * The global-path layer's wrappers over the file access layer: stat records
 * with times limited to 32-bit seconds, name validity, and the decoding of
 * XML character references.
 */
#ifndef ZEL_ZELFAM_H
#define ZEL_ZELFAM_H

#include "zel/fam/fam_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Validity status of a name. */
enum {
    ZEL_FAM_VALID = 0,
    ZEL_FAM_INVALID_SURROGATE = 2, /* holds a UTF-16 surrogate unit */
    ZEL_FAM_INVALID_CHARACTER = 3, /* a control unit, a noncharacter or 0xECFF */
    ZEL_FAM_NOT_CHECKED = 256
};

/* Opens a context that speaks UTF-8, with the codec library and, unless
 * ZEL_FAM_ENABLE_I18N holds a text whose leading integer is 0, the
 * character-set library's callbacks and name converters. Memory callbacks:
 * all three or none. On failure *ctx is cleared. */
ZEL_EXPORT FamRetCode ZelFamInit(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                 FamContext** ctx, uint32_t* version, int32_t privileges);
/* Closes a context of ZelFamInit (or a duplicate of one); *ctx is cleared. */
ZEL_EXPORT FamRetCode ZelFamClose(FamContext** ctx);

/* As FamStatObjMB / FamStatObjWC; with flag 0x40 (times) every time of
 * 2^31 seconds or more reads as 2,147,483,647,000,000. */
ZEL_EXPORT FamRetCode ZelFamStatObjMB(FamContext* ctx, const char* path, uint32_t flags, FamStat* st);
ZEL_EXPORT FamRetCode ZelFamStatObjWC(FamContext* ctx, const char16_t* path, uint32_t flags,
                                      FamStat* st);

/* Status of a name (above); `word` is always set to 1. A null or empty name
 * gives "Invalid parameter" and 2 with the status 256. */
ZEL_EXPORT FamRetCode ZelFamCheckValidityWC(FamContext* ctx, const char16_t* name, uint32_t* status,
                                            uint32_t* word);
ZEL_EXPORT FamRetCode ZelFamCheckValidityMB(FamContext* ctx, const char* name, uint32_t* status,
                                            uint32_t* word);

/* Names of a directory: all valid with the character-set layer on; without
 * it, names whose validity status is not 0 go to the rejected array with the
 * warning "ignore path DIR\NAME with invalid characters". Arrays are
 * optional; free them with FamFreeStringsArray. */
ZEL_EXPORT FamRetCode ZelFamListDirWC(FamContext* ctx, const char16_t* dir, uint32_t* validCount,
                                      char16_t*** valid, uint32_t* rejectedCount,
                                      char16_t*** rejected);
ZEL_EXPORT FamRetCode ZelFamListDirMB(FamContext* ctx, const char* dir, uint32_t* validCount,
                                      char*** valid, uint32_t* rejectedCount, char*** rejected);

/* What the callback of ZelFamListDirWithStatMB receives. */
typedef struct ZelFamDirEntryInfo {
    uint32_t status;    /* validity of the UTF-16 name; 0 with the character-set layer on */
    FamDirEntry* entry; /* name, encodings and stat record */
} ZelFamDirEntryInfo;
typedef FamRetCode (*ZelFamDirEntryCb)(void* userData, ZelFamDirEntryInfo* info);

/* FamListDirWithStatMB with each entry's validity; flag 0x40 limits the
 * times as ZelFamStatObjMB does. A non-zero callback result ends the
 * listing and is returned. */
ZEL_EXPORT FamRetCode ZelFamListDirWithStatMB(FamContext* ctx, const char* dir, uint32_t flags,
                                              void* userData, ZelFamDirEntryCb cb);

/* Decodes, in place, the references of the characters 1 to 31 (decimal, and
 * hexadecimal with two digits) and &amp; &lt; &gt; &quot; &apos;, in any
 * case; an "&" that starts no reference stays. Empty text: 13. */
ZEL_EXPORT FamRetCode ZelFamDecodeXmlSpecialChars(FamContext* ctx, char* text);

#ifdef __cplusplus
}
#endif

#endif
