/* Block buffer pipeline through its flat functions: context, input and
 * output sides, processing step, digests. Whole streams against outside
 * tools are checked by bmm_oracle.py. */
#include <zel/bmm.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "bmm_test_util.h"

namespace {

// Collects the text of every log line the module sends through logCb, so tests can check that a
// refusal was explained and not only answered.
struct Log {
    std::vector<std::string> lines;
    // Returned to the module by every logCb call; the tests here leave it at 0.
    ZelRetCode answer = 0;
    // Substring search over every recorded line, so a test may match only a fragment of a longer
    // message; an empty log gives false.
    bool has(const std::string& s) const
    {
        for (auto& l : lines)
            if (l.find(s) != std::string::npos)
                return true;
        return false;
    }
};

// Only the text is kept; the file, line and severity arguments are ignored.
ZelRetCode logCb(void* ud, const char*, uint32_t, ZelLogSeverity, const char* text)
{
    Log* l = static_cast<Log*>(ud);
    // The text is copied into a std::string, so the record does not depend on the caller's buffer
    // after the call returns.
    l->lines.push_back(text);
    return l->answer;
}

/* A write callback that records every call and keeps or releases blocks. */
struct Sink {
    // One record per callback invocation, including the calls with a null block that end the
    // stream or only release blocks.
    struct Call {
        void* block;
        uint64_t size;
        // The two flags exactly as the module passed them: the end of a flushed segment and the
        // end of the whole data.
        uint32_t flushEnd, dataEnd;
    };
    std::vector<Call> calls;
    std::vector<uint8_t> data;
    // Blocks received and not yet handed back, oldest first; sinkCb releases from the front.
    std::deque<void*> held;
    size_t keep = 0;          /* blocks kept after each call */
    // When true, a call with a null block hands back every held block whatever keep says;
    // KeepingEveryBlockStallsUntilReleased sets it false so even those calls release nothing.
    bool releaseOnNull = true;
    uint64_t shortBy = 0;     /* take this many bytes less */
    // Returned by every sinkCb call; a nonzero value stands for a failed write, and the module
    // passes it back (42 in WriteCallbackFailureAndBadRelease).
    int32_t answer = 0;
};

// Records the call, appends the block's bytes to data, queues the block in held, then lists the
// oldest held blocks in toFree until at most keep remain. Example: keep 1 with two blocks held
// releases the older one and keeps the newer.
int32_t sinkCb(void* ud, void* block, uint64_t size, uint64_t* taken, uint32_t fe, uint32_t de,
               void** toFree, uint32_t* nFree)
{
    Sink* s = static_cast<Sink*>(ud);
    s->calls.push_back({block, size, fe, de});
    uint32_t n = 0;
    if (block) {
        const uint8_t* p = static_cast<const uint8_t*>(block);
        s->data.insert(s->data.end(), p, p + size);
        s->held.push_back(block);
    }
    // A null block with releaseOnNull set lowers the limit to 0. In ReleaseCallAtTheEnd keep is
    // 100, so the three delivered blocks stay held until the null release call empties held.
    size_t keep = (!block && s->releaseOnNull) ? 0 : s->keep;
    while (s->held.size() > keep) {
        toFree[n++] = s->held.front();
        s->held.pop_front();
    }
    *taken = size - (size >= s->shortBy ? s->shortBy : 0);
    *nFree = n;
    return s->answer;
}

/* A read callback serving a byte vector. */
struct Source {
    // The bytes served, in order.
    std::vector<uint8_t> data;
    // Index of the next byte to serve; it only grows.
    size_t pos = 0;
};

// Copies min(wanted, remaining) bytes and always answers 0. With 130 bytes and 100 wanted the
// calls give 100, then 30, then 0 bytes for every later call.
int32_t sourceCb(void* ud, void* area, uint64_t wanted, uint64_t* got)
{
    Source* s = static_cast<Source*>(ud);
    uint64_t n = std::min<uint64_t>(wanted, s->data.size() - s->pos);
    memcpy(area, s->data.data() + s->pos, n);
    s->pos += n;
    *got = n;
    return 0;
}

// Deterministic text for a seed: words drawn by a fixed mt19937, so it compresses well and the
// same seed gives the same bytes in every run.
std::vector<uint8_t> text(size_t n, unsigned seed = 1)
{
    std::mt19937 g(seed);
    static const char* words[] = {"alpha ", "beta ", "gamma ", "archive ", "block\n"};
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = words[g() % 5];
        v.insert(v.end(), w, w + strlen(w));
    }
    // Cuts to exactly n bytes, so the last word may be partial; block-boundary arithmetic in the
    // tests relies on the exact length.
    v.resize(n);
    return v;
}

// Each test opens one context through open, with log capturing its messages and sink as its write
// callback; TearDown disposes of whatever the test leaves open.
class Bmm : public ::testing::Test {
protected:
    BmmContext* c = nullptr;
    Log log;
    Sink sink;

    // Block counts and sizes for the read side, then for the write side; aligned is passed through
    // to BmmAllocMemoryBuffer and is what BmmGetData needs, as PullNeedsTheAlignedFlag shows.
    void open(int32_t rb, uint64_t rs, int32_t wb, uint64_t ws, uint32_t aligned = 0,
              int32_t action = BMM_ACTION_NONE, int32_t codec = BMM_CODEC_NONE,
              bool digestIn = false, bool digestOut = false)
    {
        // The fourth field is the log level: LogLevelZeroIsSilentAndAnswersAreMapped puts 0 there
        // and gets no lines, while the refusal messages checked here with log.has do come through
        // at 3.
        BmmLogSettings ls{logCb, &log, 0, 3, 0, 0};
        ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, &ls), 0);
        // Digest computation must be chosen before the buffers are allocated; DigestSetupRefusals
        // shows the later call refused with "BmmAllocMemoryBuffer has already been called".
        if (digestIn || digestOut) {
            ASSERT_EQ(BmmSetDigestCompute(c, digestIn, digestOut), 0);
        }
        ASSERT_EQ(BmmAllocMemoryBuffer(c, rb, rs, wb, ws, aligned), 0);
        ASSERT_EQ(BmmSetAction(c, action, codec), 0);
        ASSERT_EQ(BmmSetWriteCb(c, sinkCb, &sink), 0);
    }

    /* Producer push: area, copy, commit. */
    int32_t push(const std::vector<uint8_t>& v, size_t from, size_t n)
    {
        void* area = nullptr;
        uint64_t size = 0;
        // n is passed as the minimum wanted size; the area given back may be larger, but only n
        // bytes are copied and committed. A nonzero answer is returned as it is, with nothing
        // committed.
        int32_t r = BmmGetReadBuffer(c, n, &area, &size);
        if (r)
            return r;
        memcpy(area, v.data() + from, n);
        return BmmCommitData(c, n);
    }

    // Reads the count that BmmGetStats reports through its last pointer; the tests compare it with
    // how many write blocks are still held by the consumer or waiting for delivery. The call's own
    // answer is ignored.
    uint32_t locks()
    {
        uint32_t n = 0;
        BmmGetStats(c, nullptr, nullptr, &n);
        return n;
    }

    // Force 1 clears the lock counts and block words, as ResetRefusedLeavesNeedsResetUntilForced
    // shows, so the close can succeed even when a test stops with blocks held.
    void TearDown() override
    {
        if (c) {
            BmmResetBuffer(c, 1);
            EXPECT_EQ(BmmCloseModule(&c), 0);
        }
    }
};

/* ---------------- context ---------------- */

/* A context without log settings or memory callbacks, its buffers
 * allocated; the read and write buffer starts through rd and wr. */
