/*
 * libzeli18n: character-set conversion for file and path names.
 *
 * UTF-8 / UTF-16 / ISO-8859-1 conversion with lenient surrogate handling,
 * validity checks, the tagged raw form of names (a marker byte 1, 2 or 3 at
 * the end of a UTF-8 text from which the original name can be restored), the
 * same per path element with a cache of recent results, and NFC/NFD
 * normalisation.
 *
 * Every function returns an I18n result code (0 success) unless its comment
 * says otherwise. Outputs that a function allocates come from the context's
 * allocate callback and are released with I18nMemFree.
 */
#ifndef ZEL_I18N_H
#define ZEL_I18N_H

#include <stddef.h>
#include <stdint.h>

#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (the numbers match the file access layer's). */
typedef int32_t I18nRetCode;
#define ZEL_I18N_RC_OK 0
#define ZEL_I18N_RC_ERR_NOT_INIT 1     /* null context; null UTF-16 text to check */
#define ZEL_I18N_RC_ERR_MEM 2          /* memory exhausted */
#define ZEL_I18N_RC_ERR_NOT_SUPP 10    /* encoding refused; duplication */
#define ZEL_I18N_RC_ERR_PARAM 13       /* null or invalid argument */
#define ZEL_I18N_RC_ERR_NO_BUF 16      /* result larger than the room for it */
#define ZEL_I18N_RC_UNDEFINED_ERR 0x7fffffff /* conversion or ICU step failed */

/* Encoding codes of I18NChangeEncoding and I18nCheckEncoding. */
typedef enum I18nEncoding {
    I18N_ENC_UTF8 = 1,
    I18N_ENC_UTF16 = 2,  /* 16-bit units in machine order (char16_t) */
    I18N_ENC_UTF8_BIS = 3, /* treated exactly like 1 */
    I18N_ENC_LATIN1 = 4  /* ISO-8859-1, one byte per character */
} I18nEncoding;

/* Normal forms of I18nNormalize and I18nCheckNormForm. */
#define I18N_NORM_NFC 1
#define I18N_NORM_NFD 2

/* I18nCheckNormForm result: 0 in the form, 5 not in it. */
#define I18N_NORM_IS_NORMALIZED 0
#define I18N_NORM_NOT_NORMALIZED 5

/* I18nCheckEncoding classes of the first faulty character (0: valid). */
#define I18N_CHECK_OK 0
#define I18N_CHECK_BAD_SEQUENCE 1 /* stray continuation, missing unit */
#define I18N_CHECK_NOT_ALLOWED 4  /* out of range, surrogate, noncharacter */
#define I18N_CHECK_OVERLONG 6

/* Raw-name markers: the last byte of a tagged name. */
#define I18N_MARKER_NONE 0
#define I18N_MARKER_LATIN1 1   /* bytes were not UTF-8, read as ISO-8859-1 */
#define I18N_MARKER_UTF8 2     /* the name's own UTF-8 (not NFC, or ends in 1/2) */
#define I18N_MARKER_TAGGED 3   /* already in tagged form */

/* Size of the buffer the raw-name functions allocate, and the room the path
 * functions need in a caller's buffer. */
#define I18N_RAW_BUFFER_SIZE 32770u

/* Raw-name cache geometry. */
#define I18N_CACHE_SLOTS 1000u
#define I18N_CACHE_SLOT_SIZE 32769u /* at most 32,768 bytes and a terminator */
#define I18N_CACHE_INDEX 4096u /* chains of slots by a hash of their text */

/* Memory callbacks: all three or none; the user data comes first. */
typedef void* (*I18nMallocCb)(void* userData, size_t size);
typedef void* (*I18nReallocCb)(void* userData, void* block, size_t size);
typedef void (*I18nFreeCb)(void* userData, void* block);

/* The context. Callers hold it by pointer and change it only through the
 * functions below. */
typedef struct I18nContext {
    I18nMallocCb allocate;
    I18nReallocCb reallocate;
    I18nFreeCb free;
    void* memUserData;
    ZelLogCb logCb;
    void* logUserData;
    int32_t logLevel;  /* a message is written when its level is below it */
    uint32_t debug;    /* ZEL_I18N_LOG_DEBUG held a non-zero integer */
    /* Raw-name cache: slot n of rawArea and slot n of encodedArea form one
     * entry (raw element, encoded element). */
    char* rawArea;
    char* encodedArea;
    uint64_t rawHash[I18N_CACHE_SLOTS];
    uint64_t encodedHash[I18N_CACHE_SLOTS];
    char* rawCursor;
    char* encodedCursor;
    /* Index of each area: the first slot of each chain, the next slot of
     * each slot (-1 ends a chain, -2 marks a slot in no chain). */
    int16_t rawHead[I18N_CACHE_INDEX];
    int16_t encodedHead[I18N_CACHE_INDEX];
    int16_t rawNext[I18N_CACHE_SLOTS];
    int16_t encodedNext[I18N_CACHE_SLOTS];
} I18nContext;

