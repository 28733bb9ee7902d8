/*
 * Logger shared by every object of the LTFS library, and the small base
 * class through which objects keep it.
 */
#ifndef LTFS_LOGGER_H
#define LTFS_LOGGER_H

#include <zel/zel_common.h>

#include <cstdarg>
#include <cstdint>
#include <string>

class ZEL_EXPORT Ltfs_Logger {
public:
    /* Verbosity of one message; a message is written when its level is at
     * most the threshold. Any int32 value is accepted. */
    enum loglevel_t : int32_t {
        LOG_ERROR = 1,
        LOG_WARNING = 2,
        LOG_INFO = 3,
        LOG_DEBUG = 4,
        LOG_VERBOSE = 5
    };

    Ltfs_Logger(loglevel_t level = LOG_ERROR, ZelLogCb logCb = nullptr, void* userData = nullptr);
    Ltfs_Logger(const Ltfs_Logger&) = default;
    Ltfs_Logger(Ltfs_Logger&&) = default;
    Ltfs_Logger& operator=(const Ltfs_Logger&) = default;
    Ltfs_Logger& operator=(Ltfs_Logger&&) = default;

    void setLogCb(ZelLogCb logCb, void* userData);
    void setLogLevel(loglevel_t level);
    loglevel_t getLogLevel() const { return mLevel; }

    /* One message, formatted into at most 1023 characters. */
    void logMessage(loglevel_t level, const char* file, unsigned line, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));

    /* Text that may hold several lines or part of one: only complete lines
     * are written; the rest waits in the pending line. */
    void bufferizedLog(loglevel_t level, const char* file, unsigned line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void bufferizedLogVA(loglevel_t level, const char* file, unsigned line, const char* format,
                         va_list args) __attribute__((format(printf, 5, 0)));

private:
    void log(loglevel_t level, const char* file, unsigned line, const char* text) const;
    std::string getFileName(const char* file) const;
    const char* getLogType(loglevel_t level) const;
    ZelLogSeverity toZelLogSev(loglevel_t level) const;

    loglevel_t mLevel;
    char mLineBuffer[1024];
    ZelLogCb mLogCb;
    void* mLogUserData;
};

class ZEL_EXPORT Ltfs_ILoggable {
public:
    Ltfs_ILoggable(Ltfs_Logger* logger = nullptr) : mLogger(logger) {}
    Ltfs_ILoggable(const Ltfs_ILoggable&) = default;
    Ltfs_ILoggable& operator=(const Ltfs_ILoggable&) = default;
    Ltfs_ILoggable(Ltfs_ILoggable&&) = default;
    Ltfs_ILoggable& operator=(Ltfs_ILoggable&&) = default;

    Ltfs_Logger* getLogger() const { return mLogger; }
    void setLogger(Ltfs_Logger* logger) { mLogger = logger; }

protected:
    Ltfs_Logger* mLogger;
};

/* Logs through mLogger of the enclosing object (when it has one), naming
 * the statement that logs. LEVEL is a bare level name: LTFS_LOG(LOG_ERROR, ...) */
#define LTFS_LOG(LEVEL, ...)                                                          \
    do {                                                                              \
        if (mLogger && Ltfs_Logger::LEVEL <= mLogger->getLogLevel())                  \
            mLogger->logMessage(Ltfs_Logger::LEVEL, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

/* The same through an explicit logger pointer. */
#define LTFS_LOG_TO(LOGGER, LEVEL, ...)                                                 \
    do {                                                                                \
        const Ltfs_Logger* const ltfsLogTo_ = (LOGGER);                                 \
        if (ltfsLogTo_ && Ltfs_Logger::LEVEL <= ltfsLogTo_->getLogLevel())              \
            ltfsLogTo_->logMessage(Ltfs_Logger::LEVEL, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

#endif
