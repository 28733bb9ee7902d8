// Library loggers and per-object logging.
#include "zel/kor/Logger.h"

#include <cstdarg>
#include <cstdio>

namespace KOR {

// Delegates to the two-argument constructor, so a default logger has DEFAULT_LOG_LEVEL and its own
// lock.
Logger::Logger() : Logger(DEFAULT_LOG_LEVEL, true) {}

// With withLock false, lock_ stays null and log() runs without any lock.
Logger::Logger(KorLogLevel level, bool withLock)
    : lock_(withLock ? std::make_unique<std::recursive_mutex>() : nullptr), level_(level)
{
}

Logger::~Logger() = default;

void Logger::log(const LogMessage& message, void* context)
{
    // An empty unique_lock owns nothing, so when lock_ is null its destruction unlocks nothing.
    // Because the mutex is recursive, the same thread can re-enter this method without
    // deadlocking.
    std::unique_lock<std::recursive_mutex> guard;
    if (lock_)
        guard = std::unique_lock<std::recursive_mutex>(*lock_);
    // The message is rendered while the lock is held. The text then goes, with its severity, file
    // and line, to the overridable overload.
    std::string text = message.str();
    log(message.severity(), text, message.file(), message.line(), context);
}

OStreamLogger::OStreamLogger() : OStreamLogger(std::cerr, DEFAULT_LOG_LEVEL, true) {}

OStreamLogger::OStreamLogger(std::ostream& stream, KorLogLevel level, bool withLock)
    : Logger(level, withLock), stream_(&stream)
{
}

OStreamLogger::~OStreamLogger() = default;

void OStreamLogger::log(KorLogSeverity severity, const std::string& text, const char* file,
                        int line, void*)
{
    // A severity outside the four cases keeps the empty prefix.
    const char* prefix = "";
    switch (severity) {
    case KOR_LOG_DEBUG: prefix = "DBG: "; break;
    case KOR_LOG_INFO: prefix = "INF: "; break;
    case KOR_LOG_WARN: prefix = "WRN: "; break;
    case KOR_LOG_ERROR: prefix = "ERR: "; break;
    }
    *stream_ << prefix << text << " (" << file << ", " << line << ")" << std::endl;
}

// Copies the callback, its data and the level from other, so both objects log the same way. Null
// resets this object to stderr output at DEFAULT_LEVEL.
void Loggable::setLogger(const Loggable* other)
{
    if (other) {
        logCb_ = other->logCb_;
        logCbData_ = other->logCbData_;
        logLevel_ = other->logLevel_;
    } else {
        logCb_ = nullptr;
        logCbData_ = nullptr;
        logLevel_ = DEFAULT_LEVEL;
    }
}

const char* Loggable::severityStr(KorLogSeverity severity)
{
    switch (severity) {
    case KOR_LOG_DEBUG: return "KOR_LOG_DEBUG";
    case KOR_LOG_INFO: return "KOR_LOG_INFO";
    case KOR_LOG_WARN: return "KOR_LOG_WARN";
    case KOR_LOG_ERROR: return "KOR_LOG_ERROR";
    }
    return "Unknown severity";
}

void Loggable::logMessage(const char* file, int line, KorLogLevel level, KorLogSeverity severity,
                          const char* format, ...) const
{
    // A message whose level is above logLevel_ is dropped before any formatting.
    if (level > logLevel_)
        return;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    // vsnprintf truncates at 2047 characters plus the terminator. A negative result leaves the
    // text empty.
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        text[0] = '\0';
    if (logCb_)
        logCb_(logCbData_, file, line, severity, text);
    else
        std::fprintf(stderr, "KOR %s : %s(%d) : %s\n", severityStr(severity), file, line, text);
}

} // namespace KOR
