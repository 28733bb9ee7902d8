/* White-box checks of the log writer's answer mapping, on the sources. */
#include "bmm_internal.h"
#include "bmm_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* The other role that the sources run at their named interleaving points. */
static std::function<void(BmmContext*, const std::string&)> interleaved;
void bmmTestInterleave(BmmContext* c, const char* point)
{
    if (interleaved)
        interleaved(c, point);
}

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

namespace {

std::string sha256sum(const std::vector<uint8_t>& data) { return ::sha256sum(data.data(), data.size()); }

int32_t collectAndRelease(void* ud, void* block, uint64_t size, uint64_t* taken, uint32_t,
                          uint32_t, void** blocksToFree, uint32_t* nFree)
{
    auto* out = static_cast<std::vector<uint8_t>*>(ud);
    *taken = size;
    *nFree = 0;
    if (block) {
        out->insert(out->end(), static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
        blocksToFree[0] = block;
        *nFree = 1;
    }
    return 0;
}

/* Whether a stream of zlib frames decodes to exactly the data. */
bool decodes(const std::vector<uint8_t>& frames, const std::vector<uint8_t>& data)
{
    CDMMContext* z = nullptr;
    if (CDMM_InitModule(nullptr, nullptr, nullptr, &z, nullptr))
        return false;
    std::vector<uint8_t> back(data.size() + 1);
    uint8_t* dst = back.data();
    uint32_t produced = 0, left = 0;
    CDMMRetCode rc = CDMMDecompressBuffer2Buffer(z, frames.data(), static_cast<uint32_t>(frames.size()),
                                                 &dst, static_cast<uint32_t>(back.size()),
                                                 CDMM_CODEC_ZLIB, &produced, &left);
    CDMMCloseModule(&z);
    back.resize(produced);
    return rc == 0 && back == data;
}

/* A compressing context with an IN digest and read blocks of 64 bytes,
 * driven step by step from the test: the producer, the IN digest, the
 * processing and the consumer roles. */
class ReadCompaction : public ::testing::Test {
protected:
    static constexpr uint64_t kReadBlock = 64;
    BmmContext* c = nullptr;
    std::vector<uint8_t> data, out;
    size_t fed = 0;

    void open(int32_t readBlocks, size_t dataSize)
    {
        ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, nullptr), 0);
        ASSERT_EQ(BmmSetDigestCompute(c, 1, 0), 0);
        ASSERT_EQ(BmmAllocMemoryBuffer(c, readBlocks, kReadBlock, 8, 256, 0), 0);
        ASSERT_EQ(BmmSetDigestTypes(c, BMM_DIGEST_TYPE_SHA256, 0), 0);
        ASSERT_EQ(BmmSetAction(c, BMM_ACTION_DEFLATE, BMM_CODEC_ZLIB), 0);
        ASSERT_EQ(BmmSetWriteCb(c, collectAndRelease, &out), 0);
        data.resize(dataSize);
        unsigned x = 5;
        for (auto& b : data) {
            x = x * 1103515245 + 12345;
            b = static_cast<uint8_t>(x >> 16);
        }
    }
    void TearDown() override
    {
        interleaved = nullptr;
        if (c) {
            EXPECT_EQ(BmmCloseModule(&c), 0);
        }
    }
    /* The producer: at most `most` bytes into an area it was given. */
    int32_t put(void* area, uint64_t size, size_t most)
    {
        size_t n = std::min<size_t>({size, data.size() - fed, most});
        memcpy(area, data.data() + fed, n);
        fed += n;
        return BmmCommitData(c, n);
    }
    int32_t digestAll()
    {
        int32_t r;
        while ((r = BmmComputeInDigest(c)) == 0) {
        }
        return r;
    }
    /* 100 bytes committed and digested, one read block compressed. */
    void start()
    {
        void* area = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(BmmGetReadBuffer(c, 0, &area, &size), 0);
        ASSERT_EQ(put(area, size, 100), 0);
        EXPECT_EQ(digestAll(), BMM_RC_WAIT);
        ASSERT_EQ(BmmProcessBuffer(c), 0);
    }
    /* The rest of the stream through every role, then the checks: the IN
     * digest is sha256sum's and the compressed stream decodes to the data. */
    void finish()
    {
        int32_t r = 0;
        for (int i = 0; i < 100 && fed < data.size(); ++i) {
            void* area = nullptr;
            uint64_t size = 0;
            r = BmmGetReadBuffer(c, 0, &area, &size);
            ASSERT_TRUE(r == 0 || r == BMM_RC_WAIT) << r;
            if (r == 0) {
                ASSERT_EQ(put(area, size, 100), 0);
            }
            ASSERT_EQ(digestAll(), BMM_RC_WAIT);
            while ((r = BmmProcessBuffer(c)) == 0) {
            }
            ASSERT_EQ(r, BMM_RC_WAIT);
            while ((r = BmmCallWriteCallback(c, nullptr)) == 0) {
            }
            ASSERT_EQ(r, BMM_RC_WAIT);
        }
        ASSERT_EQ(fed, data.size());
        ASSERT_EQ(BmmCommitEOF(c), 0);
        int32_t pr = 0, wr = 0;
        for (int i = 0; i < 100 && (pr != BMM_RC_END || wr != BMM_RC_END); ++i) {
            digestAll();
            pr = BmmProcessBuffer(c);
            wr = BmmCallWriteCallback(c, nullptr);
        }
        EXPECT_EQ(pr, BMM_RC_END);
        EXPECT_EQ(wr, BMM_RC_END);
        char hex[65] = {};
        EXPECT_EQ(BmmGetInDigestResult(c, hex, sizeof hex), 0);
        EXPECT_EQ(std::string(hex), sha256sum(data));
        EXPECT_TRUE(decodes(out, data)) << "the compressed stream does not decode to the data";
    }
};

