// The provider's log: LogMessageOnExit, the line stamp, the lines catch
// handlers write themselves, and the creation of a log path's directories.
#include <stdarg.h>
#include <stdio.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "detcontrolv2.h"
#include "zel/camcpp/job.h"
#include "zel/camcpp/retrievaljob.h"
#include "zel/camcpp/session.h"
#include "zel/fam/fam_types.h"
#include "zel/win/crtfiles.h"
#include "zel/win/win.h"

namespace {

// This module name goes first in every line that SendToServer passes to a sink, session or job.
const char kModuleName[] = "zelinterplay.dll";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes. The first vsnprintf, with no buffer, only measures the length. The second
// writes into a string sized n+1 so the terminator fits, and the string is then trimmed back to n.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass consumes args, so the real write needs its own copy of the argument list.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    // A negative n (a formatting error) and an empty result both give the empty string.
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

} // namespace

// The milliseconds are printed with %u and no padding, so 5 ms shows as ".5" and 50 ms as ".50".
// The thread id follows after a '-' and ends the "] " stamp.
std::string LineStamp(const win::SYSTEMTIME& t, uint32_t threadId)
{
    return format("[%u/%02u/%02u %02u:%02u:%02u.%u-%" PRIu32 "] ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds, threadId);
}

std::string CatchCamRetCodeLine(const char* function, const char* file, int line, int32_t code)
{
    return format("catch [%s|%s|%d]CamRetCode (%" PRId32 ")", function, file, line, code);
}

std::string CatchCamRetCodeLastErrorLine(const char* function, const char* file, int line, int32_t code,
                                         uint32_t lastError)
{
    // Appends the error in hex without padding, so 5 gives " LastError(0x5)".
    return CatchCamRetCodeLine(function, file, line, code) + format(" LastError(0x%" PRIx32 ")", lastError);
}

std::string CatchFamRetCodeLine(const char* function, const char* file, int line, int32_t code)
{
    return format("catch [%s|%s|%d]FamRetCode (%" PRId32 ")", function, file, line, code);
}

std::string UnknownExceptionAtLine(const char* function, const char* file, int line)
{
    return format("Unknown exception ocurred at [%s|%s|%d]", function, file, line);
}

std::string UnknownExceptionCallLine(const char* call, const char* function, const char* file, int line)
{
    return format("Unknown exception ocurred %s [%s|%s|%d]", call, function, file, line);
}

// Each line opens, appends to and closes the file on its own, stamped with the local time and the
// calling thread. If the file cannot be opened, the line is dropped without any report.
void AppendLogLine(const std::string& path, const std::string& text)
{
    win::SYSTEMTIME now;
    win::GetLocalTime(&now);
    std::string line = LineStamp(now, win::GetCurrentThreadId()) + text + "\n";
    FILE* f = win::fopen(path.c_str(), "ap");
    if (!f)
        return;
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
}

// Creates each missing directory along path, but never its root. The root is the drive ("C:\"),
// the leading '/', or, for a network path, everything up to the fourth separator. For
// "\\srv\share\x\y" the separators at 0, 1, 5 and 11 put start at 12, so "\\srv\share\x" is
// created in the loop and "\\srv\share\x\y" by the last call. A network path with fewer than four
// separators creates nothing.
void CreateDirectoryTree(const std::string& path)
{
    size_t start;
    size_t colon = path.find(':');
    if (colon != std::string::npos) {
        start = path.find_first_of("\\/", colon);
        if (start == std::string::npos)
            return;
        start += 1;
    } else if (!path.empty() && path[0] == '/' && (path.size() < 2 || (path[1] != '/' && path[1] != '\\'))) {
        start = 1; // an absolute Linux path
    } else {
        // A network path: the server and share are never created.
        start = 0;
        for (int seen = 0; seen < 4; ++seen) {
            size_t at = path.find_first_of("\\/", start);
            if (at == std::string::npos)
                return;
            start = at + 1;
        }
    }
    // Each prefix that ends just before a separator is a directory to make. The walk stops at the
    // first creation failure other than "already exists", and then the final component is not
    // attempted either.
    for (size_t at = path.find_first_of("\\/", start); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        const std::string part = path.substr(0, at);
        if (win::GetFileAttributesA(part.c_str()) == win::INVALID_FILE_ATTRIBUTES &&
            !win::CreateDirectoryA(part.c_str(), nullptr) && win::GetLastError() != win::ERROR_ALREADY_EXISTS)
            return;
    }
    win::CreateDirectoryA(path.c_str(), nullptr);
}

// Holds textLock_ while it writes the shared buffer and errorText, and returns a copy of the
// result. snprintf reports the length the prefix would need, so a job id too long for the buffer
// can give a prefix past its end; the check then skips the message instead of writing out of
// range.
std::string DETControlV2::FormatMessage(const char* fmt, va_list args)
{
    std::lock_guard<std::mutex> lock(textLock_);
    std::memset(messageBuffer, 0, sizeof messageBuffer);
    int prefix = snprintf(messageBuffer, sizeof messageBuffer, "Interplay JobID:%s, ", jobId.c_str());
    if (prefix < 0)
        prefix = 0;
    if (static_cast<size_t>(prefix) < sizeof messageBuffer - 1)
        vsnprintf(messageBuffer + prefix, sizeof messageBuffer - static_cast<size_t>(prefix), fmt, args);
    errorText = messageBuffer;
    return errorText;
}

void DETControlV2::SendToServer(int target, const char* file, const char* function, int line,
                                CamLogSeverity severity, const std::string& message)
{
    // A sink registered for the target takes precedence over the session and the jobs.
    if (ServerLogSink* sink = sinks_[target]) {
        sink->logToServer(kModuleName, processName.c_str(), file, function, line, severity, message.c_str());
        return;
    }
    // A caller names a target only while its session or job exists.
    switch (target) {
    case 1:
        if (session)
            session->logToServer(kModuleName, processName.c_str(), file, function, line, severity, message.c_str());
        break;
    case 2:
        if (archivingJob)
            archivingJob->logToServer(kModuleName, processName.c_str(), file, function, line, severity,
                                      message.c_str());
        break;
    case 3:
        if (retrievalJob)
            retrievalJob->logToServer(kModuleName, processName.c_str(), file, function, line, severity,
                                      message.c_str());
        break;
    default:
        break;
    }
}

// Target 0 writes the message, with its file, function and line, to the log file. Targets 1 to 3
// send it to the session, the archiving job or the retrieval job, and any other target is dropped.
// The result is 1 only when sending to the server threw. The failure is then written through
// target 0, which cannot recurse further, and it replaces errorText with its own text.
uint32_t DETControlV2::LogMessageOnExit(int target, const char* file, const char* function, int line,
                                        CamLogSeverity severity, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string message = FormatMessage(fmt, args);
    va_end(args);
    if (target == 0) {
        AppendLogLine(logPath, format("File: %s, Function: %s, Line: %d ==> %s", file, function, line,
                                      message.c_str()));
        return 0;
    }
    if (target < 1 || target > 3)
        return 0;
    try {
        SendToServer(target, file, function, line, severity, message);
    } catch (CamRetCode code) {
        LogMessageOnExit(0, __FILE__, "DETControlV2::LogMessageOnExit", __LINE__, CAM_LOG_ERROR,
                         "catch CamRetCode (%d) LastError(0x%x) on %s", static_cast<int>(code), 2u, "logToServer");
        return 1;
    } catch (FamRetCode code) {
        LogMessageOnExit(0, __FILE__, "DETControlV2::LogMessageOnExit", __LINE__, CAM_LOG_ERROR,
                         "catch FamRetCode (%d) LastError(0x%x) on %s", static_cast<int>(code), 2u, "logToServer");
        return 1;
    } catch (...) {
        AppendLogLine(logPath,
                      UnknownExceptionCallLine("logToServer", "DETControlV2::LogMessageOnExit", __FILE__, __LINE__));
        return 1;
    }
    return 0;
}
