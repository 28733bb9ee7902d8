/*
 * File access layer: comparison of the immediate contents of two
 * directories, and the resumable search of a tree by criteria.
 */
#ifndef ZEL_FAM_SEARCH_H
#define ZEL_FAM_SEARCH_H

#include "zel/fam/fam.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Directory comparison --------------------------------------------------- */

/* Report options (bit set): */
enum {
    FAM_COMPARE_ONLY_SECOND = 1, /* code 1: entries only in the second directory */
    FAM_COMPARE_CONTENT = 2,     /* code 2: same type, size/time/target differ */
    FAM_COMPARE_ONLY_FIRST = 4,  /* code 4: entries only in the first directory */
    FAM_COMPARE_TYPE = 8         /* code 8: same name, different types */
};
/* Type mask: 1 regular files, 2 directories, 4 symbolic links. Code 0 marks
 * an entry reported only because the caller listed its name. */

/* A directory as the caller passed it: UTF-8 (1) or UTF-16 (2). */
typedef struct FamEncodedPath {
    const void* path;
    uint32_t encoding;
} FamEncodedPath;

/* One entry of the first directory, texts in the caller's encoding. The
 * record and its texts belong to the comparison: the callback copies what
 * it keeps. Members after listedNameEncoding are the layer's own. */
typedef struct FamCompareEntry {
    void* name;
    uint32_t nameEncoding;
    uint32_t type;               /* FamObjType */
    uint64_t size;
    void* linkTarget;            /* links, when targets were asked for; else null */
    uint32_t linkTargetEncoding;
    uint64_t modificationTime;   /* when times were asked for; else 0 */
    void* listedName;            /* the listing's first name field */
    uint32_t listedNameEncoding;
} FamCompareEntry;

/* Called for each reported entry: the first directory, the type of its
 * entry (0x7fffffff: none) and its record or null; the second directory,
 * the type of its entry (0x7fffffff: none) and its listing entry (UTF-16
 * listing record) or null; the stat flags of the listings; the difference
 * code. The result is not used. */
typedef uint32_t (*FamCompareElemCb)(void* userData, const FamEncodedPath* first, uint32_t firstType,
                                     FamCompareEntry* firstEntry, const FamEncodedPath* second,
                                     uint32_t secondType, FamDirEntry* secondEntry, uint32_t statFlags,
                                     uint32_t code);

/* Compares the entries of two directories by name (case-sensitive). The
 * stat flags go to both listings (0 means 0x80000000; links in the mask add
 * 1, content reports add times, and link targets when 1 is set). `names`
 * lists names reported with code 0 when nothing else is reported for them
 * (each reduced to what follows its last backslash). Returns the failing
 * listing's code; a first directory that does not exist is no failure. */
ZEL_EXPORT FamRetCode FamCompareDirectoryWC(FamContext* ctx, const char16_t* firstPath,
                                            const char16_t* secondPath, uint32_t statFlags,
                                            uint32_t typeMask, uint32_t options,
                                            const char16_t* const* names, uint64_t nameCount,
                                            void* userData, FamCompareElemCb elemCb);
ZEL_EXPORT FamRetCode FamCompareDirectoryMB(FamContext* ctx, const char* firstPath, const char* secondPath,
                                            uint32_t statFlags, uint32_t typeMask, uint32_t options,
                                            const char* const* names, uint64_t nameCount, void* userData,
                                            FamCompareElemCb elemCb);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_SEARCH_H */
