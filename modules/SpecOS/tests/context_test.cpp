// Context, logging, conversions and long paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "specos_internal.h"
#include "specos_test_util.h"
#include "zel/win/win.h"

using specostest::Ctx;

namespace {

// A new context drops level-5 messages. 0xffffffff is echoed as -1, 0x7fffffff is just above the
// largest accepted level, and 5 then lets the same message through.
TEST(Context, LevelGatesMessagesAndRefusesTooHighLevels)
{
    Ctx c;
    // Clears the last system error so that nothing is appended to the logged text.
    win::SetLastError(0);
    SPECOS_LOG(c.ctx, 5, ZEL_LOG_SEV_DEBUG, "five");
    EXPECT_TRUE(c.lines.empty()); // a new context has level 2
    EXPECT_EQ(SpecOsSetLogLevel(c.ctx, 0xffffffffu), 13u);
    EXPECT_TRUE(c.has("Invalid log level=-1"));
    EXPECT_EQ(SpecOsSetLogLevel(c.ctx, 0x7fffffffu), 13u);
    EXPECT_EQ(SpecOsSetLogLevel(c.ctx, 5), 0u);
    c.lines.clear();
    SPECOS_LOG(c.ctx, 5, ZEL_LOG_SEV_DEBUG, "five");
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].text, "five");
    // Closing sends one last line through the callback before the caller's pointer is nulled.
    SpecOsCloseModule(&c.ctx);
    EXPECT_EQ(c.ctx, nullptr);
    EXPECT_EQ(c.lines.back().text, "Close SpecOs module");
}

// With a non-zero last error, SPECOS_ERR appends " OsRet=0x<hex>" and, when the system has a text,
// " Msg=<text>". A code of 0 appends nothing.
TEST(Context, SystemErrorAndItsTextFollowTheMessage)
{
    Ctx c;
    struct Case {
        win::DWORD code;
        const char* tail;
    } cases[] = {{5, "text OsRet=0x5 Msg=Permission denied"},
                 {2, "text OsRet=0x2 Msg=No such file or directory"},
                 {1326, "text OsRet=0x52e"}, // no system text: only the code
                 {0, "text"}};
    for (const auto& k : cases) {
        win::SetLastError(k.code);
        SPECOS_ERR(c.ctx, "%s", "text");
        EXPECT_EQ(c.lines.back().text, k.tail);
        EXPECT_EQ(c.lines.back().severity, ZEL_LOG_SEV_ERROR);
    }
    win::SetLastError(5);
    // The plain form never appends system details, even with error 5 pending, so the hex in the
    // output comes from the format alone.
    SPECOS_LOG_PLAIN(c.ctx, 2, ZEL_LOG_SEV_ERROR, "plain OsRet=0x%x", 53);
    EXPECT_EQ(c.lines.back().text, "plain OsRet=0x35");
}

TEST(Context, LongTextsAreCutAtACharacterBoundary)
{
    Ctx c;
    std::string text;
    while (text.size() < 3000)
        text += "\xC3\xA9"; // two bytes each: the cut falls inside one at 2047
    text = "a" + text;
    // Both codes give the same result. With error 5 the long text already fills the line, so no
    // system detail fits.
    for (win::DWORD code : {0u, 5u}) {
        win::SetLastError(code);
        SPECOS_ERR(c.ctx, "%s", text.c_str());
        const std::string& got = c.lines.back().text;
        EXPECT_LE(got.size(), 2047u);
        EXPECT_GE(got.size(), 2045u);
        EXPECT_EQ(got.compare(0, got.size(), text, 0, got.size()), 0);
        // "a" plus whole two-byte sequences always has an odd length, so an even length means a
        // sequence was cut in half.
        EXPECT_EQ(got.size() % 2, 1u) << "a sequence was split";
    }
    // A short text keeps the system text as far as it fits.
    win::SetLastError(5);
    std::string near(2030, 'x');
    SPECOS_ERR(c.ctx, "%s", near.c_str());
    // 2030 characters plus " OsRet=0x5 Msg=Pe" (17 characters) make 2047, so the system text is
    // cut at the limit.
    EXPECT_EQ(c.lines.back().text, near + " OsRet=0x5 Msg=Pe");
}