/* The processing role compacts the read buffer while the IN digest role,
 * on its own thread, looks at the read cursors between the two stores that
 * lower them. Whatever it sees then, it must find nothing to digest: the
 * bytes past the usable offset were digested already, and the moved bytes
 * lie below it. */
TEST_F(ReadCompaction, InDigestLookingHalfwayFindsNothingToDigest)
{
    open(2, 300);
    start();
    ASSERT_EQ(BmmGetReadBuffer(c, kReadBlock, nullptr, nullptr), BMM_RC_WAIT); /* compaction asked */
    int looks = 0;
    interleaved = [&](BmmContext* ctx, const std::string& point) {
        if (point != "read cursors lowered")
            return;
        ++looks;
        EXPECT_EQ(BmmComputeInDigest(ctx), BMM_RC_WAIT);
    };
    EXPECT_EQ(BmmProcessBuffer(c), BMM_RC_WAIT); /* compacts, then waits for a block */
    interleaved = nullptr;
    ASSERT_EQ(looks, 1) << "the compaction did not run";
    finish();
}

/* The producer, waiting for the compaction it asked for, looks at the read
 * buffer while the processing role finishes that compaction. Whatever it
 * sees, the answer is a wait or the moved-down area, never "too small": the
 * buffer it asked for fits once the compaction is done. */
TEST_F(ReadCompaction, ProducerLookingDuringTheCompactionWaits)
{
    open(2, 300);
    start();
    ASSERT_EQ(BmmGetReadBuffer(c, kReadBlock, nullptr, nullptr), BMM_RC_WAIT); /* compaction asked */
    int compactions = 0;
    interleaved = [&](BmmContext* ctx, const std::string& point) {
        if (point != "compaction flag read" || compactions)
            return;
        ++compactions;
        EXPECT_EQ(BmmProcessBuffer(ctx), BMM_RC_WAIT); /* compacts, then waits for a block */
    };
    int32_t r = BmmGetReadBuffer(c, kReadBlock, nullptr, nullptr);
    interleaved = nullptr;
    ASSERT_EQ(compactions, 1) << "the producer never looked during a compaction";
    EXPECT_EQ(r, BMM_RC_WAIT);
    void* area = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(BmmGetReadBuffer(c, kReadBlock, &area, &size), 0);
    EXPECT_GE(size, kReadBlock);
    finish();
}

/* Stops a role's thread at a named point until the test lets it go on. */
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool arrived = false, released = false;
    void stopHere()
    {
        std::unique_lock<std::mutex> l(m);
        arrived = true;
        cv.notify_all();
        cv.wait(l, [&] { return released; });
    }
    void awaitArrival()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return arrived; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
};

/* The processing role has begun its checks of the input; before it decides
 * on the compaction the producer fills the read buffer and asks for one,
 * and the IN digest role picks the new bytes to digest. The compaction must
 * not move the bytes under the IN digest's feet: it waits for a call that
 * finds the digest caught up after the request was seen. */
