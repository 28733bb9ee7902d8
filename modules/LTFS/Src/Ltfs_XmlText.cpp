#include "Ltfs_XmlText.h"

#include <cstdint>

namespace {

/* Walks UTF-8 strictly (no overlong forms, no surrogates, nothing above
 * U+10FFFF). For each code point calls ok(cp); stops with false on the
 * first invalid sequence or refused code point. */
template <typename Ok>
bool walkUtf8(const std::string& s, Ok ok)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        uint32_t c = *p;
        size_t n;
        uint32_t min;
        if (c < 0x80) {
            n = 0;
            min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            c &= 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            c &= 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            c &= 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) <= n)
            return false;
        for (size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (!ok(c))
            return false;
        p += n + 1;
    }
    return true;
}

bool nameByteNeedsEscape(unsigned char b)
{
    return b < 0x20 || b == 0x7F || b >= 0x80;
}

/* True when every byte is printable ASCII (0x20 to 0x7E): such text is
 * plain both as a name and as a value, without the UTF-8 walk. */
bool printableAscii(const std::string& s)
{
    for (unsigned char b : s)
        if (b < 0x20 || b >= 0x7F)
            return false;
    return true;
}

} // namespace

bool ltfsXmlNameIsPlain(const std::string& name)
{
    if (printableAscii(name))
        return true;
    return walkUtf8(name, [](uint32_t c) {
        return c >= 0x20 && c != 0x7F && c != 0xFFFE && c != 0xFFFF;
    });
}

bool ltfsXmlTextIsPlain(const std::string& text)
{
    if (!text.empty() && text[0] == '\n')
        return false;
    if (printableAscii(text))
        return true;
    return walkUtf8(text, [](uint32_t c) {
        if (c < 0x20)
            return c == '\t' || c == '\n' || c == '\r';
        return c != 0x7F && c != 0xFFFE && c != 0xFFFF;
    });
}

std::string ltfsPercentEncode(const std::string& name)
{
    // Valid UTF-8 sequences other than the refused code points stay as they
    // are; only the bytes that XML cannot carry are escaped.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() + 16);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
    size_t size = name.size();
    size_t i = 0;
    auto escape = [&](unsigned char b) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0xF];
    };
    while (i < size) {
        unsigned char b = p[i];
        if (b == '%') {
            escape(b);
            ++i;
            continue;
        }
        if (!nameByteNeedsEscape(b)) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b >= 0x80) {
            // Keep a whole valid sequence when its code point is allowed.
            size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
            if (n && i + n <= size) {
                std::string seq(name, i, n);
                if (ltfsXmlNameIsPlain(seq)) {
                    out += seq;
                    i += n;
                    continue;
                }
            }
        }
        escape(b);
        ++i;
    }
    return out;
}

bool ltfsPercentDecode(const std::string& text, std::string& out)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        int hi = hexValue(text[i + 1]);
        int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        result += static_cast<char>((hi << 4) | lo);
        i += 2;
    }
    out.swap(result);
    return true;
}
