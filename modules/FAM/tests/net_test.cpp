// Byte order, stream headers and the network form of the stat record.
#include <cstring>

#include "test_util.h"

using namespace famtest;

namespace {

// hton64 must store the value big-endian, and ntoh64 must give it back unchanged.
TEST(Net, SixtyFourBitSwapAndHeaders)
{
    Ctx c;
    // After the swap the bytes in memory are 01 02 ... 08, most significant first.
    uint64_t v = 0x0102030405060708ull;
    uint64_t n = hton64(c, v);
    unsigned char b[8];
    std::memcpy(b, &n, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[i], i + 1);
    EXPECT_EQ(ntoh64(c, n), v);
    // once swaps every field and twice swaps them back, so twice must match h byte for byte.
    FamStreamHeader h{1, 2, 3, 0, 100, 6, 7, 0x1122334455667788ull}, once, twice;
    htonHeader(c, &h, &once);
    htonHeader(c, &once, &twice);
    EXPECT_EQ(std::memcmp(&h, &twice, sizeof h), 0);
    // platform is 100, which is 0x64; swapped as a 32-bit word it becomes 0x64000000.
    EXPECT_EQ(+once.platform, 0x64000000u);
    // Without a context the complaints go to stderr, which is captured here so they can be
    // counted.
    testing::internal::CaptureStderr();
    FamStreamHeader ones;
    EXPECT_EQ(htonHeader(nullptr, &h, &ones), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    // With a null context the call still returns 0, and both fields checked read 1.
    EXPECT_EQ(+ones.version, 1u);
    EXPECT_EQ(+ones.dataLength, 1u);
    size_t count = 0;
    for (size_t p = 0; (p = err.find("Module not initialized", p)) != std::string::npos; ++p)
        ++count;
    // The loop steps p past each match, so no message is counted twice.
    EXPECT_EQ(count, 8u);
}

TEST(Net, StatFormLengthsAndRoundTrip)
{
    Ctx c;
    struct Case {
        const char* what;
        uint32_t type;
        uint32_t encoding;
        const void* str;
        uint32_t len;
    };
    char target8[] = "abc";
    char16_t target16[] = u"abc";
    // The fixed part is 84 bytes. A UTF-8 "abc" adds 3 bytes plus a terminator (88). A UTF-16 one
    // adds 3 two-byte units plus a two-byte terminator (92). A directory carries no string.
    const Case cases[] = {
        {"directory, not a mount point", 2, 1, nullptr, 84},
        {"UTF-8 link", 3, 1, target8, 88},
        {"UTF-16 link", 3, 2, target16, 92},
    };
    for (const auto& cs : cases) {
        FamStat st{};
        st.type = cs.type;
        st.encoding = cs.encoding;
        st.size = 77;
        if (cs.type == 3)
            st.u.linkTarget = const_cast<void*>(cs.str);
        uint8_t* buf = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(famStatToNet(c, &st, &buf, &size), 0u) << cs.what;
        EXPECT_EQ(size, cs.len) << cs.what;
        FamStat back{};
        ASSERT_EQ(ntohStat(c, reinterpret_cast<FamStatNet*>(buf), size, &back), 0u);
        EXPECT_EQ(+back.type, cs.type);
        EXPECT_EQ(+back.size, 77u);
        if (cs.type == 3) {
            ASSERT_NE(+back.u.linkTarget, nullptr);
            // cs.len - 84 is the target's byte count including its terminator: 4 for UTF-8 and 8
            // for UTF-16.
            EXPECT_EQ(std::memcmp(back.u.linkTarget, cs.str, cs.len - 84), 0);
        }
        FamFreeStatMemory(c, &back);
        FamMemFree(c, buf);
    }
}

TEST(Net, DecoderRefusesStringsPastTheRecord)
{
    Ctx c;
    FamStat st{};
    st.type = 3;
    st.encoding = 1;
    st.u.linkTarget = const_cast<char*>("target");
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(famStatToNet(c, &st, &buf, &size), 0u);
    FamStat out{};
    // One byte short cuts into the target's terminator, so the string runs past the record.
    EXPECT_EQ(famNetToStat(c, buf, size - 1, &out), ZEL_FAM_RC_ERR_FORMAT);
    // A refused form leaves the target pointer null, so there is nothing to free.
    EXPECT_EQ(+out.u.linkTarget, nullptr);
    // 83 bytes is one short of the 84-byte fixed part.
    EXPECT_EQ(famNetToStat(c, buf, 83, &out), ZEL_FAM_RC_ERR_FORMAT);
    // A target that lost its terminator is malformed.
    buf[size - 1] = 'X';
    EXPECT_EQ(famNetToStat(c, buf, size, &out), ZEL_FAM_RC_ERR_FORMAT);
    EXPECT_EQ(+out.u.linkTarget, nullptr);
    // The terminator is restored, so the next check fails only on its own change.
    buf[size - 1] = 0;
    // An odd UTF-16 length is malformed.
    buf[59] = 2;           // encoding 2
    buf[79] = 7;           // first type word: 7 bytes
    EXPECT_EQ(famNetToStat(c, buf, size, &out), ZEL_FAM_RC_ERR_FORMAT);
    // A type-3 form whose first word is 0 has no target; type 9 only the fixed part.
    std::memset(buf + 76, 0, 4);
    // A first word of 0 means no string follows, so the fixed 84 bytes alone decode.
    ASSERT_EQ(famNetToStat(c, buf, 84, &out), 0u);
    EXPECT_EQ(+out.u.linkTarget, nullptr);
    // Byte 3 is the low byte of the big-endian type word, so the type becomes 9.
    buf[3] = 9;
    ASSERT_EQ(ntohStat(c, reinterpret_cast<FamStatNet*>(buf), 84, &out), 0u);
    EXPECT_EQ(+out.type, 9u);
    FamMemFree(c, buf);
}

} // namespace
