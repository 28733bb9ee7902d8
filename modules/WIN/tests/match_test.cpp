// Pattern lists and the rules python's fnmatch cannot check; the tick clock.
#include <gtest/gtest.h>

#include "zel/win/search.h"

namespace {

struct Row {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
};

TEST(PathMatchSpec, ListsBracketsDotStarAndFolding)
{
    const Row rows[] = {
        // ";" separates patterns; blanks before each are skipped, not after.
        {u"*.c;*.h", u"x.h", true},
        {u"*.c; *.h", u"x.h", true},
        {u"*.c;   *.H", u"x.h", true},
        {u"*.c;*.h ", u"x.h", false},
        {u"*.c;*.h ", u"x.h ", true},
        {u"*.c;", u"x.h", false},
        {u";;x", u"x", true},
        {u"a;b;c", u"d", false},
        // "[" is an ordinary character.
        {u"[ab].txt", u"a.txt", false},
        {u"[ab].txt", u"[AB].TXT", true},
        {u"x[", u"x[", true},
        // "*.*" matches every name, dotless ones too; "*." only names ending
        // in a dot.
        {u"*.*", u"README", true},
        {u"*.*", u".profile", true},
        {u"q;*.*", u"README", true},
        {u"*.", u"README", false},
        {u"*.*x", u"README", false},
        // Simple folding, beyond ASCII; full folding is not applied.
        {u"STRASSE", u"stra\u00dfe", false},
        {u"\u00c9T\u00c9", u"\u00e9t\u00e9", true},
        {u"\u212a*", u"kelvin", true},
        {u"\u0130", u"i", false},
        // "?" takes a surrogate pair whole.
        {u"?", u"\U0001F600", true},
        {u"??", u"\U0001F600", false},
        {u"", u"x", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(win::PathMatchSpecW(r.name, r.pattern) != 0, r.match)
            << "row " << (&r - rows);
    EXPECT_FALSE(win::PathMatchSpecW(nullptr, u"*"));
    EXPECT_FALSE(win::PathMatchSpecW(u"x", nullptr));
}

TEST(PathMatchSpec, LongNamesAndPatterns)
{
    std::u16string name(3000, u'a'), pattern = u"*";
    name += u"Z";
    pattern += std::u16string(1000, u'A') + u"?";
    EXPECT_TRUE(win::PathMatchSpecW(name.c_str(), pattern.c_str()));
    EXPECT_FALSE(win::PathMatchSpecW(name.c_str(), (pattern + u"a").c_str()));
    EXPECT_FALSE(win::PathMatchSpecW(name.c_str(), (u"b" + pattern).c_str()));
    // A short pattern after a long one in the same list.
    EXPECT_TRUE(win::PathMatchSpecW(u"b", (pattern + u";B").c_str()));
}

TEST(TickClock, AdvancesByWhatTestsAdd)
{
    uint64_t a = win::GetTickCount64();
    win::AdvanceTickCount(5000);
    uint64_t b = win::GetTickCount64();
    EXPECT_GE(b - a, 5000u);
    EXPECT_LT(b - a, 65000u);
    win::SetTickCountStep(1000);
    uint64_t c = win::GetTickCount64();
    uint64_t d = win::GetTickCount64();
    win::SetTickCountStep(0);
    uint64_t e = win::GetTickCount64();
    EXPECT_GE(c - b, 1000u);
    EXPECT_GE(d - c, 1000u);
    EXPECT_LT(e - d, 60000u);
}

} // namespace