void openBare(BmmContext** k, int32_t rb, uint64_t rs, int32_t wb, uint64_t ws, uint32_t aligned,
              void** rd, void** wr)
{
    // Without memory callbacks the module allocates its buffers itself, which
    // BuffersStartOnAPageOrComeFromTheCallersAllocator relies on.
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, k, nullptr, nullptr), 0);
    ASSERT_EQ(BmmAllocMemoryBuffer(*k, rb, rs, wb, ws, aligned), 0);
    ASSERT_EQ(BmmAllocatedBuffers(*k, rd, wr), 0);
}

TEST_F(Bmm, BlockCountsAndSizes)
{
    // One allocation request and what should come of it: the counts BmmInfoMemoryBuffer reports
    // and whether each buffer exists at all.
    struct Row {
        int32_t rb;
        uint64_t rs;
        int32_t wb;
        uint64_t ws;
        uint32_t rbOut, wbOut;
        bool read, write;
    } rows[] = {
        {-1, 100, -5, 200, 10, 10, true, true},
        {0, 100, 4, 200, 0, 4, false, true},
        {4, 0, 4, 200, 4, 4, false, true},
        {4, 100, 0, 200, 4, 0, true, false},
        {4, 100, 4, 0, 4, 4, true, false},
    };
    // Negative counts are reported as 10 blocks, and a zero count or a zero block size leaves that
    // buffer unallocated.
    for (const Row& r : rows) {
        BmmContext* k = nullptr;
        void *rd = nullptr, *wr = nullptr;
        // ASSERT_NO_FATAL_FAILURE is needed because the ASSERTs inside openBare only return from
        // openBare, not from the test.
        ASSERT_NO_FATAL_FAILURE(openBare(&k, r.rb, r.rs, r.wb, r.ws, 1, &rd, &wr));
        EXPECT_EQ(rd != nullptr, r.read) << r.rb << " " << r.rs;
        EXPECT_EQ(wr != nullptr, r.write) << r.wb << " " << r.ws;
        // 99 is a value no row expects, so a count left unwritten by the info call fails the
        // check.
        uint32_t rbOut = 99, wbOut = 99, al = 0;
        // A pointer is passed only for a buffer that exists; the aligned flag given to openBare is
        // always 1 here and is read back through al.
        EXPECT_EQ(BmmInfoMemoryBuffer(k, r.read ? &rbOut : nullptr, nullptr,
                                      r.write ? &wbOut : nullptr, nullptr, &al),
                  0);
        if (r.read) {
            EXPECT_EQ(rbOut, r.rbOut);
        }
        if (r.write) {
            EXPECT_EQ(wbOut, r.wbOut);
        }
        EXPECT_EQ(al, 1u);
        EXPECT_EQ(BmmCloseModule(&k), 0);
        // A successful close also sets the caller's pointer to null.
        EXPECT_EQ(k, nullptr);
    }
}

/* Allocator that counts what it hands out and takes back. */
struct CountingHeap {
    // Number of allocations not yet given back; grow counts only when it acts as a fresh
    // allocation (null input), release only for non-null pointers.
    static inline int live = 0;
    // Sum of sizes asked through alloc only; growth through grow is not added.
    static inline uint64_t bytes = 0;
    static void* alloc(size_t n)
    {
        ++live;
        bytes += n;
        return malloc(n);
    }
    static void* grow(void* p, size_t n)
    {
        if (!p)
            ++live;
        return realloc(p, n);
    }
    static void release(void* p)
    {
        if (p)
            --live;
        free(p);
    }
};

TEST_F(Bmm, BuffersStartOnAPageOrComeFromTheCallersAllocator)
{
    /* Without memory callbacks the buffers start on a page, large rings on a
     * large page (the write blocks follow one spare block); every byte of
     * them is usable. */
    const struct {
        int32_t rb;
        uint64_t rs;
        int32_t wb;
        uint64_t ws;
        uintptr_t rdAlign, wrAlign;
    } rows[] = {
        {8, 65536, 8, 65536, 4096, 4096},
        {2, 4096, 8, 1 << 20, 4096, 1 << 20},
        {8, 1 << 20, 4, 4096, 2 << 20, 4096},
    };
    for (const auto& r : rows) {
        BmmContext* k = nullptr;
        void *rd = nullptr, *wr = nullptr;
        ASSERT_NO_FATAL_FAILURE(openBare(&k, r.rb, r.rs, r.wb, r.ws, 0, &rd, &wr));
        // The required alignment comes from each row: the page size for small rings, a larger page
        // for the rings of 1 MiB blocks.
        EXPECT_EQ((uintptr_t)rd % r.rdAlign, 0u) << r.rs;
        EXPECT_EQ((uintptr_t)wr % r.wrAlign, 0u) << r.ws;
        // Every byte of both buffers is written to prove it is mapped; for the write side that
        // starts one block before wr, at the spare block, so (wb + 1) * ws bytes are touched,
        // 589824 in the first row.
        memset(rd, 0x5a, r.rb * r.rs);
        memset(static_cast<uint8_t*>(wr) - r.ws, 0xa5, (r.wb + 1) * r.ws);
        EXPECT_EQ(BmmCloseModule(&k), 0);
    }
    /* With callbacks every buffer comes from them and goes back to them. */
    CountingHeap::live = 0;
    CountingHeap::bytes = 0;
    BmmContext* k = nullptr;
    ASSERT_EQ(BmmInitModule(CountingHeap::alloc, CountingHeap::grow, CountingHeap::release, &k,
                            nullptr, nullptr),
              0);
    // Measured after BmmInitModule, since the context itself may already have been taken from the
    // callbacks.
    const int before = CountingHeap::live;
    const uint64_t bytesBefore = CountingHeap::bytes;
    ASSERT_EQ(BmmAllocMemoryBuffer(k, 4, 1 << 20, 4, 1 << 20, 0), 0);
    // At least four read blocks, four write blocks and the spare block of 1 MiB each must have
    // come from alloc.
    EXPECT_GE(CountingHeap::bytes - bytesBefore, (4u + 4u + 1u) << 20);
    EXPECT_GT(CountingHeap::live, before);
    EXPECT_EQ(BmmCloseModule(&k), 0);
    // After the close every allocation made through the callbacks has been given back, the
    // context's own included.
    EXPECT_EQ(CountingHeap::live, 0);
}

