// Name matching against pattern lists: "*" and "?" over characters folded
// with the simple case folding of Unicode.
#include <unicode/uchar.h>
#include <unicode/uvernum.h>
#include <unicode/utf16.h>

#include <string>

#include "fold.h"
#include "zel/win/search.h"
#include "zel/zel_lazylib.h"

namespace win {
namespace {

// ICU's case folding, bound when the first name is matched: processes that
// never match a pattern do not load ICU.
using FoldFn = decltype(&::u_foldCase);

FoldFn icuFold()
{
    static const FoldFn fold = []() -> FoldFn {
        FoldFn f = nullptr;
        void* lib = zel::openLibrary("libicuuc.so." ZEL_LAZY_STR(U_ICU_VERSION_MAJOR_NUM));
        return lib && zel::bindSymbol(lib, ZEL_LAZY_STR(u_foldCase), f) ? f : nullptr;
    }();
    return fold;
}

// Simple case folding of one code point; ASCII only should ICU be missing
// from the system.
UChar32 foldCase(FoldFn fold, UChar32 c)
{
    if (fold)
        return fold(c, U_FOLD_CASE_DEFAULT);
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Code points of a UTF-16 run, folded. Names are short: they stay in the
// inline buffer; longer text spills into a string.
class Folded {
public:
    void assign(const char16_t* s, size_t n)
    {
        size_ = 0;
        spilled_ = n > kInline;
        if (spilled_) {
            spill_.clear();
            spill_.reserve(n);
        }
        const FoldFn fold = icuFold();
        for (size_t i = 0; i < n;) {
            UChar32 c;
            U16_NEXT(s, i, n, c);
            push(static_cast<char32_t>(foldCase(fold, c)));
        }
    }
    const char32_t* data() const { return spilled_ ? spill_.data() : inline_; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kInline = 512;
    void push(char32_t c)
    {
        if (spilled_)
            spill_.push_back(c);
        else
            inline_[size_] = c;
        ++size_;
    }
    char32_t inline_[kInline];
    std::u32string spill_;
    size_t size_ = 0;
    bool spilled_ = false;
};

// Greedy match with one backtrack point: the last "*" seen.
bool wildcard(const char32_t* p, size_t pn, const char32_t* s, size_t sn)
{
    size_t pi = 0, si = 0, star = SIZE_MAX, mark = 0;
    while (si < sn) {
        if (pi < pn && (p[pi] == U'?' || p[pi] == s[si])) {
            ++pi;
            ++si;
        } else if (pi < pn && p[pi] == U'*') {
            star = pi++;
            mark = si;
        } else if (star != SIZE_MAX) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < pn && p[pi] == U'*')
        ++pi;
    return pi == pn;
}

size_t len16(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

BOOL PathMatchSpecW(LPCWSTR name, LPCWSTR patterns)
{
    if (!name || !patterns)
        return FALSE;
    Folded folded;
    bool nameFolded = false;
    Folded pattern;
    const char16_t* p = patterns;
    for (;;) {
        while (*p == u' ')
            ++p;
        const char16_t* end = p;
        while (*end && *end != u';')
            ++end;
        size_t n = static_cast<size_t>(end - p);
        if (n == 3 && p[0] == u'*' && p[1] == u'.' && p[2] == u'*')
            return TRUE;
        if (n > 0) {
            if (!nameFolded) {
                folded.assign(name, len16(name));
                nameFolded = true;
            }
            pattern.assign(p, n);
            if (wildcard(pattern.data(), pattern.size(), folded.data(), folded.size()))
                return TRUE;
        }
        if (!*end)
            return FALSE;
        p = end + 1;
    }
}

char32_t detail::foldSimple(char32_t c)
{
    return static_cast<char32_t>(foldCase(icuFold(), static_cast<UChar32>(c)));
}

} // namespace win
