/*
 * Counts, per logger pointer, the installs not yet released, so libxml2 error messages reach a
 * logger only while its count is above zero. Install raises the count and sets the global handler,
 * Release lowers it, and Forward checks the count under the same mutex, falling back to standard
 * error.
 */
#include "Ltfs_XmlErrors.h"

#include <libxml/xmlerror.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {
std::recursive_mutex gLiveMutex;
std::map<Ltfs_Logger*, unsigned>& liveLoggers()
{
    static std::map<Ltfs_Logger*, unsigned> live;
    return live;
}
} // namespace

void ltfsXmlErrorsInstall(Ltfs_Logger* logger, void (*handler)(void*, const char*, ...))
{
    if (logger) {
        std::lock_guard<std::recursive_mutex> lock(gLiveMutex);
        ++liveLoggers()[logger];
    }
    // A null logger is still installed as context, so Forward sends its messages to standard
    // error.
    xmlSetGenericErrorFunc(logger, handler);
}

void ltfsXmlErrorsRelease(Ltfs_Logger* logger)
{
    if (!logger)
        return;
    std::lock_guard<std::recursive_mutex> lock(gLiveMutex);
    auto it = liveLoggers().find(logger);
    // Releasing a pointer never installed changes nothing; at zero the entry goes, and Forward
    // stops using that logger.
    if (it != liveLoggers().end() && --it->second == 0)
        liveLoggers().erase(it);
}

void ltfsXmlErrorsForward(void* ctx, const char* origin, const char* msg, va_list args)
{
    Ltfs_Logger* logger = static_cast<Ltfs_Logger*>(ctx);
    {
        std::lock_guard<std::recursive_mutex> lock(gLiveMutex);
        // The lock stays held through the log call, so no Release can drop the logger between the
        // check and its use.
        if (logger && liveLoggers().count(logger)) {
            logger->bufferizedLogVA(Ltfs_Logger::LOG_ERROR, origin, 0, msg, args);
            return;
        }
    }
    std::vfprintf(stderr, msg, args);
}