TEST_F(ReadCompaction, AskedForDuringTheInputChecksWaitsForTheInDigest)
{
    open(4, 600);
    start();
    void* area = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(BmmGetReadBuffer(c, 0, &area, &size), 0); /* the producer's next area: the rest */

    Gate processing, digesting;
    interleaved = [&](BmmContext*, const std::string& point) {
        if (point == "input checks" && !processing.arrived)
            processing.stopHere();
        else if (point == "in digest chunk chosen" && !digesting.arrived)
            digesting.stopHere();
    };
    int32_t pr = -1, dr = -1;
    std::thread proc([&] { pr = BmmProcessBuffer(c); });
    processing.awaitArrival();
    EXPECT_EQ(put(area, size, size), 0);                                         /* buffer full */
    EXPECT_EQ(BmmGetReadBuffer(c, kReadBlock, nullptr, nullptr), BMM_RC_WAIT); /* compaction asked */
    std::thread dig([&] { dr = BmmComputeInDigest(c); });
    digesting.awaitArrival();
    processing.release();
    proc.join();
    digesting.release();
    dig.join();
    interleaved = nullptr;
    EXPECT_TRUE(pr == 0 || pr == BMM_RC_WAIT) << pr;
    EXPECT_TRUE(dr == 0 || dr == BMM_RC_WAIT) << dr;
    finish();
}

/* The producer's last bytes and its end arriving while the processing role
 * stands at a named point: one compressing stage whose blocks the test
 * collects, or that stage plugged into a decompressing one that gives the
 * data back. */
class LateEnd : public ::testing::Test {
protected:
    static constexpr uint64_t kBlock = 64;
    BmmContext* a = nullptr;
    BmmContext* b = nullptr;
    std::vector<uint8_t> data = std::vector<uint8_t>(kBlock + 10), out;

    void open(bool plugged, bool outDigest = false)
    {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &a, nullptr, nullptr), 0);
        if (outDigest) {
            ASSERT_EQ(BmmSetDigestCompute(a, 0, 1), 0);
        }
        ASSERT_EQ(BmmSetAction(a, BMM_ACTION_DEFLATE, BMM_CODEC_ZLIB), 0);
        if (!plugged) {
            ASSERT_EQ(BmmAllocMemoryBuffer(a, 4, kBlock, 8, 256, 0), 0);
            if (outDigest) {
                ASSERT_EQ(BmmSetDigestTypes(a, 0, BMM_DIGEST_TYPE_SHA256), 0);
            }
            ASSERT_EQ(BmmSetWriteCb(a, collectAndRelease, &out), 0);
            return;
        }
        ASSERT_EQ(BmmAllocMemoryBuffer(a, 4, kBlock, 0, 0, 0), 0);
        ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &b, nullptr, nullptr), 0);
        ASSERT_EQ(BmmAllocMemoryBuffer(b, 8, 256, 8, 256, 0), 0);
        ASSERT_EQ(BmmSetAction(b, BMM_ACTION_INFLATE, BMM_CODEC_ZLIB), 0);
        ASSERT_EQ(BmmPlugOutput(a, b), 0);
        ASSERT_EQ(BmmSetWriteCb(b, collectAndRelease, &out), 0);
    }
    void TearDown() override
    {
        interleaved = nullptr;
        for (BmmContext** ctx : {&a, &b})
            if (*ctx) {
                EXPECT_EQ(BmmCloseModule(ctx), 0);
            }
    }
    void put(size_t from, size_t n)
    {
        void* area = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(BmmGetReadBuffer(a, n, &area, &size), 0);
        memcpy(area, data.data() + from, n);
        ASSERT_EQ(BmmCommitData(a, n), 0);
    }
    /* One processing call of the first stage, during which the producer
     * commits the last 10 bytes and the end as the role reaches the point. */
    int32_t processWithTheEndAt(const char* point)
    {
        int looks = 0;
        interleaved = [&](BmmContext* ctx, const std::string& at) {
            if (ctx != a || at != point || looks++)
                return;
            put(kBlock, 10);
            EXPECT_EQ(BmmCommitEOF(a), 0);
        };
        int32_t r = BmmProcessBuffer(a);
        interleaved = nullptr;
        EXPECT_EQ(looks, 1) << "the processing role never reached " << point;
        return r;
    }
    /* Every role until the stream's end, then the data checked. */
    void runToEnd()
    {
        BmmContext* writer = b ? b : a;
        int32_t rp = 0, rw = 0;
        for (int i = 0; i < 100 && (rp != BMM_RC_END || rw != BMM_RC_END); ++i) {
            for (BmmContext* ctx : {a, b}) {
                if (!ctx)
                    continue;
                rp = BmmProcessBuffer(ctx);
                ASSERT_TRUE(rp == 0 || rp == BMM_RC_WAIT || rp == BMM_RC_END) << rp;
            }
            if (writer->dOut) {
                const int32_t rd = BmmComputeOutDigest(writer);
                ASSERT_TRUE(rd == 0 || rd == BMM_RC_WAIT || rd == BMM_RC_END) << rd;
            }
            rw = BmmCallWriteCallback(writer, nullptr);
            ASSERT_TRUE(rw == 0 || rw == BMM_RC_WAIT || rw == BMM_RC_END) << rw;
        }
        EXPECT_EQ(rw, BMM_RC_END);
        if (b)
            EXPECT_EQ(out, data);
        else
            EXPECT_TRUE(decodes(out, data)) << "the compressed stream does not decode to the data";
    }
};

