// The library's messages: the text, then the calling thread's last error
// and its system text, to the callback or as the default line.
#include <cstdio>

#include <cstring>

#include "specos_internal.h"
#include "zel/win/message.h"
#include "zel/win/win.h"

namespace {

// Cuts a text at most `limit` bytes long without splitting a UTF-8
// sequence; returns the new length.
size_t utf8Cut(const char* text, size_t length, size_t limit)
{
    if (length <= limit)
        return length;
    size_t n = limit;
    // Step back over continuation bytes to the start of the cut sequence.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Appends src (n bytes) to buf holding *len bytes, as far as it fits.
void append(char* buf, size_t& len, const char* src, size_t n)
{
    size_t room = kLogBufferSize - 1 - len;
    n = utf8Cut(src, n, room);
    std::memcpy(buf + len, src, n);
    len += n;
    buf[len] = '\0';
}

} // namespace

uint32_t specosLogV(SpecOsContext* ctx, uint32_t level, const char* file, const char* label,
                    uint32_t line, ZelLogSeverity severity, bool withSystem, const char* fmt,
                    va_list args)
{
    if (!ctx) {
        zel_stderr_line_os(file, "SpecOsLogMessage", line, ZEL_LOG_SEV_ERROR, "Module not initialized");
        return SPECOS_ERR_NO_MEMORY;
    }
    if (level > ctx->level)
        return SPECOS_OK;
    const win::DWORD saved = win::GetLastError();
    win::DWORD code = withSystem ? saved : 0;
    char* system = nullptr;
    if (code != 0 &&
        win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                win::FORMAT_MESSAGE_IGNORE_INSERTS,
                            nullptr, code, 0, reinterpret_cast<char*>(&system), 0, nullptr) == 0)
        system = nullptr;
    if (system) {
        if (char* cr = std::strchr(system, '\r'))
            *cr = '\0';
    }
    char buf[kLogBufferSize];
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    len = utf8Cut(buf, len < sizeof buf ? len : sizeof buf - 1, sizeof buf - 1);
    buf[len] = '\0';
    if (code != 0) {
        char ret[32];
        int r = std::snprintf(ret, sizeof ret, " OsRet=0x%x", code);
        append(buf, len, ret, static_cast<size_t>(r));
        if (system && system[0]) {
            append(buf, len, " Msg=", 5);
            // The system text read as Latin-1, written as UTF-8.
            char utf8[kLogBufferSize * 2];
            size_t u = 0;
            for (const char* p = system; *p && u + 2 < sizeof utf8; ++p) {
                auto b = static_cast<unsigned char>(*p);
                if (b < 0x80) {
                    utf8[u++] = static_cast<char>(b);
                } else {
                    utf8[u++] = static_cast<char>(0xC0 | (b >> 6));
                    utf8[u++] = static_cast<char>(0x80 | (b & 0x3F));
                }
            }
            append(buf, len, utf8, u);
        }
    }
    win::LocalFree(system);
    win::SetLastError(saved); // a message leaves the last error as it found it
    if (ctx->logCb)
        return static_cast<uint32_t>(ctx->logCb(ctx->userData, file, line, severity, buf));
    zel_stderr_line_os(file, label, line, severity, buf);
    return ferror(stderr) ? SPECOS_ERR_FAILED : SPECOS_OK;
}

uint32_t specosLog(SpecOsContext* ctx, uint32_t level, const char* file, const char* label,
                   uint32_t line, ZelLogSeverity severity, bool withSystem, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    uint32_t r = specosLogV(ctx, level, file, label, line, severity, withSystem, fmt, args);
    va_end(args);
    return r;
}
