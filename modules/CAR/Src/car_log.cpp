// The agent's logging: the log file, the console of log mask 2 and message
// 51 on the log connection.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "car_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/specos.h"
#include "zel/win/console.h"
#include "zel/win/crt.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"

namespace car {

namespace {

constexpr uint16_t kOpLog = 51;
// The level of the libraries' lines against the session's log level.
constexpr uint32_t kLibraryLogLevel = 1;

// Message 51 and its acknowledgement (whose value is not tested).
int32_t sendLogLine(CarSession* s, const char* file, uint32_t line, int32_t severity, const char* text)
{
    CarConnection* c = &s->log;
    int32_t r = CAR_Send_Short(s, c, kOpLog);
    if (r != CAR_RC_OK)
        return r;
    if (CAR_Send_String(s, c, file ? file : "") != CAR_RC_OK)
        return CAR_RC_CONNECTION;
    if ((r = CAR_Send_Short(s, c, static_cast<uint16_t>(line))) != CAR_RC_OK)
        return r;
    if ((r = CAR_Send_Short(s, c, static_cast<uint16_t>(severity))) != CAR_RC_OK)
        return r;
    if (CAR_Send_String(s, c, text) != CAR_RC_OK)
        return CAR_RC_CONNECTION;
    uint16_t ack = 0;
    return CAR_Get_Short(s, c, &ack);
}

// A finished line to the sinks: the log file, the console of log mask 2
// (when asked) and the agent service. Gives 1, or the failure of the
// console callback or of the send.
int32_t writeLine(CarSession* s, const char* file, uint32_t line, int32_t severity, const char* text,
                  bool console)
{
    CarLogToFile(s, file, line, static_cast<ZelLogSeverity>(severity), text);
    int32_t result = CAR_RC_OK;
    if (console && (s->logMask & CAR_LOGMASK_CONSOLE)) {
        int32_t r = s->logCb ? s->logCb(nullptr, file, line, static_cast<ZelLogSeverity>(severity), text)
                             : CARDefaultLogCb(file, line, severity, text);
        if (r < 0)
            result = r;
    }
    if (s->log.socketUsable == 1 && s->log.connected == 1 && s->logCnxUp == 1 &&
        (severity != ZEL_LOG_SEV_DEBUG || (s->logMask & CAR_LOGMASK_AGENT_DEBUG))) {
        // The send keeps the caller's status: a log line in the middle of a
        // failure does not reset it.
        int32_t status = s->errorStatus;
        int32_t r = sendLogLine(s, file, line, severity, text);
        s->errorStatus = status;
        if (r != CAR_RC_OK)
            result = r;
    }
    return result;
}

} // namespace

void startFileLogging(CarSession* s)
{
    s->fileLogging = 1;
}

ZelRetCode libraryLog(void* session, const char* file, uint32_t line, ZelLogSeverity severity, const char* text)
{
    auto* s = static_cast<CarSession*>(session);
    if (!s)
        return ZEL_RC_OK;
    if (!text)
        text = "";
    // Where the library's lines always went: the caller's callback, or the
    // multiplexer's own line on standard error (the console of log mask 2).
    if (s->logCb) {
        s->logCb(nullptr, file, line, severity, text);
    } else {
        zel_stderr_line(ZEL_NL_BEFORE, file, line, severity, text);
        std::fflush(stderr);
    }
    // Warnings and errors also go to the log file and the agent service, with
    // the library's own source and line. They may come in the middle of a
    // request, its stream half sent on the server connection: the session's
    // status and last code stay the request's, and a line that cannot be sent
    // fails nothing (the log connection is then left aside).
    if (severity < ZEL_LOG_SEV_WARNING || kLibraryLogLevel >= s->logLevel)
        return ZEL_RC_OK;
    int32_t status = s->errorStatus;
    int32_t last = s->lastCode;
    writeLine(s, file, line, severity, text, false);
    s->errorStatus = status;
    s->lastCode = last;
    return ZEL_RC_OK;
}

} // namespace car

using namespace car;