TEST_F(Bmm, RefusalsOfTheContext)
{
    open(2, 100, 2, 100);
    // A second allocation on the same context is refused with 1 and explained in the log.
    EXPECT_EQ(BmmAllocMemoryBuffer(c, 2, 100, 2, 100, 0), 1);
    EXPECT_TRUE(log.has("BmmAllocMemoryBuffer has already been called"));
    // A null mutex callback is refused with 12, unlike the other setters here, which answer 1.
    EXPECT_EQ(BmmSetMutexCallback(c, nullptr), 12);
    EXPECT_EQ(BmmSetReadCb(c, nullptr, nullptr), 1);
    EXPECT_TRUE(log.has("Read callback cannot be NULL"));
    EXPECT_EQ(BmmSetWriteCb(c, nullptr, nullptr), 1);
    uint32_t v = 0;
    EXPECT_EQ(BmmGetModuleVersion(c, &v), 0);
    EXPECT_EQ(v, 1000u);
    EXPECT_STREQ(bmmCodecString[BMM_CODEC_MINILZO], "MINILZO");
    EXPECT_STREQ(bmmCodecString[BMM_CODEC_QUOR], "QUOR");

    BmmContext* k = nullptr;
    // Memory callbacks must come as a full set: alloc and free without realloc are refused, and
    // the context pointer stays null.
    EXPECT_EQ(BmmInitModule(malloc, nullptr, free, &k, nullptr, nullptr), 1);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(BmmInitModule(nullptr, realloc, nullptr, &k, nullptr, nullptr), 1);
    // With all three callbacks and a non-null fifth argument the context is created; it has no
    // buffers, so the info call below is refused.
    EXPECT_EQ(BmmInitModule(malloc, realloc, free, &k, &v, nullptr), 0);
    EXPECT_EQ(BmmInfoMemoryBuffer(k, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    void* p = BmmMemAlloc(k, 64);
    ASSERT_NE(p, nullptr);
    p = BmmMemRealloc(k, p, 128);
    ASSERT_NE(p, nullptr);
    // BmmMemUnmanage is called on the pointer before BmmMemFree, and the close that follows still
    // answers 0.
    BmmMemUnmanage(k, p);
    BmmMemFree(k, p);
    EXPECT_EQ(BmmCloseModule(&k), 0);
    // Closing again through the pointer the first close set to null answers 1.
    EXPECT_EQ(BmmCloseModule(&k), 1);
    EXPECT_EQ(BmmResetBuffer(nullptr, 0), 1);
    EXPECT_EQ(BmmMemAlloc(nullptr, 8), nullptr);
}

TEST_F(Bmm, LogLevelZeroIsSilentAndAnswersAreMapped)
{
    // Level 0 in the fourth field: the refusals below still answer 1, yet nothing reaches the log.
    BmmLogSettings ls{logCb, &log, 1, 0, 0, 0};
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, &ls), 0);
    // Action 2 with codec 0 is refused, as SetActionRefusals explains in the log at a higher
    // level.
    EXPECT_EQ(BmmSetAction(c, 2, 0), 1);
    EXPECT_EQ(BmmAllocMemoryBuffer(c, 1, 10, 1, 10, 0), 0);
    EXPECT_EQ(BmmAllocMemoryBuffer(c, 1, 10, 1, 10, 0), 1);
    EXPECT_TRUE(log.lines.empty());
    /* Level 5 shows the traces too. */
    EXPECT_EQ(BmmSetLogLevel(c, 5, 0, 0), 0);
    EXPECT_EQ(BmmSetAction(c, 0, 0), 0);
    EXPECT_TRUE(log.has("BmmSetAction : action = None ; codec = NONE"));
}

TEST_F(Bmm, ResetRefusedLeavesNeedsResetUntilForced)
{
    // Write side only: four blocks of 100 bytes and no read buffer.
    open(0, 0, 4, 100);
    std::vector<uint8_t> v = text(150);
    ASSERT_EQ(push(v, 0, 150), 0); /* one block pushed, 50 B pending */
    EXPECT_EQ(BmmResetBuffer(c, 0), 1);
    EXPECT_TRUE(log.has("The write buffer is not empty ; still 50 B buffered"));
    /* Data functions answer 9 or refuse while the reset is pending. */
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9);
    EXPECT_EQ(BmmProcessBuffer(c), 9);
    EXPECT_EQ(BmmComputeOutDigest(c), 9);
    // The producer is refused outright with 1 rather than told to wait, as long as the reset is
    // pending.
    EXPECT_EQ(BmmGetReadBuffer(c, 1, nullptr, nullptr), 1);
    EXPECT_TRUE(sink.calls.empty());

    /* Force 2 warns, clears the block words and keeps the lock counts and
     * the ring: the block pushed before the reset is still delivered, but
     * its release finds it free. */
    EXPECT_EQ(BmmResetBuffer(c, 2), 0);
    EXPECT_TRUE(log.has("Bad lockCountWr (1)"));
    // Force 2 leaves the count of the block pushed before the reset at 1.
    EXPECT_EQ(locks(), 1u);
    // The sink does receive the block, but handing it back fails because the block words were
    // cleared, so the call answers 1 and the count is not lowered.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 1);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].size, 100u);
    EXPECT_TRUE(log.has("is not busy"));
    EXPECT_EQ(locks(), 1u);

    /* Force 1 clears them. */
    EXPECT_EQ(BmmResetBuffer(c, 1), 0);
    EXPECT_EQ(locks(), 0u);
    // After force 1 the consumer answers 9, as it did while the reset was pending.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9);
}

TEST_F(Bmm, CloseWithOutstandingPiecesKeepsEverythingUsable)
{
    // Aligned write buffer, needed for BmmGetData, and an OUT digest whose contexts must outlive
    // the refused close.
    open(0, 0, 4, 100, 1, BMM_ACTION_NONE, 0, false, true);
    ASSERT_EQ(BmmSetDigestTypes(c, 0, BMM_DIGEST_TYPE_SHA256), 0);
    std::vector<uint8_t> v = text(250);
    ASSERT_EQ(push(v, 0, 250), 0);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    void* p = nullptr;
    uint64_t n = 0;
    // Takes a 100-byte piece that stays outstanding until BmmFreeData below.
    ASSERT_EQ(BmmGetData(c, 100, &p, &n, nullptr, nullptr), 0);
    BmmContext* keep = c;
    // The close is refused with 1 while a piece is out, and the context pointer is left untouched
    // so the stream can still be used.
    EXPECT_EQ(BmmCloseModule(&c), 1);
    EXPECT_TRUE(log.has("All buffers got with BmmGetData were not freed"));
    ASSERT_EQ(c, keep);
    /* The digest contexts are still open: the stream can be finished. */
    EXPECT_EQ(BmmComputeOutDigest(c), 8);
    char hex[64];
    EXPECT_EQ(BmmGetOutDigestResult(c, hex, sizeof hex), 1); /* exactly the text length */
    EXPECT_TRUE(log.has("buffer too small"));
    // 65 bytes leave room for the 64 hex characters and the terminating null.
    char hex2[65];
    EXPECT_EQ(BmmGetOutDigestResult(c, hex2, sizeof hex2), 0);
    EXPECT_EQ(strlen(hex2), 64u);
    // Once the piece is back, the close succeeds and nulls the pointer.
    EXPECT_EQ(BmmFreeData(c, p), 0);
    EXPECT_EQ(BmmCloseModule(&c), 0);
    EXPECT_EQ(c, nullptr);
}

/* ---------------- input side ---------------- */

TEST_F(Bmm, TwoAndAHalfBlocksWithoutAction)
{
    // 250 bytes into blocks of 100 give two full blocks and a half block that is pushed only when
    // the end is committed.
    open(0, 0, 4, 100);
    std::vector<uint8_t> v = text(250);
    ASSERT_EQ(push(v, 0, 250), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9); /* the half block waits for the end */
    ASSERT_EQ(BmmCommitEOF(c), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 8);
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0].size, 100u);
    EXPECT_EQ(sink.calls[1].size, 100u);
    EXPECT_EQ(sink.calls[2].size, 50u);
    EXPECT_EQ(sink.calls[2].dataEnd, 1u);
    EXPECT_EQ(sink.calls[2].flushEnd, 0u);
    // Neither full block carries the data-end flag; only the 50-byte last one does, and none
    // carries the flush flag.
    EXPECT_EQ(sink.calls[0].dataEnd + sink.calls[1].dataEnd, 0u);
    EXPECT_EQ(sink.data, v);
    // After the end the statistics call itself answers 8.
    EXPECT_EQ(BmmGetStats(c, nullptr, nullptr, nullptr), 8);
    // Once the stream has ended the producer is refused with 10 and told the buffer is on EOF.
    EXPECT_EQ(BmmGetReadBuffer(c, 0, nullptr, nullptr), 10);
    EXPECT_TRUE(log.has("The Buffer is on EOF"));
    // A plain reset is accepted here because every block has been delivered and released.
    EXPECT_EQ(BmmResetBuffer(c, 0), 0);
}

/* Once every block is delivered and released, the next bytes go to block 0
 * again instead of the following blocks: the memory in use stays small. A
 * held block keeps the buffer walking on. */
