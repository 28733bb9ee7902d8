// The stream drivers, sessions and header decoding, through the shared
// library.
#include <algorithm>

#include <gtest/gtest.h>

#include "mdm_test_util.h"
#include "zel/zel_byteorder.h"

using namespace mdmtest;

namespace {

// Gives each test its own module context: the constructor initializes the module, sends its log
// into the LogRecorder and only then builds rec, which carries ctx and the address of io. The
// shared test callbacks find this fixture's Io through the record they are handed. The destructor
// closes the context, so a fixture must outlive every call made on its ctx.
struct Fixture {
    MdmContext* ctx = nullptr;
    LogRecorder log;
    Io io;
    MdmCallbackRecord rec{};
    Fixture()
    {
        uint32_t version = 0;
        // Only the return code is checked; the reported version is not used further.
        EXPECT_EQ(MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version), 0u);
        // Set before any other call, so every message of the test lands in log, where has() and
        // all() search for it.
        MdmSetLogCb(ctx, LogRecorder::cb, &log);
        // Built here and not in the member initializer because ctx is only known after
        // MdmInitModule; the record takes the pointer's value, so it must follow the init.
        rec = MdmCallbackRecord{ctx, nullptr, &io};
    }
    ~Fixture() { MdmCloseModule(&ctx); }
    // Producers for the given tags, a recording consumer on OUT tag 1.
    void writer(std::map<uint32_t, std::vector<std::string>> pieces)
    {
        // Stored before registering, so the producers find their pieces on their first call.
        // std::map walks tags in ascending order, so IN entries are registered lowest tag first,
        // and the expected streams below list their tags in that order (tag 0 first, 100 before
        // 110).
        io.pieces = pieces;
        for (auto& [tag, v] : pieces)
            EXPECT_EQ(RegisterInCallback(ctx, tag, piece_producer), 0u);
        // Every writer fixture sends the whole stream to one consumer on OUT tag 1, whose bytes
        // end up in io.out and whose offer sizes end up in io.outCalls.
        EXPECT_EQ(RegisterOutCallback(ctx, 1, recording_consumer), 0u);
    }
    // A stream reader on IN tag 0 and a recording consumer on OUT tag 1.
    void reader(const Stream& s)
    {
        // The whole stream is copied in before reading starts; stream_reader hands it out from
        // io.inputPos, which the session test reads back.
        io.input = s.bytes;
        EXPECT_EQ(RegisterInCallback(ctx, 0, stream_reader), 0u);
        EXPECT_EQ(RegisterOutCallback(ctx, 1, recording_consumer), 0u);
    }
    // Null id or status pointers are swapped for locals so a test can ignore them; no extra value
    // is passed.
    MdmRetCode demux(uint32_t* id = nullptr, uint32_t* status = nullptr)
    {
        uint32_t i = 0, s = 0;
        return Demultiplex(ctx, &rec, id ? id : &i, status ? status : &s, nullptr);
    }
    uint32_t phase()
    {
        // 99 stays when MdmGetCurrentPhase writes nothing, and it differs from every phase these
        // tests expect.
        uint32_t p = 99;
        MdmGetCurrentPhase(ctx, &p);
        return p;
    }
};

// Builds a complete one-object stream: block 1 with 1000 (999 is refused below), block 2 with the
// object id, the tag's blocks, block 7 with status 0 and block 8 with 0. As the hex in
// OneTagFiveBytesExactly shows, a tag with one piece becomes blocks 3 (tag), 4 (length, then
// payload), 5 and 6.
Stream one_object(uint32_t id, uint32_t tag, const std::vector<std::string>& pieces)
{
    Stream s;
    s.block(1, 1000).block(2, id).tag(tag, pieces).block(7, 0).block(8, 0);
    return s;
}

// ---- Multiplex ------------------------------------------------------------------

TEST(MdmMultiplex, OneTagFiveBytesExactly)
{
    Fixture f;
    f.writer({{110, {"hello"}}});
    // Object id 7 lands in block 2's value, and tag 110 appears as 0x6e in block 3.
    ASSERT_EQ(Multiplex(f.ctx, 7, &f.rec, nullptr), 0u);
    EXPECT_EQ(hex(f.io.out), "00 00 00 01 00 00 03 e8 00 00 00 02 00 00 00 07 "
                             "00 00 00 03 00 00 00 6e 00 00 00 04 00 00 00 05 68 65 6c 6c 6f "
                             "00 00 00 05 00 00 00 00 00 00 00 06 00 00 00 00 "
                             "00 00 00 07 00 00 00 00 00 00 00 08 00 00 00 00");
    // Every header is offered as two separate 4-byte words and the payload in one call: blocks 1
    // to 3 and block 4's header make 8 words, then the 5 payload bytes, then blocks 5 to 8 make 8
    // more words, 17 calls in all.
    std::vector<uint32_t> calls(8, 4);
    calls.push_back(5);
    calls.insert(calls.end(), 8, 4);
    EXPECT_EQ(f.io.outCalls, calls);
    // Without a session, Multiplex writes the stream's start and end blocks itself and leaves the
    // context in phase 0.
    EXPECT_EQ(f.phase(), 0u);
}

TEST(MdmMultiplex, RefusesListsWithoutEntries)
{
    Fixture f;
    // With no IN entry at all nothing is written and the call answers 0x7fffffff; registering a
    // producer moves the refusal on to the missing OUT entry.
    EXPECT_EQ(Multiplex(f.ctx, 3, &f.rec, nullptr), 0x7fffffffu);
    EXPECT_TRUE(f.log.has("Object has not been multiplexed (ID=3): no input stream defined"));
    RegisterInCallback(f.ctx, 110, piece_producer);
    EXPECT_EQ(Multiplex(f.ctx, 4, &f.rec, nullptr), 0x7fffffffu);
    EXPECT_TRUE(f.log.has("Object has not been multiplexed (ID=4): no output stream defined"));
    EXPECT_TRUE(f.io.out.empty());
}

TEST(MdmMultiplex, FailingProducersGiveStatuses)
{
    struct Row {
        MdmRetCode code;
        uint32_t status;
    } rows[] = {{19, 6}, {24, 7}, {5, 1}, {0x7fffffff, 1}};
    for (auto& r : rows) {
        Fixture f;
        // Tag 100 is written normally before the failing tag 110, so the good tag's data stays in
        // the stream.
        f.writer({{100, {"alt"}}, {110, {}}});
        f.io.failWith[110] = r.code;
        ASSERT_EQ(Multiplex(f.ctx, 2, &f.rec, nullptr), 18u) << r.code;
        Stream want;
        want.block(1, 1000).block(2, 2).tag(100, {"alt"}).tag(110, {}, r.status)
            .block(7, r.status).block(8, 0);
        EXPECT_EQ(f.io.out, want.bytes) << r.code;
        // The code is printed as a signed int, so 0x7fffffff shows as 2147483647.
        EXPECT_TRUE(f.log.has("Errror while reading the stream associated to the tag 110, retcode=" +
                              std::to_string((int)r.code)));
    }
}

TEST(MdmMultiplex, ObjectStatusKeepsTheLastFailingTag)
{
    Fixture f;
    f.writer({{100, {}}, {110, {"x"}}, {120, {}}});
    // Two failing tags around a good one: block 7 carries 7, the status of the last failure (tag
    // 120), not the 6 of tag 100.
    f.io.failWith[100] = 19;
    f.io.failWith[120] = 24;
    ASSERT_EQ(Multiplex(f.ctx, 2, &f.rec, nullptr), 18u);
    Stream want;
    want.block(1, 1000).block(2, 2).tag(100, {}, 6).tag(110, {"x"}).tag(120, {}, 7)
        .block(7, 7).block(8, 0);
    EXPECT_EQ(f.io.out, want.bytes);
}

