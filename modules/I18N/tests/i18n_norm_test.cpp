// NFC / NFD normalisation and normal-form tests. The whole of Unicode's
// NormalizationTest.txt is checked by the i18n_normalization oracle.
#include "i18n_test_util.h"

using namespace i18ntest;

namespace {

struct Norm : Ctx {
    std::string normalize(const std::string& s, int32_t form, int32_t* rc = nullptr)
    {
        char* out = nullptr;
        // Starts at 9 so a call that never sets it is noticed. After success, zero means out is
        // not the caller's to free, as the empty-text test shows, so only a nonzero value is
        // freed.
        uint32_t alloc = 9;
        const int32_t r = I18nNormalize(ctx, s.c_str(), form, &out, &alloc);
        if (rc)
            *rc = r;
        // A failure returns a string such as "<2>" built from the code, so a failing case prints
        // the code in the EXPECT output.
        if (r != 0)
            return "<" + std::to_string(r) + ">";
        std::string res(out);
        if (alloc)
            I18nMemFree(ctx, out);
        return res;
    }
    uint32_t check(const std::string& s, int32_t form)
    {
        // The sentinel 99 shows whether the call wrote a result. The argument 1 selects UTF-8
        // input, as the UTF-16 calls that pass 2 show.
        uint32_t res = 99;
        EXPECT_EQ(I18nCheckNormForm(ctx, s.c_str(), 1, form, &res), 0) << hex(s);
        return res;
    }
};

TEST_F(Norm, NormalizeBothForms)
{
    struct Case {
        std::string in, nfc, nfd;
    } cases[] = {
        {"e\xCC\x81", "\xC3\xA9", "e\xCC\x81"},
        {"\xC3\xA9", "\xC3\xA9", "e\xCC\x81"},
        {"plain", "plain", "plain"},
        {"\xEA\xB0\x80", "\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"}, // Hangul syllable
        {"\xE1\xBA\x9B\xCC\xA3", "\xE1\xBA\x9B\xCC\xA3", "\xC5\xBF\xCC\xA3\xCC\x87"},
        // A character whose decomposition is longer than the UTF-16 text.
        {"\xF0\x9D\x85\x9E", "\xF0\x9D\x85\x97\xF0\x9D\x85\xA5", "\xF0\x9D\x85\x97\xF0\x9D\x85\xA5"},
        {std::string(300, 'a') + "\xC3\xA9" + std::string(300, 'b'), {}, {}},
    };
    for (auto& c : cases) {
        // An empty nfc marks the long case. Its expected forms are built here because they need
        // the same 300-byte padding as its input, and c is taken by reference so the filled values
        // persist.
        if (c.nfc.empty()) {
            c.nfc = c.in;
            c.nfd = std::string(300, 'a') + "e\xCC\x81" + std::string(300, 'b');
        }
        EXPECT_EQ(hex(normalize(c.in, 1)), hex(c.nfc)) << hex(c.in);
        EXPECT_EQ(hex(normalize(c.in, 2)), hex(c.nfd)) << hex(c.in);
        // Each expected output must itself pass the form check, where 0 means it is already in
        // that form.
        EXPECT_EQ(check(c.nfc, 1), 0u);
        EXPECT_EQ(check(c.nfd, 2), 0u);
    }
}

TEST_F(Norm, EmptyTextIsReturnedItself)
{
    const char* empty = "";
    char* out = nullptr;
    uint32_t alloc = 9;
    ASSERT_EQ(I18nNormalize(ctx, empty, 1, &out, &alloc), 0);
    // Empty input comes back as the very same pointer with alloc 0, so nothing is allocated or
    // freed.
    EXPECT_EQ(out, empty);
    EXPECT_EQ(alloc, 0u);
    uint32_t res = 9;
    ASSERT_EQ(I18nCheckNormForm(ctx, empty, 1, 1, &res), 0);
    EXPECT_EQ(res, 0u);
}

TEST_F(Norm, CheckNormFormInBothEncodings)
{
    // A result of 5 marks text not in the asked form: the decomposed sequence fails NFC and passes
    // NFD, and the composed one does the reverse.
    EXPECT_EQ(check("e\xCC\x81", 1), 5u);
    EXPECT_EQ(check("e\xCC\x81", 2), 0u);
    EXPECT_EQ(check("\xC3\xA9", 2), 5u);
    EXPECT_EQ(check("abc", 2), 0u);
    uint32_t res = 9;
    ASSERT_EQ(I18nCheckNormForm(ctx, u"e\u0301", 2, 1, &res), 0);
    EXPECT_EQ(res, 5u);
    ASSERT_EQ(I18nCheckNormForm(ctx, u"e\u0301", 2, 2, &res), 0);
    EXPECT_EQ(res, 0u);
    ASSERT_EQ(I18nCheckNormForm(ctx, u"\u00e9", 2, 1, &res), 0);
    EXPECT_EQ(res, 0u);
}

TEST_F(Norm, ArgumentsAndFailures)
{
    int32_t rc = 0;
    normalize("a", 3, &rc);
    EXPECT_EQ(rc, 13);
    EXPECT_TRUE(sink.has("Undefined Normalization"));
    char* out = nullptr;
    EXPECT_EQ(I18nNormalize(ctx, nullptr, 1, &out, nullptr), 13);
    EXPECT_EQ(I18nNormalize(ctx, "a", 1, nullptr, nullptr), 13);
    EXPECT_EQ(sink.lines.back().rfind("Null parameter (", 0), 0u);

    // Invalid UTF-8 cannot be measured.
    normalize("a\xE9", 1, &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_TRUE(sink.has("Should have gotten U_BUFFER_OVERFLOW_ERROR"));

    uint32_t res = 0;
    sink.lines.clear();
    EXPECT_EQ(I18nCheckNormForm(ctx, "a", 1, 0, &res), 0x7fffffff);
    EXPECT_TRUE(sink.has("Undefined Normalization"));
    EXPECT_EQ(I18nCheckNormForm(ctx, nullptr, 1, 1, &res), 13);
    EXPECT_TRUE(sink.has("Invalid string"));
    EXPECT_EQ(I18nCheckNormForm(ctx, "a", 1, 1, nullptr), 13);
    EXPECT_TRUE(sink.has("NULL parameter"));
    // A bad trailing byte gives 0x7fffffff, yet res is still set to 5, so the return code must be
    // checked before the result.
    EXPECT_EQ(I18nCheckNormForm(ctx, "\xC3\xA9\xE9", 1, 1, &res), 0x7fffffff);
    EXPECT_EQ(res, 5u);
}

TEST_F(Norm, WorkBlocksAreFreedWhenAllocationFails)
{
    const std::string text = "e\xCC\x81 caf\xC3\xA9";
    const long failures = zel::sweepAllocationFailures([&](long n) {
        heap.allocs = 0;
        // Fails the (n+1)-th allocation. failed is true only if the call got that far, and
        // returning true tells the sweep that a failure was injected.
        heap.failAt = n + 1;
        sink.lines.clear();
        int32_t rc = 0;
        const std::string out = normalize(text, 1, &rc);
        const bool failed = heap.allocs >= heap.failAt;
        heap.failAt = -1;
        if (!failed) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(hex(out), hex("\xC3\xA9 caf\xC3\xA9"));
            return false;
        }
        EXPECT_EQ(rc, 2) << n;
        EXPECT_TRUE(sink.has("Memory allocation error")) << sink.all();
        return true;
    });
    // At least three injected failures are expected, each giving rc 2 and the log line. TearDown's
    // live-block check then shows the work blocks were freed on every failing path.
    EXPECT_GE(failures, 3);
}

} // namespace
