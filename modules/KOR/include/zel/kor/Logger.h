// Logging of the network layer: the library logger (a KOR::Logger) and the
// per-object logging of KOR::Loggable.
#pragma once

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "zel/kor.h"

namespace KOR {

// The text of one message, streamed into it, with its severity and the
// source file and line of the code that logs.
class ZEL_EXPORT LogMessage : public std::stringstream {
public:
    LogMessage(KorLogSeverity severity, const char* file, int line)
        : severity_(severity), file_(file), line_(line)
    {
    }
    KorLogSeverity severity() const { return severity_; }
    const char* file() const { return file_; }
    int line() const { return line_; }

private:
    KorLogSeverity severity_;
    const char* file_;
    int32_t line_;
};

// A library logger. With its lock flag it serialises its log calls.
class ZEL_EXPORT Logger {
public:
    static constexpr KorLogLevel DEFAULT_LOG_LEVEL = 3;

    Logger();
    Logger(KorLogLevel level, bool withLock);
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Hands the message's text to the virtual log under the lock. Does not
    // look at the level: the caller has.
    void log(const LogMessage& message, void* context);
    virtual void log(KorLogSeverity severity, const std::string& text, const char* file,
                     int line, void* context) = 0;

    KorLogLevel level() const { return level_; }
    void level(KorLogLevel level) { level_ = level; }

private:
    std::unique_ptr<std::recursive_mutex> lock_;
    KorLogLevel level_;
};

// Writes "DBG: ", "INF: ", "WRN: " or "ERR: " (nothing for another
// severity), the text, " (", the file, ", ", the line and ")", then ends
// the line and flushes.
class ZEL_EXPORT OStreamLogger : public Logger {
public:
    OStreamLogger();
    OStreamLogger(std::ostream& stream, KorLogLevel level, bool withLock);
    ~OStreamLogger() override;

    std::ostream& stream() const { return *stream_; }
    void stream(std::ostream& stream) { stream_ = &stream; }
    void log(KorLogSeverity severity, const std::string& text, const char* file, int line,
             void* context) override;
    using Logger::log;

private:
    std::ostream* stream_;
};

// Per-object logging: a callback with its user data and a level (2 by
// default); without a callback, "KOR %s : %s(%d) : %s\n" on standard error.
class ZEL_EXPORT Loggable {
public:
    static constexpr KorLogLevel DEFAULT_LEVEL = 2;

    Loggable() = default;
    Loggable(const Loggable&) = default;
    Loggable(Loggable&&) = default;
    Loggable& operator=(const Loggable&) = default;
    Loggable& operator=(Loggable&&) = default;

    void setLogCb(KorSocketLogCb cb, void* userData)
    {
        logCb_ = cb;
        logCbData_ = userData;
    }
    void setLogLevel(KorLogLevel level) { logLevel_ = level; }
    KorLogLevel logLevel() const { return logLevel_; }
    KorSocketLogCb logCb() const { return logCb_; }
    void* logCbData() const { return logCbData_; }
    // Copies callback, user data and level of `other`; NULL restores the
    // defaults.
    void setLogger(const Loggable* other);

    static const char* severityStr(KorLogSeverity severity);

    // Nothing when `level` is above the object's level (the format is not
    // expanded); otherwise the text (at most 2047 characters) goes to the
    // callback or to standard error.
    void logMessage(const char* file, int line, KorLogLevel level, KorLogSeverity severity,
                    const char* format, ...) const __attribute__((format(printf, 6, 7)));

private:
    KorSocketLogCb logCb_ = nullptr;
    void* logCbData_ = nullptr;
    KorLogLevel logLevel_ = DEFAULT_LEVEL;
};

} // namespace KOR
