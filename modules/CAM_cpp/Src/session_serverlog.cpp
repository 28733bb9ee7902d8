// The Session's lines into the archive server's log: one log package per
// line, with the local host name, the process and the calling thread's
// ids, and a job node when one is given.
#include <string.h>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"
#include "zel/win/win.h"

namespace ZEL {

void Session::logToServer(char const* objectName, char const* progName, char const* fileName,
                          char const* funcName, int fileLine, CamLogSeverity severity, char const* message) const
{
    if (isConnected())
        _logToServer(objectName, progName, fileName, funcName, fileLine, severity, message, 0);
}

void Session::logToServerWithJob(char const* objectName, char const* progName, char const* fileName,
                                 char const* funcName, int fileLine, CamLogSeverity severity, char const* message,
                                 int64_t jobNode) const
{
    if (isConnected())
        _logToServer(objectName, progName, fileName, funcName, fileLine, severity, message, jobNode);
}

// The command's answer is not reported: a line that does not reach the
// server is not worth a second one saying so.
void Session::_logToServer(char const* objectName, char const* progName, char const* fileName,
                           char const* funcName, int fileLine, CamLogSeverity severity, char const* message,
                           int64_t jobNode) const
{
    const auto pid = static_cast<int32_t>(win::GetCurrentProcessId());
    const auto tid = static_cast<int32_t>(win::GetCurrentThreadId());
    CamServerLogPkg pkg;
    memset(&pkg, 0, sizeof pkg);
    CamServerLogItem item;
    memset(&item, 0, sizeof item);
    if (jobNode != 0) {
        strncpy(pkg.attachKey, "JOB", 22);
        item.jobNode = jobNode;
        pkg.items = &item;
        pkg.count = 1;
    }
    const int32_t sent = severity == CAM_LOG_WARNING ? 5 : static_cast<int32_t>(severity);
    (void)CAMSetServerLogPkg(_pCamModuleContext, m_hostName.c_str(), pid, tid, 0, objectName, progName, fileName,
                             funcName, fileLine, sent, message, pkg);
}

} // namespace ZEL
