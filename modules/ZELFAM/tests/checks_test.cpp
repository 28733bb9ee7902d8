// Name validity, XML character references and the time limit of the stat
// wrappers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_util.h"
#include "zel/fam/zelfam.h"

namespace {

using famtest::Ctx;

// Each case must also return word 1. Status 2 wins over an earlier control unit because the
// surrogate stops the walk, and U+FDF0, just past U+FDEF, passes.
TEST(ZelFamValidity, Table)
{
    Ctx c;
    struct Case {
        std::u16string name;
        uint32_t status;
    } cases[] = {
        {u"plain name.txt", 0},
        {u"a\tb\xD800x", 2},   // the surrogate ends the walk
        {u"a\tbc", 3},         // a control unit, the walk goes on
        {u"x\xFFFE", 3},
        {u"x\xFFFF", 3},
        {u"x\xFDD0", 3},
        {u"x\xFDEF", 3},
        {u"x\xFDF0", 0},
        {u"x\xECFF", 3},
        {u"smile \xD83D\xDE00", 2}, // U+1F600: any surrogate unit
        {u"\x1F", 3},
    };
    for (const auto& k : cases) {
        // Status starts at 99 so a call that leaves it untouched fails the check.
        uint32_t status = 99, word = 0;
        EXPECT_EQ(ZelFamCheckValidityWC(c, k.name.c_str(), &status, &word), 0u);
        EXPECT_EQ(status, k.status) << famtest::u8(k.name.c_str());
        EXPECT_EQ(word, 1u);
    }
    uint32_t status = 0, word = 0;
    // Empty input returns 2 with status 256 and logs "Invalid parameter".
    EXPECT_EQ(ZelFamCheckValidityWC(c, u"", &status, &word), 2u);
    EXPECT_EQ(status, 256u);
    EXPECT_EQ(word, 1u);
    EXPECT_TRUE(c.log.has("Invalid parameter"));
    EXPECT_EQ(ZelFamCheckValidityMB(c, "", &status, &word), 2u);
    EXPECT_EQ(status, 256u);
    EXPECT_EQ(ZelFamCheckValidityMB(c, "tab\there", &status, &word), 0u);
    EXPECT_EQ(status, 3u);
    // The narrow variant accepts valid UTF-8, as the two-byte "é" shows.
    EXPECT_EQ(ZelFamCheckValidityMB(c, "caf\xC3\xA9", &status, &word), 0u);
    EXPECT_EQ(status, 0u);
    // A null context is refused with 1.
    EXPECT_EQ(ZelFamCheckValidityMB(nullptr, "a", &status, &word), 1u);
}

TEST(ZelFamXml, References)
{
    Ctx c;
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&#9;b", "a\tb"},
        {"a&#x09;b", "a\tb"},
        {"&#x1f;", "\x1f"},
        {"&#X1F;", "\x1f"},
        {"&#1;&#31;", "\x01\x1f"},
        {"&AMP;", "&"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#32;", "&#32;"},
        {"&#x1;", "&#x1;"},
        {"&#0;", "&#0;"},
        {"a & b", "a & b"},
        {"tail&", "tail&"},
        {"&am", "&am"},
        {"no reference", "no reference"},
    };
    for (const auto& k : cases) {
        std::string s = k.in;
        // Decoding works in place, so the result is read back from the same buffer.
        EXPECT_EQ(ZelFamDecodeXmlSpecialChars(c, s.data()), 0u);
        EXPECT_STREQ(s.c_str(), k.out) << k.in;
    }
    // Beyond any fixed buffer: 5,000 bytes decode whole.
    std::string big, want;
    while (big.size() < 5000) {
        big += "x&lt;";
        want += "x<";
    }
    EXPECT_EQ(ZelFamDecodeXmlSpecialChars(c, big.data()), 0u);
    EXPECT_EQ(std::string(big.c_str()), want);
    char empty[] = "";
    // Empty text and a null pointer both return 13.
    EXPECT_EQ(ZelFamDecodeXmlSpecialChars(c, empty), 13u);
    EXPECT_TRUE(c.log.has("undefined data to decode"));
    EXPECT_EQ(ZelFamDecodeXmlSpecialChars(c, nullptr), 13u);
}

// The Zel wrappers clamp access and modification times to 2147483647 seconds, stored in
// microseconds, while FamStatObjMB reports the real time, 2208988800 seconds times a million.
TEST(ZelFamStat, TimesLimitedTo32BitSeconds)
{
    Ctx c;
    char dir[] = "/tmp/zelfam_statXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/late";
    // Sets both file times past the 32-bit seconds limit through the shell's touch.
    std::string cmd = "touch -d 2040-01-01T00:00:00Z " + file;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FamStat st{};
    ASSERT_EQ(ZelFamStatObjMB(c, file.c_str(), 0x40, &st), 0u);
    EXPECT_EQ(uint64_t(st.accessTime), 2147483647000000ull);
    EXPECT_EQ(uint64_t(st.modificationTime), 2147483647000000ull);
    // Each filled stat structure is released with FamFreeStatMemory.
    FamFreeStatMemory(c, &st);
    FamStat raw{};
    ASSERT_EQ(FamStatObjMB(c, file.c_str(), 0x40, &raw), 0u);
    EXPECT_EQ(uint64_t(raw.modificationTime), 2208988800000000ull);
    FamFreeStatMemory(c, &raw);
    std::u16string wide(file.begin(), file.end());
    FamStat w{};
    ASSERT_EQ(ZelFamStatObjWC(c, wide.c_str(), 0x40, &w), 0u);
    EXPECT_EQ(uint64_t(w.accessTime), 2147483647000000ull);
    FamFreeStatMemory(c, &w);
    FamStat missing{};
    // A missing file must return a non-zero code.
    EXPECT_NE(ZelFamStatObjMB(c, (std::string(dir) + "/none").c_str(), 0x40, &missing), 0u);
    unlink(file.c_str());
    rmdir(dir);
}

} // namespace