extern "C" {

int32_t CARDefaultLogCb(const char* file, uint32_t line, int32_t severity, const char* text)
{
    std::clearerr(stderr);
    zel_stderr_line(ZEL_NL_AFTER, file, line, severity, text);
    if (std::fflush(stderr) != 0 || std::ferror(stderr))
        return -1;
    return 1;
}

int32_t CARLogMessage(CarSession* s, uint32_t level, const char* file, uint32_t line, int32_t severity,
                      const char* format, ...)
{
    if (!s) {
        CAR_DEFAULT_LOG(ZEL_LOG_SEV_ERROR, "Module not initialized");
        return CAR_RC_ERROR;
    }
    if (level >= s->logLevel) {
        s->lastCode = CAR_RC_OK;
        return CAR_RC_OK;
    }
    char text[kLogTextSize];
    text[0] = 0;
    int n = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        n = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (n < 0)
        text[0] = 0;
    // A text cut inside a UTF-8 sequence loses the sequence's head bytes.
    if (n >= static_cast<int>(sizeof text)) {
        size_t end = sizeof text - 1;
        size_t k = end;
        while (k > 0 && (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80)
            --k;
        if (k > 0 && static_cast<unsigned char>(text[k - 1]) >= 0xC0) {
            unsigned char lead = static_cast<unsigned char>(text[k - 1]);
            size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (end - (k - 1) < need)
                text[k - 1] = 0;
        }
    }

    int32_t result = writeLine(s, file, line, severity, text, true);
    if (result != CAR_RC_OK)
        return fail(s, result);
    return ok(s);
}

ZelRetCode CarLogToFile(void* session, const char* file, uint32_t line, ZelLogSeverity severity,
                        const char* text)
{
    auto* s = static_cast<CarSession*>(session);
    if (!s)
        return noSession();
    if (!s->fileLogging)
        return CAR_RC_OK;
    if (!s->logStream) {
        int32_t r = CarOpenLogFile(s);
        if (r != CAR_RC_OK) {
            s->fileLogging = 0;
            return r;
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    int n = std::fprintf(s->logStream, "\n%u\t%d/%d/%d %d:%d:%d\t%s:%u\t%d\t:%s", s->pid, t.tm_mday,
                         t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, file ? file : "",
                         line, static_cast<int>(severity), text ? text : "");
    if (n < 0 || std::fflush(s->logStream) != 0) {
        s->fileLogging = 0;
        return CAR_RC_FAILED;
    }
    if (severity == ZEL_LOG_SEV_ERROR)
        ++s->errorLines;
    return CAR_RC_OK;
}

int32_t CarOpenLogFile(CarSession* s)
{
    if (!s)
        return noSession();
    if (!s->logPath)
        return CAR_RC_INVALID;
    if (!s->logFileChecked) {
        // Whether the file was there before this run decides whether the
        // end of the run may delete it.
        FamStat st{};
        uint32_t rc = ZelFamStatObjMB(static_cast<FamContext*>(s->famCtx), s->logPath, 0x80000001u, &st);
        if (rc == 0)
            FamFreeStatMemory(static_cast<FamContext*>(s->famCtx), &st);
        s->logFileChecked = 1;
        s->logFileCreated = rc == 5 ? 1 : 0;
    }
    int32_t error = 0;
    FILE* stream = nullptr;
    void* handle = SpecOsOpen(static_cast<SpecOsContext*>(s->osCtx), s->logPath,
                              SPECOS_OPEN_WRITE | SPECOS_OPEN_APPEND | SPECOS_OPEN_SHARE_READ, &error, &stream);
    if (handle == SPECOS_INVALID_HANDLE)
        return CAR_RC_FAILED;
    if (!stream) {
        SpecOsClose(static_cast<SpecOsContext*>(s->osCtx), handle, nullptr);
        return CAR_RC_FAILED;
    }
    s->logHandle = handle;
    s->logStream = stream;
    return CAR_RC_OK;
}

int32_t CarCloseLogFile(CarSession* s)
{
    if (!s)
        return noSession();
    if (s->logStream && s->logHandle != kNoHandle)
        SpecOsClose(static_cast<SpecOsContext*>(s->osCtx), s->logHandle, s->logStream);
    s->logStream = nullptr;
    s->logHandle = kNoHandle;
    return CAR_RC_OK;
}

int32_t CarRemoveFile(CarSession* s, const char* path)
{
    if (!s)
        return noSession();
    enter(s);
    char16_t* wide = path ? SpecOsUtf8ToUtf16(static_cast<SpecOsContext*>(s->osCtx), path) : nullptr;
    bool done = wide && win::DeleteFileW(wide);
    uint32_t error = done ? 0 : (wide ? win::GetLastError() : 87u);
    if (wide)
        SpecOsFreeConvertedString(static_cast<SpecOsContext*>(s->osCtx), wide);
    if (!done) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to delete \"%s\", error=%d", path ? path : "", (int)error);
        return fail(s, CAR_RC_FAILED);
    }
    return ok(s);
}

int32_t CarCreateConsole(CarSession* s)
{
    if (!s)
        return noSession();
    if (!win::FreeConsole())
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "FreeConsole() failed with error=%d\n", (int)win::GetLastError());
    if (!win::AllocConsole()) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "AllocConsole() failed with error=%d\n", (int)win::GetLastError());
        return CAR_RC_FAILED;
    }
    char title[kLogTextSize];
    std::snprintf(title, sizeof title, "ZEL Client Archiving Console - Sub Job %llu",
                  static_cast<unsigned long long>(s->qNode));
    if (!win::SetConsoleTitleA(title))
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "SetConsoleTitle() failed with error=%d\n", (int)win::GetLastError());
    if (!win::freopen("CONOUT$", "w", stderr))
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to redirect standard error stream, errno=%d\n", errno);
    if (!win::freopen("CONIN$", "r", stdin))
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to redirect standard input stream, errno=%d\n", errno);
    s->consoleOpen = 1;
    return CAR_RC_OK;
}

int32_t CarFreeConsole(CarSession* /*s*/)
{
    std::fputs("\n ***PRESS ENTER TO LEAVE THIS CONSOLE***\n", stderr);
    std::fflush(stderr);
    std::fgetc(stdin);
    win::FreeConsole();
    return CAR_RC_OK;
}

} // extern "C"