TEST_F(Bmm, EmptyWriteBufferStartsAgainAtBlockZero)
{
    open(0, 0, 4, 100);
    std::vector<uint8_t> v = text(400);
    void* first = nullptr;
    uint64_t size = 0;
    // The first area starts at block 0; its address is what the later deliveries are compared
    // with.
    ASSERT_EQ(BmmGetReadBuffer(c, 0, &first, &size), 0);
    // Each 100-byte push fills one block, which the sink releases at once, so with the buffer
    // empty again the next push starts at block 0 once more.
    for (size_t k = 0; k < 3; k++) {
        ASSERT_EQ(push(v, k * 100, 100), 0);
        ASSERT_EQ(BmmCallWriteCallback(c, nullptr), 0);
        EXPECT_EQ(sink.calls.back().block, first) << k;
    }
    // The sink now keeps the last block, which lies in block 0, so the producer's next area must
    // start at block 1, 100 bytes further on.
    sink.keep = 1;
    ASSERT_EQ(push(v, 300, 100), 0);
    ASSERT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    void* next = nullptr;
    ASSERT_EQ(BmmGetReadBuffer(c, 0, &next, &size), 0);
    EXPECT_EQ(next, static_cast<uint8_t*>(first) + 100);
    EXPECT_EQ(sink.data, v);
}

TEST_F(Bmm, EmptyStreamMakesOneEndCall)
{
    // The end is committed with no data at all.
    open(0, 0, 4, 100);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    // The single end call carries a null block of size 0 with the data-end flag; a second call
    // answers 8 without calling the sink again.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 8);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 8);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].block, nullptr);
    EXPECT_EQ(sink.calls[0].size, 0u);
    EXPECT_EQ(sink.calls[0].dataEnd, 1u);
    // A second end commit is refused with 10.
    EXPECT_EQ(BmmCommitEOF(c), 10);
}

TEST_F(Bmm, ReadCallbackWithoutCommitEofLeavesTheStreamOpen)
{
    open(0, 0, 4, 100);
    Source src;
    src.data = text(130);
    // Without a read callback the call is refused, whatever the end flag.
    EXPECT_EQ(BmmCallReadCallback(c, 100, 1), 1);
    EXPECT_TRUE(log.has("Read callback is mandatory call BmmSetReadCb"));
    ASSERT_EQ(BmmSetReadCb(c, sourceCb, &src), 0);
    // The last argument 0 only reads: calls bring 100 bytes, then 30, then nothing, answered 8,
    // but the end is not committed.
    EXPECT_EQ(BmmCallReadCallback(c, 100, 0), 0);
    EXPECT_EQ(BmmCallReadCallback(c, 100, 0), 0);
    EXPECT_EQ(BmmCallReadCallback(c, 100, 0), 8);
    EXPECT_EQ(BmmCallReadCallback(c, 100, 0), 8);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    // The 30-byte tail stays pending because the stream is still open.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9); /* still open: 30 B wait */
    // The same read with the last argument 1 finds the source empty and commits the end, so the
    // tail can go out.
    EXPECT_EQ(BmmCallReadCallback(c, 100, 1), 8);   /* now the end is committed */
    EXPECT_EQ(BmmCallReadCallback(c, 100, 1), 8);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 8);
    EXPECT_EQ(sink.data, src.data);
}

TEST_F(Bmm, ReadAreaWithAction)
{
    // Deflate with zlib: four read blocks of 100 bytes, eight write blocks of 200.
    open(4, 100, 8, 200, 0, BMM_ACTION_DEFLATE, BMM_CODEC_ZLIB);
    std::vector<uint8_t> v = text(400);
    ASSERT_EQ(push(v, 0, 50), 0);
    /* More than the free tail with less than a block buffered: too small. */
    EXPECT_EQ(BmmGetReadBuffer(c, 351, nullptr, nullptr), 3);
    ASSERT_EQ(push(v, 50, 250), 0);
    /* Offset beyond one block: compaction requested. */
    EXPECT_EQ(BmmGetReadBuffer(c, 101, nullptr, nullptr), 9);
    EXPECT_EQ(BmmGetReadBuffer(c, 1, nullptr, nullptr), 9); /* until compacted */
    EXPECT_EQ(BmmProcessBuffer(c), 0);
    EXPECT_EQ(BmmProcessBuffer(c), 0);
    EXPECT_EQ(BmmProcessBuffer(c), 0); /* three blocks compressed */
    EXPECT_EQ(BmmProcessBuffer(c), 9); /* compacted; the last 100 B wait */
    void* area = nullptr;
    uint64_t size = 0;
    // After the compaction the producer gets an area of 400 bytes for a minimum of 101.
    EXPECT_EQ(BmmGetReadBuffer(c, 101, &area, &size), 0);
    EXPECT_EQ(size, 400u);
    // Committing one byte more than the area given is refused with 3 and logged.
    EXPECT_EQ(BmmCommitData(c, 401), 3);
    EXPECT_TRUE(log.has("written size is larger than remaining size"));
}

TEST_F(Bmm, WantedAboveTheWriteBufferWithoutAction)
{
    // Write side only: four blocks of 100 bytes, 400 in all.
    open(0, 0, 4, 100);
    EXPECT_EQ(BmmGetReadBuffer(c, 401, nullptr, nullptr), 3);
    EXPECT_TRUE(log.has("minWantedSize 401 B is bigger than Total Size 400 B"));
    void* area = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(BmmGetReadBuffer(c, 400, &area, &size), 0);
    EXPECT_EQ(size, 400u);
}

/* ---------------- output side ---------------- */

TEST_F(Bmm, KeepingEveryBlockStallsUntilReleased)
{
    // Three write blocks of 100 bytes; the sink keeps every block it receives.
    open(0, 0, 3, 100);
    sink.keep = 100;
    // Calls with a null block release nothing either, so only lowering keep frees blocks.
    sink.releaseOnNull = false;
    std::vector<uint8_t> v = text(600);
    ASSERT_EQ(push(v, 0, 300), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    /* Two blocks kept, one waiting: every block is taken, the producer has
     * no room. */
    EXPECT_EQ(locks(), 3u);
    // The producer is told to wait, and asking again does not change that.
    EXPECT_EQ(BmmGetReadBuffer(c, 1, nullptr, nullptr), 9);
    EXPECT_EQ(BmmGetReadBuffer(c, 1, nullptr, nullptr), 9);
    /* Given the waiting block, the consumer lets go of all three: room again. */
    sink.keep = 0;
    // The third block is delivered and, with keep at 0, all three held blocks go back in the same
    // call.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(locks(), 0u);
    ASSERT_EQ(push(v, 300, 300), 0);
    /* Kept again, all three: nothing moves, not even the end. */
    sink.keep = 100;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    }
    EXPECT_EQ(locks(), 3u);
    EXPECT_EQ(BmmGetReadBuffer(c, 1, nullptr, nullptr), 9);
    ASSERT_EQ(BmmCommitEOF(c), 9); /* write area still full: the end cannot be committed yet */
    // No end call is made: the end was never committed, and the sink still holds every block.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9);
    EXPECT_EQ(locks(), 3u);
    EXPECT_EQ(sink.data, v);
}

TEST_F(Bmm, ReleaseCallAtTheEnd)
{
    // Same layout as above, but a null call now hands back everything held.
    open(0, 0, 3, 100);
    sink.keep = 100;
    sink.releaseOnNull = true;
    std::vector<uint8_t> v = text(250);
    ASSERT_EQ(push(v, 0, 250), 0);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    }
    EXPECT_EQ(locks(), 3u);
    // The data-end flag comes with the last, 50-byte block itself.
    EXPECT_EQ(sink.calls.back().dataEnd, 1u);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0); /* release call */
    EXPECT_EQ(sink.calls.back().block, nullptr);
    EXPECT_EQ(sink.calls.back().dataEnd, 0u);
    EXPECT_EQ(locks(), 0u);
    // No separate end call follows the release call: four calls in all, after which the consumer
    // answers 8.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 8);
    EXPECT_EQ(sink.calls.size(), 4u);
    EXPECT_EQ(BmmResetBuffer(c, 0), 0);
}

