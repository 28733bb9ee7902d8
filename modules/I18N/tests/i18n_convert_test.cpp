// UTF-8 / UTF-16 / ISO-8859-1 conversion and the validity checks.
#include "i18n_test_util.h"

using namespace i18ntest;

namespace {

// One conversion as seen by a test. `out` holds the result bytes with the terminator, copied
// before the buffer is freed.
struct Converted {
    int32_t rc;
    std::string out; // result bytes with the terminator
    uint64_t length;
    uint32_t allocated;
};

struct Conv : Ctx {
    Converted run(const void* text, int32_t from, int32_t to)
    {
        void* res = nullptr;
        uint64_t len = 0;
        // Starting the flag at 7 shows whether the call wrote it, even on failure.
        uint32_t alloc = 7;
        Converted c{I18NChangeEncoding(ctx, text, from, &res, &len, to, &alloc), {}, len, alloc};
        // Only an allocated result is copied and released through the context. A failed call or a
        // same-form call leaves nothing to free.
        if (c.rc == 0 && alloc) {
            c.out.assign(static_cast<const char*>(res), len);
            I18nMemFree(ctx, res);
        }
        return c;
    }
    Converted run8(const std::string& s, int32_t to) { return run(s.c_str(), 1, to); }
    // UTF-16 input is always converted to UTF-8 here.
    Converted run16(const std::u16string& s) { return run(s.c_str(), 2, 1); }
};

// Builds the bytes of 16-bit units in machine order, the layout that encoding 2 uses.
std::string u16bytes(std::initializer_list<char16_t> units)
{
    std::string s;
    for (char16_t u : units)
        s.append(reinterpret_cast<const char*>(&u), 2);
    return s;
}

TEST_F(Conv, Utf8ToUtf16AndLatin1)
{
    struct Case {
        std::string in;
        int32_t to;
        std::string out; // with terminator
    } cases[] = {
        {"", 2, u16bytes({0})},
        {"A\xC3\xA9", 2, u16bytes({0x41, 0xE9, 0})},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 2, u16bytes({0xD83D, 0xDE00, 0})},
        {bytes({0xED, 0xA0, 0x80}), 2, u16bytes({0xD800, 0})}, // encoded surrogate passes
        {bytes({0xEF, 0xBF, 0xBF}), 2, u16bytes({0xFFFF, 0})},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 2, u16bytes({0xDBFF, 0xDFFF, 0})},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 4, std::string("**", 3)},
        {"\xC3\xA9\xE2\x82\xAC", 4, std::string("\xE9*", 3)},
    };
    for (const auto& c : cases) {
        const Converted r = run8(c.in, c.to);
        ASSERT_EQ(r.rc, 0) << hex(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << hex(c.in);
        EXPECT_EQ(r.length, c.out.size());
        EXPECT_EQ(r.allocated, 1u);
    }
}

// Every input must fail with 0x7fffffff for both targets and leave the allocated flag 0. The
// truncated cases end inside a sequence, so conversion has to stop at the terminator.
TEST_F(Conv, IllegalUtf8FailsAndEndsEvenWhenTruncated)
{
    const std::string illegal[] = {
        bytes({0xC0, 0x80}),             // overlong
        bytes({0xE0, 0x80, 0x80}),       // overlong
        bytes({0xF4, 0x90, 0x80, 0x80}), // beyond U+10FFFF
        bytes({0x80}),                   // stray continuation
        bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),
        bytes({0x41, 0xC3}),             // ends inside a sequence
        bytes({0xE2, 0x82}),
        bytes({0xF0, 0x9F, 0x98}),
        bytes({0xC3, 0x41}), // continuation missing
    };
    for (const auto& s : illegal) {
        sink.lines.clear();
        for (int to : {2, 4}) {
            const Converted r = run8(s, to);
            EXPECT_EQ(r.rc, 0x7fffffff) << hex(s);
            EXPECT_EQ(r.allocated, 0u);
            // The Latin-1 target also goes through the UTF-8 to UTF-16 step, so its failure names
            // that function too.
            EXPECT_TRUE(sink.has("Error calling function ConvertUTF8toUTF16")) << sink.all();
            EXPECT_TRUE(sink.has("Error converting from 1 to " + std::to_string(to))) << sink.all();
        }
    }
}

