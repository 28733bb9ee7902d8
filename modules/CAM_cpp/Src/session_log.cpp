// The Session's log: the caller's sink, and the adapters handed to the file
// access layer and the digest library.
#include <stdarg.h>
#include <stdio.h>

#include "sessioncallbacks.h"
#include "zel/camcpp/session.h"

namespace ZEL {

void Session::setLogClass(ILogClass* logClass, void const* context)
{
    m_logClass = logClass;
    m_logContext = context;
}

void Session::log(CamLogSeverity severity, char const* where, char const* text) const
{
    if (m_logClass == nullptr)
        return;
    if (where == nullptr)
        where = "";
    if (text == nullptr)
        text = "";
    switch (severity) {
    case CAM_LOG_DEBUG: m_logClass->debug(m_logContext, where); break;
    case CAM_LOG_INFORMATION: m_logClass->information(m_logContext, where, text); break;
    case CAM_LOG_WARNING: m_logClass->warning(m_logContext, where, text); break;
    case CAM_LOG_ERROR: m_logClass->error(m_logContext, where, text); break;
    default: break;
    }
}

void Session::logverb(CamLogSeverity severity, char const* where, char const* format, ...) const
{
    // Formatted whether or not a sink is set; a longer text is cut at 255.
    char text[256] = {0};
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (m_logClass == nullptr)
        return;
    log(severity, where, text);
}

namespace {

ZelRetCode adapt(void* session, const char* file, ZelLogSeverity severity, const char* text)
{
    if (severity != ZEL_LOG_SEV_DEBUG && session != nullptr)
        static_cast<const Session*>(session)->log(CAM_LOG_ERROR, file, text);
    return ZEL_RC_OK;
}

} // namespace

ZelRetCode FAM_log_CB(void* session, const char* file, uint32_t, ZelLogSeverity severity, const char* text)
{
    return adapt(session, file, severity, text);
}

ZelRetCode DCM_log_CB(void* session, const char* file, uint32_t, ZelLogSeverity severity, const char* text)
{
    return adapt(session, file, severity, text);
}

} // namespace ZEL
