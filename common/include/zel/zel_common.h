/*
 * Family-wide types shared by every library of the system: log severities,
 * the log callback, the memory callback trio, the export macro, and the
 * standard-error line writers used when no log callback is installed.
 *
 * Header-only; C and C++.
 */
#ifndef ZEL_COMMON_H
#define ZEL_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a symbol as part of a library's flat interface. Everything else is
 * hidden (libraries are compiled with -fvisibility=hidden). */
#define ZEL_EXPORT __attribute__((visibility("default")))

/* C linkage for a whole block of declarations. */
#ifdef __cplusplus
#define ZEL_BEGIN_C extern "C" {
#define ZEL_END_C }
#else
#define ZEL_BEGIN_C
#define ZEL_END_C
#endif

/* Severity handed to every log callback of the family. */
typedef enum ZelLogSeverity {
    ZEL_LOG_SEV_DEBUG = 0,
    ZEL_LOG_SEV_INFO = 1,
    ZEL_LOG_SEV_WARNING = 2,
    ZEL_LOG_SEV_ERROR = 3
} ZelLogSeverity;

/* Family-wide result code: what a log callback returns, and the result of
 * the object interface's monitoring classes. 0 is success. */
typedef int32_t ZelRetCode;
#define ZEL_RC_OK ((ZelRetCode)0)

/* Log callback: (user data, source file, line, severity, text) -> code.
 * The text is finished (formatted) and zero-terminated. */
typedef ZelRetCode (*ZelLogCb)(void* userData, const char* file, uint32_t line,
                               ZelLogSeverity severity, const char* text);

/* The family's boolean: a 32-bit enumeration, 0 false and 1 true (of
 * fixed type in C++, so that any 32-bit value passed is one of its values). */
#ifdef __cplusplus
typedef enum ZEL_bool_t : int32_t { ZEL_FALSE = 0, ZEL_TRUE = 1 } ZEL_bool_t;
#else
typedef enum ZEL_bool_t { ZEL_FALSE = 0, ZEL_TRUE = 1 } ZEL_bool_t;
#endif

/* The caller's memory callbacks, handed to <X>InitModule all three or none. */
typedef void* (*ZelMallocCb)(size_t size);
typedef void* (*ZelReallocCb)(void* block, size_t size);
typedef void (*ZelFreeCb)(void* block);

/* Where the newline goes in a standard-error log line. */
typedef enum ZelNewline {
    ZEL_NL_AFTER = 1,  /* file access layer, agent console */
    ZEL_NL_BEFORE = 2, /* stream multiplexer, character-set library */
    ZEL_NL_BOTH = 3    /* server client */
} ZelNewline;

/* Writes "%d\t %d/%d/%d %d:%d:%d\t%s:%d\t%d\t:%s" (process id, local
 * day/month/year and time, source file, line, severity, text) to standard
 * error, with the newline placed as asked. */
static inline void zel_stderr_line(ZelNewline nl, const char* file, uint32_t line,
                                   int32_t severity, const char* text)
{
    time_t now = time(NULL);
    struct tm tmv;
    localtime_r(&now, &tmv);
    fprintf(stderr, "%s%d\t %d/%d/%d %d:%d:%d\t%s:%u\t%d\t:%s%s",
            (nl & ZEL_NL_BEFORE) ? "\n" : "", (int)getpid(), tmv.tm_mday,
            tmv.tm_mon + 1, tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
            file ? file : "", (unsigned)line, (int)severity, text ? text : "",
            (nl & ZEL_NL_AFTER) ? "\n" : "");
}

/* Writes "%d\t %02d/%02d/%d %02d:%02d:%02d\t%s:%s:%d\t%d\t:%s" (with the
 * function name) to standard error. newlineBefore puts "\n" in front (the
 * digest library, the threaded pipeline); otherwise it goes after and the
 * stream is flushed (the block buffer context functions). */
static inline void zel_stderr_line_fn(int newlineBefore, const char* file,
                                      const char* func, uint32_t line,
                                      int32_t severity, const char* text)
{
    time_t now = time(NULL);
    struct tm tmv;
    localtime_r(&now, &tmv);
    fprintf(stderr, "%s%d\t %02d/%02d/%d %02d:%02d:%02d\t%s:%s:%u\t%d\t:%s%s",
            newlineBefore ? "\n" : "", (int)getpid(), tmv.tm_mday, tmv.tm_mon + 1,
            tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
            file ? file : "", func ? func : "", (unsigned)line, (int)severity,
            text ? text : "", newlineBefore ? "" : "\n");
    if (!newlineBefore)
        fflush(stderr);
}

/* Writes "\n%s:%s:%d:%d:%s\n" (file, function, line, severity, text): the
 * operating-system tools' form. */
static inline void zel_stderr_line_os(const char* file, const char* func,
                                      uint32_t line, int32_t severity,
                                      const char* text)
{
    fprintf(stderr, "\n%s:%s:%u:%d:%s\n", file ? file : "", func ? func : "",
            (unsigned)line, (int)severity, text ? text : "");
}

#ifdef __cplusplus
}
#endif

#endif /* ZEL_COMMON_H */