/* ---- Context, memory, logging ---- */

ZEL_EXPORT I18nRetCode I18nInitModule(void* memUserData, I18nMallocCb allocate,
                                      I18nReallocCb reallocate, I18nFreeCb free,
                                      I18nContext** context);
ZEL_EXPORT I18nRetCode I18nCloseModule(I18nContext** context);
/* Duplication is not supported: always 10. */
ZEL_EXPORT I18nRetCode I18nDuplicateContext(const I18nContext* source,
                                            I18nContext** copy);

ZEL_EXPORT void* I18nMemAlloc(I18nContext* context, size_t size);
ZEL_EXPORT void* I18nMemRealloc(I18nContext* context, void* block, size_t size);
ZEL_EXPORT void I18nMemFree(I18nContext* context, void* block);
ZEL_EXPORT I18nRetCode I18nMemUnmanage(I18nContext* context, void* block);

/* A null callback restores the standard-error line. */
ZEL_EXPORT I18nRetCode I18nSetLogCb(I18nContext* context, ZelLogCb callback,
                                    void* userData);
ZEL_EXPORT I18nRetCode I18nSetLogLevel(I18nContext* context, int32_t level);

/* ---- Conversion and checks ---- */

/* Converts `text` (zero-terminated in its encoding) from `source` to
 * `target`. Between different forms the result is a new buffer (allocated
 * flag 1) and `length` counts its bytes with the terminator (1 byte, or 2 for
 * UTF-16). Between two codes of the same form the result is `text` itself
 * (allocated flag 0) and `length` counts the bytes before the terminator. */
ZEL_EXPORT I18nRetCode I18NChangeEncoding(I18nContext* context, const void* text,
                                          int32_t source, void** result,
                                          uint64_t* length, int32_t target,
                                          uint32_t* allocated);

/* Walks `text` (encoding 1 or 2 only) to its first faulty character and
 * stores its class (I18N_CHECK_*) in `check`; 0 when all is valid. */
ZEL_EXPORT I18nRetCode I18nCheckEncoding(I18nContext* context, const void* text,
                                         int32_t encoding, uint32_t* check);

/* ---- Raw names ---- */

/* With *output null the function allocates I18N_RAW_BUFFER_SIZE bytes and
 * sets *allocated to 1; otherwise *size holds the capacity of *output. On
 * return *size is the result's length without its terminator, or 0 when the
 * name needs no change (the buffer is then left unwritten). A result that
 * does not fit is refused with 16. */
ZEL_EXPORT I18nRetCode I18nEncodeRaw(I18nContext* context, const char* name,
                                     uint32_t* marker, char** output,
                                     uint32_t* allocated, uint64_t* size,
                                     uint32_t force);
ZEL_EXPORT I18nRetCode I18nDecodeRaw(I18nContext* context, const char* name,
                                     char** output, uint32_t* allocated,
                                     uint64_t* size, uint32_t restore);

/* Paths use the backslash as separator. *output is a buffer of
 * I18N_RAW_BUFFER_SIZE bytes: the caller's, or allocated when null. */
ZEL_EXPORT I18nRetCode I18NPathEncodeRaw(I18nContext* context, const char* path,
                                         uint32_t* marker, char** output,
                                         uint32_t* allocated, uint32_t force);
ZEL_EXPORT I18nRetCode I18NPathDecodeRaw(I18nContext* context, const char* path,
                                         char** output, uint32_t* allocated,
                                         uint32_t restore);

/* ---- Normalisation ---- */

/* Normalises UTF-8 `text` to NFC (1) or NFD (2). The empty text gives the
 * input pointer itself, allocated flag 0. */
ZEL_EXPORT I18nRetCode I18nNormalize(I18nContext* context, const char* text,
                                     int32_t form, char** output,
                                     uint32_t* allocated);
/* `encoding` 2: `text` is UTF-16; any other value: UTF-8. `result` is 0 when
 * the text is in the form, 5 when it is not. */
ZEL_EXPORT I18nRetCode I18nCheckNormForm(I18nContext* context, const void* text,
                                         int32_t encoding, int32_t form,
                                         uint32_t* result);

/* ---- Standard-name tests ---- */

/* `result` 1 when the name carries no marker 1 or 2, else 0. */
ZEL_EXPORT I18nRetCode I18nIsUtf8Standard(I18nContext* context, const char* name,
                                          uint32_t* result);
/* `result` 1 when no element of the path carries a marker 1 or 2, else 0. */
ZEL_EXPORT I18nRetCode I18nIsPathUtf8Standard(I18nContext* context,
                                              const char* path, uint32_t* result);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_I18N_H */
