// Private profile (INI) files: the file read whole, decoded to UTF-16, and
// walked line by line for a value or a list of names.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fold.h"
#include "internal.h"
#include "zel/win/profile.h"

namespace win {
namespace {

using Text = std::u16string_view;

// The decoded file; false with the last error set when it cannot be read.
bool readText(LPCWSTR fileName, std::u16string& text)
{
    detail::NativePath np;
    if (!detail::mapNative(fileName, np))
        return false;
    const int fd = ::openat(np.dirfd, np.rel().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        detail::failErrno(errno, detail::Op::Generic, &np);
        return false;
    }
    std::string bytes;
    char chunk[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            detail::failErrno(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // MultiByteToWideChar counts in int32: a bigger file is not read.
        if (bytes.size() + static_cast<size_t>(n) >= static_cast<size_t>(INT32_MAX)) {
            detail::setError(ERROR_NOT_ENOUGH_MEMORY);
            ok = false;
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return false;

    text.clear();
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        const size_t units = (bytes.size() - 2) / 2;
        text.resize(units);
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    } else {
        size_t skip = 0;
        if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
            skip = 3;
        const int32_t n = static_cast<int32_t>(bytes.size() - skip);
        if (n > 0) {
            const int32_t units = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, n, nullptr, 0);
            if (units <= 0)
                return false; // last error set by the conversion
            text.resize(static_cast<size_t>(units));
            MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, n, text.data(), units);
        }
    }
    const size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        text.resize(nul);
    return true;
}

bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

Text trim(Text s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The next code point of s at i (a lone surrogate is itself).
char32_t nextPoint(Text s, size_t& i)
{
    const char16_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
}

// A name folded, as a key of the sets of names already listed.
std::u32string folded(Text s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();)
        out.push_back(detail::foldSimple(nextPoint(s, i)));
    return out;
}

// Names listed once each (the first spelling), empty names left out: an
// empty name would read as the end of the list.
class NameList {
public:
    void add(Text name)
    {
        if (!name.empty() && seen_.insert(folded(name)).second)
            names_.push_back(name);
    }
    const std::vector<Text>& names() const { return names_; }

private:
    std::vector<Text> names_;
    std::unordered_set<std::u32string> seen_;
};

bool sameName(Text a, Text b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (detail::foldSimple(nextPoint(a, i)) != detail::foldSimple(nextPoint(b, j)))
            return false;
    return i == a.size() && j == b.size();
}

// One line of the file, read.
struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    Text name;
    Text value;
};

Line parseLine(Text raw)
{
    Line l;
    const Text s = trim(raw);
    if (s.empty() || s.front() == u';')
        return l;
    if (s.front() == u'[') {
        Text name = s.substr(1);
        const size_t close = name.find(u']');
        if (close != Text::npos)
            name = name.substr(0, close);
        l.kind = Line::Section;
        l.name = trim(name);
        return l;
    }
    const size_t eq = s.find(u'=');
    if (eq == Text::npos)
        return l;
    l.kind = Line::Key;
    l.name = trim(s.substr(0, eq));
    Text v = trim(s.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    l.value = v;
    return l;
}

// Calls f(line) for each line until it returns false.
template <typename F>
void forEachLine(Text text, F&& f)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        if (!f(parseLine(text.substr(i, end - i))))
            return;
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
            ++end;
        i = end + 1;
    }
}

// Section names, each once, in the order they first appear.
std::vector<Text> sectionNames(Text text)
{
    NameList names;
    forEachLine(text, [&](const Line& l) {
        if (l.kind == Line::Section)
            names.add(l.name);
        return true;
    });
    return names.names();
}

// The lines of the first section of that name.
template <typename F>
void forEachKeyOf(Text text, Text section, F&& f)
{
    enum { Before, Inside, After } state = Before;
    forEachLine(text, [&](const Line& l) {
        if (l.kind == Line::Section) {
            if (state == Inside)
                state = After;
            else if (state == Before && sameName(l.name, section))
                state = Inside;
            return state != After;
        }
        if (state == Inside && l.kind == Line::Key)
            return f(l);
        return true;
    });
}

// A text into the caller's buffer: cut to size - 1 units, terminated.
DWORD copyValue(Text v, LPWSTR out, DWORD size)
{
    if (size == 0)
        return 0;
    const size_t n = v.size() < size - 1 ? v.size() : size - 1;
    v.copy(out, n);
    out[n] = u'\0';
    return static_cast<DWORD>(n);
}

// Names, each terminated, then one more terminator; a list that does not
// fit is cut inside its last name and ends with two terminators (size - 2).
DWORD copyList(const std::vector<Text>& names, LPWSTR out, DWORD size)
{
    if (size == 0)
        return 0;
    if (size == 1) {
        out[0] = u'\0';
        return 0;
    }
    size_t room = size - 1; // units before the final terminator
    size_t at = 0;
    for (const Text& n : names) {
        if (n.size() + 1 > room) {
            // With no room left the previous name's terminator is the first
            // of the two.
            if (room > 0) {
                n.copy(out + at, room - 1);
                at += room - 1;
                out[at++] = u'\0';
            }
            out[at] = u'\0';
            return size - 2;
        }
        n.copy(out + at, n.size());
        at += n.size();
        out[at++] = u'\0';
        room -= n.size() + 1;
    }
    out[at] = u'\0';
    if (at == 0 && size >= 2)
        out[1] = u'\0';
    return static_cast<DWORD>(at);
}

DWORD copyDefault(LPCWSTR defaultText, LPWSTR out, DWORD size)
{
    Text d = defaultText ? Text(defaultText) : Text();
    while (!d.empty() && blank(d.back()))
        d.remove_suffix(1);
    return copyValue(d, out, size);
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR returned,
                               DWORD size, LPCWSTR fileName)
{
    if (!returned)
        size = 0;
    std::u16string text;
    bool readable;
    try {
        readable = !detail::faultHit("GetPrivateProfileStringW") && readText(fileName, text);
    } catch (const std::bad_alloc&) {
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        readable = false;
    }
    if (!readable) {
        if (!section)
            return copyList({}, returned, size);
        return copyDefault(defaultText, returned, size);
    }
    try {
        if (!section) {
            detail::setError(ERROR_SUCCESS);
            return copyList(sectionNames(text), returned, size);
        }
        if (!key) {
            NameList keys;
            forEachKeyOf(text, section, [&](const Line& l) {
                keys.add(l.name);
                return true;
            });
            if (keys.names().empty()) {
                detail::setError(ERROR_FILE_NOT_FOUND);
                return copyDefault(defaultText, returned, size);
            }
            detail::setError(ERROR_SUCCESS);
            return copyList(keys.names(), returned, size);
        }
        const Text want(key);
        bool found = false;
        Text value;
        // An empty key name is never found, as on Windows.
        forEachKeyOf(text, section, [&](const Line& l) {
            if (want.empty())
                return false;
            if (!sameName(l.name, want))
                return true;
            found = true;
            value = l.value;
            return false;
        });
        if (!found) {
            detail::setError(ERROR_FILE_NOT_FOUND);
            return copyDefault(defaultText, returned, size);
        }
        detail::setError(ERROR_SUCCESS);
        return copyValue(value, returned, size);
    } catch (const std::bad_alloc&) {
        detail::setError(ERROR_NOT_ENOUGH_MEMORY);
        return copyDefault(defaultText, returned, size);
    }
}

} // namespace win
