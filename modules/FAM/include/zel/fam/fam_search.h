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

/* ---- Search by criteria ----------------------------------------------------- */

/* Criterion fields and operators. */
enum {
    FAM_SEARCH_NAME = 1,  /* operator 3; value: pointer to the pattern text */
    FAM_SEARCH_TYPE = 2,  /* operator 3; value 1 file, 2 directory, 3 link */
    FAM_SEARCH_SIZE = 3,  /* operator 1 or 2; value in bytes */
    FAM_SEARCH_CTIME = 4  /* operator 1 or 2; microseconds since 1970 */
};
enum { FAM_SEARCH_AT_MOST = 1, FAM_SEARCH_AT_LEAST = 2, FAM_SEARCH_IS = 3 };

typedef struct FamSearchCriterion {
    uint32_t field;
    uint32_t op;
    uint64_t value; /* a number, or for the name a pointer to the pattern in
                       the call's encoding (patterns separated by ";") */
} FamSearchCriterion;

/* A found object: its path (UTF-16 from the WC call, UTF-8 from the MB
 * call) and its type. */
typedef struct FamSearchResult {
    void* path;
    uint32_t type;
} FamSearchResult;

/* A directory that could not be opened: type 2 and the mapped code (1 when
 * it cannot be read, 5 when missing, 23 when a path below it would be too
 * long). */
typedef struct FamSearchDenied {
    void* path;
    uint32_t type;
    uint32_t code;
} FamSearchDenied;

/* The state of a search, reused by one search after another. */
typedef struct FamSearchCtx FamSearchCtx;

/* Creates a search context; results grow by `step` entries (0: 1024). Path
 * texts are allocated but not cleared: they cost address space until
 * used. */
ZEL_EXPORT FamRetCode FamInitSearchObjectByCriteriaContext(FamContext* ctx, FamSearchCtx** searchCtx,
                                                           uint64_t step);
/* Frees a search context (closing what a stopped search left open) and
 * nulls the pointer; a null pointer does nothing. */
ZEL_EXPORT FamRetCode FamFreeSearchObjectByCriteriaContext(FamContext* ctx, FamSearchCtx** searchCtx);

/* Walks the tree below `root` depth first. Resume 0 starts a search (a
 * stopped one is closed first), 1 continues it. The criteria are ANDed; an
 * object is reported only when a type criterion selects its type. Returns
 * 0 when the walk is complete, 12 when it stopped at `limit` results or the
 * time budget (seconds) and more may follow. The arrays belong to the
 * search context until its next call; the counts are this call's. The WC
 * form keeps the criteria pointer of the start: the caller keeps the array
 * alive; the MB form copies it, and a resumed call passes the same criteria
 * again. */
ZEL_EXPORT FamRetCode FamSearchObjectByCriteriaWC(FamContext* ctx, FamSearchCtx** searchCtx, const char16_t* root,
                                                  uint32_t resume, const FamSearchCriterion* criteria,
                                                  uint64_t criteriaCount, uint64_t limit, uint64_t budget,
                                                  FamSearchResult** results, uint64_t* resultCount,
                                                  FamSearchDenied** denied, uint64_t* deniedCount);
ZEL_EXPORT FamRetCode FamSearchObjectByCriteriaMB(FamContext* ctx, FamSearchCtx** searchCtx, const char* root,
                                                  uint32_t resume, const FamSearchCriterion* criteria,
                                                  uint64_t criteriaCount, uint64_t limit, uint64_t budget,
                                                  FamSearchResult** results, uint64_t* resultCount,
                                                  FamSearchDenied** denied, uint64_t* deniedCount);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_SEARCH_H */