MdmRetCode own_bytes_producer(uint32_t, void* record, void** data, uint32_t count, uint32_t* done,
                              uint32_t mode)
{
    // Static, so the address handed out stays valid after the call returns.
    static const char bytes[] = "producer's own bytes";
    Io* io = io_of(record);
    // Every producer call made here is expected to pass mode 1.
    EXPECT_EQ(mode, 1u);
    // next[0] counts calls: the first (seeing 0) lends the bytes, every later call reports 0
    // bytes, which ends the tag.
    if (io->next[0]++ > 0) {
        *done = 0;
        return 0;
    }
    *data = const_cast<char*>(bytes);
    *done = std::min<uint32_t>(count, sizeof bytes - 1);
    return 0;
}

TEST(MdmMultiplex, ProducerHandingItsOwnBytes)
{
    Fixture f;
    RegisterInCallback(f.ctx, 110, own_bytes_producer);
    RegisterOutCallback(f.ctx, 1, recording_consumer);
    ASSERT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 0u);
    // One data block holding the 20 lent bytes, the same stream a producer copying them would
    // give.
    EXPECT_EQ(f.io.out, one_object(1, 110, {"producer's own bytes"}).bytes);
    // The internal buffer's start was not moved.
    void* buf = nullptr;
    uint32_t size = 0;
    MdmGetCurrentBuffer(f.ctx, &buf, &size);
    // 0x20000 is the size a fresh context reports (also expected in
    // BlocksOfAnySizeAndBufferGrowth), so lending left the internal buffer's size as it was.
    EXPECT_EQ(size, 0x20000u);
}

TEST(MdmMultiplex, SlowConsumerGivesTheSameStream)
{
    // Bytes i*7 vary along the string, so a byte written twice or out of place shows in the
    // comparison.
    std::string big(3000, 'q');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 7);
    Fixture a, b;
    a.writer({{110, {big, "tail"}}});
    b.writer({{110, {big, "tail"}}});
    // b's consumer takes at most one byte per offer, so each of b's blocks is written over many
    // re-offers; its output must still match a's.
    b.io.takeAtMost = 1;
    MdmSetBufferSize(a.ctx, 1024);
    MdmSetBufferSize(b.ctx, 1024);
    ASSERT_EQ(Multiplex(a.ctx, 1, &a.rec, nullptr), 0u);
    ASSERT_EQ(Multiplex(b.ctx, 1, &b.rec, nullptr), 0u);
    EXPECT_TRUE(a.io.out == b.io.out);
    // Buffer 1024: no read asks for more than 1024 bytes.
    Stream want;
    // The producer is asked for at most 1024 bytes, so the 3000-byte piece becomes data blocks of
    // 1024, 1024 and 952 (3000 minus 2048), and "tail" a block of its own.
    want.block(1, 1000).block(2, 1)
        .tag(110, {big.substr(0, 1024), big.substr(1024, 1024), big.substr(2048), "tail"})
        .block(7, 0).block(8, 0);
    EXPECT_TRUE(a.io.out == want.bytes);
}

TEST(MdmMultiplex, ConsumerTakingNothingAThousandTimes)
{
    Fixture f;
    f.writer({{110, {"a"}}});
    // A consumer that never takes anything: Multiplex gives up with 21 and logs a write error with
    // 0x7fffffff printed as a signed int.
    f.io.takeAtMost = 0;
    EXPECT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 21u);
    EXPECT_EQ(f.io.outCalls.size(), 1001u) << "offered, then re-offered 1,000 times";
    EXPECT_TRUE(f.log.has("Write error (retcode=2147483647)"));
}

TEST(MdmMultiplex, ConsumerTakingOneByteAfterLongPausesWritesEverything)
{
    // Each byte comes after 1,000 calls that took nothing: the count of
    // idle calls starts again after every byte taken.
    static std::string taken;
    // Statics rather than captures, because only a lambda without captures converts to the
    // callback's function pointer type; both are reset since they survive between runs.
    static uint32_t pause;
    taken.clear();
    pause = 0;
    Fixture f;
    f.io.pieces = {{110, {"abc"}}};
    RegisterInCallback(f.ctx, 110, piece_producer);
    RegisterOutCallback(f.ctx, 1, [](uint32_t, void*, void** data, uint32_t c, uint32_t* n, uint32_t) {
        *n = 0;
        // Zero-byte offers are answered without counting as idle calls.
        if (c == 0)
            return MdmRetCode(0);
        // Calls 0 to 999 of each round take nothing (1,000 idle calls); the 1,001st takes one byte
        // and starts the count again.
        if (pause++ < 1000)
            return MdmRetCode(0);
        pause = 0;
        // Only the first offered byte is taken; the rest must be offered again.
        taken += *static_cast<const char*>(*data);
        *n = 1;
        return MdmRetCode(0);
    });
    ASSERT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 0u);
    const Stream want = one_object(1, 110, {"abc"});
    EXPECT_TRUE(taken == std::string(want.bytes.begin(), want.bytes.end()));
}

TEST(MdmMultiplex, ConsumerReportingMoreThanOffered)
{
    Fixture f;
    RegisterInCallback(f.ctx, 110, piece_producer);
    RegisterOutCallback(f.ctx, 1, [](uint32_t, void*, void**, uint32_t c, uint32_t* n, uint32_t) {
        *n = c + 1;
        return MdmRetCode(0);
    });
    EXPECT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 13u);
    EXPECT_TRUE(f.log.has("Unable to validate Write nToWrite 4 is lower than n 5"));
    EXPECT_TRUE(f.log.has("Unable to write output stream, retcode = 13"));
}

TEST(MdmMultiplex, ProducerReportingMoreThanAsked)
{
    Fixture f;
    // With a 16-byte buffer the producer is asked for 16 bytes and claims 116.
    MdmSetBufferSize(f.ctx, 16);
    RegisterInCallback(f.ctx, 110, [](uint32_t, void*, void**, uint32_t c, uint32_t* n, uint32_t) {
        *n = c + 100;
        return MdmRetCode(0);
    });
    RegisterOutCallback(f.ctx, 1, recording_consumer);
    EXPECT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 18u);
    EXPECT_TRUE(f.log.has("Unable to validate Read nToRead 16 is lower than n 116")) << f.log.all();
    // The bad answer counts as a failed tag: status 1, as for producer codes 5 and 0x7fffffff,
    // block 7 carries 1, and the stream is still closed with block 8.
    EXPECT_EQ(f.io.out, Stream().block(1, 1000).block(2, 1).tag(110, {}, 1).block(7, 1).block(8, 0).bytes);
}