/* Two stages. The first stage's processing role has found nothing left to
 * process when the producer commits its last bytes and declares the end.
 * The first stage must not pass the end on to the second before it has
 * processed those bytes: the second stage would refuse them, and the
 * stream would lose its tail. */
TEST_F(LateEnd, PluggedStageProcessesTheLastBytesBeforePassingTheEndOn)
{
    open(true);
    put(0, kBlock);
    ASSERT_EQ(BmmProcessBuffer(a), 0); /* the first block, compressed into the second stage */
    EXPECT_EQ(processWithTheEndAt("input all processed"), BMM_RC_WAIT);
    EXPECT_EQ(static_cast<uint32_t>(b->noMoreData), 0u) << "the end reached the second stage before the last bytes";
    runToEnd();
}

/* One stage. Its processing role has pushed what it compressed and is about
 * to decide whether that was the stream's last block when the producer
 * commits its last bytes and declares the end. Those bytes must still go
 * out before the stream is marked ended. */
TEST_F(LateEnd, LastBytesCommittedDuringThePushAreNotLeftOut)
{
    open(false);
    put(0, kBlock);
    const int32_t r = processWithTheEndAt("end flag read"); /* compresses the block, then looks for the end */
    EXPECT_TRUE(r == 0 || r == BMM_RC_WAIT) << r;
    EXPECT_EQ(static_cast<uint32_t>(a->noMoreDataProcessed), 0u) << "the stream ended with 10 bytes left";
    runToEnd();
}

/* One stage with an OUT digest. The digest role has found no block to
 * digest and is about to decide whether the stream has ended when the
 * producer's last bytes come and the processing role pushes the last block
 * and marks the end. The digest must not end with that block undigested:
 * the writer would wait for it for ever. */
TEST_F(LateEnd, OutDigestDoesNotEndBeforeTheLastBlock)
{
    open(false, true);
    put(0, kBlock);
    ASSERT_EQ(BmmProcessBuffer(a), 0); /* compressed; less than a block: nothing pushed yet */
    int looks = 0;
    interleaved = [&](BmmContext* ctx, const std::string& at) {
        if (ctx != a || at != "out digest end flags read" || looks++)
            return;
        put(kBlock, 10);
        EXPECT_EQ(BmmCommitEOF(a), 0);
        for (int i = 0; i < 10 && !a->noMoreDataProcessed; ++i)
            BmmProcessBuffer(a);
        EXPECT_EQ(static_cast<uint32_t>(a->noMoreDataProcessed), 1u) << "the last block was not pushed";
    };
    const int32_t r = BmmComputeOutDigest(a);
    interleaved = nullptr;
    ASSERT_GE(looks, 1) << "the digest role never looked for the end";
    if (r == BMM_RC_END) {
        const uint64_t digested = a->writeDigestsOutOffsetRead, pushed = a->writeDigestsOutOffsetWrite;
        EXPECT_EQ(digested, pushed) << "the OUT digest ended with a block left";
    }
    runToEnd();
    char hex[65] = {};
    EXPECT_EQ(BmmGetOutDigestResult(a, hex, sizeof hex), 0);
    EXPECT_EQ(std::string(hex), sha256sum(out));
}

} // namespace
