// Name codec and UTF converters.
#include <gtest/gtest.h>

#include <string>

#include "zel/win/names.h"
#include "zel/win/win.h"

namespace {

std::u16string fromUnix(const std::string& b)
{
    std::u16string out;
    win::NameFromUnix(b, out);
    return out;
}

// Each case is checked both ways: the bytes must convert to the expected UTF-16 form, and
// NameToUnix on that form must give back the original bytes exactly.
TEST(NameCodec, RoundTripsLinuxNames)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string utf16;
    };
    // Per these cases, bytes that are not valid UTF-8 map one byte to one code unit and the name
    // gets a trailing U+F1F1. For example, "caf\xE9" becomes c, a, f, U+00E9, U+F1F1, so four
    // bytes give five units. Valid UTF-8 converts normally, NFD is not normalised, and a backslash
    // becomes U+F05C in both kinds of name. In "ab\xE2\x82" the cut-off sequence makes the whole
    // name raw.
    const Case cases[] = {
        {"ascii", "plain.txt", u"plain.txt"},
        {"latin1 byte E9 (not UTF-8)", "caf\xE9", u"caf\u00E9\uF1F1"},
        {"valid UTF-8", "caf\xC3\xA9", u"caf\u00E9"},
        {"NFD stays NFD", "cafe\xCC\x81", u"cafe\u0301"},
        {"backslash", "a\\b", u"a\uF05Cb"},
        {"backslash in a raw name", "\xE9\\", u"\u00E9\uF05C\uF1F1"},
        {"trailing space", "name ", u"name "},
        {"control bytes", "a\x01\x02\x1f", u"a\u0001\u0002\u001f"},
        {"raw with control bytes", "\xE9\x01\x03", u"\u00E9\u0001\u0003\uF1F1"},
        {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"truncated sequence", "ab\xE2\x82", u"ab\u00E2\u0082\uF1F1"},
    };
    for (const auto& c : cases) {
        std::u16string w = fromUnix(c.bytes);
        EXPECT_EQ(w, c.utf16) << c.what;
        std::string back;
        // ASSERT rather than EXPECT, because comparing the bytes in back means nothing if the
        // reverse conversion failed.
        ASSERT_EQ(win::NameToUnix(w, back), win::ERROR_SUCCESS) << c.what;
        EXPECT_EQ(back, c.bytes) << c.what;
    }
}

// NameFromUnix never produces these forms, but the reverse direction accepts them. U+F028 becomes
// a space only as the last character. After a name that is valid as UTF-8 ("x", "é"), U+F1F1 to
// U+F1F3 are written as bytes 01 to 03 rather than taken as a raw-name marker.
TEST(NameCodec, WritesWindowsOnlyForms)
{
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"name\uF028", "name "},       // trailing space kept by Windows callers
        {u"a\uF028b", "a\xEF\x80\xA8" "b"}, // only at the end
        {u"x\uF1F1", "x\x01"},          // tag characters inside valid names
        {u"x\uF1F2", "x\x02"},
        {u"\u00E9\uF1F3", "\xC3\xA9\x03"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_EQ(win::NameToUnix(c.in, out), win::ERROR_SUCCESS);
        EXPECT_EQ(out, c.out);
    }
}

// The length limit counts UTF-8 bytes, not code units. 256 'a' is 256 bytes, and 128 'é' at 2
// bytes each is also 256 bytes, so both are refused alike.
TEST(NameCodec, RefusesWhatLinuxCannotName)
{
    std::string out;
    EXPECT_EQ(win::NameToUnix(u"bad\xD800x", out), win::ERROR_INVALID_NAME);
    EXPECT_EQ(win::NameToUnix(u"bad\xDC00", out), win::ERROR_INVALID_NAME);
    EXPECT_EQ(win::NameToUnix(u"a/b", out), win::ERROR_INVALID_NAME);
    EXPECT_EQ(win::NameToUnix(std::u16string(256, u'a'), out), win::ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(win::NameToUnix(std::u16string(128, u'\u00E9'), out), win::ERROR_FILENAME_EXCED_RANGE);
    // The shared output is still empty after all five refusals.
    EXPECT_TRUE(out.empty());
}

// With flags 0, invalid input is replaced rather than failing. E2 82 starts a three-byte sequence
// that 'z' cuts off, giving one U+FFFD. ED A0 80 would encode a surrogate, and C0 AF is overlong;
// there every byte gets its own U+FFFD.
TEST(Converters, WindowsReplacementRule)
{
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"abc", u"abc"},
        {"\xE9", u"\uFFFD"},
        {"a\xE2\x82z", u"a\uFFFDz"},         // one U+FFFD for a maximal subpart
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong
    };
    for (const auto& c : cases) {
        char16_t buf[32];
        int32_t n = win::MultiByteToWideChar(win::CP_UTF8, 0, c.in.data(),
                                             static_cast<int32_t>(c.in.size()), buf, 32);
        // n is the number of units written, so the comparison covers exactly the converted output.
        EXPECT_EQ(std::u16string(buf, static_cast<size_t>(n)), c.out);
    }
    char16_t buf[4];
    // With MB_ERR_INVALID_CHARS the same lone E9 byte fails the call instead of being replaced.
    EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, win::MB_ERR_INVALID_CHARS, "\xE9", 1, buf, 4), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Converters, SizesTerminatorsAndShortBuffers)
{
    // A length of -1 reads to the NUL and counts it: h, é and the terminator make 3 units.
    EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
    char16_t two[2];
    // Two units cannot hold those 3, so nothing partial is returned.
    EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, "h\xC3\xA9", -1, two, 2), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    // "hé" in UTF-8 is 1 + 2 bytes, plus the NUL, for 4.
    EXPECT_EQ(win::WideCharToMultiByte(win::CP_UTF8, 0, u"h\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
    char out[8];
    // Without the error flag the lone surrogate becomes EF BF BD (U+FFFD), so 1 + 3 + 1 = 5 bytes.
    EXPECT_EQ(win::WideCharToMultiByte(win::CP_UTF8, 0, u"a\xD800z", 3, out, 8, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(out, 5), "a\xEF\xBF\xBDz");
    EXPECT_EQ(win::WideCharToMultiByte(win::CP_UTF8, win::WC_ERR_INVALID_CHARS, u"a\xD800", 2, out, 8,
                                       nullptr, nullptr), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION);
    // Code page 1252 is rejected instead of being converted.
    EXPECT_EQ(win::MultiByteToWideChar(1252, 0, "a", 1, two, 2), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

} // namespace
