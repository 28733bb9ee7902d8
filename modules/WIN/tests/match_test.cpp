// Pattern lists and the rules python's fnmatch cannot check; the tick clock.
#include <gtest/gtest.h>

#include <chrono>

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

// Milliseconds of the monotonic clock, read around the tick count's reads:
// the tick count is that clock plus what the test added, so each difference
// is bounded by what was added and the time that passed between the reads
// around it (1 ms for the truncation of each end).
uint64_t monotonicMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

TEST(TickClock, AdvancesByWhatTestsAdd)
{
    const uint64_t r0 = monotonicMs();
    const uint64_t a = win::GetTickCount64();
    win::AdvanceTickCount(5000);
    const uint64_t b = win::GetTickCount64();
    const uint64_t r1 = monotonicMs();
    EXPECT_GE(b - a, 5000u);
    EXPECT_LE(b - a, 5000u + (r1 - r0) + 1);
    win::SetTickCountStep(1000);
    const uint64_t r2 = monotonicMs();
    const uint64_t c = win::GetTickCount64();
    const uint64_t d = win::GetTickCount64();
    const uint64_t r3 = monotonicMs();
    win::SetTickCountStep(0);
    const uint64_t e = win::GetTickCount64();
    const uint64_t r4 = monotonicMs();
    EXPECT_GE(c - b, 1000u);
    EXPECT_LE(c - b, 1000u + (r3 - r0) + 1);
    EXPECT_GE(d - c, 1000u);
    EXPECT_LE(d - c, 1000u + (r3 - r2) + 1);
    EXPECT_GE(e, d);
    EXPECT_LE(e - d, (r4 - r2) + 1);
}

} // namespace
