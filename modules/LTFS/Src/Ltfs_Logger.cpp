/*
 * Formats log messages and sends each to a callback when one is set, otherwise to stdout with a
 * level tag, file name and line. logMessage formats one complete message, while bufferizedLog
 * gathers text into mLineBuffer across calls and sends one message per completed line. Messages
 * above the set level are dropped before any formatting.
 */
#include "zel/ltfs/Ltfs_Logger.h"

#include <cstdio>
#include <cstring>

Ltfs_Logger::Ltfs_Logger(loglevel_t level, ZelLogCb logCb, void* userData)
    : mLevel(level), mLogCb(logCb), mLogUserData(userData)
{
    std::memset(mLineBuffer, 0, sizeof(mLineBuffer));
}

void Ltfs_Logger::setLogCb(ZelLogCb logCb, void* userData)
{
    mLogCb = logCb;
    mLogUserData = userData;
}

void Ltfs_Logger::setLogLevel(loglevel_t level)
{
    mLevel = level;
}

void Ltfs_Logger::logMessage(loglevel_t level, const char* file, unsigned line, const char* format,
                             ...) const
{
    // A message is kept only when its level is numerically at or below mLevel.
    if (static_cast<int32_t>(level) > static_cast<int32_t>(mLevel))
        return;
    char text[1024];
    text[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        // Output longer than the 1024-byte buffer is cut at 1023 characters.
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
    }
    log(level, file, line, text);
}

void Ltfs_Logger::bufferizedLog(loglevel_t level, const char* file, unsigned line,
                                const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bufferizedLogVA(level, file, line, format, args);
    va_end(args);
}

void Ltfs_Logger::bufferizedLogVA(loglevel_t level, const char* file, unsigned line,
                                  const char* format, va_list args)
{
    if (static_cast<int32_t>(level) > static_cast<int32_t>(mLevel))
        return;
    char text[1024];
    text[0] = '\0';
    if (format)
        std::vsnprintf(text, sizeof(text), format, args);

    // Text without a newline stays in mLineBuffer for the next call, so one line may be built by
    // several calls; each newline sends the pending line and empties it.
    size_t pending = std::strlen(mLineBuffer);
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            log(level, file, line, mLineBuffer);
            pending = 0;
            mLineBuffer[0] = '\0';
            continue;
        }
        mLineBuffer[pending++] = *p;
        mLineBuffer[pending] = '\0';
        if (pending == sizeof(mLineBuffer) - 1) {
            // A full pending line goes out as it is; the rest of this text is dropped.
            log(level, file, line, mLineBuffer);
            mLineBuffer[0] = '\0';
            return;
        }
    }
}

void Ltfs_Logger::log(loglevel_t level, const char* file, unsigned line, const char* text) const
{
    // Logging never fails towards its caller, not even for want of memory.
    try {
        // Only the part after the last backslash is logged; a path with only forward slashes is
        // kept whole.
        std::string name = getFileName(file);
        if (mLogCb) {
            (void)mLogCb(mLogUserData, name.c_str(), line, toZelLogSev(level), text);
            return;
        }
        std::fprintf(stdout, "%s >> %s:%u >> %s\n", getLogType(level), name.c_str(), line, text);
        std::fflush(stdout);
    } catch (...) {
    }
}

std::string Ltfs_Logger::getFileName(const char* file) const
{
    if (!file)
        return std::string();
    const char* slash = std::strrchr(file, '\\');
    return std::string(slash ? slash + 1 : file);
}

const char* Ltfs_Logger::getLogType(loglevel_t level) const
{
    switch (level) {
    case LOG_ERROR: return "ERROR";
    case LOG_WARNING: return "WARNING";
    case LOG_INFO: return "INFO";
    default: return "DEBUG";
    }
}

ZelLogSeverity Ltfs_Logger::toZelLogSev(loglevel_t level) const
{
    switch (level) {
    case LOG_ERROR: return ZEL_LOG_SEV_ERROR;
    case LOG_WARNING: return ZEL_LOG_SEV_WARNING;
    case LOG_INFO: return ZEL_LOG_SEV_INFO;
    default: return ZEL_LOG_SEV_DEBUG;
    }
}
