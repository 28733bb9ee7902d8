/*
 * Lets an object forward its log messages to an ILogClass chosen at run time, together with an
 * opaque context pointer passed back on every call. While no log class is set, messages are
 * dropped.
 */
#include "zel/camcpp/loglistener.h"

namespace ZEL {

ILogListener::ILogListener() {}
ILogListener::ILogListener(const ILogListener&) {}
ILogListener::ILogListener(ILogListener&&) {}
ILogListener& ILogListener::operator=(const ILogListener&) { return *this; }
ILogListener& ILogListener::operator=(ILogListener&&) { return *this; }

ILogUser::ILogUser() {}
ILogUser::ILogUser(const ILogUser&) {}
ILogUser::ILogUser(ILogUser&&) {}
ILogUser& ILogUser::operator=(const ILogUser&) { return *this; }
ILogUser& ILogUser::operator=(ILogUser&&) { return *this; }

LogListener::LogListener() : _logClass(nullptr), _logContext(nullptr) {}
LogListener::LogListener(const LogListener& other) = default;
LogListener& LogListener::operator=(const LogListener& other) = default;
LogListener::~LogListener() {}

// A null argument leaves the current value as it is, so the class and the context can be set in
// separate calls. Only resetLogContext clears the context.
void LogListener::setLogClass(ILogClass* logClass, void const* context)
{
    if (logClass)
        _logClass = logClass;
    if (context)
        _logContext = context;
}

void LogListener::resetLogContext() { _logContext = nullptr; }

// Hands this listener's class and context to another listener, which keeps its own value for
// whichever of the two is null here.
void LogListener::cloneListener(ILogListener& other) { other.setLogClass(_logClass, _logContext); }

// The second text reaches only error. Debug, information and warning get the first text alone, and
// an unknown severity is dropped.
void LogListener::log(CamLogSeverity severity, const std::string& first, const std::string& second)
{
    if (!_logClass)
        return;
    switch (severity) {
    case CAM_LOG_DEBUG: _logClass->debug(_logContext, first.c_str()); break;
    case CAM_LOG_INFORMATION: _logClass->information(_logContext, first.c_str()); break;
    case CAM_LOG_WARNING: _logClass->warning(_logContext, first.c_str()); break;
    case CAM_LOG_ERROR: _logClass->error(_logContext, first.c_str(), second.c_str()); break;
    default: break;
    }
}

} // namespace ZEL
