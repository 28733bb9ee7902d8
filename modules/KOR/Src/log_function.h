// The flat interface's library logger: hands every message to the caller's
// function (none: nothing is written).
#pragma once

#include "zel/kor/Logger.h"

namespace KOR::detail {

class LogFunction : public Logger {
public:
    LogFunction() : Logger(DEFAULT_LOG_LEVEL, true) {}
    ~LogFunction() override;
    void log(KorLogSeverity severity, const std::string& text, const char* file, int line,
             void* context) override;
    using Logger::log;
    KorSocketLogCb function = nullptr;
};

// The one instance, made first when the library is loaded.
LogFunction& logFunction();

} // namespace KOR::detail
