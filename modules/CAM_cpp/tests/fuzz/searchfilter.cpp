// The criteria of a search below an archive object as a caller could give
// them, through the filter builder. The input:
//   byte 0        bit 0: a name pattern is given; bits 1-2: case-sensitive
//                 flag (0, 1, 2 or 3); byte 1: the three type flags, two
//                 bits each (files, directories, folders: 0 to 3, only 1
//                 counts);
//   then          minimum and maximum size (8 bytes each, little-endian),
//                 the four dates (8 bytes each), as far as the input goes
//                 (missing bytes are 0);
//   the rest      the pattern, up to its first zero byte.
// The filter must hold the name literal closing exactly before
// " ESCAPE '\'", its body the pattern as the builder maps it (ASCII letters
// upper-cased unless case-sensitive, "*" to "%", "?" to "_") with every
// quote doubled, and no other quote anywhere but the escape character's.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "searchfilter.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint64_t take64()
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < 8 && size > 0; ++i, ++data, --size)
            v |= static_cast<uint64_t>(*data) << (8 * i);
        return v;
    }
};

[[noreturn]] void fail(const char* what, const std::string& filter)
{
    fprintf(stderr, "search filter: %s\n%s\n", what, filter.c_str());
    abort();
}

// The pattern as the literal's body must read back, quotes single.
std::string expectedBody(const std::string& pattern, bool exact)
{
    std::string out;
    for (char c : pattern) {
        if (!exact && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        out += c == '*' ? '%' : c == '?' ? '_' : c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t types = data[1];
    Reader in{data + 2, size - 2};
    ZEL::searchfilter::Criteria c;
    c.caseSensitive = static_cast<ZEL_bool_t>((flags >> 1) & 3);
    c.files = static_cast<ZEL_bool_t>(types & 3);
    c.dirs = static_cast<ZEL_bool_t>((types >> 2) & 3);
    c.folders = static_cast<ZEL_bool_t>((types >> 4) & 3);
    c.minSize = in.take64();
    c.maxSize = in.take64();
    c.backupFrom = static_cast<int64_t>(in.take64());
    c.backupBefore = static_cast<int64_t>(in.take64());
    c.createdFrom = static_cast<int64_t>(in.take64());
    c.createdBefore = static_cast<int64_t>(in.take64());
    const std::string pattern(reinterpret_cast<const char*>(in.data),
                              strnlen(reinterpret_cast<const char*>(in.data), in.size));
    if (flags & 1)
        c.pattern = pattern.c_str();

    const ZEL::searchfilter::Filter f = ZEL::searchfilter::build(c);
    const std::string& text = f.text;
    size_t after = 0;  // where the text outside the name literal starts
    if (c.pattern != nullptr) {
        const bool exact = c.caseSensitive != ZEL_FALSE;
        const std::string head = exact ? "OBJECT.O_NAME LIKE '" : "UPPER(OBJECT.O_NAME) LIKE '";
        if (text.compare(0, head.size(), head) != 0)
            fail("the name clause does not come first", text);
        std::string body;
        size_t i = head.size();
        for (;; ++i) {
            if (i >= text.size())
                fail("the name literal never closes", text);
            if (text[i] != '\'') {
                body += text[i];
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                body += '\'';
                ++i;
                continue;
            }
            break;  // the closing quote
        }
        static const std::string tail = "' ESCAPE '\\'";
        if (text.compare(i, tail.size(), tail) != 0)
            fail("the name literal does not close before the escape clause", text);
        if (body != expectedBody(pattern, exact))
            fail("the name literal does not hold the pattern", text);
        after = i + tail.size();
        if (after != text.size() && text.compare(after, 5, " AND ") != 0)
            fail("the name clause is not followed by a join", text);
    }
    if (text.find('\'', after) != std::string::npos)
        fail("a quote outside the name literal", text);
    const bool sizes = c.minSize != 0 || c.maxSize != 0;
    const bool dates = c.backupFrom != 0 || c.backupBefore != 0 || c.createdFrom != 0 || c.createdBefore != 0;
    if (f.instanceTable != (sizes || dates))
        fail("the INSTANCE table is named wrongly", text);
    if (text.empty() != (c.pattern == nullptr && !sizes && !dates && c.files != ZEL_TRUE && c.dirs != ZEL_TRUE &&
                         c.folders != ZEL_TRUE))
        fail("an empty filter for given criteria, or the reverse", text);
    return 0;
}
