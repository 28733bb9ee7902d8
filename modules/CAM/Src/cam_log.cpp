// Logging of the server client: one path for every message, with the level
// test first, the caller's callback (UTF-16 on request) or the default line.
#include <cstdarg>
#include <cstdio>

#include "cam_internal.h"

// Returns 0 when the line reached stderr, and -1 when the flush failed or the stream's error flag
// was set by this write.
extern "C" ZEL_EXPORT int32_t cam_log_write_default(const char* file, int32_t line,
                                                    CamLogSeverity severity, const char* text)
{
    // zel_stderr_line reports nothing: the stream's error flag tells.
    clearerr(stderr);
    zel_stderr_line(ZEL_NL_BOTH, file, (uint32_t)line, (int32_t)severity, text);
    // The flag is cleared again, so a later write starts with a clean stream state.
    if (fflush(stderr) != 0 || ferror(stderr)) {
        clearerr(stderr);
        return -1;
    }
    return 0;
}

extern "C" ZEL_EXPORT int32_t cam_log_message(CamSession* s, uint32_t level, const char* file,
                                              int32_t line, CamLogSeverity severity,
                                              const char* format, ...)
{
    // A null session still gets a message out, on the default line, and the call returns 1.
    if (s == nullptr) {
        CAM_DEFAULT_LINE(CAM_LOG_ERROR, "Module not initialized");
        return 1;
    }
    // A message passes only when its level is below the session's logLevel. With logLevel 5, level
    // 4 is written and level 5 is dropped.
    if (!(level < s->logLevel))
        return 0;
    // Longer texts are cut at 1,023 bytes.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // A formatting error leaves an empty text rather than undefined bytes.
    if (n < 0)
        text[0] = '\0';
    if (s->logCb == nullptr)
        return cam_log_write_default(file, line, severity, text);
    // Encoding 1 hands the UTF-8 text as is. Any other encoding converts it to UTF-16 first, and a
    // missing converter gives ZEL_CAM_RC_ERR_PARAM.
    if (s->encoding == 1)
        return s->logCb(s->logUserData, file, line, severity, text);
    char16_t* wide = nullptr;
    int32_t rc = s->utf8ToUtf16 ? s->utf8ToUtf16(s, text, &wide) : ZEL_CAM_RC_ERR_PARAM;
    if (rc != 0) {
        CAM_DEFAULT_LINE(CAM_LOG_ERROR, "Unable to convert a string into UTF16");
        return rc;
    }
    int32_t r = s->logCb(s->logUserData, file, line, severity, reinterpret_cast<const char*>(wide));
    // The wide copy is freed right after the callback returns, so the callback must not keep the
    // pointer.
    cam_mem_free(s, wide);
    return r;
}

void cam_session_missing(int32_t line)
{
    // Writes straight to the default line, so it works without any session.
    cam_log_write_default(CAM_SRC, line, CAM_LOG_ERROR, "Session not initialized");
}

bool cam_check_context(const CAMModuleContext* c, int32_t line)
{
    if (cam_context_valid(c))
        return true;
    cam_log_write_default(CAM_SRC, line, CAM_LOG_ERROR, "Bad CAM Context");
    return false;
}
