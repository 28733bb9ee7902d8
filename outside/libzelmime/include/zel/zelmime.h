/*
 * libzelmime: MIME types of files, our own realisation of the outside MIME
 * library over libmagic. A context loads one magic database and answers
 * the MIME type of a file named by a path of the Windows layer.
 *
 * C, fixed-width types. Results: 0 success; 13 bad argument; 2 no memory;
 * 5 no magic file (or none loaded yet); 0x7fffffff libmagic failed.
 */
#ifndef ZEL_ZELMIME_H
#define ZEL_ZELMIME_H

#include <stdint.h>

#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelMimeContext ZelMimeContext;

enum {
    ZELMIME_OK = 0,
    ZELMIME_NO_MEMORY = 2,
    ZELMIME_NO_MAGIC = 5,
    ZELMIME_BAD_ARGUMENT = 13,
    ZELMIME_FAILED = 0x7fffffff
};

/* Size of the buffer ZelMimeGetMime fills, terminator included. */
#define ZELMIME_BUFFER_SIZE 4096

/* Creates a context. Memory callbacks: all three or none (13); without them
 * the C run time's allocator serves. */
ZEL_EXPORT uint32_t ZelMimeInitModule(ZelMallocCb allocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                      ZelMimeContext** ctx);
/* Loads the magic database: a file of that name (a path of the Windows
 * layer; relative names from the working directory) is loaded as a
 * libmagic database; the name "mimemagic.bgc", when no such file exists,
 * loads the system's database; any other missing name gives 5. A second
 * call replaces the database. */
ZEL_EXPORT uint32_t ZelMimeMagicInit(ZelMimeContext* ctx, const char* magicFile);
/* The MIME type of the object at path (UTF-8, a path of the Windows layer),
 * as `file --mime-type` gives it (a symbolic link is not followed), into a
 * buffer of ZELMIME_BUFFER_SIZE bytes (at most 4,095 bytes and the
 * terminator). Every failure (an unreadable or missing file included)
 * leaves "application/octet-stream" in the buffer. */
ZEL_EXPORT uint32_t ZelMimeGetMime(ZelMimeContext* ctx, const char* path, char* buffer);
/* Frees the context and clears *ctx (13 for a null one). */
ZEL_EXPORT uint32_t ZelMimeCloseModule(ZelMimeContext** ctx);

#ifdef __cplusplus
}
#endif

#endif
