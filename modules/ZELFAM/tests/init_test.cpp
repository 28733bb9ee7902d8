// Set-up and close of the global-path layer, its switch, its name
// converters and a duplicate that outlives its source.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "altbuffer_util.h"
#include "zel/fam/zelfam.h"
#include "zel/zel_i18n.h"
#include "zelfam_internal.h"

namespace {

using famtest::Env;
using famtest::LogCapture;
using famtest::ZCtx;

// Converts through ZelFamUtf16ToUtf8 into a buffer the call allocates, and frees it with
// FamMemFree. On failure it returns the text "<error>" and hands the code to the caller through rc
// when rc is given. On success the reported size leaves out the terminating NUL, which the strlen
// check confirms.
std::string toU8(FamContext* ctx, const std::u16string& in, FamRetCode* rc = nullptr)
{
    void* out = nullptr;
    uint32_t size = 0;
    FamRetCode r = ZelFamUtf16ToUtf8(ctx, in.c_str(), &out, &size);
    if (rc)
        *rc = r;
    // Any nonzero code is a failure, so out is not read or freed on that path.
    if (r)
        return "<error>";
    std::string s(static_cast<char*>(out), size);
    EXPECT_EQ(std::strlen(static_cast<char*>(out)), size);
    FamMemFree(ctx, out);
    return s;
}

// The opposite direction, through ZelFamUtf8ToUtf16. Here the size is in bytes and counts the
// terminating unit, so u"ab" must report (2 + 1) * 2 = 6.
std::u16string toU16(FamContext* ctx, const std::string& in)
{
    void* out = nullptr;
    uint32_t size = 0;
    if (ZelFamUtf8ToUtf16(ctx, in.c_str(), &out, &size))
        return u"<error>";
    // Built from the NUL-terminated output, so the size check below compares two independent
    // lengths.
    std::u16string s(static_cast<char16_t*>(out));
    EXPECT_EQ(size, (s.size() + 1) * 2);
    FamMemFree(ctx, out);
    return s;
}

TEST(ZelFamInit, SwitchReadAtEachInit)
{
    // Each row is a value for ZEL_FAM_ENABLE_I18N (null leaves it unset) and the flag expected
    // back. Unset, empty, "1" and "7" count as enabled; "0", "0x1" and "yes" count as disabled.
    struct Case {
        const char* value;
        uint32_t enabled;
    } cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"7", 1}, {"0", 0}, {"0x1", 0}, {"yes", 0}};
    for (const auto& k : cases) {
        // Env holds the variable only for this iteration, and the context is created after it, so
        // each row shows the switch being read again at init.
        Env env("ZEL_FAM_ENABLE_I18N", k.value);
        ZCtx c;
        ASSERT_NE(c.ctx, nullptr);
        // The sentinel 9 matches neither expected value, so the check only passes if the call
        // wrote the flag.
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

// With the switch unset, a trailing byte 0x01 to 0x03 in UTF-8 stands for U+F1F1 to U+F1F3 at the
// end of the UTF-16 name, and the conversion goes both ways.
TEST(ZelFamConvert, MarkersAndRawNames)
{
    Env env("ZEL_FAM_ENABLE_I18N", nullptr);
    ZCtx c;
    // A Linux name that is not UTF-8 arrives as Latin-1 plus U+F1F1.
    EXPECT_EQ(toU8(c, u"a\u00E9\uF1F1"), "a\xC3\xA9\x01");
    EXPECT_EQ(toU16(c, "a\xC3\xA9\x01"), u"a\u00E9\uF1F1");
    // A trailing U+F1F2 becomes a trailing byte 0x02.
    EXPECT_EQ(toU8(c, u"x\uF1F2"), "x\x02");
    EXPECT_EQ(toU16(c, "x\x03"), u"x\uF1F3");
    // A name that is not NFC gets marker 2, which goes on the way back.
    EXPECT_EQ(toU8(c, u"e\u0301"), "e\xCC\x81\x02");
    EXPECT_EQ(toU16(c, "e\xCC\x81\x02"), u"e\u0301");
    // Names with no marker and no combining characters go through unchanged in both directions.
    EXPECT_EQ(toU8(c, u"C:\\dir\\plain.txt"), "C:\\dir\\plain.txt");
    EXPECT_EQ(toU16(c, "C:\\dir\\caf\xC3\xA9"), u"C:\\dir\\caf\u00E9");
    // A long marked path is sized by its text, not a fixed buffer.
    std::u16string longName(40000, u'a');
    longName += u"\uF1F1";
    // The result is 40001 bytes: 40000 letters plus the one marker byte.
    EXPECT_EQ(toU8(c, longName), std::string(40000, 'a') + "\x01");
}

// Plain ASCII takes a path of its own: it gives what the character-set
// library gives, both ways.
TEST(ZelFamConvert, PlainAsciiAsTheLibraryConvertsIt)
{
    ZCtx c;
    I18nContext* lib = nullptr;
    // Null allocator arguments are passed to I18nInitModule here. The module is closed with
    // I18nCloseModule after the loop.
    ASSERT_EQ(I18nInitModule(nullptr, nullptr, nullptr, nullptr, &lib), 0);
    I18nSetLogLevel(lib, 0);
    const std::string cases[] = {"C:\\dir\\plain.txt", "trailing \\dots...", "\\\\?\\C:\\x\\",
                                 "\x7F~!#$%&()", "x\x04", "", std::string(32769, 'a'), std::string(32770, 'a')};
    for (const std::string& text : cases) {
        // Widening byte by byte is only correct because every case is below 0x80.
        std::u16string wide(text.begin(), text.end());
        void* u8 = nullptr;
        uint64_t len = 0;
        uint32_t allocated = 0, marker = 0;
        ASSERT_EQ(I18NChangeEncoding(lib, wide.c_str(), 2, &u8, &len, 1, &allocated), 0);
        char* encoded = nullptr;
        uint32_t encAllocated = 0;
        int32_t rc = I18NPathEncodeRaw(lib, static_cast<char*>(u8), &marker, &encoded, &encAllocated, 0);
        FamRetCode got = 0;
        std::string ours = toU8(c, wide, &got);
        // When the library accepts a case, our output has to equal its output and convert back to
        // the same wide text. When the library refuses, our call has to fail with 23.
        if (rc == 0) {
            EXPECT_EQ(ours, std::string(encoded)) << text.size();
            EXPECT_EQ(toU16(c, ours), wide) << text.size();
        } else {
            EXPECT_EQ(got, 23u) << text.size(); // refused as the library refuses it
        }
        // Each library buffer is freed only when the library reports that it allocated it.
        if (encAllocated)
            I18nMemFree(lib, encoded);
        if (allocated)
            I18nMemFree(lib, u8);
    }
    I18nCloseModule(&lib);
}

// The plain-ASCII road looks at eight bytes at a time: a byte it must not
// take (a marker, a byte of a longer character) is found wherever it lies
// in the text, first, in a full word, across the words and in the tail.
TEST(ZelFamConvert, ANonPlainByteAnywhereTakesTheLibrarysRoad)
{
    ZCtx c;
    // The lengths cover less than one 8-byte word, exactly one word, one word plus a byte, two
    // words, and longer texts with tails. Every position is tried in each length.
    for (size_t length : {1u, 7u, 8u, 9u, 16u, 23u, 40u}) {
        for (size_t at = 0; at < length; ++at) {
            for (const char* odd : {"\x01", "\x03", "\xC3\xA9", "\xE6\x97\xA5"}) {
                std::string text(length, 'a');
                // Replacing one 'a' keeps a single character, but the multibyte sequences make the
                // byte string two or three bytes longer.
                text.replace(at, 1, odd);
                const std::u16string wide = toU16(c, text);
                const std::string where = std::to_string(length) + "/" + std::to_string(at);
                // The multibyte cases have to decode to exactly one unit, U+00E9 or U+65E5, at the
                // same position as in the byte string.
                if (odd[0] == '\xC3' || odd[0] == '\xE6') {
                    std::u16string want(length, u'a');
                    want[at] = odd[0] == '\xC3' ? u'\u00E9' : u'\u65E5';
                    EXPECT_EQ(wide, want) << where;
                } else {
                    // A marker never comes out as the control unit the
                    // plain road would give.
                    EXPECT_EQ(wide.size(), length) << where;
                    // The marker bytes 0x01 and 0x03 keep the unit count at length, but none of
                    // the units may be in the range 1 to 3.
                    for (char16_t u : wide)
                        EXPECT_FALSE(u >= 1 && u <= 3) << where;
                }
            }
        }
    }
    // Every byte from 4 to 0x7F is plain, at every place of a word.
    std::string plain;
    // That is 124 bytes, which is 15 full words and a tail of 4, so every byte value appears at
    // several offsets within a word.
    for (int b = 4; b <= 0x7F; ++b)
        plain.push_back(static_cast<char>(b));
    EXPECT_EQ(toU16(c, plain), std::u16string(plain.begin(), plain.end()));
}

// A non-null *out is taken as the caller's buffer, and *size as its capacity in bytes. When that
// is too small the call returns 16 and writes the size it needs.
TEST(ZelFamConvert, CallerBuffersAndRefusals)
{
    ZCtx c;
    char buf[8];
    void* out = buf;
    // The caller's buffer has to hold the terminating NUL as well, so four letters need 5 bytes.
    uint32_t size = 4; // "abcd" needs 5
    EXPECT_EQ(ZelFamUtf16ToUtf8(c, u"abcd", &out, &size), 16u);
    EXPECT_EQ(size, 5u);
    size = 5;
    EXPECT_EQ(ZelFamUtf16ToUtf8(c, u"abcd", &out, &size), 0u);
    EXPECT_STREQ(buf, "abcd");
    char16_t wbuf[8];
    out = wbuf;
    // Five UTF-16 units, which is four letters and the terminator, take 10 bytes.
    size = 9; // 5 units need 10 bytes
    EXPECT_EQ(ZelFamUtf8ToUtf16(c, "abcd", &out, &size), 16u);
    EXPECT_EQ(size, 10u);
    out = nullptr;
    // A null input returns 13 and is logged through the context.
    EXPECT_EQ(ZelFamUtf8ToUtf16(c, nullptr, &out, &size), 13u);
    EXPECT_TRUE(c.log.has("Null pointer argument"));
    // Without a context the call returns 1. There is no log to write to.
    EXPECT_EQ(ZelFamUtf16ToUtf8(nullptr, u"a", &out, &size), 1u);
    // With the table cleared.
    EXPECT_EQ(FamSetI18NCb(c, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelFamUtf16ToUtf8(c, u"a", &out, &size), 13u);
    EXPECT_TRUE(c.log.has("no callback for change encoding"));
    EXPECT_EQ(ZelFamUtf8ToUtf16(c, "a", &out, &size), 13u);
    EXPECT_TRUE(c.log.has("no callback for Testing I18n compliance"));
}

#if defined(__SANITIZE_ADDRESS__)
// Fewer rounds are run when AddressSanitizer is detected, either through the GCC macro or through
// clang's __has_feature.
constexpr int kRounds = 20; // each round costs much more under the sanitizers
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRounds = 20;
#else
constexpr int kRounds = 200;
#endif
#else
constexpr int kRounds = 200;
#endif

TEST(ZelFamInit, TwoHundredRounds)
{
    // Each round opens and closes a full context, so leaks or state left over between inits would
    // add up across the rounds.
    for (int i = 0; i < kRounds; ++i) {
        FamContext* ctx = nullptr;
        ASSERT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
        ASSERT_EQ(ZelFamClose(&ctx), 0u);
        // Close has to set the caller's pointer to null.
        EXPECT_EQ(ctx, nullptr);
    }
}

TEST(ZelFamInit, DuplicateOutlivesSource)
{
    FamContext* src = nullptr;
    FamContext* copy = nullptr;
    // This context is given the C allocators explicitly, unlike the null allocators used
    // elsewhere.
    ASSERT_EQ(ZelFamInit(std::malloc, std::realloc, std::free, &src, nullptr, 0), 0u);
    ASSERT_EQ(FamDuplicateContext(src, &copy), 0u);
    LogCapture log;
    // The log callback is set on the copy only, and before the source goes away.
    FamSetLogCb(copy, LogCapture::cb, &log);
    // The source is closed first. The conversions below then show that the copy keeps working
    // without it.
    ASSERT_EQ(ZelFamClose(&src), 0u);
    EXPECT_EQ(toU8(copy, u"a\u00E9\uF1F1"), "a\xC3\xA9\x01");
    EXPECT_EQ(toU16(copy, "e\xCC\x81\x02"), u"e\u0301");
    EXPECT_EQ(ZelFamClose(&copy), 0u);
    // After the first close copy is null, so a second close returns 1.
    EXPECT_EQ(ZelFamClose(&copy), 1u); // already closed
}

} // namespace

namespace {

// Creates a unique directory under /tmp holding one empty file for each name, and removes the
// whole tree in its destructor.
struct TempDir {
    std::string path;
    TempDir(std::initializer_list<const char*> names)
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array.
        char t[] = "/tmp/zelfam_listXXXXXX";
        path = mkdtemp(t);
        for (const char* n : names) {
            std::string f = path + "/" + n;
            FILE* fp = std::fopen(f.c_str(), "w");
            EXPECT_NE(fp, nullptr);
            if (fp)
                std::fclose(fp);
        }
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

TEST(ZelFamList, RejectedOnlyWithoutTheCharacterSetLayer)
{
    // The three names are a plain name, a name with a tab, and a name whose middle bytes encode
    // U+FFFE.
    TempDir d({"good", "tab\there", "non\xEF\xBF\xBE" "char"});
    for (const char* value : {"0", "1"}) {
        Env env("ZEL_FAM_ENABLE_I18N", value);
        ZCtx c;
        uint32_t nv = 9, nr = 9;
        char** v = nullptr;
        char** r = nullptr;
        // The names are split into a valid list (v, nv) and a rejected list (r, nr).
        ASSERT_EQ(ZelFamListDirMB(c, d.path.c_str(), &nv, &v, &nr, &r), 0u);
        // With the switch at "0", only "good" is accepted. The two others are rejected and logged,
        // and the logged path joins the directory and the name with a backslash.
        if (value[0] == '0') {
            ASSERT_EQ(nv, 1u);
            EXPECT_STREQ(v[0], "good");
            EXPECT_EQ(nr, 2u);
            EXPECT_TRUE(c.log.has("ignore path " + d.path + "\\tab\there with invalid characters"));
            EXPECT_TRUE(c.log.has("with invalid characters"));
        } else {
            // With the switch at "1", all three names are accepted and no rejected array is
            // returned.
            EXPECT_EQ(nv, 3u);
            EXPECT_EQ(nr, 0u);
            EXPECT_EQ(r, nullptr);
        }
        // Both arrays are freed with the count returned for each.
        FamFreeStringsArray(c, reinterpret_cast<void**>(v), nv);
        FamFreeStringsArray(c, reinterpret_cast<void**>(r), nr);
        // Counts only.
        ASSERT_EQ(ZelFamListDirMB(c, d.path.c_str(), &nv, nullptr, &nr, nullptr), 0u);
        EXPECT_EQ(nv + nr, 3u);
    }
}

// Records the status of each entry passed to the callback and the last modification time seen. It
// also holds the code the callback returns, which decides whether the listing goes on.
struct Seen {
    std::vector<uint32_t> status;
    uint64_t mtime = 0;
    FamRetCode answer = 0;
};

FamRetCode seenCb(void* user, ZelFamDirEntryInfo* info)
{
    auto* s = static_cast<Seen*>(user);
    s->status.push_back(info->status);
    // The time is copied as raw bytes into a 64-bit value.
    std::memcpy(&s->mtime, &info->entry->stat.modificationTime, sizeof s->mtime);
    return s->answer;
}

TEST(ZelFamList, WithStatStatusTimesAndStop)
{
    TempDir d({"tab\there"});
    // The file's time is set past 2038 so that its conversion can be checked below.
    ASSERT_EQ(std::system(("touch -d 2040-01-01T00:00:00Z '" + d.path + "/tab\there'").c_str()), 0);
    Env env("ZEL_FAM_ENABLE_I18N", "0");
    ZCtx c;
    Seen s;
    ASSERT_EQ(ZelFamListDirWithStatMB(c, d.path.c_str(), 0x40, &s, seenCb), 0u);
    ASSERT_FALSE(s.status.empty());
    // The status of the last entry has to be 3. The tab name is passed on to the callback, not
    // skipped.
    EXPECT_EQ(s.status.back(), 3u); // passed on, not skipped
    // The time is expected as 2147483647 seconds, the largest signed 32-bit count, in
    // microseconds.
    EXPECT_EQ(s.mtime, 2147483647000000ull);
    Seen stop;
    // A nonzero answer stops the listing after the first entry. The same code is returned by the
    // listing and logged.
    stop.answer = 5;
    EXPECT_EQ(ZelFamListDirWithStatMB(c, d.path.c_str(), 0, &stop, seenCb), 5u);
    EXPECT_EQ(stop.status.size(), 1u);
    EXPECT_TRUE(c.log.has("CallBack return Fam retcode 0x5"));
}

} // namespace

namespace {

// Reads the VmRSS line of /proc/self/status and returns its value in KiB, or 0 when the file
// cannot be read. strtoull skips the spaces after the label.
uint64_t rssKiB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    uint64_t kib = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::strtoull(line + 6, nullptr, 10);
    if (f)
        std::fclose(f);
    return kib;
}

// The character-set cache areas (2 x 32,769,000 bytes) stay untouched.
TEST(ZelFamInit, OneContextStaysSmall)
{
    Env env("ZEL_FAM_ENABLE_I18N", nullptr);
    uint64_t before = rssKiB();
    FamContext* ctx = nullptr;
    ASSERT_EQ(ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
    // Touching both cache areas would add about 2 x 32,769,000 bytes, roughly 64,000 KiB, which is
    // far above the 8 MiB allowed here.
    EXPECT_LT(rssKiB() - before, 8u * 1024u);
    ZelFamClose(&ctx);
}

} // namespace
