// Operating-system helpers of the server client: text conversions through
// the Windows layer, bounded string helpers, number texts in the C locale,
// and the server URL.
#include <cinttypes>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "cam_internal.h"
#include "zel/win/win.h"

namespace {

// The limit CamOsStrLen measures to: a longer or unterminated text counts as this many bytes.
constexpr uint64_t kMaxText = 1024000;

// The C locale for number texts: a decimal comma would change the wire.
locale_t c_locale()
{
    // Made once, on first use, and then shared by every caller for the life of the process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

} // namespace

int cam_format_double(char* buf, size_t size, double v)
{
    // uselocale changes only this thread's locale, and the old one is restored. The result is
    // always written with a '.', six decimals, and a return that may exceed size when the text was
    // cut.
    locale_t old = uselocale(c_locale());
    int n = snprintf(buf, size, "%f", v);
    uselocale(old);
    return n;
}

extern "C" ZEL_EXPORT int32_t CamOsUtf8ToUtf16(CamSession* s, const char* text, char16_t** out)
{
    if (text == nullptr || out == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Invalid parameter");
        return ZEL_CAM_RC_ERR_PARAM;
    }
    *out = nullptr;
    // With length -1 the count includes the terminator. For example, "ab" gives 3 units, which are
    // 6 bytes once doubled.
    int32_t units = win::MultiByteToWideChar(win::CP_UTF8, 0, text, -1, nullptr, 0);
    if (units == 0) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "MultiByteToWideChar() failed with error %d",
                (int32_t)win::GetLastError());
        return -1;
    }
    // The result is persistent managed memory, which the caller frees with cam_mem_free.
    auto* w = static_cast<char16_t*>(cam_mem_alloc(s, (uint64_t)units * 2));
    if (w == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        return ZEL_CAM_RC_ERR_MEM;
    }
    if (win::MultiByteToWideChar(win::CP_UTF8, 0, text, -1, w, units) == 0) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "MultiByteToWideChar() failed with error %d",
                (int32_t)win::GetLastError());
        cam_mem_free(s, w);
        return -1;
    }
    *out = w;
    return 0;
}

extern "C" ZEL_EXPORT int32_t CamOsUtf16ToUtf8(CamSession* s, const char16_t* text, char** out)
{
    if (text == nullptr || out == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Invalid parameter");
        return ZEL_CAM_RC_ERR_PARAM;
    }
    *out = nullptr;
    // As with the other direction, the byte count includes the terminator, so the block can take
    // the whole converted text.
    int32_t bytes =
        win::WideCharToMultiByte(win::CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes == 0) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "WideCharToMultiByte() failed with error %d",
                (int32_t)win::GetLastError());
        return -1;
    }
    auto* u = static_cast<char*>(cam_mem_alloc(s, (uint64_t)bytes));
    if (u == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        return ZEL_CAM_RC_ERR_MEM;
    }
    if (win::WideCharToMultiByte(win::CP_UTF8, 0, text, -1, u, bytes, nullptr, nullptr) == 0) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "WideCharToMultiByte() failed with error %d",
                (int32_t)win::GetLastError());
        cam_mem_free(s, u);
        return -1;
    }
    *out = u;
    return 0;
}

extern "C" ZEL_EXPORT uint64_t CamOsStrLen(const char* text)
{
    return text ? strnlen(text, kMaxText) : 0;
}

// The target must hold CamOsStrLen(text) + 1 bytes. A null text writes an empty string.
extern "C" ZEL_EXPORT char* CamOsStrCopy(char* target, const char* text)
{
    if (target == nullptr)
        return nullptr;
    uint64_t n = CamOsStrLen(text);
    if (n > 0)
        memcpy(target, text, n);
    target[n] = '\0';
    return target;
}

extern "C" ZEL_EXPORT char* CamOsStrNCopy(char* target, uint64_t targetSize, const char* text,
                                          uint64_t count)
{
    if (target == nullptr || targetSize == 0)
        return target;
    if (text == nullptr) {
        target[0] = '\0';
        return target;
    }
    // At most count characters of text are read, and the copy is all or nothing. With targetSize
    // 5, "hello" gives 5 characters, which is not less than 5, so the target is left empty rather
    // than cut to "hell".
    uint64_t n = strnlen(text, count);
    if (n >= targetSize) {
        target[0] = '\0';
        return target;
    }
    memcpy(target, text, n);
    target[n] = '\0';
    return target;
}

extern "C" ZEL_EXPORT char* CamOsStrDup(const char* text)
{
    // The copy comes from the C runtime and not from session memory, so the session never frees
    // it.
    return text ? strdup(text) : nullptr;
}

extern "C" ZEL_EXPORT int32_t CamOsStrEqual(const char* a, const char* b)
{
    // Two null pointers count as equal, and a null never equals a text.
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    return strcmp(a, b) == 0;
}

extern "C" ZEL_EXPORT int32_t CamOsStrNEqual(const char* a, const char* b, uint64_t count)
{
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    // A count of 0 always gives equal.
    return strncmp(a, b, count) == 0;
}

