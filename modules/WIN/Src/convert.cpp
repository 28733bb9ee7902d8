// UTF-8 <-> UTF-16 with Windows' replacement rule, and the environment.
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace win {
namespace {

// U+FFFD, written for each ill-formed UTF-8 subpart or lone surrogate unless the caller asks for
// an error instead.
constexpr char16_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i..n). Returns the code point, or -1 for
// an ill-formed sequence; `len` gets the bytes consumed (the maximal
// ill-formed subpart, at least 1, for an error).
int32_t decodeUtf8(const unsigned char* s, size_t n, size_t i, size_t& len)
{
    // The ranges below make any returned code point a non-surrogate no greater than U+10FFFF.
    unsigned char c = s[i];
    if (c < 0x80) {
        len = 1;
        return c;
    }
    int need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0, C1, F5..FF and lone continuation bytes never start a sequence; C2..DF start two-byte
    // ones.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        // Narrowed second-byte ranges reject overlong forms after E0 and surrogate code points
        // after ED.
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        // After F0 the second byte must be 90..BF (no overlong form) and after F4 80..8F, capping
        // code points at U+10FFFF.
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        len = 1;
        return -1;
    }
    size_t k = 1;
    for (int j = 0; j < need; ++j, ++k) {
        // Truncation consumes what was read: for "E2 82" at the end of input, len is 2 and one
        // replacement results.
        if (i + k >= n) {
            len = k;
            return -1;
        }
        unsigned char b = s[i + k];
        unsigned char l = j == 0 ? lo : 0x80, h = j == 0 ? hi : 0xBF;
        // Only the second byte uses lo..hi; "E0 80" fails at k=1, so E0 alone is one error and 80
        // then another.
        if (b < l || b > h) {
            len = k;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    len = k;
    return static_cast<int32_t>(cp);
}

} // namespace

namespace detail {
// Shared with the name codec.
bool isValidUtf8(const char* p, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < n) {
        // ASCII skips the decoder call; any ill-formed sequence makes the whole buffer invalid.
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        if (decodeUtf8(s, n, i, len) < 0)
            return false;
        i += len;
    }
    return true;
}

// The same decoder for other files, taking plain chars.
int32_t decodeUtf8At(const char* p, size_t n, size_t i, size_t& len)
{
    return decodeUtf8(reinterpret_cast<const unsigned char*>(p), n, i, len);
}
} // namespace detail