TEST_F(Bmm, CallbackTakingLessKeepsTheBlock)
{
    // The sink reports one byte less than it was given.
    open(0, 0, 4, 100);
    sink.shortBy = 1;
    std::vector<uint8_t> v = text(100);
    ASSERT_EQ(push(v, 0, 100), 0);
    // A short take answers 1, and although the sink lists the block for release, the lock count
    // stays at 1.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 1);
    EXPECT_TRUE(log.has("Callback didn't use all data"));
    EXPECT_EQ(locks(), 1u);
}

/* A write callback that takes each block and hands back, to be released,
 * the address it is told; it remembers the last block it was given. */
struct BadRelease {
    // Handed back in toFree on every call, whatever block was delivered.
    void* give = nullptr;
    // The block of the latest call, so a test can hand it back again on a later call.
    void* previous = nullptr;
};

// Takes every block whole but always lists exactly one entry to free: the give pointer, even when
// it is null.
int32_t badReleaseCb(void* ud, void* block, uint64_t size, uint64_t* taken, uint32_t, uint32_t,
                     void** toFree, uint32_t* nFree)
{
    auto* b = static_cast<BadRelease*>(ud);
    *taken = size;
    toFree[0] = b->give;
    *nFree = 1;
    b->previous = block;
    return 0;
}

TEST_F(Bmm, WriteCallbackFailureAndBadRelease)
{
    open(0, 0, 4, 100);
    std::vector<uint8_t> v = text(200);
    ASSERT_EQ(push(v, 0, 200), 0);
    // A nonzero sink answer is passed back by the module as it is and logged.
    sink.answer = 42;
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 42);
    EXPECT_TRUE(log.has("Write Callback error ret = 42"));

    /* Releasing what is not a block, or a block no longer held, is refused. */
    int outside = 0;
    // Points give at a local int, an address inside no block.
    BadRelease notABlock{&outside};
    // Force 1 before each close clears whatever the failed calls left held, so the close can
    // answer 0.
    BmmResetBuffer(c, 1);
    ASSERT_EQ(BmmCloseModule(&c), 0);
    open(0, 0, 4, 100);
    ASSERT_EQ(BmmSetWriteCb(c, badReleaseCb, &notABlock), 0);
    ASSERT_EQ(push(v, 0, 200), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 1);
    EXPECT_TRUE(log.has("is not the address of a block"));

    BadRelease twice;
    BmmResetBuffer(c, 1);
    ASSERT_EQ(BmmCloseModule(&c), 0);
    open(0, 0, 4, 100);
    ASSERT_EQ(BmmSetWriteCb(c, badReleaseCb, &twice), 0);
    ASSERT_EQ(push(v, 0, 200), 0);
    // 200 bytes make two pushed blocks, both counted.
    EXPECT_EQ(locks(), 2u);
    twice.give = nullptr; /* first call: a null entry is skipped, the block stays held */
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(locks(), 2u);
    twice.give = twice.previous; /* second call: the first block, released */
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(locks(), 1u);
    ASSERT_EQ(push(v, 0, 100), 0);
    /* third call: the first block again, no longer held */
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 1);
    EXPECT_TRUE(log.has("is not busy"));
}

// Normal blocks are taken whole and released. On the call with a null block, mode 1 claims 5 bytes
// taken and mode 2 lists one null entry to free; mode 0 takes and frees nothing.
int32_t badEndCb(void* ud, void* block, uint64_t size, uint64_t* taken, uint32_t, uint32_t,
                 void** toFree, uint32_t* nFree)
{
    int* mode = static_cast<int*>(ud);
    *taken = block ? size : (*mode == 1 ? 5 : 0);
    *nFree = 0;
    if (block) {
        toFree[0] = block;
        *nFree = 1;
    } else if (*mode == 2) {
        toFree[0] = nullptr;
        *nFree = 1;
    }
    return 0;
}

TEST_F(Bmm, EndCallMustTakeAndFreeNothing)
{
    // The two faulty answers to the end call and the log text each one must produce.
    const struct {
        int mode;
        const char* text;
    } rows[] = {{1, "bytesWritten 5 B written on sending eob callback"},
                {2, "nFreeBlocks 1 block to Freeon sending eob callback"}};
    for (auto& r : rows) {
        open(0, 0, 4, 100);
        int mode = r.mode;
        ASSERT_EQ(BmmSetWriteCb(c, badEndCb, &mode), 0);
        // Only the end is committed, so the first write call is the end call itself.
        ASSERT_EQ(BmmCommitEOF(c), 0);
        // Either faulty answer to the end call makes the module answer 10.
        EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 10);
        EXPECT_TRUE(log.has(r.text)) << r.text;
        BmmResetBuffer(c, 1);
        ASSERT_EQ(BmmCloseModule(&c), 0);
    }
}

// How many times each atomic callback was called.
struct AtomCounts {
    int inc = 0, dec = 0, set = 0, clear = 0;
};
// Shared by the four callbacks and reset by the test before they are installed.
AtomCounts atoms;
// Counts the call, then adds 1 with sequential consistency and returns the new value.
uint32_t atomInc(volatile uint32_t* w)
{
    ++atoms.inc;
    return __atomic_add_fetch(w, 1, __ATOMIC_SEQ_CST);
}
// Counts the call, then subtracts 1 with sequential consistency and returns the new value.
uint32_t atomDec(volatile uint32_t* w)
{
    ++atoms.dec;
    return __atomic_sub_fetch(w, 1, __ATOMIC_SEQ_CST);
}
// Sets bits by adding them, then returns the word's new value; each call is counted.
uint32_t atomSet(volatile uint32_t* w, uint32_t bits)
{
    ++atoms.set;
    return __atomic_add_fetch(w, bits, __ATOMIC_SEQ_CST);
}
// Clears bits by subtracting them, then returns the word's new value; each call is counted.
uint32_t atomClear(volatile uint32_t* w, uint32_t bits)
{
    ++atoms.clear;
    return __atomic_sub_fetch(w, bits, __ATOMIC_SEQ_CST);
}

TEST_F(Bmm, AtomicCallbacksCarryTheLockCounts)
{
    // An OUT digest, so each block carries a second bit beside the held bit.
    open(0, 0, 4, 100, 0, BMM_ACTION_NONE, 0, false, true);
    ASSERT_EQ(BmmSetDigestTypes(c, 0, BMM_DIGEST_TYPE_SHA1), 0);
    // Zeroed before the callbacks are installed, so the counts cover only this stream.
    atoms = AtomCounts{};
    ASSERT_EQ(BmmSetAtomicCallbacks(c, atomInc, atomDec, atomSet, atomClear), 0);
    std::vector<uint8_t> v = text(250);
    ASSERT_EQ(push(v, 0, 250), 0);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    // The OUT digest reads all three blocks, 100, 100 and 50 bytes, before any is delivered.
    EXPECT_EQ(BmmComputeOutDigest(c), 8);
    // Delivers until the first nonzero answer, the end.
    while (BmmCallWriteCallback(c, nullptr) == 0) {
    }
    EXPECT_EQ(sink.data, v);
    EXPECT_EQ(locks(), 0u);
    /* Three blocks: held and OUT-digest bits set and cleared, three counts each. */
    EXPECT_EQ(atoms.set, 6);
    EXPECT_EQ(atoms.clear, 6);
    EXPECT_EQ(atoms.inc, 9);
    EXPECT_EQ(atoms.dec, 9);
}

