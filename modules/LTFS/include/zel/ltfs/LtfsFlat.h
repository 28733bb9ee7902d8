/*
 * Exception handling shared by the flat functions: each catches what the
 * classes throw and answers a result code, in one of three styles.
 * Internal to the library.
 */
#ifndef LTFS_FLAT_H
#define LTFS_FLAT_H

#include "Ltfs_Exception.h"
#include "Ltfs_Logger.h"

#include <libxml/xmlIO.h>

#include <cstdint>
#include <cstdio>
#include <exception>

typedef uint32_t LtfsRetCode;

namespace ltfsflat {

inline void unknownError(int line)
{
    fprintf(stderr, "Unknown error at %s:%d\n", __FILE__, line);
    fflush(stderr);
}

/* Logs from inside a handler: a log callback that throws must not carry
 * its exception out of the flat function. */
template <class... Args> void handlerLog(Ltfs_ILoggable* obj, const char* format, Args... args)
{
    try {
        if (obj && obj->getLogger())
            obj->getLogger()->logMessage(Ltfs_Logger::LOG_ERROR, __FILE__, __LINE__, format,
                                         args...);
    } catch (...) {
    }
}

/* Operation style: every exception becomes a result code; Ltfs_Exception
 * and standard exceptions are logged through the handle's logger. */
template <class Fn>
LtfsRetCode operation(Ltfs_ILoggable* obj, const char* stdFormat, Fn&& fn)
{
    try {
        return fn();
    } catch (const Ltfs_Exception& e) {
        handlerLog(obj, "Something bad happened : '%s', rc : '%d'", e.what(), e.getCode());
        return (LtfsRetCode)e.getCode();
    } catch (const std::exception& e) {
        handlerLog(obj, stdFormat, e.what());
        return 9;
    } catch (...) {
        unknownError(__LINE__);
        return 9;
    }
}

inline const char* const kUndefined = "Undefined error : '%s'";
inline const char* const kBad = "Something bad happened : '%s'";

/* Creation style: messages as lines on standard error, with the caller's
 * prefix; cleanup() undoes what the call made. */
template <class Fn, class Cleanup>
LtfsRetCode creation(const char* prefix, Fn&& fn, Cleanup&& cleanup)
{
    try {
        return fn();
    } catch (const Ltfs_Exception& e) {
        fprintf(stderr, "%s%s\n", prefix, e.what());
        cleanup();
        return (LtfsRetCode)e.getCode();
    } catch (const std::exception& e) {
        fprintf(stderr, "%s%s\n", prefix, e.what());
        cleanup();
        return 9;
    } catch (...) {
        unknownError(__LINE__);
        cleanup();
        return 9;
    }
}

/* Destruction style: messages as lines on standard error. */
template <class Fn> void destruction(const char* what, Fn&& fn)
{
    try {
        fn();
    } catch (const Ltfs_Exception&) {
        fprintf(stderr, "%s: Not a valid ZelLtfsContext\n", what);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", what, e.what());
    } catch (...) {
        fprintf(stderr, "%s: Unknown exception\n", what);
    }
}

/* Reads a document (index or label) through the caller's libxml2 input
 * callbacks, creation style: the input buffer is released in every case. */
template <class Doc>
LtfsRetCode readThroughCallbacks(Doc* doc, const char* prefix, void* context,
                                 xmlInputReadCallback readCb, xmlInputCloseCallback closeCb)
{
    xmlParserInputBufferPtr input = nullptr;
    return creation(
        prefix,
        [&]() -> LtfsRetCode {
            input = xmlParserInputBufferCreateIO(readCb, closeCb, context, XML_CHAR_ENCODING_NONE);
            if (!input) {
                LTFS_LOG_TO(doc->getLogger(), LOG_ERROR, "xmlParserInputBufferCreateIO failed");
                return 9;
            }
            bool ok = doc->load(input);
            xmlFreeParserInputBuffer(input);
            input = nullptr;
            return ok ? 0 : 9;
        },
        [&]() {
            if (input)
                xmlFreeParserInputBuffer(input);
        });
}

/* Writes a document through the caller's libxml2 output callbacks; the
 * document's save closes the buffer. */
template <class Doc>
LtfsRetCode writeThroughCallbacks(Doc* doc, void* context, xmlOutputWriteCallback writeCb,
                                  xmlOutputCloseCallback closeCb)
{
    return operation(doc, kBad, [&]() -> LtfsRetCode {
        xmlOutputBufferPtr out = xmlOutputBufferCreateIO(writeCb, closeCb, context, nullptr);
        if (!out) {
            LTFS_LOG_TO(doc->getLogger(), LOG_ERROR, "xmlOutputBufferCreateIO failed");
            return 9;
        }
        return doc->save(out) ? 0 : 9;
    });
}

} // namespace ltfsflat

#endif
