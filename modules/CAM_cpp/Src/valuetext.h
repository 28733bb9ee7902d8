/*
 * Numbers in the value texts of metadata: a leading decimal integer, read
 * as the C library reads one (leading blanks and one sign accepted, reading
 * stops at the first other character, no digits gives 0), whatever the
 * locale; a number beyond the target type's range reads as its nearest
 * limit. Private to the library (and its tests).
 */
#ifndef ZEL_CAMCPP_VALUETEXT_H
#define ZEL_CAMCPP_VALUETEXT_H

#include <stdint.h>

#include <limits>
#include <string>

namespace ZEL {
namespace valuetext {

template <class T>
T readInteger(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude, saturated just past what any 64-bit type can hold.
    constexpr uint64_t kCap = std::numeric_limits<uint64_t>::max() / 10;
    uint64_t magnitude = 0;
    bool over = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (magnitude > kCap || (magnitude == kCap && digit > std::numeric_limits<uint64_t>::max() % 10))
            over = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    constexpr T kMax = std::numeric_limits<T>::max();
    constexpr T kMin = std::numeric_limits<T>::min();
    if (negative) {
        if (magnitude == 0)
            return 0;
        if (over || kMin == 0)
            return kMin;
        // |kMin| as unsigned: -(kMin + 1) + 1
        const uint64_t limit = static_cast<uint64_t>(-(kMin + 1)) + 1;
        if (magnitude >= limit)
            return kMin;
        return static_cast<T>(-static_cast<T>(magnitude));
    }
    if (over || magnitude >= static_cast<uint64_t>(kMax))
        return kMax;
    return static_cast<T>(magnitude);
}

// The text with every single quote doubled, as a SQL literal holds it.
inline std::string quoteDoubled(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

} // namespace valuetext
} // namespace ZEL

#endif