TEST(MdmMultiplex, FailingConsumerInASessionResumesWithoutRewriting)
{
    // Fail at each OUT call in turn; the next call goes on from the phase
    // and the byte where the failure happened, so the whole output is then
    // the clean stream.
    Fixture clean;
    clean.writer({{100, {"ab"}}, {110, {"cdef"}}});
    // The reference run: one session around two objects, whose output every failing run must
    // reproduce byte for byte.
    ASSERT_EQ(MdmStartMultiplexSession(clean.ctx, &clean.rec), 0u);
    for (uint32_t id = 1; id <= 2; id++)
        ASSERT_EQ(Multiplex(clean.ctx, id, &clean.rec, nullptr), 0u);
    ASSERT_EQ(MdmEndMultiplexSession(clean.ctx, &clean.rec), 0u);

    // Every OUT call of blocks 2 to 7 (those of Multiplex): the next call
    // writes the rest of the block the failure cut, from where it stopped,
    // and a data block read by the failed call is not read again.
    std::vector<int> firstWords;
    // Lists the consumer call numbers that write blocks 2 to 7 by walking the clean output header
    // by header. Each block takes two calls, block 4 three with its payload; blocks 1 and 8 come
    // from the session start and end. Example: block 1 takes calls 0 and 1, so block 2 takes calls
    // 2 and 3.
    int call = 0;
    for (size_t pos = 0; pos < clean.io.out.size();) {
        // Only the low bytes of the big-endian id and value are read, enough here since ids are at
        // most 8 and payloads are 2 and 4 bytes.
        uint32_t id = clean.io.out[pos + 3];
        uint32_t v = clean.io.out[pos + 7];
        if (id >= 2 && id <= 7)
            for (int i = 0; i < 2 + (id == 4 ? 1 : 0); i++)
                firstWords.push_back(call + i);
        call += 2 + (id == 4 ? 1 : 0);
        // Only block 4 is followed by a payload, whose length is the block's value.
        pos += 8 + (id == 4 ? v : 0);
    }
    for (int failAt : firstWords) {
        Fixture f;
        f.writer({{100, {"ab"}}, {110, {"cdef"}}});
        ASSERT_EQ(MdmStartMultiplexSession(f.ctx, &f.rec), 0u);
        // The consumer fails from call failAt on with code 3, which Multiplex reports as 21.
        f.io.failAfter = failAt;
        f.io.failCode = 3;
        int failures = 0;
        for (uint32_t id = 1; id <= 2; id++) {
            MdmRetCode rc = Multiplex(f.ctx, id, &f.rec, nullptr);
            if (rc == 21) {
                failures++;
                // -1 stops the failing, so the retry of the same id can run to its end.
                f.io.failAfter = -1;
                EXPECT_TRUE(f.log.has("Write error (retcode=3)"));
                EXPECT_TRUE(f.log.has("Unable to write output stream, retcode = 21"));
                rc = Multiplex(f.ctx, id, &f.rec, nullptr);
            }
            ASSERT_EQ(rc, 0u) << failAt;
        }
        ASSERT_EQ(MdmEndMultiplexSession(f.ctx, &f.rec), 0u);
        // Each listed call is reached once the two objects are written, so each run fails exactly
        // once.
        EXPECT_EQ(failures, 1) << failAt;
        EXPECT_EQ(f.io.out, clean.io.out) << "failure at call " << failAt;
    }
}

// A producer that lends its own bytes from one area it refills at every
// call: what it lent is gone once it is called again (or scribbled over).
struct ReusingLender {
    std::vector<std::string> pieces;
    size_t next = 0;
    // Pieces are copied here before being lent, so each must fit in 64 bytes.
    char area[64];
};
// The callback gets the fixture's record, not the lender, so it reaches the lender through this
// global; run() sets it before any call and clears it afterwards.
ReusingLender* g_lender = nullptr;

MdmRetCode reusing_lender(uint32_t, void*, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    ReusingLender& l = *g_lender;
    // Scribbles over the whole area at every call, the ending call included, so earlier lent bytes
    // are destroyed as soon as the library asks again.
    memset(l.area, 'x', sizeof l.area);
    *done = 0;
    // After the last piece every call reports 0 bytes with success, which ends the tag.
    if (l.next == l.pieces.size())
        return 0;
    const std::string& p = l.pieces[l.next++];
    memcpy(l.area, p.data(), p.size());
    *data = l.area;
    *done = std::min<uint32_t>(count, (uint32_t)p.size());
    return 0;
}

TEST(MdmMultiplex, BlockCutByAFailureIsFinishedByTheNextCall)
{
    // A consumer taking at most 3 bytes a call fails once, at each call of
    // blocks 2 to 7 in turn; the next Multiplex call of the session writes
    // the rest of that block from where the failure stopped it, though the
    // producer's lent bytes are long gone: the whole output is the clean
    // stream.
    const std::vector<std::string> pieces{"first piece", "second", "3rd"};
    // One run with the consumer failing at call failAt (-1 for never): a fresh lender and fixture
    // each time, returning the output and the byte count of every offer.
    auto run = [&](int failAt, int* failures) {
        ReusingLender lender;
        lender.pieces = pieces;
        g_lender = &lender;
        Fixture f;
        RegisterInCallback(f.ctx, 110, reusing_lender);
        RegisterOutCallback(f.ctx, 1, recording_consumer);
        f.io.takeAtMost = 3;
        EXPECT_EQ(MdmStartMultiplexSession(f.ctx, &f.rec), 0u);
        f.io.failAfter = failAt;
        f.io.failCode = 3;
        MdmRetCode rc = Multiplex(f.ctx, 1, &f.rec, nullptr);
        if (rc == 21) {
            (*failures)++;
            f.io.failAfter = -1;
            // Scribbled before the retry: if the rest of the cut block came from the lender's old
            // address, 'y' bytes would reach the output and differ from the clean stream.
            memset(lender.area, 'y', sizeof lender.area);
            rc = Multiplex(f.ctx, 1, &f.rec, nullptr);
        }
        EXPECT_EQ(rc, 0u) << failAt;
        EXPECT_EQ(MdmEndMultiplexSession(f.ctx, &f.rec), 0u);
        g_lender = nullptr;
        return std::make_pair(f.io.out, f.io.outCalls);
    };
    int none = 0;
    // The reference run must not fail at all; its offer sizes give the cut points below.
    auto [clean, offers] = run(-1, &none);
    ASSERT_EQ(none, 0);
    Stream want;
    want.block(1, 1000).block(2, 1).tag(110, pieces).block(7, 0).block(8, 0);
    ASSERT_EQ(clean, want.bytes);

    // The block each OUT call starts in, from the bytes every call took.
    std::vector<int> cuts;
    // at counts the bytes the consumer has taken; when it reaches the end of the current block,
    // the next header is read from the clean output for its id and length. Example: block 1 spans
    // bytes 0 to 7, so once at reaches 8 the header at offset 8 gives block 2 with blockEnd 16.
    size_t at = 0, blockEnd = 0;
    uint32_t id = 0;
    for (size_t call = 0; call < offers.size(); call++) {
        if (at >= blockEnd && at < clean.size()) {
            id = zel_get_be32(&clean[at]);
            blockEnd = at + 8 + (id == 4 ? zel_get_be32(&clean[at + 4]) : 0);
        }
        // Zero-byte offers are skipped, and only calls inside blocks 2 to 7, the blocks Multiplex
        // writes, become cut points.
        if (offers[call] != 0 && id >= 2 && id <= 7)
            cuts.push_back((int)call);
        // Mirrors the consumer, which takes at most 3 bytes of any offer.
        at += std::min<uint32_t>(offers[call], 3);
    }
    // With 3-byte takes the object's blocks need many calls, so the walk must find cut points
    // across the whole object.
    ASSERT_GE(cuts.size(), 20u);
    for (int failAt : cuts) {
        int failures = 0;
        auto [out, calls] = run(failAt, &failures);
        EXPECT_EQ(failures, 1) << failAt;
        EXPECT_EQ(out, clean) << "failure at call " << failAt;
    }
}