TEST_F(Bmm, FlushEndsTheSegmentAndTheStreamGoesOn)
{
    // Write side only, four blocks of 100 bytes.
    open(0, 0, 4, 100);
    std::vector<uint8_t> v = text(330);
    ASSERT_EQ(push(v, 0, 130), 0);
    // The flush pushes the 30 bytes past the first block as the last block of a segment.
    ASSERT_EQ(BmmFlush(c), 0);
    // A second flush answers 9 while the segment has not been delivered.
    EXPECT_EQ(BmmFlush(c) , 9); /* not delivered yet */
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[1].size, 30u);
    // The segment's last block carries the flush flag but not the data-end flag.
    EXPECT_EQ(sink.calls[1].flushEnd, 1u);
    EXPECT_EQ(sink.calls[1].dataEnd, 0u);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9);
    // With the segment delivered, both the consumer and the processing step answer 9 until new
    // data comes.
    EXPECT_EQ(BmmProcessBuffer(c), 9);
    /* The next area resets the context and takes new data. */
    ASSERT_EQ(push(v, 130, 200), 0);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    // Delivers until the first nonzero answer; the bytes of both segments must come out in order.
    while (BmmCallWriteCallback(c, nullptr) == 0) {
    }
    EXPECT_EQ(sink.data, v);
    EXPECT_EQ(sink.calls.back().dataEnd, 1u);
}

