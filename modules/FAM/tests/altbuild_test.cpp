// Builder and walker: refusals leave the buffer as it was, walks stop at
// records that run past the buffer, and the free functions' contracts.
#include <cstring>
#include <vector>

#include "altbuffer_util.h"
#include "zel/fam/fam_altstreams.h"

namespace {

using famtest::Ctx;
using famtest::ZCtx;
using famtest::plainOf;

FamStreamHeader hdr(uint32_t id, uint32_t nameLen = 0, uint64_t dataLen = 0)
{
    return FamStreamHeader{1, 2, id, 0, 100, 0, nameLen, dataLen};
}

std::vector<uint8_t> end(FamContext* ctx)
{
    void* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(FamEndAternateStreams(ctx, &out, &len), 0u);
    auto* b = static_cast<uint8_t*>(out);
    return std::vector<uint8_t>(b, b + len);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST(AltBuild, EmptyBuildAndEndRecord)
{
    ZCtx c;
    ASSERT_EQ(FamStartAlternateStreams(c, 1, nullptr, 0), 0u);
    auto empty = end(c);
    ASSERT_GE(empty.size(), 48u);
    EXPECT_EQ(be32(&empty[36]), 0u); // plain length
    EXPECT_EQ(be32(&empty[44]), 2u); // ended with compressor 2
    EXPECT_TRUE(plainOf(c, empty).empty());
    // The end record is 36 bytes whatever lengths the caller set.
    ASSERT_EQ(FamStartAlternateStreams(c, 1, nullptr, 0), 0u);
    FamStreamHeader h = hdr(1, 40, 1000);
    ASSERT_EQ(FamAddStream(c, &h, nullptr, nullptr), 0u);
    auto one = plainOf(c, end(c));
    ASSERT_EQ(one.size(), 36u);
    EXPECT_EQ(be32(&one[24]), 0u);
    EXPECT_EQ(be32(&one[32]), 0u);
    // Without compressors a build cannot end.
    Ctx bare;
    ASSERT_EQ(FamStartAlternateStreams(bare, 1, nullptr, 0), 0u);
    void* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(FamEndAternateStreams(bare, &out, &len), 13u);
    EXPECT_TRUE(bare.log.has("No callback has been defined for the requested compression algo (type=2)"));
    EXPECT_EQ(out, nullptr);
}

TEST(AltBuild, RefusalsLeaveTheBufferAsItWas)
{
    ZCtx c;
    FamStreamHeader h = hdr(77, 3, 4);
    // Never started, then a walk in progress.
    EXPECT_EQ(FamAddStream(c, &h, "abc", "1234"), 13u);
    EXPECT_EQ(FamStartAlternateStreams(c, 3, nullptr, 0), 13u);
    EXPECT_EQ(FamStartAlternateStreams(c, 2, nullptr, 4), 13u);
    ASSERT_EQ(FamStartAlternateStreams(c, 1, nullptr, 0), 0u);
    ASSERT_EQ(FamAddStream(c, &h, "abc", "1234"), 0u);
    size_t before = plainOf(c, end(c)).size();
    EXPECT_EQ(FamAddStream(c, nullptr, "abc", "1234"), 13u);
    EXPECT_EQ(FamAddStream(c, &h, nullptr, "1234"), 13u); // a length without its name
    EXPECT_EQ(FamAddStream(c, &h, "abc", nullptr), 13u);
    FamStreamHeader s = hdr(500);
    EXPECT_EQ(FamAddStream(c, &s, nullptr, nullptr), 13u);
    std::vector<FamMetaData> many(65536);
    char name[] = "n";
    for (auto& e : many)
        e.name = name;
    FamMetaDataList big{many.data(), 65536};
    EXPECT_EQ(FamAddStream(c, &s, nullptr, &big), 13u);
    big.count = 65535;
    FamMetaDataList bad{many.data(), 1};
    many[0].valueLength = 2; // value length without the value
    EXPECT_EQ(FamAddStream(c, &s, nullptr, &bad), 13u);
    many[0].valueLength = 0;
    FamStreamHeader lockH = hdr(503);
    FamObjectLockData lock{70000, 1, nullptr};
    EXPECT_EQ(FamAddStream(c, &lockH, nullptr, &lock), 13u);
    EXPECT_EQ(plainOf(c, end(c)).size(), before);
    // 65,535 entries are carried.
    EXPECT_EQ(FamAddStream(c, &s, nullptr, &big), 0u);
    EXPECT_EQ(plainOf(c, end(c)).size(), before + 36 + 2 + 65535u * 7);
}

TEST(AltBuild, WalkRoundTripAndEnd)
{
    ZCtx c;
    ASSERT_EQ(FamStartAlternateStreams(c, 1, nullptr, 0), 0u);
    FamMetaDataList none{nullptr, 0};
    FamStreamHeader h = hdr(500);
    ASSERT_EQ(FamAddStream(c, &h, nullptr, &none), 0u);
    FamObjectLockData lock{1, 2, nullptr};
    h = hdr(503);
    ASSERT_EQ(FamAddStream(c, &h, nullptr, &lock), 0u);
    auto buf = end(c);
    ASSERT_EQ(FamStartAlternateStreams(c, 2, buf.data(), uint32_t(buf.size())), 0u);
    EXPECT_EQ(FamAddStream(c, &h, nullptr, &lock), 13u); // adding while walking
    FamStreamHeader out{};
    void* name = nullptr;
    void* data = nullptr;
    ASSERT_EQ(FamGetNextStream(c, &out, &name, &data), 0u);
    EXPECT_EQ(uint64_t(out.dataLength), 2u);
    auto* l = static_cast<FamMetaDataList*>(data);
    EXPECT_EQ(l->count, 0u);
    EXPECT_EQ(FamFreeMetaDataList(c, &l), 0u);
    EXPECT_EQ(l, nullptr);
    ASSERT_EQ(FamGetNextStream(c, &out, &name, &data), 0u);
    auto* k = static_cast<FamObjectLockData*>(data);
    EXPECT_EQ(k->text, nullptr);
    EXPECT_EQ(k->second, 2u);
    EXPECT_EQ(FamFreeObjectLockData(c, &k), 0u);
    EXPECT_EQ(FamGetNextStream(c, &out, &name, &data), 6u);
    EXPECT_EQ(FamGetNextStream(c, &out, &name, &data), 6u);
    EXPECT_EQ(FamGetNextStream(c, nullptr, &name, &data), 13u);
    void* o = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(FamEndAternateStreams(c, &o, &len), 0u); // walking ends without effect
    EXPECT_EQ(FamFreeMetaDataList(c, nullptr), 13u);
    EXPECT_EQ(FamFreeHttpHeadearsList(c, nullptr), 13u);
    EXPECT_EQ(FamFreeOnlineStorageACL(c, nullptr), 13u);
    EXPECT_EQ(FamFreeObjectLockData(c, nullptr), 13u);
    FamOnlineStorageACL* a = nullptr;
    EXPECT_EQ(FamFreeOnlineStorageACL(c, &a), 0u);
}

// A start that passed its parameter checks discards what the work buffer
// held: the walk of a buffer that does not decompress is an empty one (6 at
// once), never the records of the buffer walked or built before it.
TEST(AltBuild, AFailedStartLeavesNothingOfTheLastBuffer)
{
    ZCtx c;
    FamObjectLockData lock{1, 2, nullptr};
    FamStreamHeader h = hdr(503);
    ASSERT_EQ(FamStartAlternateStreams(c, 1, nullptr, 0), 0u);
    ASSERT_EQ(FamAddStream(c, &h, nullptr, &lock), 0u);
    const auto buf = end(c);
    const std::vector<uint8_t> cut(buf.begin(), buf.end() - 1); // one byte short of its payload
    for (const bool building : {false, true}) {
        SCOPED_TRACE(building ? "after a build" : "after a walk");
        if (building) {
            ASSERT_EQ(FamStartAlternateStreams(c, 1, nullptr, 0), 0u);
            ASSERT_EQ(FamAddStream(c, &h, nullptr, &lock), 0u);
        } else {
            ASSERT_EQ(FamStartAlternateStreams(c, 2, buf.data(), uint32_t(buf.size())), 0u);
        }
        EXPECT_EQ(FamStartAlternateStreams(c, 2, cut.data(), uint32_t(cut.size())), 13u);
        FamStreamHeader out{};
        void* name = nullptr;
        void* data = nullptr;
        EXPECT_EQ(FamGetNextStream(c, &out, &name, &data), 6u);
        auto* k = static_cast<FamObjectLockData*>(data);
        EXPECT_EQ(k, nullptr);
        FamFreeObjectLockData(c, &k);
        EXPECT_EQ(FamAddStream(c, &h, nullptr, &lock), 13u); // not building any more
    }
}

TEST(AltBuild, CompressedFormChecks)
{
    Ctx c;
    std::vector<uint8_t> rec(36);
    fambe::putHeader(rec.data(), hdr(1));
    auto buf = famtest::storedForm(rec);
    // One byte short.
    EXPECT_EQ(FamStartAlternateStreams(c, 2, buf.data(), uint32_t(buf.size() - 1)), 13u);
    EXPECT_TRUE(c.log.has("Invalid buffer size (83, expected 36+12+36)"));
    // Plain and payload lengths that differ.
    auto odd = buf;
    odd[39] = 35;
    EXPECT_EQ(FamStartAlternateStreams(c, 2, odd.data(), uint32_t(odd.size())), 9u);
    EXPECT_TRUE(c.log.has("Inconsistent stream size"));
    // A codec this context has no compressor for.
    auto typed = buf;
    typed[47] = 2;
    EXPECT_EQ(FamStartAlternateStreams(c, 2, typed.data(), uint32_t(typed.size())), 13u);
    EXPECT_TRUE(c.log.has("No callback has been defined for the requested compression algo (type=2)"));
    // Extra bytes after the payload are reported and ignored.
    auto longer = buf;
    longer.push_back(0);
    EXPECT_EQ(FamStartAlternateStreams(c, 2, longer.data(), uint32_t(longer.size())), 0u);
    EXPECT_TRUE(c.log.has("The alternate stream buffer is bigger than expected (85, expected 36+12+36)"));
    // A payload length near 2^32 does not wrap the size check.
    auto huge = buf;
    huge[40] = 0xFF;
    EXPECT_EQ(FamStartAlternateStreams(c, 2, huge.data(), uint32_t(huge.size())), 13u);
    // Fewer than 36 bytes are plain records: one truncated header.
    ASSERT_EQ(FamStartAlternateStreams(c, 2, buf.data(), 20), 0u);
    FamStreamHeader out{};
    void* name = nullptr;
    void* data = nullptr;
    EXPECT_EQ(FamGetNextStream(c, &out, &name, &data), 0x7fffffffu);
}

} // namespace