TEST(MdmMultiplex, EventsOfATwoTagObject)
{
    Fixture f;
    EventRecorder ev;
    MdmSetNotifyCb(f.ctx, EventRecorder::cb, &ev);
    f.writer({{0, {"abc"}}, {100, {}}});
    uint32_t extra = 55;
    // 55 comes back in the d field of the type-8 event.
    ASSERT_EQ(Multiplex(f.ctx, 9, &f.rec, &extra), 0u);
    // Fields are version, type, a, b, c, d, e. Per tag: types 3 and 4 carry id and tag, each data
    // block a type 5 with its length, closed by one with 0, and type 6 counts those type-5 events
    // (2 for "abc", 1 for the empty tag 100). Type 7 carries tag, id and the tag's byte total in
    // e; type 8 carries id, 2 tags in c and 55 in d.
    const MdmEvent want[] = {
        {1000, 1, 1000, 1, 0, 0, 0}, {1000, 2, 9, 0, 0, 0, 0},    {1000, 3, 9, 0, 0, 0, 0},
        {1000, 4, 9, 0, 0, 0, 0},    {1000, 5, 3, 0, 0, 0, 0},    {1000, 5, 0, 0, 0, 0, 0},
        {1000, 6, 2, 0, 0, 0, 0},    {1000, 7, 0, 9, 0, 0, 3},    {1000, 3, 9, 100, 0, 0, 0},
        {1000, 4, 9, 100, 0, 0, 0},  {1000, 5, 0, 0, 0, 0, 0},    {1000, 6, 1, 0, 0, 0, 0},
        {1000, 7, 100, 9, 0, 0, 0},  {1000, 8, 9, 0, 2, 55, 0},   {1000, 10, 0, 1, 0, 0, 0},
    };
    ASSERT_EQ(ev.events.size(), sizeof want / sizeof want[0]) << ::testing::PrintToString(ev.types());
    for (size_t i = 0; i < ev.events.size(); i++) {
        const MdmEvent& g = ev.events[i];
        const MdmEvent& w = want[i];
        EXPECT_EQ(g.version, w.version) << i;
        EXPECT_EQ(g.type, w.type) << i;
        EXPECT_EQ(g.a, w.a) << i;
        EXPECT_EQ(g.b, w.b) << i;
        EXPECT_EQ(g.c, w.c) << i;
        EXPECT_EQ(g.d, w.d) << i;
        EXPECT_EQ(g.e, w.e) << i;
    }
}

TEST(MdmMultiplex, ObjectTypeCallback)
{
    Fixture f;
    EventRecorder ev;
    MdmSetNotifyCb(f.ctx, EventRecorder::cb, &ev);
    f.writer({{110, {}}});
    // A type callback answering 2 adds a type-13 event, third in line, with the object id in a and
    // the type in b.
    MdmSetObjectTypeCb(f.ctx, [](void*, uint32_t* t) { *t = 2; return MdmRetCode(0); }, nullptr);
    ASSERT_EQ(Multiplex(f.ctx, 4, &f.rec, nullptr), 0u);
    ASSERT_GE(ev.events.size(), 3u);
    EXPECT_EQ(ev.events[2].type, 13u);
    EXPECT_EQ(ev.events[2].a, 4u);
    EXPECT_EQ(ev.events[2].b, 2u);

    Fixture g;
    g.writer({{110, {}}});
    // A failing type callback aborts Multiplex with its own code.
    MdmSetObjectTypeCb(g.ctx, [](void*, uint32_t*) { return MdmRetCode(24); }, nullptr);
    EXPECT_EQ(Multiplex(g.ctx, 4, &g.rec, nullptr), 24u);
    EXPECT_TRUE(g.log.has("Unable to write output stream, retcode = 24"));
}

TEST(MdmMultiplex, FailingNotificationIsOnlyLogged)
{
    Fixture f, g;
    EventRecorder ev;
    // The notify callback fails with 0x33: the error is only logged, and the output matches g's,
    // which has no notify callback.
    ev.answer = 0x33;
    MdmSetNotifyCb(f.ctx, EventRecorder::cb, &ev);
    f.writer({{110, {"xyz"}}});
    g.writer({{110, {"xyz"}}});
    EXPECT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 0u);
    EXPECT_EQ(Multiplex(g.ctx, 1, &g.rec, nullptr), 0u);
    EXPECT_EQ(f.io.out, g.io.out);
    EXPECT_TRUE(f.log.has("Error On MdmNotifyEvent MdmRetCode = 0x33"));
}

TEST(MdmMultiplex, SessionWithPhaseZeroIsRefused)
{
    Fixture f;
    f.writer({{110, {"a"}}});
    // A failed demultiplex start leaves the session open at phase 0.
    RegisterInCallback(f.ctx, 0, stream_reader);
    EXPECT_NE(MdmStartDemultiplexSession(f.ctx, &f.rec), 0u);
    EXPECT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 0x7fffffffu);
    EXPECT_TRUE(f.log.has("Invalid phase for Multiplex (phase=0)"));
    EXPECT_TRUE(f.io.out.empty());
}

TEST(MdmSessions, FailingStartChangesNothing)
{
    Fixture f;
    f.writer({{110, {"a"}}});
    // The very first OUT call fails, so not even the start block is written.
    f.io.failAfter = 0;
    EXPECT_EQ(MdmStartMultiplexSession(f.ctx, &f.rec), 21u);
    EXPECT_TRUE(f.log.has("Unable to write output stream, retcode = 21"));
    EXPECT_EQ(f.phase(), 0u);
    // Still no session: a Multiplex call writes a whole stream.
    f.io.failAfter = -1;
    ASSERT_EQ(Multiplex(f.ctx, 1, &f.rec, nullptr), 0u);
    EXPECT_EQ(f.io.out, one_object(1, 110, {"a"}).bytes);
}

TEST(MdmSessions, ThreeObjectsOneStartOneEnd)
{
    Fixture f;
    f.writer({{110, {}}});
    ASSERT_EQ(MdmStartMultiplexSession(f.ctx, &f.rec), 0u);
    for (uint32_t id = 1; id <= 3; id++) {
        ASSERT_EQ(Multiplex(f.ctx, id, &f.rec, nullptr), 0u);
        // Between objects of a multiplex session the phase stays at 2.
        EXPECT_EQ(f.phase(), 2u);
    }
    ASSERT_EQ(MdmEndMultiplexSession(f.ctx, &f.rec), 0u);
    Stream want;
    // One block 1, blocks 2 to 7 for each object, one block 8.
    want.block(1, 1000);
    for (uint32_t id = 1; id <= 3; id++)
        want.block(2, id).tag(110, {}).block(7, 0);
    want.block(8, 0);
    EXPECT_EQ(f.io.out, want.bytes);

    // Read back one object per call, then the end.
    Fixture r;
    r.reader(want);
    ASSERT_EQ(MdmStartDemultiplexSession(r.ctx, &r.rec), 0u);
    // The start reads block 1 only and leaves phase 1.
    EXPECT_EQ(r.phase(), 1u);
    for (uint32_t id = 1; id <= 3; id++) {
        uint32_t got = 0, st = 9;
        // In a session each Demultiplex returns 7 after one object's block 7, leaving phase 7.
        EXPECT_EQ(r.demux(&got, &st), 7u);
        EXPECT_EQ(got, id);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(r.phase(), 7u);
    }
    // After the last object the next call meets block 8, answers 20 and moves to phase 8.
    EXPECT_EQ(r.demux(), 20u);
    EXPECT_EQ(r.phase(), 8u);
    // Kept so the check below can see whether the session end reads more input.
    size_t pos = r.io.inputPos;
    EXPECT_EQ(MdmEndDemultiplexSession(r.ctx, &r.rec), 0u);
    EXPECT_EQ(r.io.inputPos, pos) << "nothing read after the end block";
}

