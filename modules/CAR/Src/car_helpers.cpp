// Small exported helpers: strings, numbers, the process id, C streams, and
// the archive stream's callbacks over the server connection.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "car_internal.h"
#include "zel/kormgr.h"
#include "zel/mdm.h"
#include "zel/win/crtfiles.h"
#include "zel/win/win.h"

using namespace car;

extern "C" {

// Returns target, as strcpy does; the caller must size target for all of source plus its
// terminator.
char* SMLCopyString(char* target, const char* source)
{
    return std::strcpy(target, source);
}

uint32_t SMLStrlen(const char* text)
{
    return static_cast<uint32_t>(std::strlen(text));
}

int32_t SMLConvertDoubleToString(char* target, double value)
{
    // The target must hold 20 bytes; -1 means the text failed or was cut, so 1e20, printed as
    // "100000000000000000000.000000" (28 characters), gives -1.
    int n = std::snprintf(target, 20, "%f", value);
    return n < 0 || n >= 20 ? -1 : n;
}

int32_t SMLVsprintf(char* target, const char* format, va_list args)
{
    // The target must hold kLogTextSize (2048) bytes; output that is cut or fails gives -1, and
    // args is used up by the call.
    int n = std::vsnprintf(target, kLogTextSize, format, args);
    return n < 0 || n >= static_cast<int>(kLogTextSize) ? -1 : n;
}

int32_t CarSprintf(char* target, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t n = SMLVsprintf(target, format, args);
    va_end(args);
    return n;
}

// Skips the C white-space bytes (space, and tab through carriage return), takes one optional sign,
// then decimal digits up to the first non-digit; "  -42x" gives -42, and text without digits gives
// 0. Sums wrap modulo 2^64 in the unsigned value.
int64_t CAR_getLongLong(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    return static_cast<int64_t>(negative ? 0 - value : value);
}

uint32_t CarGetPid(void)
{
    return win::GetCurrentProcessId();
}

// With a null stream the file is opened and closed at once; otherwise the caller owns *stream. A
// null path or mode is logged as EINVAL.
int32_t CarOpenFileStream(CarSession* s, const char* path, const char* mode, FILE** stream)
{
    if (!s)
        return noSession();
    enter(s);
    FILE* f = path && mode ? win::fopen(path, mode) : nullptr;
    if (!f) {
        int err = path && mode ? errno : EINVAL;
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to open the file \"%s\" (mode=%s), error=%d", path ? path : "",
                mode ? mode : "", err);
        return fail(s, CAR_RC_FAILED);
    }
    if (stream)
        *stream = f;
    else
        std::fclose(f);
    return ok(s);
}

uint32_t CARWriteCBForMdm(uint32_t /*tag*/, void* record, void** data, uint32_t count, uint32_t* done,
                          uint32_t /*mode*/)
{
    // Cleared first so that each early return reports no bytes moved.
    if (done)
        *done = 0;
    auto* rec = static_cast<MdmCallbackRecord*>(record);
    auto* s = rec ? static_cast<CarSession*>(rec->userData) : nullptr;
    if (!s || !data || !done)
        return CAR_RC_FLUSH;
    CarConnection* c = &s->server;
    // A null buffer with a nonzero count becomes -1, and a result of zero or less counts as a
    // failure.
    int32_t r = *data || !count ? s->writeCb(c, *data, count) : -1;
    if (r <= 0) {
        c->socketUsable = 0;
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Send Message : Unable to write %i bytes to socket, error %i\n",
                (int)count, r);
        return CAR_RC_FLUSH;
    }
    // Each write is flushed before the callback returns, so the multiplexer never sees data
    // counted as done that is still buffered.
    KorResult k = KorMgr_Flush(static_cast<KorMgrModule>(c->module), static_cast<KorMgrSocket>(c->writeSocket));
    if (k != KOR_OK) {
        c->socketUsable = 0;
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to flush write socket, retcode=%d\n", (int)k);
        return CAR_RC_FLUSH;
    }
    *done = static_cast<uint32_t>(r);
    return 0;
}

uint32_t CARReadCBForMdm(uint32_t /*tag*/, void* record, void** data, uint32_t count, uint32_t* done,
                         uint32_t /*mode*/)
{
    if (done)
        *done = 0;
    auto* rec = static_cast<MdmCallbackRecord*>(record);
    auto* s = rec ? static_cast<CarSession*>(rec->userData) : nullptr;
    if (!s || !data || !done)
        return CAR_RC_FLUSH;
    CarConnection* c = &s->server;
    int32_t r = *data ? s->readCb(c, *data, count) : -1;
    if (r <= 0) {
        c->socketUsable = 0;
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Send Message : Unable to read from socket, recv returned error %i\n", -r);
        return CAR_RC_FLUSH;
    }
    // The restore stream's follower sees exactly the bytes this read returned, before the
    // multiplexer gets their count.
    streamFeed(s, static_cast<const uint8_t*>(*data), static_cast<uint32_t>(r));
    *done = static_cast<uint32_t>(r);
    return 0;
}

} // extern "C"