TEST_F(Bmm, PullHalfBlocks)
{
    // Aligned write buffer, as BmmGetData requires; 200 bytes fill two blocks.
    open(0, 0, 4, 100, 1);
    std::vector<uint8_t> v = text(200);
    ASSERT_EQ(push(v, 0, 200), 0);
    void *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    uint64_t n = 0;
    // Pieces of 50: p1 and p2 are the two halves of block 0, p3 the first half of block 1.
    ASSERT_EQ(BmmGetData(c, 50, &p1, &n, nullptr, nullptr), 0);
    EXPECT_EQ(n, 50u);
    ASSERT_EQ(BmmGetData(c, 50, &p2, &n, nullptr, nullptr), 0);
    ASSERT_EQ(BmmGetData(c, 50, &p3, &n, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<uint8_t*>(p2), static_cast<uint8_t*>(p1) + 50);
    EXPECT_EQ(locks(), 2u);
    // Pieces must be freed in the order they were taken; freeing p2 before p1 is refused.
    EXPECT_EQ(BmmFreeData(c, p2), 1);
    EXPECT_TRUE(log.has("BmmFreeData error : waits for free of"));
    EXPECT_EQ(BmmFreeData(c, p1), 0);
    // A block goes back only once all its pieces are free.
    EXPECT_EQ(locks(), 2u); /* first half: block still held */
    EXPECT_EQ(BmmFreeData(c, p2), 0);
    EXPECT_EQ(locks(), 1u);
    // The write callback is refused while pieces taken with BmmGetData are outstanding.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 1);
    EXPECT_TRUE(log.has("Cannot call write callback (BmmGetData was called and not all flushed)"));
    EXPECT_EQ(BmmFreeData(c, p3), 0);
    // Freeing the same piece twice is refused.
    EXPECT_EQ(BmmFreeData(c, p3), 1);
    EXPECT_TRUE(log.has("BmmFreeData error : currently not waiting for data free"));
    /* The end comes with the last piece. */
    ASSERT_EQ(BmmCommitEOF(c), 0);
    uint32_t fe = 9, de = 9;
    // The last 50 bytes, now the end is committed, come with the data-end flag and without the
    // flush flag.
    ASSERT_EQ(BmmGetData(c, 50, &p1, &n, &fe, &de), 0);
    EXPECT_EQ(de, 1u);
    EXPECT_EQ(fe, 0u);
    // Nothing is left: the answer is 8 and the flag is cleared.
    EXPECT_EQ(BmmGetData(c, 50, &p2, &n, &fe, &de), 8);
    EXPECT_EQ(de, 0u);
    EXPECT_EQ(BmmFreeData(c, p1), 0);
    EXPECT_EQ(locks(), 0u);
    // A piece larger than one block, 101 bytes against 100, is refused with 1.
    EXPECT_EQ(BmmGetData(c, 101, &p2, &n, &fe, &de), 1);
}

TEST_F(Bmm, PullNeedsTheAlignedFlag)
{
    // Same buffer as the pull tests but with the aligned argument 0.
    open(0, 0, 4, 100, 0);
    void* p = nullptr;
    EXPECT_EQ(BmmGetData(c, 10, &p, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(log.has("Cannot use BmmGetData with not aligned write buffer"));
}

TEST_F(Bmm, PullRemainderAcrossTheBufferEndUsesTheSpareBlock)
{
    // Three aligned blocks of 100 bytes and pieces of 70, so pieces straddle block boundaries, and
    // one at the buffer's end must be put together elsewhere.
    open(0, 0, 3, 100, 1);
    void *rd = nullptr, *wrv = nullptr;
    BmmAllocatedBuffers(c, &rd, &wrv);
    // Start of the first write block; a piece beginning below it lies in the spare block before
    // the ring.
    uint8_t* wr = static_cast<uint8_t*>(wrv);
    std::vector<uint8_t> v = text(600, 3);
    std::vector<uint8_t> got;
    std::deque<void*> held;
    size_t fed = 0;
    bool sawSpare = false, eof = false;
    int guard = 0;
    // One loop step feeds the producer, then pulls one piece; the guard bounds the loop should the
    // stream stall.
    while (got.size() < v.size() && ++guard < 1000) {
        if (fed < v.size()) {
            void* area = nullptr;
            uint64_t size = 0;
            if (BmmGetReadBuffer(c, 1, &area, &size) == 0) {
                size_t n = std::min<size_t>(size, v.size() - fed);
                memcpy(area, v.data() + fed, n);
                ASSERT_EQ(BmmCommitData(c, n), 0);
                fed += n;
            }
        } else if (!eof) {
            // The end may be refused with 9 while the write area is full; it is tried again on
            // later steps until it answers 0.
            int32_t e = BmmCommitEOF(c);
            ASSERT_TRUE(e == 0 || e == 9) << e;
            eof = e == 0;
        }
        void* p = nullptr;
        uint64_t n = 0;
        int32_t r = BmmGetData(c, 70, &p, &n, nullptr, nullptr);
        if (r == 0 && n) {
            uint8_t* q = static_cast<uint8_t*>(p);
            // A piece seen below wr proves the spare block was used for a remainder crossing the
            // buffer's end.
            sawSpare |= q < wr;
            got.insert(got.end(), q, q + n);
            held.push_back(p);
        }
        // While pulls succeed the newest piece stays held and older ones are freed in order; once
        // a pull answers otherwise every piece goes back, so the next wait is not caused by the
        // test's own pieces.
        while (!held.empty() && (held.size() > 1 || r != 0)) {
            ASSERT_EQ(BmmFreeData(c, held.front()), 0);
            held.pop_front();
        }
        // 8 ends the stream; any other answer apart from 0 and 9 fails the test.
        if (r == 8)
            break;
        ASSERT_TRUE(r == 0 || r == 9) << r;
    }
    EXPECT_TRUE(sawSpare);
    EXPECT_EQ(got, v);
}

/* ---------------- processing step ---------------- */

TEST_F(Bmm, SetActionRefusals)
{
    open(2, 100, 2, 100);
    // Codec 5 is outside the codec table and refused.
    EXPECT_EQ(BmmSetAction(c, 1, 5), 1);
    EXPECT_TRUE(log.has("Invalid codec=5"));
    // Action 2 needs a real codec; the log lists the four codec constants.
    EXPECT_EQ(BmmSetAction(c, 2, 0), 1);
    EXPECT_TRUE(log.has("Codec not implemented (0) ; must be one of the following constant : "
                        "MINILZO (2), ZLIB (1), SIDF (3) or QUOR (4)"));
    // Action 3 is refused with zlib.
    EXPECT_EQ(BmmSetAction(c, 3, 1), 1);
    EXPECT_TRUE(log.has("Action not allowed (3)"));
    EXPECT_EQ(BmmSetAction(c, 0, 0), 0);
    // With no action there is nothing to plug, so plugging a context into itself is refused.
    EXPECT_EQ(BmmPlugOutput(c, c), 1);
    EXPECT_TRUE(log.has("BmmPlugOutput cannot be used with BMM_ACTION_NONE action"));
    // With no action set the codec module is not initialized, so codec information is refused.
    EXPECT_EQ(BmmSetCodecInfo(c, nullptr, nullptr), 1);
    EXPECT_TRUE(log.has("CDMM not initialized"));
}

TEST_F(Bmm, CodecsWithoutImplementationFailOnTheFirstStep)
{
    // SIDF and QUOR are accepted as codecs by BmmSetAction; the failure shows only at the first
    // processing step.
    for (int32_t codec : {BMM_CODEC_SIDF, BMM_CODEC_QUOR}) {
        open(2, 100, 4, 200, 0, BMM_ACTION_INFLATE, codec);
        uint64_t info[7] = {1, 2, 3, 4, 5, 6, 7};
        int flag = 1;
        EXPECT_EQ(BmmSetCodecInfo(c, info, &flag), 0);
        // The flag handed to BmmSetCodecInfo comes back unchanged.
        EXPECT_EQ(flag, 1); /* passed through untouched */
        std::vector<uint8_t> v = text(100);
        ASSERT_EQ(push(v, 0, 100), 0);
        // The first step on 100 bytes answers 4 and logs the failed action.
        EXPECT_EQ(BmmProcessBuffer(c), 4);
        EXPECT_TRUE(log.has("action to process on the read buffer failed"));
        BmmResetBuffer(c, 1);
        ASSERT_EQ(BmmCloseModule(&c), 0);
        // The log is cleared so the next codec's check does not match the previous message.
        log.lines.clear();
    }
}

TEST_F(Bmm, CompressionBound)
{
    // For each codec, the smallest write block that holds 1000 compressed bytes of text, and one
    // byte less, which is refused with 3.
    struct Row {
        int32_t codec;
        uint64_t cap;
        int32_t result;
    } rows[] = {{BMM_CODEC_ZLIB, 1023, 0},
                {BMM_CODEC_ZLIB, 1022, 3},
                {BMM_CODEC_MINILZO, 1135, 0},
                {BMM_CODEC_MINILZO, 1134, 3}};
    for (const Row& r : rows) {
        /* One write block of the capacity: nothing can be expanded or moved. */
        open(2, 1000, 1, r.cap, 0, BMM_ACTION_DEFLATE, r.codec);
        std::vector<uint8_t> v = text(1000);
        ASSERT_EQ(push(v, 0, 1000), 0);
        EXPECT_EQ(BmmProcessBuffer(c), r.result) << r.codec << " " << r.cap;
        BmmResetBuffer(c, 1);
        ASSERT_EQ(BmmCloseModule(&c), 0);
    }
}

TEST_F(Bmm, EveryWriteBlockHeldStopsProcessing)
{
    // Eight read blocks of 100 bytes, four aligned write blocks of 200.
    open(8, 100, 4, 200, 1, BMM_ACTION_DEFLATE, BMM_CODEC_ZLIB);
    std::mt19937 g(5);
    std::vector<uint8_t> v(800);
    // Bytes from mt19937 hardly compress, so 800 of them fill the four write blocks.
    for (auto& b : v)
        b = (uint8_t)g();
    ASSERT_EQ(push(v, 0, 800), 0);
    std::deque<void*> held;
    int32_t r;
    // Each step processes once, then takes and holds every piece that can be pulled, until
    // processing stops answering 0.
    for (int guard = 0; guard < 100; ++guard) {
        r = BmmProcessBuffer(c);
        void* p = nullptr;
        uint64_t n = 0;
        // A zero-length piece also stops the pulling.
        while (BmmGetData(c, 200, &p, &n, nullptr, nullptr) == 0 && n)
            held.push_back(p);
        if (r != 0)
            break;
    }
    EXPECT_EQ(r, 9);
    EXPECT_GE(held.size(), 3u); /* the fourth may hold the pending partial block */
    // Every held piece is one whole counted write block, since each pull asks the full block size
    // of 200.
    EXPECT_EQ(locks(), held.size());
    EXPECT_EQ(BmmProcessBuffer(c), 9);
    /* Releasing two blocks lets processing go on. */
    ASSERT_EQ(BmmFreeData(c, held[0]), 0);
    ASSERT_EQ(BmmFreeData(c, held[1]), 0);
    held.erase(held.begin(), held.begin() + 2);
    // Two freed blocks give processing room again.
    EXPECT_EQ(BmmProcessBuffer(c), 0);
    // The remaining pieces go back so TearDown starts from released blocks.
    for (void* p : held) {
        ASSERT_EQ(BmmFreeData(c, p), 0);
    }
}

TEST_F(Bmm, PendingPartialBlockMovesToBlockZero)
{
    // Write side only, four blocks of 100 bytes.
    open(0, 0, 4, 100);
    void *rd = nullptr, *wr = nullptr;
    BmmAllocatedBuffers(c, &rd, &wr);
    std::vector<uint8_t> v = text(500, 9);
    // 350 bytes: three full blocks and 50 bytes pending in the fourth.
    ASSERT_EQ(push(v, 0, 350), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    }
    void* area = nullptr;
    uint64_t size = 0;
    // With the three blocks released, the 50 pending bytes are moved to block 0 and the producer's
    // area follows them: 350 bytes starting 50 bytes into the buffer.
    ASSERT_EQ(BmmGetReadBuffer(c, 100, &area, &size), 0);
    EXPECT_EQ(area, static_cast<uint8_t*>(wr) + 50);
    EXPECT_EQ(size, 350u);
    // The moved bytes are the 50 that followed the first 300 of the text.
    EXPECT_EQ(memcmp(wr, v.data() + 300, 50), 0);
    memcpy(area, v.data() + 350, 150);
    ASSERT_EQ(BmmCommitData(c, 150), 0);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    // The rest of the text and the end go through, and the output must match all 500 bytes.
    while (BmmCallWriteCallback(c, nullptr) == 0) {
    }
    EXPECT_EQ(sink.data, v);
}

TEST_F(Bmm, TruncatedCompressedDataFailsAfterTheEnd)
{
    /* Compress 3,000 bytes in one context, inflate all but the last bytes. */
    open(4, 1000, 8, 1000, 0, BMM_ACTION_DEFLATE, BMM_CODEC_ZLIB);
    std::vector<uint8_t> v = text(3000);
    Source src{v, 0};
    ASSERT_EQ(BmmSetReadCb(c, sourceCb, &src), 0);
    // The automatic driver reads the whole source through sourceCb and compresses it into the
    // sink.
    ASSERT_EQ(BmmAutoProcessBuffer(c), 0);
    std::vector<uint8_t> packed = sink.data;
    BmmResetBuffer(c, 0);
    ASSERT_EQ(BmmCloseModule(&c), 0);

    // A fresh sink for the inflating context, so its output and held blocks are separate from the
    // first stage's.
    sink = Sink{};
    open(8, 1000, 8, 1000, 0, BMM_ACTION_INFLATE, BMM_CODEC_ZLIB);
    // Five bytes short of the compressed stream, then the end.
    ASSERT_EQ(push(packed, 0, packed.size() - 5), 0);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    int32_t r;
    int guard = 0;
    // Processing goes on while it answers 0, and through at most ten answers of 9, delivering
    // between steps so the write blocks do not fill.
    while ((r = BmmProcessBuffer(c)) == 0 || (r == 9 && ++guard < 10))
        BmmCallWriteCallback(c, nullptr);
    // Inflating stops with 4 once the end is reached while the decoder still needs bytes.
    EXPECT_EQ(r, 4);
    EXPECT_TRUE(log.has("Error on decompression, Still need more bytes after a readerEOF"));
}

TEST_F(Bmm, AutoDriverPreconditions)
{
    open(2, 100, 2, 100);
    // The fixture sets a write callback but no read callback, and both are needed.
    EXPECT_EQ(BmmAutoProcessBuffer(c), 1);
    EXPECT_TRUE(log.has("Read and Write callbacks are mandatory"));
    BmmContext* k = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &k, nullptr, nullptr), 0);
    // A bare context with neither callback is refused too.
    EXPECT_EQ(BmmAutoProcessBuffer(k), 1);
    EXPECT_EQ(BmmCloseModule(&k), 0);
}

/* ---------------- digests ---------------- */

TEST_F(Bmm, DigestSetupRefusals)
{
    open(2, 100, 2, 100);
    // The digest choice comes too late once the buffers are allocated.
    EXPECT_EQ(BmmSetDigestCompute(c, 1, 1), 1);
    EXPECT_TRUE(log.has("BmmAllocMemoryBuffer has already been called"));
    // An IN digest type is refused when no IN digest context was created; 1514 refuses the OUT
    // type in the same way.
    EXPECT_EQ(BmmSetDigestTypes(c, 3, 0), 1);
    EXPECT_TRUE(log.has("Digest computation (in) context was not initialized, inType should be "
                        "BMM_DIGEST_TYPE_NONE"));
    EXPECT_EQ(BmmSetDigestTypes(c, 0, 3), 1);
    char buf[80];
    // Result getters are refused with 1 when the context for that side does not exist.
    EXPECT_EQ(BmmGetInDigestResult(c, buf, sizeof buf), 1);
    EXPECT_TRUE(log.has("Digest compute (in) context not defined"));
    EXPECT_EQ(BmmGetTempInDigestResultAndReset(c, buf, sizeof buf, 0, nullptr, nullptr), 1);
    EXPECT_EQ(BmmGetTempOutDigestResultAndReset(c, buf, sizeof buf, 0), 1);
    // The variant taking a digest callback answers 0 here, with a null callback and no IN digest
    // context.
    EXPECT_EQ(BmmGetTempInDigestResultAndResetOnDigestCallBack(c, nullptr, 0), 0);
}

TEST_F(Bmm, OutDigestHoldsTheEnd)
{
    // Both digests, no action, so IN and OUT digest the same bytes.
    open(0, 0, 4, 100, 0, BMM_ACTION_NONE, 0, true, true);
    ASSERT_EQ(BmmSetDigestTypes(c, BMM_DIGEST_TYPE_MD5, BMM_DIGEST_TYPE_MD5), 0);
    char hex[33 + 1];
    std::vector<uint8_t> v = text(150);
    ASSERT_EQ(push(v, 0, 150), 0);
    // With 150 bytes pushed and the stream open, neither result is ready: both answer 9.
    EXPECT_EQ(BmmGetOutDigestResult(c, hex, sizeof hex), 9);
    EXPECT_EQ(BmmGetInDigestResult(c, hex, sizeof hex), 9);
    EXPECT_EQ(BmmCommitEOF(c), 9); /* the IN digest has not read the block yet */
    // The IN digest reads the pushed block and then waits for more.
    EXPECT_EQ(BmmComputeInDigest(c), 9);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    EXPECT_EQ(BmmGetInDigestResult(c, hex, sizeof hex), 9); /* last block not read */
    // With the end committed, the IN digest reads the last 50 bytes and ends.
    EXPECT_EQ(BmmComputeInDigest(c), 8);
    // Delivery waits for the OUT digest: a block is not given to the sink before it has been
    // digested.
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 9);
    EXPECT_EQ(BmmComputeOutDigest(c), 8);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
    EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 8);
    // 32 bytes hold the 32 hex characters of MD5 but not the terminating null, so the call is
    // refused.
    EXPECT_EQ(BmmGetOutDigestResult(c, hex, 32), 1);
    EXPECT_EQ(BmmGetOutDigestResult(c, hex, 33), 0);
    std::string out = hex;
    EXPECT_EQ(BmmGetInDigestResult(c, hex, 33), 0);
    // Identical input gives identical IN and OUT digests.
    EXPECT_EQ(out, std::string(hex));
    EXPECT_EQ(out.size(), 32u);
}