extern "C" ZEL_EXPORT char* CamOsStrToLower(char* text)
{
    if (text == nullptr)
        return nullptr;
    // Only the ASCII capitals are changed, whatever the locale. Other bytes stay as they are.
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    return text;
}

namespace {

// strtoll in the C locale, with the common case (blanks, a sign, at most
// 18 digits: no overflow possible) read directly; a longer number goes to
// strtoll, which clamps it.
int64_t decimal(const char* text)
{
    const char* p = text;
    // Skips the blanks isspace knows in the C locale: space, and tab through carriage return.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint64_t v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Nineteen digits might overflow, so the whole text goes again to strtoll_l from its
        // start, where it is clamped to the int64 limits. 18 nines is below 2^63, so the fast path
        // cannot overflow. A text with no digits gives 0, and anything after the digits is
        // ignored.
        if (++digits > 18)
            return (int64_t)strtoll_l(text, nullptr, 10, c_locale());
        v = v * 10 + (uint64_t)(*p - '0');
    }
    return negative ? -(int64_t)v : (int64_t)v;
}

} // namespace

// A null text gives 0. For example, "4294967297" becomes 1 once cut to 32 bits.
extern "C" ZEL_EXPORT int32_t CamOsAtoi(const char* text)
{
    // As strtol's 64-bit long cut to 32 bits.
    return text ? (int32_t)decimal(text) : 0;
}

extern "C" ZEL_EXPORT int64_t CamOsAtoi64(const char* text)
{
    return text ? decimal(text) : 0;
}

extern "C" ZEL_EXPORT double CamOsAtof(const char* text)
{
    // The C locale makes "1.5" read as one and a half, even where the process locale uses a
    // decimal comma.
    return text ? strtod_l(text, nullptr, c_locale()) : 0.0;
}

extern "C" ZEL_EXPORT char* CamOsI64ToStr(char* buffer, int64_t value)
{
    // The buffer must hold 100 bytes, since that is the size snprintf is given.
    if (buffer != nullptr)
        snprintf(buffer, 100, "%" PRId64, value);
    return buffer;
}

extern "C" ZEL_EXPORT char* CamOsU64ToStr(char* buffer, uint64_t value)
{
    if (buffer != nullptr)
        snprintf(buffer, 100, "%" PRIu64, value);
    return buffer;
}

extern "C" ZEL_EXPORT char* CamOsDoubleToStr(char* buffer, double value)
{
    // Same 100-byte rule. A very large value is cut to 99 characters, since "%f" writes every
    // integer digit.
    if (buffer != nullptr)
        cam_format_double(buffer, 100, value);
    return buffer;
}

extern "C" ZEL_EXPORT int32_t CamOsSnprintf(char* buffer, uint64_t size, const char* format, ...)
{
    if (buffer == nullptr || size == 0 || format == nullptr)
        return -1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, size, format, ap);
    va_end(ap);
    // A text that does not fit in full is not returned cut: the buffer is emptied and -1 returned.
    // With size 4, "abcd" needs 5 bytes and fails.
    if (n < 0 || (uint64_t)n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

extern "C" ZEL_EXPORT FILE* CamOsFileOpen(const char* path, int32_t flag)
{
    if (path == nullptr)
        return nullptr;
    // Bit 0 set opens for reading; otherwise the file is opened for writing, which creates it or
    // empties it.
    return fopen(path, (flag & 1) ? "r" : "w");
}

extern "C" ZEL_EXPORT int32_t CamOsGetOsType(void) { return 2; }

extern "C" ZEL_EXPORT char* CamOsIndexedName(CamSession* s, const char* text, int32_t index)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (text == nullptr)
        text = "";
    // The length is measured first, then the text is written into a persistent block of exactly
    // that size plus one. For example, "col" and 3 give "col_3_", and a null text gives "_3_".
    int n = snprintf(nullptr, 0, "%s_%i_", text, index);
    auto* out = static_cast<char*>(cam_mem_alloc(s, (uint64_t)n + 1));
    if (out == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        return nullptr;
    }
    snprintf(out, (size_t)n + 1, "%s_%i_", text, index);
    return out;
}

extern "C" ZEL_EXPORT char* cam_build_url(CamSession* s, const char* server, int32_t port,
                                          int32_t https)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (server == nullptr)
        return nullptr;
    const char* form = "%s:%i/soap";
    if (strncmp(server, "http://", 7) != 0 && strncmp(server, "https://", 8) != 0)
        form = https ? "https://%s:%i/soap" : "http://%s:%i/soap";
    int n = snprintf(nullptr, 0, form, server, port);
    auto* url = static_cast<char*>(cam_mem_alloc(s, (uint64_t)n + 1));
    if (url == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        return nullptr;
    }
    snprintf(url, (size_t)n + 1, form, server, port);
    return url;
}

extern "C" ZEL_EXPORT CamRetCode cam_set_url(CamSession* s, const char* url)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    char* copy = nullptr;
    // The copy is made before the old URL is freed, so a failed copy leaves the old URL set. A
    // null url clears it.
    if (url != nullptr && (copy = cam_mem_strdup(s, url)) == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insuficient Memory");
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    cam_mem_free(s, s->url);
    s->url = copy;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}
