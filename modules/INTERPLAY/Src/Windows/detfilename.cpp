/*
 * Escapes request text for use as one file-name part, byte by byte: for example "a b\" becomes
 * "a%20b%5C", and "." alone becomes "%2E".
 */
#include "detfilename.h"

std::string EscapeFileNamePart(std::string_view text)
{
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            // The high nibble comes first, then the low one, so byte 0xC3 gives "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}