TEST_F(Bmm, TempOutDigestOfEachSegmentAgainstSha256sum)
{
    // An OUT digest of MD5, with a temporary SHA-256 digest started beside it by the call with a
    // null buffer.
    open(0, 0, 4, 100, 0, BMM_ACTION_NONE, 0, false, true);
    ASSERT_EQ(BmmSetDigestTypes(c, 0, BMM_DIGEST_TYPE_MD5), 0);
    ASSERT_EQ(BmmGetTempOutDigestResultAndReset(c, nullptr, 0, BMM_DIGEST_TYPE_SHA256), 0);
    std::vector<uint8_t> v = text(700, 3);
    size_t from = 0;
    // Three segments, each pushed 100 bytes at a time; each is digested and delivered before the
    // next push.
    for (size_t len : {200, 300, 200}) {
        for (size_t k = 0; k < len; k += 100) {
            ASSERT_EQ(push(v, from + k, 100), 0);
            EXPECT_EQ(BmmComputeOutDigest(c), 9) << "the block is read, the next awaited";
            EXPECT_EQ(BmmCallWriteCallback(c, nullptr), 0);
        }
        char hex[64 + 1];
        // Reading the temporary digest also restarts it, so each result covers only that segment,
        // checked against sha256sum.
        ASSERT_EQ(BmmGetTempOutDigestResultAndReset(c, hex, sizeof hex, BMM_DIGEST_TYPE_SHA256), 0);
        EXPECT_EQ(std::string(hex), sha256sum(v.data() + from, len)) << "segment at " << from;
        from += len;
    }
    /* Type 0 ends the temporary digest: nothing more to read. */
    char hex[64 + 1];
    // Type 0 stops the temporary digest; a later read is refused with 1.
    ASSERT_EQ(BmmGetTempOutDigestResultAndReset(c, nullptr, 0, 0), 0);
    EXPECT_EQ(BmmGetTempOutDigestResultAndReset(c, hex, sizeof hex, 0), 1);
    EXPECT_EQ(sink.data, v);
}

TEST_F(Bmm, DigestTypeOutsideTheTableMeansNone)
{
    open(0, 0, 4, 100, 0, BMM_ACTION_NONE, 0, true, false);
    // Type 7 lies outside the digest table and is accepted, meaning no digest.
    ASSERT_EQ(BmmSetDigestTypes(c, 7, 0), 0);
    std::vector<uint8_t> v = text(50);
    ASSERT_EQ(push(v, 0, 50), 0);
    ASSERT_EQ(BmmCommitEOF(c), 0);
    // The IN digest still runs to its end, 8.
    EXPECT_EQ(BmmComputeInDigest(c), 8);
    char hex[140];
    // With no digest type no string can be made: the result is refused with 5 and the log says
    // why.
    EXPECT_EQ(BmmGetInDigestResult(c, hex, sizeof hex), 5);
    EXPECT_TRUE(log.has("DCMGetDigestString returned NULL"));
}

} // namespace
