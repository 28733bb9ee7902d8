// Set-up and close of the global-path layer, its switch, its name
// converters and a duplicate that outlives its source.
#include <cstring>
#include <string>

#include "test_util.h"
#include "zel/fam/zelfam.h"
#include "zelfam_internal.h"

namespace {

using famtest::Env;
using famtest::LogCapture;

struct ZCtx {
    FamContext* ctx = nullptr;
    LogCapture log;
    ZCtx()
    {
        uint32_t v = 0;
        EXPECT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &ctx, &v, 0), 0u);
        if (ctx)
            FamSetLogCb(ctx, LogCapture::cb, &log);
    }
    ~ZCtx()
    {
        if (ctx) {
            EXPECT_EQ(ZelFamClose(&ctx), 0u);
        }
    }
    operator FamContext*() const { return ctx; }
};

std::string toU8(FamContext* ctx, const std::u16string& in, FamRetCode* rc = nullptr)
{
    void* out = nullptr;
    uint32_t size = 0;
    FamRetCode r = ZelFamUtf16ToUtf8(ctx, in.c_str(), &out, &size);
    if (rc)
        *rc = r;
    if (r)
        return "<error>";
    std::string s(static_cast<char*>(out), size);
    EXPECT_EQ(std::strlen(static_cast<char*>(out)), size);
    FamMemFree(ctx, out);
    return s;
}

std::u16string toU16(FamContext* ctx, const std::string& in)
{
    void* out = nullptr;
    uint32_t size = 0;
    if (ZelFamUtf8ToUtf16(ctx, in.c_str(), &out, &size))
        return u"<error>";
    std::u16string s(static_cast<char16_t*>(out));
    EXPECT_EQ(size, (s.size() + 1) * 2);
    FamMemFree(ctx, out);
    return s;
}

TEST(ZelFamInit, SwitchReadAtEachInit)
{
    struct Case {
        const char* value;
        uint32_t enabled;
    } cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"7", 1}, {"0", 0}, {"0x1", 0}, {"yes", 0}};
    for (const auto& k : cases) {
        Env env("ZEL_FAM_ENABLE_I18N", k.value);
        ZCtx c;
        ASSERT_NE(c.ctx, nullptr);
        uint32_t enabled = 9;
        EXPECT_EQ(FamIsI18nEnabled(c, &enabled), 0u);
        EXPECT_EQ(enabled, k.enabled) << (k.value ? k.value : "(unset)");
        // The context speaks UTF-8 either way.
        char* u8 = nullptr;
        EXPECT_EQ(famToUtf8(c, u"caf\u00E9", &u8), 0u);
        EXPECT_STREQ(u8, "caf\xC3\xA9");
        FamMemFree(c, u8);
    }
}

TEST(ZelFamConvert, MarkersAndRawNames)
{
    Env env("ZEL_FAM_ENABLE_I18N", nullptr);
    ZCtx c;
    // A Linux name that is not UTF-8 arrives as Latin-1 plus U+F1F1.
    EXPECT_EQ(toU8(c, u"a\u00E9\uF1F1"), "a\xC3\xA9\x01");
    EXPECT_EQ(toU16(c, "a\xC3\xA9\x01"), u"a\u00E9\uF1F1");
    EXPECT_EQ(toU8(c, u"x\uF1F2"), "x\x02");
    EXPECT_EQ(toU16(c, "x\x03"), u"x\uF1F3");
    // A name that is not NFC gets marker 2, which goes on the way back.
    EXPECT_EQ(toU8(c, u"e\u0301"), "e\xCC\x81\x02");
    EXPECT_EQ(toU16(c, "e\xCC\x81\x02"), u"e\u0301");
    EXPECT_EQ(toU8(c, u"C:\\dir\\plain.txt"), "C:\\dir\\plain.txt");
    EXPECT_EQ(toU16(c, "C:\\dir\\caf\xC3\xA9"), u"C:\\dir\\caf\u00E9");
    // A long marked path is sized by its text, not a fixed buffer.
    std::u16string longName(40000, u'a');
    longName += u"\uF1F1";
    EXPECT_EQ(toU8(c, longName), std::string(40000, 'a') + "\x01");
}

TEST(ZelFamConvert, CallerBuffersAndRefusals)
{
    ZCtx c;
    char buf[8];
    void* out = buf;
    uint32_t size = 4; // "abcd" needs 5
    EXPECT_EQ(ZelFamUtf16ToUtf8(c, u"abcd", &out, &size), 16u);
    EXPECT_EQ(size, 5u);
    size = 5;
    EXPECT_EQ(ZelFamUtf16ToUtf8(c, u"abcd", &out, &size), 0u);
    EXPECT_STREQ(buf, "abcd");
    char16_t wbuf[8];
    out = wbuf;
    size = 9; // 5 units need 10 bytes
    EXPECT_EQ(ZelFamUtf8ToUtf16(c, "abcd", &out, &size), 16u);
    EXPECT_EQ(size, 10u);
    out = nullptr;
    EXPECT_EQ(ZelFamUtf8ToUtf16(c, nullptr, &out, &size), 13u);
    EXPECT_TRUE(c.log.has("Null pointer argument"));
    EXPECT_EQ(ZelFamUtf16ToUtf8(nullptr, u"a", &out, &size), 1u);
    // With the table cleared.
    EXPECT_EQ(FamSetI18NCb(c, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelFamUtf16ToUtf8(c, u"a", &out, &size), 13u);
    EXPECT_TRUE(c.log.has("no callback for change encoding"));
    EXPECT_EQ(ZelFamUtf8ToUtf16(c, "a", &out, &size), 13u);
    EXPECT_TRUE(c.log.has("no callback for Testing I18n compliance"));
}

TEST(ZelFamInit, TwoHundredRounds)
{
    for (int i = 0; i < 200; ++i) {
        FamContext* ctx = nullptr;
        ASSERT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
        ASSERT_EQ(ZelFamClose(&ctx), 0u);
        EXPECT_EQ(ctx, nullptr);
    }
}

TEST(ZelFamInit, DuplicateOutlivesSource)
{
    FamContext* src = nullptr;
    FamContext* copy = nullptr;
    ASSERT_EQ(ZelFamInit(std::malloc, std::realloc, std::free, &src, nullptr, 0), 0u);
    ASSERT_EQ(FamDuplicateContext(src, &copy), 0u);
    LogCapture log;
    FamSetLogCb(copy, LogCapture::cb, &log);
    ASSERT_EQ(ZelFamClose(&src), 0u);
    EXPECT_EQ(toU8(copy, u"a\u00E9\uF1F1"), "a\xC3\xA9\x01");
    EXPECT_EQ(toU16(copy, "e\xCC\x81\x02"), u"e\u0301");
    EXPECT_EQ(ZelFamClose(&copy), 0u);
    EXPECT_EQ(ZelFamClose(&copy), 1u); // already closed
}

} // namespace