TEST(MdmSessions, StartsUseTheFirstEntriesAfterTheOtherDirection)
{
    // One context, its lists reset between the directions.
    Stream session;
    session.block(1, 1000).block(2, 4).tag(110, {"data"}).block(7, 0).block(8, 0);

    // A Demultiplex that left the tag-110 consumer (second OUT entry)
    // selected, then a multiplex session through a new first OUT entry.
    Fixture w;
    // The reader's tag-1 entry comes first in the OUT list; tag 110's own consumer is registered
    // second and takes that tag's data.
    w.reader(one_object(1, 110, {"restored"}));
    RegisterOutCallback(w.ctx, 110, [](uint32_t, void*, void**, uint32_t c, uint32_t* n, uint32_t) {
        *n = c;
        return MdmRetCode(0);
    });
    ASSERT_EQ(w.demux(), 0u);
    MdmResetInCbList(w.ctx);
    MdmResetOutCbList(w.ctx);
    // Emptied so only the session's bytes are compared.
    w.io.out.clear();
    w.writer({{110, {"data"}}});
    ASSERT_EQ(MdmStartMultiplexSession(w.ctx, &w.rec), 0u) << w.log.all();
    ASSERT_EQ(Multiplex(w.ctx, 4, &w.rec, nullptr), 0u);
    ASSERT_EQ(MdmEndMultiplexSession(w.ctx, &w.rec), 0u);
    EXPECT_EQ(w.io.out, session.bytes);

    // A Multiplex of two tags (it ends past the second IN entry), then a
    // demultiplex session through a new first IN entry.
    Fixture r;
    // Two tags are multiplexed so the IN list is walked past its second entry before being reset.
    r.writer({{100, {"alt"}}, {110, {"x"}}});
    ASSERT_EQ(Multiplex(r.ctx, 1, &r.rec, nullptr), 0u);
    MdmResetInCbList(r.ctx);
    MdmResetOutCbList(r.ctx);
    r.io.out.clear();
    // perTag is emptied as well, so only the session's tag-110 data is compared.
    r.io.perTag.clear();
    r.reader(session);
    ASSERT_EQ(MdmStartDemultiplexSession(r.ctx, &r.rec), 0u) << r.log.all();
    uint32_t id = 0, st = 9;
    EXPECT_EQ(r.demux(&id, &st), 7u);
    EXPECT_EQ(id, 4u);
    // The object's tag 110 reaches the tag-1 recording consumer, which files it under 110.
    EXPECT_EQ(r.io.perTag[110], "data");
    EXPECT_EQ(MdmEndDemultiplexSession(r.ctx, &r.rec), 0u);
    // Ending the session reads block 8 and leaves phase 8.
    EXPECT_EQ(r.phase(), 8u);
}

TEST(MdmSessions, EndDemultiplexReadsTheEndBlockOrRefuses)
{
    // In phase 1: the end block is read.
    Fixture a;
    // Block 8 carries status 3, which the end logs and passes on in the type-10 event's a field.
    a.reader(Stream().block(1, 1000).block(8, 3));
    EventRecorder ev;
    MdmSetNotifyCb(a.ctx, EventRecorder::cb, &ev);
    ASSERT_EQ(MdmStartDemultiplexSession(a.ctx, &a.rec), 0u);
    EXPECT_EQ(MdmEndDemultiplexSession(a.ctx, &a.rec), 0u);
    EXPECT_EQ(a.phase(), 8u);
    EXPECT_TRUE(a.log.has("Session termintaed with error status 3"));
    ASSERT_EQ(ev.events.size(), 2u);
    EXPECT_EQ(ev.events[0].b, 2u) << "start event sent by the session start";
    EXPECT_EQ(ev.events[1].type, 10u);
    EXPECT_EQ(ev.events[1].a, 3u);

    // Another block than 8 where the end should be.
    Fixture b;
    // A block 2 where the end block should be is refused with 0x7fffffff.
    b.reader(Stream().block(1, 1000).block(2, 1));
    ASSERT_EQ(MdmStartDemultiplexSession(b.ctx, &b.rec), 0u);
    EXPECT_EQ(MdmEndDemultiplexSession(b.ctx, &b.rec), 0x7fffffffu);
    EXPECT_TRUE(b.log.has("Invalid block identifier=2"));

    // In the middle of an object.
    Fixture c;
    c.reader(Stream().block(1, 1000).block(2, 1).block(3, 110));
    ASSERT_EQ(MdmStartDemultiplexSession(c.ctx, &c.rec), 0u);
    EXPECT_EQ(c.demux(), 0x7fffffffu); // the stream ends inside the object
    // Stopped inside an object, the context is in a phase the session end refuses.
    EXPECT_EQ(MdmEndDemultiplexSession(c.ctx, &c.rec), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Invalid phase for MdmEndDemultiplexSession"));

    // A wrong start.
    Fixture d;
    // A stream must open with block 1, and its value must be 1000.
    d.reader(Stream().block(2, 1));
    EXPECT_EQ(MdmStartDemultiplexSession(d.ctx, &d.rec), 0x7fffffffu);
    EXPECT_TRUE(d.log.has("Invalid block identifier=2"));
    Fixture e;
    e.reader(Stream().block(1, 999));
    EXPECT_EQ(MdmStartDemultiplexSession(e.ctx, &e.rec), 0x7fffffffu);
    EXPECT_TRUE(e.log.has("Invalid version:999"));
}

// ---- Demultiplex ------------------------------------------------------------------

TEST(MdmDemultiplex, RoundTripOfAMultiplexedObject)
{
    Fixture w;
    std::string big(300000, 'z');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 13 + (i >> 9));
    w.writer({{0, {"zero"}}, {100, {"alt", "ernate"}}, {112, {big}}});
    ASSERT_EQ(Multiplex(w.ctx, 42, &w.rec, nullptr), 0u);
    Stream s;
    // The reader gets exactly the bytes the writer produced.
    s.bytes = w.io.out;
    Fixture r;
    r.reader(s);
    uint32_t id = 0, st = 9;
    ASSERT_EQ(r.demux(&id, &st), 0u) << r.log.all();
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(r.io.perTag[0], "zero");
    EXPECT_EQ(r.io.perTag[100], "alternate");
    EXPECT_TRUE(r.io.perTag[112] == big);
    // End-of-tag calls come in stream order, which is the writer's ascending tag order.
    EXPECT_EQ(r.io.endCalls, (std::vector<uint32_t>{0, 100, 112}));
    // A lone Demultiplex reads through block 8 and ends in phase 8.
    EXPECT_EQ(r.phase(), 8u);
}

TEST(MdmDemultiplex, StartAndEndBlocksAlone)
{
    Fixture f;
    EventRecorder ev;
    MdmSetNotifyCb(f.ctx, EventRecorder::cb, &ev);
    f.reader(Stream().block(1, 1000).block(8, 0));
    EXPECT_EQ(f.demux(), 0u);
    // Start and end blocks alone still raise events 1, 14 and 10, with 0 in the last event's b,
    // where EventsOfAStream, with an object, expects 1.
    EXPECT_EQ(ev.types(), (std::vector<uint32_t>{1, 14, 10}));
    EXPECT_EQ(ev.events.back().b, 0u);
}

MdmRetCode failing_reader(uint32_t, void*, void**, uint32_t, uint32_t* n, uint32_t)
{
    *n = 0;
    // Fails every read with 12 and no bytes; Demultiplex passes the 12 on.
    return 12;
}

TEST(MdmDemultiplex, DamagedStreams)
{
    Stream head;
    // Stream(head) copies this prefix, so each row appends its damage to a valid start of an
    // object at tag 110.
    head.block(1, 1000).block(2, 1).block(3, 110);
    // Each row: the stream, the expected code and a text the log must hold. Input ending where a
    // header should start reads as block identifier 0, as empty input does; a data length of
    // 67108865, one above 64 MiB, is refused like 0xfffffff0.
    struct Row {
        const char* name;
        Stream s;
        MdmRetCode code;
        std::string message;
    } rows[] = {
        {"empty data block", Stream(head).block(4, 0), 0x7fffffff, "Empty data block"},
        {"end of data with 1", Stream(head).block(5, 1), 0x7fffffff, "Invalid block"},
        {"end of tag in phase 4", Stream(head).data("a").block(6, 0), 0x7fffffff,
         "Invalid block: read 6"},
        {"version 999", Stream().block(1, 999), 0x7fffffff, "Invalid version:999"},
        {"id 9", Stream().block(1, 1000).block(9, 0), 0x7fffffff, "Invalid block identifier=9"},
        {"short payload", Stream(head).block(4, 10).raw("abc"), 0x7fffffff,
         "Error while reading input stream:read 3 bytes, expcted 10 bytes"},
        {"cut between blocks", Stream(head), 0x7fffffff, "Invalid block identifier=0"},
        {"empty input", Stream(), 0x7fffffff, "Invalid block identifier=0"},
        {"object before stream", Stream().block(2, 1), 0x7fffffff, "Invalid block: read 2"},
        {"second start", Stream().block(1, 1000).block(1, 1000), 0x7fffffff,
         "Invalid block: read 1"},
        {"data outside a tag", Stream().block(1, 1000).block(2, 1).data("x"), 0x7fffffff,
         "Invalid block: read 4"},
        {"end of object inside a tag", Stream(head).block(7, 0), 0x7fffffff,
         "Invalid block: read 7"},
        {"huge block", Stream(head).block(4, 0xfffffff0u), 0x7fffffff,
         "Invalid data block length=4294967280"},
        {"block above 64 MiB", Stream(head).block(4, (64u << 20) + 1), 0x7fffffff,
         "Invalid data block length=67108865"},
        {"value cut", Stream().block(1, 1000).word(8).raw(std::string("\0\0", 2)), 0x7fffffff,
         "Error while reading input stream:read 2 bytes, expcted 4 bytes"},
    };
    for (auto& r : rows) {
        // A fresh fixture per row; the whole log is printed when the text is missing.
        Fixture f;
        f.reader(r.s);
        EXPECT_EQ(f.demux(), r.code) << r.name;
        EXPECT_TRUE(f.log.has(r.message)) << r.name << ":\n" << f.log.all();
    }
}

