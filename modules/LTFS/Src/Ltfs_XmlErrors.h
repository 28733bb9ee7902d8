/*
 * Routing of libxml2's generic error messages to the logger of the writer
 * or parser constructed last in the thread. The handler stays installed
 * after the object is gone; messages then reach its logger only while some
 * writer or parser with that logger is alive, and standard error otherwise,
 * so a destroyed logger is never used.
 */
#ifndef LTFS_XMLERRORS_H
#define LTFS_XMLERRORS_H

#include "zel/ltfs/Ltfs_Logger.h"

#include <cstdarg>

void ltfsXmlErrorsInstall(Ltfs_Logger* logger, void (*handler)(void*, const char*, ...));
void ltfsXmlErrorsRelease(Ltfs_Logger* logger);
void ltfsXmlErrorsForward(void* ctx, const char* origin, const char* msg, va_list args)
    __attribute__((format(printf, 3, 0)));

#endif
