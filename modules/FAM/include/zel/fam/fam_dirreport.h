/*
 * Directory creation with a cache of the last path handled, for restores
 * that ask for the same directories again and again.
 *
 * The recursive form creates a path and, on request, deletes a
 * non-directory object standing where the directory must go. The rename
 * form keeps a blocking object and creates the directory beside it under a
 * substitute name (the blocking name followed by " (DIR)", then " (DIR 1)",
 * " (DIR 2)", ...), returning the path really used.
 *
 * The first call given an empty cache pointer creates the cache; the caller
 * keeps it between calls (one cache per form) and frees it with
 * FamFreeCreateDirectoryReportCache. Texts returned point into the cache
 * and stay valid until the next call with it. Paths take drive, share and
 * long forms; a path longer than 32,768 units gives 23.
 */
#ifndef ZEL_FAM_DIRREPORT_H
#define ZEL_FAM_DIRREPORT_H

#include "zel/fam/fam.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { FAM_DIR_REPORT_UNITS = 32769 };

typedef struct FamDirReportCache {
    char16_t lastPath[FAM_DIR_REPORT_UNITS];   /* last input path */
    char16_t secondPath[FAM_DIR_REPORT_UNITS]; /* deleted object (recursive) or output path (rename) */
    uint64_t lastLength;                       /* units of lastPath; 0: empty */
    char result[FAM_DIR_REPORT_UNITS];         /* UTF-8 result of the MB forms */
    char16_t conversion[FAM_DIR_REPORT_UNITS]; /* UTF-16 input of the MB forms */
} FamDirReportCache;

/* Creates `path`; *report counts the directories created (0 from the
 * cache). With `replace`, a non-directory where the directory must go is
 * deleted and *deletedPath points to its path; a non-directory parent gives
 * 5 and the caller's text is cut at its last separator (a backslash, or
 * a slash too in an absolute Linux path). Without `replace`
 * a blocking object leaves everything as it is and gives 0. */
ZEL_EXPORT FamRetCode FamCreateDirectoryRecursiveReportWC(FamContext* ctx, FamDirReportCache** cache,
                                                          char16_t* path, uint32_t replace, uint32_t* report,
                                                          char16_t** deletedPath);
ZEL_EXPORT FamRetCode FamCreateDirectoryRecursiveReportMB(FamContext* ctx, FamDirReportCache** cache, char* path,
                                                          uint32_t replace, uint32_t* report, char** deletedPath);
/* Creates `pathIn`, or the path with substitute names for blocking
 * components; *pathOut is the path used. */
ZEL_EXPORT FamRetCode FamCreateDirectoryRenameReportWC(FamContext* ctx, FamDirReportCache** cache,
                                                       const char16_t* pathIn, char16_t** pathOut,
                                                       uint32_t* report);
ZEL_EXPORT FamRetCode FamCreateDirectoryRenameReportMB(FamContext* ctx, FamDirReportCache** cache,
                                                       const char* pathIn, char** pathOut, uint32_t* report);
/* Frees the cache; a null cache does nothing. *cache is not cleared. */
ZEL_EXPORT FamRetCode FamFreeCreateDirectoryReportCache(FamContext* ctx, FamDirReportCache** cache);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_DIRREPORT_H */