TEST(MdmDemultiplex, FailingReaderAndMissingConsumer)
{
    Fixture f;
    // A reader failing at once: Demultiplex returns the reader's 12.
    RegisterInCallback(f.ctx, 0, failing_reader);
    RegisterOutCallback(f.ctx, 1, recording_consumer);
    EXPECT_EQ(f.demux(), 12u);
    EXPECT_TRUE(f.log.has("Error while reading input stream, retcode=12"));

    Fixture g;
    // Only tag 5 has an OUT entry and there is no tag-1 entry, so tag 7 has nowhere to go.
    g.io.input = one_object(1, 7, {"x"}).bytes;
    RegisterInCallback(g.ctx, 0, stream_reader);
    RegisterOutCallback(g.ctx, 5, recording_consumer);
    EXPECT_EQ(g.demux(), 0x7fffffffu);
    EXPECT_TRUE(g.log.has("No callback defined to read current stream (tag=7)"));

    // A tag without an entry of its own goes to the tag-1 consumer; one
    // with an entry goes there.
    Fixture h;
    h.io.input = Stream().block(1, 1000).block(2, 1).tag(5, {"five"}).tag(7, {"seven"})
                     .block(7, 0).block(8, 0).bytes;
    RegisterInCallback(h.ctx, 0, stream_reader);
    RegisterOutCallback(h.ctx, 1, recording_consumer);
    // Tag 5's own consumer files its bytes under 1005, so they can be told apart from what
    // recording_consumer stores under the tag.
    RegisterOutCallback(h.ctx, 5, [](uint32_t, void* r, void** d, uint32_t c, uint32_t* n, uint32_t) {
        io_of(r)->perTag[1005].append(static_cast<char*>(*d) ? static_cast<char*>(*d) : "", c);
        *n = c;
        return MdmRetCode(0);
    });
    EXPECT_EQ(h.demux(), 0u);
    EXPECT_EQ(h.io.perTag[1005], "five");
    EXPECT_EQ(h.io.perTag[7], "seven");
    // Nothing reached the tag-1 consumer under 5.
    EXPECT_EQ(h.io.perTag.count(5), 0u);
}

TEST(MdmDemultiplex, ReaderReportingMoreThanAsked)
{
    Fixture f;
    RegisterInCallback(f.ctx, 0, [](uint32_t, void*, void**, uint32_t c, uint32_t* n, uint32_t) {
        *n = c * 2;
        return MdmRetCode(0);
    });
    RegisterOutCallback(f.ctx, 1, recording_consumer);
    EXPECT_EQ(f.demux(), 13u);
    EXPECT_TRUE(f.log.has("Unable to validate Read nToRead 4 is lower than n 8"));
}

// Whether the lending reader below copies every other answer (else it
// lends them all), and its count of answers.
bool lendMixed = false;
size_t lendAnswers = 0;

// A stream reader that hands out the address of its own bytes, in pieces
// of at most io->maxPiece bytes, as a network reader does with what one
// receive brought in.
MdmRetCode lending_reader(uint32_t, void* record, void** data, uint32_t count, uint32_t* done,
                          uint32_t)
{
    Io* io = io_of(record);
    size_t left = io->input.size() - io->inputPos;
    // n is the smallest of what is left, what was asked and the piece limit: with 10 bytes left,
    // count 4 and maxPiece 3, 3 bytes are answered.
    size_t n = std::min<size_t>({left, count, io->maxPiece});
    *done = static_cast<uint32_t>(n);
    // At the end of the input it answers 0 bytes with success and leaves *data untouched.
    if (n == 0)
        return MDM_RC_OK;
    // Only non-empty answers are counted: answers 0, 2, 4 lend a pointer into io->input, answers
    // 1, 3, 5 copy into the buffer the caller offered in *data.
    if (lendMixed && lendAnswers++ % 2 == 1)
        memcpy(*data, io->input.data() + io->inputPos, n);
    else
        *data = io->input.data() + io->inputPos;
    // Moves on by n whether the answer was lent or copied.
    io->inputPos += n;
    return MDM_RC_OK;
}

TEST(MdmDemultiplex, ReaderLendingItsBytesInPieces)
{
    std::string big(5000, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 7 + 1);
    Stream s;
    s.block(1, 1000).block(2, 77).tag(100, {"alternate", "x"}).tag(110, {big, "tail"}).block(7, 0).block(8, 0);
    // Pieces smaller than a header word, than a payload, and whole answers;
    // lent only, or lent and copied by turns.
    struct {
        size_t piece;
        bool mixed;
    } rows[] = {{1, false}, {3, false}, {5, false}, {4096, false}, {SIZE_MAX, false},
                {1, true},  {3, true},  {7, true},  {4096, true}};
    // Pieces of 1 and 3 bytes split header words, 5 bytes split an 8-byte header, 4096 splits the
    // 5000-byte payload, and SIZE_MAX leaves each answer limited only by what was asked.
    for (auto& r : rows) {
        Fixture f;
        f.io.input = s.bytes;
        f.io.maxPiece = r.piece;
        // Reset per row, so the lend-copy alternation starts with a lent answer each time.
        lendMixed = r.mixed;
        lendAnswers = 0;
        RegisterInCallback(f.ctx, 0, lending_reader);
        RegisterOutCallback(f.ctx, 1, recording_consumer);
        uint32_t id = 0, st = 9;
        ASSERT_EQ(f.demux(&id, &st), 0u) << r.piece << "/" << r.mixed << "\n" << f.log.all();
        EXPECT_EQ(id, 77u);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(f.io.perTag[100], "alternatex") << r.piece << "/" << r.mixed;
        EXPECT_TRUE(f.io.perTag[110] == big + "tail") << r.piece << "/" << r.mixed;
        EXPECT_EQ(f.io.endCalls, (std::vector<uint32_t>{100, 110}));
    }
}

TEST(MdmDemultiplex, EveryCutOfAValidStreamFails)
{
    Stream s;
    s.block(1, 1000).block(2, 3).tag(100, {"ab"}).tag(110, {"cde", "f"}).block(7, 0).block(8, 0);
    // Every prefix, the empty one included, must fail, whether the reader answers 1, 3 or as many
    // bytes as asked.
    for (size_t cut = 0; cut < s.bytes.size(); cut++) {
        for (size_t piece : {size_t(1), size_t(3), SIZE_MAX}) {
            Fixture f;
            Stream c;
            c.bytes.assign(s.bytes.begin(), s.bytes.begin() + cut);
            f.reader(c);
            f.io.maxPiece = piece;
            EXPECT_NE(f.demux(), 0u) << "cut at " << cut;
        }
    }
    // The uncut stream read one byte at a time succeeds, so the failures above come from the cuts.
    Fixture whole;
    whole.reader(s);
    whole.io.maxPiece = 1;
    EXPECT_EQ(whole.demux(), 0u);
}

