// Captured substrings of a regular expression, through PCRE2's 16-bit
// matcher (no options: the units are matched as they are).
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tools_internal.h"

namespace {

// The whole match and up to 20 captured substrings.
constexpr uint32_t kPairs = 21;
// What one match may take of the heap for its backtracking, in KiB. The
// matcher's own default (20 GB) lets a pattern and subject from the screen
// take all the machine's memory; past this the match fails with PCRE2's
// heap-limit error ("Matching error -63"). Ample for the texts screens
// match (names and paths).
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

PCRE2_SPTR16 units(const char16_t* s) { return reinterpret_cast<PCRE2_SPTR16>(s); }

// Hands a text out as a C-heap block with its length; 1 when there is no
// memory for it.
ToolsRetCode give(const std::u16string& text, ToolsRetCode code, char16_t** out, uint64_t* length)
{
    char16_t* block = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (!block)
        return TOOLS_RC_ERR_MEM;
    std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *out = block;
    *length = text.size();
    return code;
}

struct FreeCode {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct FreeData {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct FreeMatchContext {
    void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};

std::u16string widen(const char* s) { return std::u16string(s, s + std::strlen(s)); }

ToolsRetCode match(const char16_t* subject, const char16_t* pattern, char16_t** out, uint64_t* length)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::unique_ptr<pcre2_code, FreeCode> code(
        pcre2_compile(units(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr));
    if (!code) {
        PCRE2_UCHAR16 message[256];
        if (pcre2_get_error_message(error, message, 256) < 0)
            message[0] = 0;
        std::u16string text = u"PCRE compilation of '" + std::u16string(pattern) + u"' failed at offset " +
                              widen(std::to_string(offset).c_str()) + u": " +
                              reinterpret_cast<const char16_t*>(message) + u"\n";
        return give(text, TOOLS_RC_ERR_PATTERN, out, length);
    }
    std::unique_ptr<pcre2_match_data, FreeData> data(pcre2_match_data_create(kPairs, nullptr));
    std::unique_ptr<pcre2_match_context, FreeMatchContext> limits(pcre2_match_context_create(nullptr));
    if (!data || !limits)
        return TOOLS_RC_ERR_MEM;
    pcre2_set_heap_limit(limits.get(), kHeapLimitKiB);
    const int rc = pcre2_match(code.get(), units(subject), zeltools::length16(subject), 0, 0, data.get(),
                               limits.get());
    code.reset();
    std::u16string text;
    ToolsRetCode result = TOOLS_RC_OK;
    if (rc == PCRE2_ERROR_NOMATCH) {
        text = u"Regex does not match string";
        result = TOOLS_RC_NO_MATCH;
    } else if (rc < 0) {
        text = u"Matching error " + widen(std::to_string(rc).c_str());
        result = TOOLS_RC_ERR_MATCH;
    } else if (rc == 0) {
        text = u"Not enough room in output vector for captured substrings";
        result = TOOLS_RC_ERR_TOO_MANY_GROUPS;
    } else if (rc == 1) {
        *length = 0;
        return TOOLS_RC_OK;
    } else {
        const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data.get());
        for (int i = 1; i < rc; ++i) {
            if (i > 1)
                text += u'|';
            const PCRE2_SIZE from = v[2 * i], to = v[2 * i + 1];
            if (from != PCRE2_UNSET && to != PCRE2_UNSET && from < to)
                text.append(subject + from, to - from);
        }
    }
    return give(text, result, out, length);
}

} // namespace

extern "C" ZEL_EXPORT ToolsRetCode MatchRegExp(const char16_t* subject, const char16_t* pattern,
                                               char16_t** out, uint64_t* length)
{
    if (!subject || !subject[0] || !pattern || !pattern[0] || !out || !length) {
        if (length)
            *length = 0;
        return TOOLS_RC_ERR_PARAM;
    }
    try {
        return match(subject, pattern, out, length);
    } catch (const std::bad_alloc&) {
        return TOOLS_RC_ERR_MEM;
    }
}