int32_t MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int32_t srcLen,
                            WCHAR* dst, int32_t dstLen)
{
    if (detail::faultHit("MultiByteToWideChar"))
        return 0;
    // Only CP_UTF8 and the MB_ERR_INVALID_CHARS flag are accepted; srcLen 0 or below -1 is
    // rejected.
    if (codePage != CP_UTF8 || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dstLen > 0 && !dst) || (flags & ~MB_ERR_INVALID_CHARS)) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With srcLen -1 the terminating NUL is converted too and counted in the result.
    size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t out = 0;
    // dstLen 0 is a size query: units are counted but not stored.
    auto put = [&](char16_t u) -> bool {
        if (dstLen > 0) {
            if (out >= static_cast<size_t>(dstLen))
                return false;
            dst[out] = u;
        }
        ++out;
        return true;
    };
    for (size_t i = 0; i < n;) {
        size_t len;
        int32_t cp = decodeUtf8(s, n, i, len);
        i += len;
        bool ok;
        if (cp < 0) {
            if (flags & MB_ERR_INVALID_CHARS) {
                detail::setError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            ok = put(kReplacement);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 minus 0x10000 is 0xF600, giving 0xD83D then 0xDE00.
            ok = put(static_cast<char16_t>(0xD800 + (cp >> 10))) &&
                 put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            ok = put(static_cast<char16_t>(cp));
        }
        // On a full buffer the units already written stay in dst; the result is 0 with
        // ERROR_INSUFFICIENT_BUFFER.
        if (!ok) {
            detail::setError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    // A count past INT32_MAX cannot be returned as int32_t, so the call fails instead.
    if (out > INT32_MAX) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return static_cast<int32_t>(out);
}

int32_t WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int32_t srcLen,
                            char* dst, int32_t dstLen, const char* defaultChar,
                            BOOL* usedDefaultChar)
{
    if (detail::faultHit("WideCharToMultiByte"))
        return 0;
    // defaultChar and usedDefaultChar must be null, as for CP_UTF8 on Windows.
    if (codePage != CP_UTF8 || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dstLen > 0 && !dst) || defaultChar || usedDefaultChar ||
        (flags & ~WC_ERR_INVALID_CHARS)) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // srcLen -1 measures with detail::u16len and includes the terminating NUL.
    size_t n = srcLen == -1 ? detail::u16len(src) + 1 : static_cast<size_t>(srcLen);
    size_t out = 0;
    unsigned char buf[4];
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = src[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 &&
            src[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (flags & WC_ERR_INVALID_CHARS) {
                detail::setError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            // A lone or out-of-order surrogate becomes U+FFFD, the three bytes EF BF BD.
            cp = kReplacement;
        }
        size_t len;
        // Byte count by range: below 0x80 one, below 0x800 two, below 0x10000 three, else four.
        if (cp < 0x80) {
            buf[0] = static_cast<unsigned char>(cp);
            len = 1;
        } else if (cp < 0x800) {
            buf[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            buf[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            buf[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            buf[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            buf[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            buf[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            buf[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 4;
        }
        if (dstLen > 0) {
            if (out + len > static_cast<size_t>(dstLen)) {
                detail::setError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(dst + out, buf, len);
        }
        out += len;
    }
    if (out > INT32_MAX) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return static_cast<int32_t>(out);
}

// ---- environment -----------------------------------------------------------

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size)
{
    if (detail::faultHit("GetEnvironmentVariableA"))
        return 0;
    // A null name is invalid; an unset variable gives ERROR_ENVVAR_NOT_FOUND, while an empty value
    // returns 0 with no error set.
    if (!name) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* v = std::getenv(name);
    if (!v) {
        detail::setError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t len = std::strlen(v);
    // A value too long for a DWORD result fails rather than wrapping.
    if (len >= UINT32_MAX) {
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Too small a buffer returns the size needed including the NUL, success the length without:
    // for "abc", size 3 gives 4 and size 4 gives 3.
    if (!buffer || size < len + 1)
        return static_cast<DWORD>(len + 1);
    std::memcpy(buffer, v, len + 1);
    return static_cast<DWORD>(len);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, WCHAR* buffer, DWORD size)
{
    if (detail::faultHit("GetEnvironmentVariableW"))
        return 0;
    if (!name) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string n8;
    int32_t need = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    // A name that cannot be converted returns 0 with the converter's error.
    if (need <= 0)
        return 0;
    n8.resize(static_cast<size_t>(need));
    WideCharToMultiByte(CP_UTF8, 0, name, -1, n8.data(), need, nullptr, nullptr);
    const char* v = std::getenv(n8.c_str());
    if (!v) {
        detail::setError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    int32_t units = MultiByteToWideChar(CP_UTF8, 0, v, -1, nullptr, 0);
    if (units <= 0)
        return 0;
    // Same sizing rule as the narrow form, counted in UTF-16 units; ill-formed UTF-8 in the value
    // becomes U+FFFD.
    if (!buffer || size < static_cast<DWORD>(units))
        return static_cast<DWORD>(units);
    MultiByteToWideChar(CP_UTF8, 0, v, -1, buffer, units);
    // The returned length leaves out the terminating NUL.
    return static_cast<DWORD>(units - 1);
}

namespace {
constexpr char kSystemDir[] = "C:\\Windows\\System32";
}

UINT GetSystemDirectoryA(char* buffer, UINT size)
{
    // A fixed 19-character path, sized by the same rule as GetEnvironmentVariableA.
    constexpr UINT len = sizeof(kSystemDir) - 1;
    if (!buffer || size < len + 1)
        return len + 1;
    std::memcpy(buffer, kSystemDir, len + 1);
    return len;
}

UINT GetSystemDirectoryW(WCHAR* buffer, UINT size)
{
    constexpr UINT len = sizeof(kSystemDir) - 1;
    if (!buffer || size < len + 1)
        return len + 1;
    // The ASCII bytes are widened one per code unit, terminator included.
    for (UINT i = 0; i <= len; ++i)
        buffer[i] = static_cast<unsigned char>(kSystemDir[i]);
    return len;
}

} // namespace win