TEST(MdmDemultiplex, BlocksOfAnySizeAndBufferGrowth)
{
    std::string data(200000, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i % 251);
    for (size_t cut : {size_t(1), size_t(7), size_t(4096), size_t(65536), size_t(200000)}) {
        std::vector<std::string> pieces;
        // Each piece becomes one data block, so cut sets the block size, from 1 byte up to a
        // single 200000-byte block.
        for (size_t at = 0; at < data.size(); at += cut)
            pieces.push_back(data.substr(at, cut));
        Fixture f;
        // Set to 4096, yet the size reported afterwards is 0x20000 for blocks up to that size and
        // exactly the block size for the 200000-byte block.
        MdmSetBufferSize(f.ctx, 4096);
        f.reader(one_object(1, 110, pieces));
        ASSERT_EQ(f.demux(), 0u) << cut;
        EXPECT_TRUE(f.io.perTag[110] == data) << cut;
        void* buf = nullptr;
        uint32_t size = 0;
        MdmGetCurrentBuffer(f.ctx, &buf, &size);
        EXPECT_EQ(size, cut > 0x20000 ? cut : 0x20000) << "grown to exactly the payload";
    }
}

TEST(MdmDemultiplex, FillOffsetBeyondTheCurrentSize)
{
    Fixture f;
    MdmSetBufferSize(f.ctx, 4096);
    void* p = nullptr;
    // Moves the fill point to offset 200000, past the buffer's size; the payload goes after it, so
    // the buffer reports 200000 plus the 20-byte payload.
    MdmMoveBufferPtr(f.ctx, &p, 200000, nullptr);
    f.reader(one_object(1, 110, {"payload at an offset"}));
    ASSERT_EQ(f.demux(), 0u);
    EXPECT_EQ(f.io.perTag[110], "payload at an offset");
    uint32_t size = 0;
    MdmGetCurrentBuffer(f.ctx, &p, &size);
    EXPECT_EQ(size, 200000u + 20u);

    Fixture g;
    // An offset of 0xfffffff0 plus a 32-byte payload passes 2^32, and the block is refused with
    // its length in the message.
    MdmMoveBufferPtr(g.ctx, &p, 0xfffffff0u, nullptr);
    g.reader(one_object(1, 110, {std::string(32, 'x')}));
    EXPECT_EQ(g.demux(), 0x7fffffffu);
    EXPECT_TRUE(g.log.has("Invalid data block length=32"));
}

TEST(MdmDemultiplex, ConsumerFailingEveryDataBlock)
{
    Stream s;
    // Two objects, three tags in all, each with data blocks.
    s.block(1, 1000).block(2, 5).tag(110, {"one", "two"}).tag(120, {"three"}).block(7, 0)
        .block(2, 6).tag(110, {"x"}).block(7, 0).block(8, 0);
    for (bool notify : {false, true}) {
        Fixture f;
        EventRecorder ev;
        if (notify)
            MdmSetNotifyCb(f.ctx, EventRecorder::cb, &ev);
        f.reader(s);
        // The consumer fails from its first call with code 5, which the log reports as 21.
        f.io.failAfter = 0;
        f.io.failCode = 5;
        // The input is read to its end either way; Demultiplex answers 3 without a notify callback
        // and 0 with one.
        EXPECT_EQ(f.demux(), notify ? 0u : 3u);
        EXPECT_EQ(f.io.inputPos, s.bytes.size()) << "read to its end";
        EXPECT_TRUE(f.log.has("Error while writing data to output stream (tag=110); the corresponding "
                              "data will be skipped, retcode=21"));
        EXPECT_TRUE(f.log.has("Error while writing data to output stream (tag=110); the corresponding "
                              "data will be skipped retcode=21"));
        if (notify) {
            int sevens = 0, eights = 0;
            for (auto& e : ev.events) {
                if (e.type == 7) {
                    // Each of the three tags reports 2 in c of its type-7 event, and each of the
                    // two objects 2 in b of its type-8 event.
                    EXPECT_EQ(e.c, 2u);
                    sevens++;
                }
                if (e.type == 8) {
                    EXPECT_EQ(e.b, 2u);
                    eights++;
                }
            }
            EXPECT_EQ(sevens, 3);
            EXPECT_EQ(eights, 2);
        }
    }
}

TEST(MdmDemultiplex, ConsumerReportingMoreStopsAfterTheBlock)
{
    Fixture f;
    f.io.input = one_object(1, 110, {"abc", "def"}).bytes;
    RegisterInCallback(f.ctx, 0, stream_reader);
    // Claims 4 for the first 3-byte data block "abc".
    RegisterOutCallback(f.ctx, 1, [](uint32_t, void*, void**, uint32_t c, uint32_t* n, uint32_t) {
        *n = c + 1;
        return MdmRetCode(0);
    });
    EventRecorder ev;
    MdmSetNotifyCb(f.ctx, EventRecorder::cb, &ev);
    EXPECT_EQ(f.demux(), 13u);
    EXPECT_TRUE(f.log.has("Unable to validate Write nToWrite 3 is lower than n 4"));
    EXPECT_TRUE(f.log.has("Error while writing data to output stream (tag=110)"));
    EXPECT_EQ(f.phase(), 4u) << "stopped after the first data block";
    // The last event sent is the type 5 of that data block.
    EXPECT_EQ(ev.types().back(), 5u);
}

TEST(MdmDemultiplex, StatusesAndPostProcessing)
{
    Stream s;
    // Tag status 6, object status 6 and session end status 4, all read from the stream.
    s.block(1, 1000).block(2, 8).tag(110, {"a"}, 6).block(7, 6).block(8, 4);
    Fixture f;
    f.reader(s);
    struct Post {
        std::vector<uint32_t> statuses;
        std::vector<uint32_t> ids;
    } post;
    // Records the object status and the event's a field, which holds the object id, then fails
    // with 9.
    MdmSetPostProcessingCb(
        f.ctx,
        [](void* u, MdmEvent* e, uint32_t st) {
            static_cast<Post*>(u)->statuses.push_back(st);
            static_cast<Post*>(u)->ids.push_back(e->a);
            return MdmRetCode(9);
        },
        &post);
    uint32_t id = 0, st = 0;
    EXPECT_EQ(f.demux(&id, &st), 3u) << "a failed post-processing counts as dropped data";
    EXPECT_EQ(id, 8u);
    EXPECT_EQ(st, 6u);
    EXPECT_EQ(post.statuses, std::vector<uint32_t>{6});
    EXPECT_EQ(post.ids, std::vector<uint32_t>{8});
    EXPECT_TRUE(f.log.has("Current stream is corrupted (tag=110); continuing"));
    EXPECT_TRUE(f.log.has("Current object (ID=8) is corrupted: status=6 "));
    EXPECT_TRUE(f.log.has("Session termintaed with error status 4"));
    EXPECT_TRUE(f.log.has("Post processing of object (ID=8) failed, retcode = 9"));
}