// Lone surrogates become three-byte sequences. In D800 D800 DC00 only the first unit is lone, so 3
// + 4 bytes + terminator = 8.
TEST_F(Conv, Utf16ToUtf8KeepsLoneSurrogates)
{
    struct Case {
        std::u16string in;
        std::string out; // with terminator
    } cases[] = {
        {u"", std::string(1, '\0')},
        {{0xD800, 0x41}, std::string("\xED\xA0\x80\x41", 5)},
        {{0x41, 0xD800}, std::string("\x41\xED\xA0\x80", 5)}, // high surrogate at the end
        {{0xDC00}, std::string("\xED\xB0\x80", 4)},
        {{0xD83D, 0xDE00}, std::string("\xF0\x9F\x98\x80", 5)},
        // A lone high surrogate before a valid pair: the pair still makes one
        // four-byte character.
        {{0xD800, 0xD800, 0xDC00}, std::string("\xED\xA0\x80\xF0\x90\x80\x80", 8)},
        {{0xE9, 0x20AC}, std::string("\xC3\xA9\xE2\x82\xAC", 6)},
    };
    for (const auto& c : cases) {
        const Converted r = run16(c.in);
        ASSERT_EQ(r.rc, 0) << hex16(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << hex16(c.in);
        EXPECT_EQ(r.length, c.out.size());
    }
}

TEST_F(Conv, Latin1ToUtf8)
{
    const Converted r = run("\xE9", 4, 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(hex(r.out), "C3 A9 00");
    EXPECT_EQ(r.length, 3u);
}

TEST_F(Conv, SameFormReturnsTheTextItself)
{
    const char* text = "abc\xC3\xA9";
    // Codes 1 and 3 are the same form, and so are 4 and 4. Length 5 counts "abc" plus the two
    // bytes of é, without the terminator.
    for (auto [from, to] : {std::pair{1, 3}, {3, 1}, {1, 1}, {4, 4}}) {
        void* res = nullptr;
        uint64_t len = 0;
        uint32_t alloc = 9;
        ASSERT_EQ(I18NChangeEncoding(ctx, text, from, &res, &len, to, &alloc), 0);
        EXPECT_EQ(res, text);
        EXPECT_EQ(len, 5u);
        EXPECT_EQ(alloc, 0u);
    }
    const char16_t wide[] = u"xyz";
    void* res = nullptr;
    uint64_t len = 0;
    uint32_t alloc = 9;
    ASSERT_EQ(I18NChangeEncoding(ctx, wide, 2, &res, &len, 2, &alloc), 0);
    EXPECT_EQ(res, wide);
    // Three units of 2 bytes each give 6. The terminating unit is not counted.
    EXPECT_EQ(len, 6u); // bytes before the terminating unit
}

TEST_F(Conv, RefusedPairsNameTheRightCode)
{
    struct Case {
        int32_t from, to;
        const char* message;
    } cases[] = {
        {2, 4, "Invalid Encoding 4"}, {4, 2, "Invalid Encoding 2"},
        {1, 9, "Invalid Encoding 9"}, {0, 1, "Invalid Encoding 0"},
        {7, 2, "Invalid Encoding 7"},
    };
    for (const auto& c : cases) {
        sink.lines.clear();
        // Read as UTF-8, the bytes of u"ab" stop at the zero after 'a', so the input is valid
        // whichever encoding is given.
        const Converted r = run(u"ab", c.from, c.to); // valid as either form
        EXPECT_EQ(r.rc, 10);
        EXPECT_TRUE(sink.has(c.message)) << sink.all();
    }
}

TEST_F(Conv, NullArguments)
{
    void* res = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(I18NChangeEncoding(ctx, nullptr, 1, &res, &len, 2, nullptr), 13);
    EXPECT_EQ(I18NChangeEncoding(ctx, "a", 1, nullptr, &len, 2, nullptr), 13);
    EXPECT_EQ(I18NChangeEncoding(ctx, "a", 1, &res, nullptr, 2, nullptr), 13);
    ASSERT_EQ(sink.lines.size(), 3u);
    // Each null argument must give exactly one log line, and the first begins with "Null parameter
    // (".
    EXPECT_EQ(sink.lines[0].rfind("Null parameter (", 0), 0u) << sink.lines[0];
}

TEST_F(Conv, OutputThatCannotGrowFailsWithoutLeaking)
{
    const std::string longText(1000, 'x');
    // Run n makes allocation n + 1 fail. A run whose allocations never reach that number succeeds,
    // with 1000 units × 2 bytes + a 2-byte terminator = 2002.
    const long failures = zel::sweepAllocationFailures([&](long n) {
        heap.allocs = 0;
        heap.failAt = n + 1;
        sink.lines.clear();
        const Converted r = run8(longText, 2);
        // The run reached the failing allocation only if its allocation count got to failAt.
        const bool failed = heap.allocs >= heap.failAt;
        heap.failAt = -1;
        if (!failed) {
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.length, 2002u);
            return false;
        }
        EXPECT_EQ(r.rc, 0x7fffffff) << n;
        EXPECT_TRUE(sink.has("Error calling function grow_buffer")) << sink.all();
        EXPECT_TRUE(sink.has("Error converting from 1 to 2")) << sink.all();
        return true;
    });
    // At least three runs must have hit an injected failure.
    EXPECT_GE(failures, 3);
}

// The call itself returns 0 even for faulty text, since the class is reported through `res`.
// Starting it at 99 shows that the call wrote it.
struct Check : Ctx {
    uint32_t check8(const std::string& s)
    {
        uint32_t res = 99;
        EXPECT_EQ(I18nCheckEncoding(ctx, s.c_str(), 1, &res), 0);
        return res;
    }
    uint32_t check16(const std::u16string& s)
    {
        uint32_t res = 99;
        EXPECT_EQ(I18nCheckEncoding(ctx, s.c_str(), 2, &res), 0);
        return res;
    }
};

// C0, C1 and F0 80 leads are overlong (6). Surrogates, code points past U+10FFFF, F5 and FF are
// refused (4). A missing or stray continuation gives 1: in 61 E9 62, E9 is followed by 'b'.
TEST_F(Check, Utf8Classes)
{
    struct Case {
        std::string in;
        uint32_t cls;
    } cases[] = {
        {"", 0},
        {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0},
        {bytes({0xEF, 0xBF, 0xBF}), 0}, // noncharacters are not checked in UTF-8
        {bytes({0xE0, 0x80, 0x80}), 6},
        {bytes({0xC0, 0x80}), 6},
        {bytes({0xC1, 0xBF}), 6},
        {bytes({0xF0, 0x80, 0x80, 0x80}), 6},
        {bytes({0xED, 0xA0, 0x80}), 4},
        {bytes({0xF4, 0x90, 0x80, 0x80}), 4},
        {bytes({0xF5, 0x80, 0x80, 0x80}), 4},
        {bytes({0xFF}), 4},
        {bytes({0x80}), 1},
        {bytes({0x41, 0xBF}), 1},
        {bytes({0xC3}), 1},
        {bytes({0xE2, 0x82}), 1},
        {bytes({0xE2, 0x41, 0x82}), 1},
        {bytes({0x61, 0xE9, 0x62}), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check8(c.in), c.cls) << hex(c.in);
}

// FFFE, FFFF and FDD0–FDEF are noncharacters, but FDF0 is not. D83F DFFF is 0x10000 + 0x3F×0x400 +
// 0x3FF = U+1FFFF, also refused. A surrogate without its partner gives 1, even the D800 D800 DC00
// that conversion accepts.
TEST_F(Check, Utf16Classes)
{
    struct Case {
        std::u16string in;
        uint32_t cls;
    } cases[] = {
        {u"", 0},
        {{0x41, 0xD83D, 0xDE00, 0xFFFD}, 0},
        {{0xFFFE}, 4},
        {{0xFFFF}, 4},
        {{0xFDD0}, 4},
        {{0xFDEF}, 4},
        {{0xFDF0}, 0},
        {{0xD83F, 0xDFFF}, 4},
        {{0xD83F, 0xDFFE}, 4},
        {{0xDBFF, 0xDFFF}, 4},
        {{0xD83F, 0xDFFD}, 0},
        {{0xDC00}, 1},
        {{0xD800}, 1},
        {{0xD800, 0x41}, 1},
        {{0xD800, 0xD800, 0xDC00}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check16(c.in), c.cls) << hex16(c.in);
}

TEST_F(Check, ArgumentsAndCodes)
{
    uint32_t res = 0;
    // Codes 3 and 4 are refused with 13 without writing any log line.
    EXPECT_EQ(I18nCheckEncoding(ctx, "a", 3, &res), 13);
    EXPECT_EQ(I18nCheckEncoding(ctx, "a", 4, &res), 13);
    EXPECT_TRUE(sink.lines.empty()) << sink.all();
    EXPECT_EQ(I18nCheckEncoding(ctx, nullptr, 1, &res), 13);
    // A null text gives 13 for UTF-8 but 1 for UTF-16, and that case is logged as "NULL input
    // string".
    EXPECT_EQ(I18nCheckEncoding(ctx, nullptr, 2, &res), 1);
    EXPECT_TRUE(sink.has("NULL input string"));
    EXPECT_EQ(I18nCheckEncoding(ctx, "a", 1, nullptr), 13);
    EXPECT_TRUE(sink.has("NULL parameter"));
}

} // namespace
