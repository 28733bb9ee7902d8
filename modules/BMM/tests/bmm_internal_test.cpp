/* White-box checks of the log writer's answer mapping, on the sources. */
#include "bmm_internal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ZelRetCode answerCb(void* ud, const char*, uint32_t, ZelLogSeverity, const char*)
{
    return *static_cast<ZelRetCode*>(ud);
}

TEST(BmmLog, CallbackAnswersAreMapped)
{
    BmmContext* c = nullptr;
    ZelRetCode answer = 0;
    BmmLogSettings ls{answerCb, &answer, 0, 3, 0, 0};
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, &ls), 0);
    const struct {
        ZelRetCode in;
        int32_t out;
    } rows[] = {{0, 0}, {1, 1}, {13, 1}, {2, 2}, {16, 3}, {6, 8}, {11, 7},
                {0x7fffffff, 0x7fffffff}, {5, 10}, {-1, 10}};
    for (auto& r : rows) {
        answer = r.in;
        EXPECT_EQ(bmmLog(c, BMM_LVL_ERR, ZEL_LOG_SEV_ERROR, "f", 1, "x %d", 1), r.out) << r.in;
    }
    /* Below the threshold nothing is written and the answer is 0. */
    answer = 11;
    EXPECT_EQ(bmmLog(c, BMM_LVL_TRACE, ZEL_LOG_SEV_DEBUG, "f", 1, "trace"), 0);
    EXPECT_EQ(BmmCloseModule(&c), 0);
}

} // namespace

namespace {

struct Delivery {
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> dataEnds;
};

int32_t recordAndRelease(void* ud, void* block, uint64_t size, uint64_t* taken, uint32_t,
                         uint32_t dataEnd, void** blocksToFree, uint32_t* nFree)
{
    auto* d = static_cast<Delivery*>(ud);
    d->sizes.push_back(size);
    d->dataEnds.push_back(dataEnd);
    *taken = size;
    *nFree = 0;
    if (block) {
        blocksToFree[0] = block;
        *nFree = 1;
    }
    return 0;
}

/* The consumer runs while the producer, on another thread, is halfway
 * through pushing the short last block at the end of the data: the end is
 * declared and the data's end already counted as pushed, but the ring's
 * write cursor has not moved yet. The block the consumer takes then is not
 * the last one and must not carry the data-end flag; the last block, once
 * pushed, carries it, and only it. */
TEST(BmmEndOfData, BlockTakenWhileTheLastIsBeingPushedIsNotTheLast)
{
    BmmContext* c = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, nullptr), 0);
    const uint64_t bs = 16;
    ASSERT_EQ(BmmAllocMemoryBuffer(c, 0, 0, 4, bs, 0), 0);
    Delivery d;
    ASSERT_EQ(BmmSetWriteCb(c, recordAndRelease, &d), 0);
    void* area = nullptr;
    uint64_t areaSize = 0;
    ASSERT_EQ(BmmGetReadBuffer(c, bs, &area, &areaSize), 0);
    ASSERT_EQ(BmmCommitData(c, bs + bs / 2), 0); /* block 0 pushed, half a block pending */

    /* The producer's push of the short block, up to the ring cursor. */
    c->noMoreData = 1;
    const uint64_t slot = c->writeProcessedOffsetWrite;
    bmmInc(c, &c->lockCountWr);
    bmmInc(c, &c->lockCount);
    bmmSetBits(c, &c->states[1], 1);
    c->ringAddr[slot] = c->wrStart + bs;
    c->ringSize[slot] = bs / 2;
    c->wrProcessed += bs / 2;

    uint64_t delivered = 0;
    EXPECT_EQ(BmmCallWriteCallback(c, &delivered), 0);
    ASSERT_EQ(d.sizes.size(), 1u);
    EXPECT_EQ(d.sizes[0], bs);
    EXPECT_EQ(d.dataEnds[0], 0u) << "a full block in the middle was flagged as the end";

    /* The rest of the push. */
    const uint64_t next = bmmRingNext(c, slot);
    c->writeProcessedOffsetWrite = next;
    c->writeDigestsOutOffsetWrite = next;
    c->writeDigestsOutOffsetRead = next;
    c->writeDigestsInOffsetWrite = next;
    c->writeDigestsInOffsetRead = next;
    c->noMoreDataProcessed = 1;

    EXPECT_EQ(BmmCallWriteCallback(c, &delivered), 0);
    int32_t r = 0;
    for (int i = 0; i < 4 && (r = BmmCallWriteCallback(c, &delivered)) == 0; ++i) {
    }
    EXPECT_EQ(r, BMM_RC_END);
    ASSERT_EQ(d.sizes.size(), 2u) << "the last block, and no end call after it";
    EXPECT_EQ(d.sizes[1], bs / 2);
    EXPECT_EQ(d.dataEnds[1], 1u);
    EXPECT_EQ(BmmResetBuffer(c, 0), 0);
    EXPECT_EQ(BmmCloseModule(&c), 0);
}

} // namespace