TEST(MdmDemultiplex, EventsOfAStream)
{
    Fixture f;
    EventRecorder ev;
    MdmSetNotifyCb(f.ctx, EventRecorder::cb, &ev);
    f.reader(Stream().block(1, 1000).block(2, 3).tag(100, {"ab", "c"}).block(7, 0).block(8, 0));
    uint32_t extra = 12;
    uint32_t id = 0, st = 0;
    ASSERT_EQ(Demultiplex(f.ctx, &f.rec, &id, &st, &extra), 0u);
    // One object with one tag: 1 and 14 open the stream, 14 and 10 close it, and the tag's two
    // data blocks give two type-5 events.
    EXPECT_EQ(ev.types(), (std::vector<uint32_t>{1, 14, 2, 3, 4, 5, 5, 6, 7, 8, 14, 10}));
    auto& e = ev.events;
    EXPECT_EQ(e[2].a, 3u);
    EXPECT_EQ(e[3].b, 100u);
    EXPECT_EQ(e[5].a, 2u);
    EXPECT_EQ(e[7].a, 2u) << "data blocks of the tag";
    // Unlike the multiplex events, the type-7 event here carries the tag in b; e holds the tag's 3
    // bytes.
    EXPECT_EQ(e[8].b, 100u);
    EXPECT_EQ(e[8].e, 3u);
    EXPECT_EQ(e[9].a, 3u);
    // The type-8 event holds the id 3 in a, one tag in c and the extra value 12 in d.
    EXPECT_EQ(e[9].c, 1u);
    EXPECT_EQ(e[9].d, 12u);
    EXPECT_EQ(e[11].b, 1u);
}

// ---- Header decoding ----------------------------------------------------------------

TEST(MdmDecode, HeaderTable)
{
    Fixture f;
    // Each row: header bytes, the size passed, the expected code, the expected rawId, id and
    // value, and a log text or null.
    struct Row {
        std::vector<uint8_t> bytes;
        uint32_t size;
        MdmRetCode code;
        uint32_t raw, id, value;
        const char* message;
    } rows[] = {
        {{0, 0, 0, 4, 0, 1, 0, 0}, 8, 0, 4, 4, 0x10000, nullptr},
        {{0, 0, 0, 8, 0, 0, 0, 0, 0xff}, 9, 0, 8, 8, 0, nullptr},
        {{0, 0, 0, 4, 0, 1, 0}, 7, 16, 0, 0, 0, "Buffer too small (size=7)"},
        {{0, 0, 0, 9, 0, 0, 0, 0}, 8, 9, 9, 0, 0, "Invalid block Id: 9"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, 8, 9, 0, 0, 1, "Invalid block Id: 0"},
    };
    // Row 1 reads id 4 with value 0x10000 from bytes 00 01 00 00; 9 bytes decode their first 8; 7
    // bytes give 16; ids 9 and 0 give 9 with rawId kept and id set to 0.
    for (auto& r : rows) {
        // 77 in every field shows which fields the decoder wrote; they are checked for codes 0 and
        // 9, so a refused id still fills rawId and value.
        MdmDecodedBlock b{77, 77, 77};
        EXPECT_EQ(MdmDecodeMdmHeader(f.ctx, r.bytes.data(), r.size, &b), r.code);
        if (r.code == 0 || r.code == 9) {
            EXPECT_EQ(b.rawId, r.raw);
            EXPECT_EQ(b.id, r.id);
            EXPECT_EQ(b.value, r.value);
        }
        if (r.message) {
            EXPECT_TRUE(f.log.has(r.message)) << r.message;
        }
    }
    MdmDecodedBlock b{};
    uint8_t bytes[8] = {};
    // A null buffer or a null output gives 13, each with its own log text.
    EXPECT_EQ(MdmDecodeMdmHeader(f.ctx, nullptr, 8, &b), 13u);
    EXPECT_TRUE(f.log.has("Invalid buffer"));
    EXPECT_EQ(MdmDecodeMdmHeader(f.ctx, bytes, 8, nullptr), 13u);
    EXPECT_TRUE(f.log.has("Invalid parameter"));
}

// ---- Writer events -------------------------------------------------------------------

struct WriterHandle {
    // The tests pass this struct's address as an MdmInternalHandle, so the library finds the head
    // at the handle's start; the head is kind, callback and user pointer.
    MdmWriterHead head;
    int more;
};

TEST(MdmWriterEvents, DispatchByKind)
{
    Fixture f;
    struct Seen {
        void* user = nullptr;
        MdmWriterEvent* a = nullptr;
        MdmWriterEvent* b = nullptr;
        MdmInternalHandle* h = nullptr;
    } seen;
    // Kinds 1, 2 and 4 with a callback: the event goes to it, and its answer 6 is what
    // MdmSendWriterEvent returns.
    for (uint32_t kind : {1u, 2u, 4u}) {
        WriterHandle w{{kind, [](void* u, MdmWriterEvent* a, MdmWriterEvent* b, MdmInternalHandle* h) {
                            auto* s = static_cast<Seen*>(u);
                            s->user = u;
                            s->a = a;
                            s->b = b;
                            s->h = h;
                            a->extra = 4242;
                            return MdmRetCode(6);
                        }, &seen}, 0};
        MdmWriterEvent ev{16, 0, 0, 1, 0};
        EXPECT_EQ(MdmSendWriterEvent(f.ctx, reinterpret_cast<MdmInternalHandle*>(&w), &ev), 6u);
        EXPECT_EQ(seen.user, &seen);
        EXPECT_EQ(seen.a, &ev);
        // Both event arguments are the sender's own event, which is why the callback's write to
        // extra reaches it.
        EXPECT_EQ(seen.b, &ev);
        EXPECT_EQ(seen.h, reinterpret_cast<MdmInternalHandle*>(&w));
        EXPECT_EQ(ev.extra, 4242u) << "the answer reaches the sender";
    }
    // Kind 1 without a callback falls back to the default log line, at severity 3, and leaves
    // extra as it was.
    WriterHandle pax{{1, nullptr, nullptr}, 0};
    MdmWriterEvent ev{7, 0, 1024, 3, 99};
    EXPECT_EQ(MdmSendWriterEvent(f.ctx, reinterpret_cast<MdmInternalHandle*>(&pax), &ev), 0u);
    EXPECT_TRUE(f.log.has("Receiving event END OBJECT\t: offset = 1024, objId=3")) << f.log.all();
    EXPECT_EQ(ev.extra, 99u);
    EXPECT_EQ(f.log.lines.back().severity, 3);
    WriterHandle buf{{3, nullptr, nullptr}, 0};
    // Kind 3 is refused with 0x7fffffff.
    EXPECT_EQ(MdmSendWriterEvent(f.ctx, reinterpret_cast<MdmInternalHandle*>(&buf), &ev), 0x7fffffffu);
    EXPECT_TRUE(f.log.has("Type 3 is not supported"));
    // A null handle or event, and a null event for the log call, give 13.
    EXPECT_EQ(MdmSendWriterEvent(f.ctx, nullptr, &ev), 13u);
    EXPECT_EQ(MdmSendWriterEvent(f.ctx, reinterpret_cast<MdmInternalHandle*>(&pax), nullptr), 13u);
    EXPECT_EQ(MdmLogWriterEvent(f.ctx, nullptr), 13u);
}

TEST(MdmWriterEvents, NamesInTheDefaultLog)
{
    Fixture f;
    struct Row {
        uint16_t type;
        const char* name;
    } rows[] = {{1, "START STREAM"}, {4, "RESTART STREAM"}, {9, "CANCEL STREAM"},
                {10, "INTERMEDIATE COMMIT"}, {13, "COMMIT OFFSET"}, {0, ""},
                {14, ""}, {19, ""}, {20, ""}, {65535, ""}};
    // Types 1, 4, 9, 10 and 13 are logged with a name; 0, 14, 19, 20 and 65535 with an empty one.
    for (auto& r : rows) {
        // objId 0xffffffff is printed as a signed int, -1, as the printf test above expects.
        MdmWriterEvent ev{r.type, 0, 5, 0xffffffffu, 0};
        // Cleared per row so the check sees exactly one line per call.
        f.log.lines.clear();
        EXPECT_EQ(MdmLogWriterEvent(f.ctx, &ev), 0u);
        ASSERT_EQ(f.log.lines.size(), 1u);
        EXPECT_EQ(f.log.lines[0].text,
                  std::string("Receiving event ") + r.name + "\t: offset = 5, objId=-1");
    }
}

} // namespace
