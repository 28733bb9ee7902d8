/*
 * Letter case of the texts the interface compares or keys: ASCII only,
 * whatever the process locale (host names, path prefixes, type names).
 * Private to the library.
 */
#ifndef ZEL_CAMCPP_TEXTCASE_H
#define ZEL_CAMCPP_TEXTCASE_H

#include <stddef.h>

#include <string.h>

#include <string>
#include <vector>

namespace ZEL {
namespace textcase {

inline char upperOf(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lowerOf(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upper(std::string text)
{
    for (char& c : text)
        c = upperOf(c);
    return text;
}

// The first n characters of a and b are equal without regard to case
// (both must hold n characters).
inline bool equalNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (lowerOf(a[i]) != lowerOf(b[i]))
            return false;
    return true;
}

// The text begins with the prefix, without regard to case.
inline bool startsNoCase(const char* text, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i)
        if (text[i] == '\0' || lowerOf(text[i]) != lowerOf(prefix[i]))
            return false;
    return true;
}

// The organisation a name asks for: the first element whose whole name
// equals it without regard to case, so that a name that merely begins
// another is still found; else the first whose name begins with it (the
// empty text: the first element); else null. T has getName().
template <class T>
const T* findByName(const std::vector<T*>& elements, const char* name)
{
    const size_t length = strlen(name);
    for (const T* e : elements)
        if (strlen(e->getName()) == length && equalNoCase(e->getName(), name, length))
            return e;
    for (const T* e : elements)
        if (startsNoCase(e->getName(), name))
            return e;
    return nullptr;
}

} // namespace textcase
} // namespace ZEL

#endif