TEST(Context, DefaultLineAndNullContexts)
{
    SpecOsContext* ctx = nullptr;
    ASSERT_EQ(SpecOsInitModule(&ctx), 0u);
    win::SetLastError(0);
    testing::internal::CaptureStderr();
    specosLog(ctx, 2, "file.cpp", "Label", 42, ZEL_LOG_SEV_WARNING, true, "hello %d", 7);
    // Without a callback, the line goes to standard error as a newline followed by file, label,
    // line, a number and the text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nfile.cpp:Label:42:2:hello 7\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(specosLog(nullptr, 2, "file.cpp", "Label", 42, ZEL_LOG_SEV_DEBUG, true, "x"), 2u);
    EXPECT_EQ(SpecOsSetLogCb(nullptr, nullptr, nullptr), 2u);
    EXPECT_EQ(SpecOsSetLogLevel(nullptr, 2), 2u);
    EXPECT_EQ(SpecOsUtf8ToUtf16(nullptr, "a"), nullptr);
    int32_t err = 0;
    EXPECT_EQ(SpecOsOpen(nullptr, "/tmp/x", 1, &err, nullptr), SPECOS_INVALID_HANDLE);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(SpecOsCloseModule(nullptr), 2u);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("\nfile.cpp:SpecOsLogMessage:42:3:Module not initialized\n"), std::string::npos);
    EXPECT_NE(out.find(":SpecOsOpen:"), std::string::npos);
    size_t count = 0;
    for (size_t p = 0; (p = out.find("Module not initialized", p)) != std::string::npos; ++p)
        ++count;
    // Six null-context calls above: specosLog, SetLogCb, SetLogLevel, Utf8ToUtf16, Open and
    // CloseModule. Each writes one line.
    EXPECT_EQ(count, 6u);
    SpecOsCloseModule(&ctx);
}

TEST(Context, FileAccessLinesReachTheCallbackWithoutUserData)
{
    Ctx c;
    // The file access layer refuses a null path with a line of its own.
    EXPECT_NE(FamCreateObjectMB(c.ctx->fam, nullptr, nullptr, 0), 0u);
    ASSERT_FALSE(c.lines.empty());
    // The file access layer's lines carry null user data, while the library's own lines carry the
    // caller's pointer.
    EXPECT_EQ(c.lines.back().user, nullptr);
    SPECOS_ERR(c.ctx, "ours");
    EXPECT_EQ(c.lines.back().user, &c);
}

TEST(Context, ConversionsRoundTrip)
{
    Ctx c;
    // Covers two-byte sequences and a four-byte sequence, which becomes a surrogate pair in
    // UTF-16.
    char16_t* w = SpecOsUtf8ToUtf16(c.ctx, "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), u"d\u00e9j\u00e0 \U0001F600");
    char* back = SpecOsUtf16ToUtf8(c.ctx, w);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80");
    SpecOsFreeConvertedString(c.ctx, w);
    SpecOsFreeConvertedString(c.ctx, back);
    SpecOsFreeConvertedString(c.ctx, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SpecOsUtf8ToUtf16(c.ctx, nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Conversion Utf8 to Utf16 failed"),
              std::string::npos);
}

TEST(Context, LongPathForms)
{
    Ctx c;
    struct Case {
        const char16_t* in;
        const char16_t* out;
        int32_t allocated;
    } cases[] = {
        {u"C:\\dir\\f.txt", u"\\\\?\\C:\\dir\\f.txt", 1},
        {u"z:\\", u"\\\\?\\z:\\", 1},
        {u"\\\\srv\\share\\f", u"\\\\?\\UNC\\srv\\share\\f", 1},
        {u"\\\\srv\\share", u"\\\\?\\UNC\\srv\\share", 1},
        {u"rel\\f", u"rel\\f", 0},
        {u"C:rel", u"C:rel", 0},
        {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x", 0},
        {u"\\\\.\\pipe\\p", u"\\\\.\\pipe\\p", 0},
        {u"", u"", 0},
        {u"1:\\x", u"1:\\x", 0},
    };
    // Absolute drive paths and UNC paths get a new prefixed copy. Relative, drive-relative,
    // already long, device, empty and non-letter drive paths return the very pointer passed in.
    for (const auto& k : cases) {
        char16_t* out = nullptr;
        int32_t allocated = -1;
        ASSERT_EQ(SpecOsFormatPath(c.ctx, k.in, &out, &allocated), 0u);
        EXPECT_EQ(std::u16string(out), std::u16string(k.out));
        EXPECT_EQ(allocated, k.allocated);
        if (allocated)
            SpecOsFreeFormattedPath(c.ctx, out);
        else
            EXPECT_EQ(out, k.in);
    }
    char16_t* out = nullptr;
    int32_t allocated = 0;
    EXPECT_EQ(SpecOsFormatPath(c.ctx, nullptr, &out, &allocated), 13u);
    EXPECT_EQ(SpecOsFormatPath(c.ctx, u"C:\\", nullptr, &allocated), 13u);
    testing::internal::CaptureStderr();
    // A null context gives 2 and writes a line to standard error, which is captured here only to
    // keep the output quiet.
    EXPECT_EQ(SpecOsFormatPath(nullptr, u"C:\\", &out, &allocated), 2u);
    testing::internal::GetCapturedStderr();
}

} // namespace
