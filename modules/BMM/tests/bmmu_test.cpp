/* Threaded pipeline through its flat interface: validation, sessions,
 * callbacks and their error bits, result mapping, monitor and statistics. */
#include <zel/bmm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// This Log also records severities. sev[i] belongs to lines[i], and a negative severity in has
// matches any severity.
struct Log {
    std::mutex m;
    std::vector<std::string> lines;
    std::vector<int> sev;
    bool has(const std::string& s, int severity = -1)
    {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i] == s && (severity < 0 || sev[i] == severity))
                return true;
        return false;
    }
};

// The severity is pushed under the same lock as the text, so both vectors keep the same length and
// indexes.
ZelRetCode logCb(void* ud, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    Log* l = static_cast<Log*>(ud);
    std::lock_guard<std::mutex> g(l->m);
    l->lines.push_back(text);
    l->sev.push_back(sev);
    return 0;
}

/* One session's data: input served in pieces, output collected. */
struct Stream {
    std::vector<uint8_t> in;
    // pos is the index of the next byte of in to hand out.
    size_t pos = 0;
    // out is the concatenation of every block the write callback received, in order.
    std::vector<uint8_t> out;
    int32_t readFail = 0;    /* read callback answer once the input is half read */
    uint64_t piece = 3000;   /* bytes per read call at most */
    bool ended = false;      /* the end call or the last block was seen */
};

// readCb serves at most piece bytes per call and always sets *next to 0. With readFail set it
// answers that code once pos reaches half the input. For example, 30,000 bytes in 3,000-byte
// pieces fail on the sixth call, with pos at 15,000. On failure *written is left unset.
int32_t readCb(void* ctx, void* area, uint64_t size, uint64_t* written, uint64_t* next)
{
    Stream* s = static_cast<Stream*>(ctx);
    *next = 0;
    if (s->readFail && s->pos >= s->in.size() / 2)
        return s->readFail;
    // The smallest of the area, the remaining input and piece wins. For example, area 4,096,
    // remaining 30,000 and piece 3,000 gives 3,000. Once the input is exhausted this is 0.
    size_t n = std::min<size_t>({size, s->in.size() - s->pos, s->piece});
    memcpy(area, s->in.data() + s->pos, n);
    s->pos += n;
    *written = n;
    return 0;
}

// A null block adds no data but may still carry the end flags. Either flag marks the stream ended.
int32_t writeCb(void* ctx, void* block, uint64_t size, uint32_t flushEnd, uint32_t dataEnd)
{
    Stream* s = static_cast<Stream*>(ctx);
    const uint8_t* p = static_cast<const uint8_t*>(block);
    if (p)
        s->out.insert(s->out.end(), p, p + size);
    if (flushEnd || dataEnd)
        s->ended = true;
    return 0;
}

// A fixed linear congruential sequence makes each seed's data repeatable. When (seed >> 16) % 5 is
// nonzero the byte is one of 'a' to 'd'; otherwise it is an arbitrary byte taken from seed >> 8.
std::vector<uint8_t> data(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        v[i] = (uint8_t)((seed >> 16) % 5 ? 'a' + (seed >> 20) % 4 : seed >> 8);
    }
    return v;
}

/* A launch with small buffers and the log captured. */
struct Launch {
    Log log;
    // Small four-block buffers make 30,000 bytes pass through many blocks.
    BmmUBuffersArg buf = {4, 4096, 4, 4096, 0, 0, 0};
    BmmUActionArg act = {0, 0, 0, 0};
    BmmUCallbacksArg cb = {};
    BmmULogArg lg = {logCb, &log, 1, 3, 0, 0, 0, 0};
    BmmUSessionArg sa = {1, nullptr, nullptr, nullptr};
    BmmUThreadArg th = {100, &sa};
    Stream s0;

    // s0 is both the read and the write context, so a correct run ends with s0.out equal to s0.in.
    Launch()
    {
        s0.in = data(30000, 1);
        cb.readCtx = &s0;
        cb.readCb = readCb;
        cb.writeCtx = &s0;
        cb.writeCb = writeCb;
    }

    // go always passes buf, cb, lg and th. The records left null stay absent, so each test turns
    // on only what it checks.
    int32_t go(const BmmUDigestArg* d = nullptr, const BmmUSmoothArg* sm = nullptr,
               const BmmUStatsArg* st = nullptr, const BmmUMonitorArg* mo = nullptr,
               const BmmUActionArg* a = nullptr)
    {
        return BMMULaunchBMM(&buf, a, &cb, d, sm, st, &lg, &th, mo);
    }
};

// Each case starts from a fresh Launch. It must be refused with BAD_PARAM, log exactly the listed
// texts in order, and write nothing.
TEST(BmmuValidation, EachRefusalInOrderWithItsText)
{
    int32_t dummy = 0;
    // A non-null slave read callback next to readCb is what makes the "more than 1 set" refusal.
    auto slave = [](void*, BmmContext*, uint32_t*) -> int32_t { return 0; };
    uint64_t rates[] = {1000};
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::function<int32_t(Launch&)> call;
    };
    // The texts are compared literally, including their wording and spelling, so any change to a
    // message changes these cases.
    std::vector<Case> cases = {
        {"null buffers", {"buffersArg and callbacksArgs should not be NULL"},
         [](Launch& r) { return BMMULaunchBMM(nullptr, nullptr, &r.cb, nullptr, nullptr, nullptr,
                                           &r.lg, nullptr, nullptr); }},
        {"two read callbacks",
         {"readCb and slaveReadInitCb and globalSlaveWriteInitCb more than 1 set or all unset"},
         [&](Launch& r) { r.cb.slaveReadInitCb = slave; return r.go(); }},
        {"no write callback",
         {"writeCb and slaveWriteInitCb and globalSlaveWriteInitCb more then 1 set or all unset"},
         [](Launch& r) { r.cb.writeCb = nullptr; return r.go(); }},
        {"smoothing delta 0", {"Smoothing parameters set, but smoothing delta time is 0"},
         [&](Launch& r) { BmmUSmoothArg s = {rates, 1, 0, 0, 1, 0, 0, 0, 0, 0}; return r.go(nullptr, &s); }},
        {"smoothing increment 0", {"Smoothing parameters set, but smoothing increment is 0"},
         [](Launch& r) { BmmUSmoothArg s = {nullptr, 0, 0, 0, 2, 0, 0, 0, 1000, 0}; return r.go(nullptr, &s); }},
        {"stats delta 0", {"Stats parameters set, but stats delta time is 0"},
         [](Launch& r) { BmmUStatsArg s = {"x", 0, 0, 0, nullptr}; return r.go(nullptr, nullptr, &s); }},
        {"monitor delta 0", {"Monitor parameters set, but Monitor delta time is 0"},
         [&](Launch& r) { BmmUMonitorArg m = {0, nullptr, &dummy}; return r.go(nullptr, nullptr, nullptr, &m); }},
        {"monitor without callback", {"Monitor parameters set, but Monitor Cb is NULL"},
         [&](Launch& r) { BmmUMonitorArg m = {10, nullptr, &dummy}; return r.go(nullptr, nullptr, nullptr, &m); }},
        {"two sessions, readCtx, no duplicate",
         {"cbCtxDuplicate and cbCtxDelete should be set when NbSession > 1 and readCtx and/or "
          "writeCtx readCtx is not null"},
         [](Launch& r) { r.sa.nSessions = 2; return r.go(); }},
        {"codec 4", {"Unknown action codec : 4", "Error while wrapping action codec 4 : 1"},
         [](Launch& r) { BmmUActionArg a = {2, 4, 0, 0}; return r.go(nullptr, nullptr, nullptr, nullptr, &a); }},
        {"action 3", {"Unknown action : 3", "Error while wrapping action (plugged) 3 : 1"},
         [](Launch& r) { BmmUActionArg a = {2, 1, 3, 1}; return r.go(nullptr, nullptr, nullptr, nullptr, &a); }},
        {"digest type 7", {"Unknown digest type : 7", "Error while wrapping digest type (IN) 7 : 1"},
         [](Launch& r) { BmmUDigestArg d = {}; d.inType = 7; return r.go(&d); }},
        {"IN digest without buffer",
         {"IN digest computation parameters set, but IN digest result buffer set to NULL or of "
          "size 0"},
         [](Launch& r) { BmmUDigestArg d = {}; d.inType = 3; return r.go(&d); }},
        {"OUT digest of size 0",
         {"OUT digest computation parameters set, but OUT digest result buffer set to NULL or of "
          "size 0"},
         [](Launch& r) { char b[4]; BmmUDigestArg d = {}; d.outType = 1; d.outResult = b; return r.go(&d); }},
    };
    for (auto& c : cases) {
        Launch r;
        EXPECT_EQ(c.call(r), BMMU_RC_BAD_PARAM) << c.name;
        // ASSERT rather than EXPECT, so the indexed comparisons below never read past the log.
        ASSERT_EQ(r.log.lines.size(), c.texts.size()) << c.name;
        for (size_t i = 0; i < c.texts.size(); i++)
            EXPECT_EQ(r.log.lines[i], c.texts[i]) << c.name;
        EXPECT_TRUE(r.s0.out.empty()) << c.name;
    }
}

// Each code sets one bit on top of a preset 0x40, which must survive, so the update ORs. Codes 1
// and 5 share bit 8, and any unlisted code such as 0x7fffffff gets 16. IsRetCode is 1 only when
// that code's bit is present.
TEST(BmmuErrors, CodesToFlagsAndBack)
{
    const struct {
        int32_t code;
        uint32_t bit;
    } table[] = {{0, 0}, {1, 8}, {2, 2}, {3, 1}, {4, 4}, {5, 8}, {6, 32}, {7, 16}, {0x7fffffff, 16}};
    for (auto& t : table) {
        uint32_t flags = 0x40;
        BMMUUpdateErrCode(t.code, &flags);
        EXPECT_EQ(flags, 0x40 | t.bit) << t.code;
        EXPECT_EQ(BMMUErrorInternalIsRetCode(flags, t.code), t.bit ? 1u : 0u) << t.code;
        EXPECT_EQ(BMMUErrorInternalIsRetCode(0x40, t.code), 0u) << t.code;
    }
    // A null flags pointer must be accepted without a crash.
    BMMUUpdateErrCode(3, nullptr);
}

// For example, answer 1 sets flag 8, and flag 8 maps back to result 5, not 1. Answer 99 sets flag
// 16, which maps to 0x7fffffff.
TEST(BmmuErrors, ReadCallbackAnswerBecomesTheResult)
{
    /* The answer's flag, then the first flag in the order 1, 2, 4, 8, 16. */
    const struct {
        int32_t answer;
        int32_t result;
        uint32_t flags;
    } table[] = {{3, 3, 1}, {2, 2, 2}, {4, 4, 4}, {1, 5, 8}, {5, 5, 8}, {99, 0x7fffffff, 16}};
    for (auto& t : table) {
        Launch r;
        r.s0.readFail = t.answer;
        EXPECT_EQ(r.go(), t.result) << t.answer;
        EXPECT_TRUE(r.log.has("Error calling read callback : " + std::to_string(t.answer), 3));
        EXPECT_TRUE(r.log.has("Threads context internal error is not 0 : " +
                              std::to_string(t.flags), 3))
            << t.answer;
    }
}

// Answer 6 sets bit 0x20. The run ends as cancelled, logs at severity 0, never delivers an end,
// and leaves the out digest buffer as it was.
TEST(BmmuSessions, ReadCallbackCancelEndsEveryThread)
{
    Launch r;
    r.s0.readFail = 6;
    BmmUActionArg a = {2, 1, 0, 0};
    char in[80], out[80];
    strcpy(out, "untouched");
    BmmUDigestArg d = {1, in, sizeof in, 3, out, sizeof out, 0, nullptr, 0, 0};
    EXPECT_EQ(r.go(&d, nullptr, nullptr, nullptr, &a), BMMU_RC_CANCEL);
    EXPECT_TRUE(r.log.has("Cancel Requested Managed (0x20)", 0));
    EXPECT_FALSE(r.s0.ended);
    EXPECT_STREQ(out, "untouched"); /* no digest of a cancelled session */
}

// The three variants give zero sessions, no session record and no thread record. Each must run as
// one session without duplicating, and dups stays 0.
TEST(BmmuSessions, CountZeroOrNoRecordIsOneSession)
{
    for (int variant = 0; variant < 3; variant++) {
        Launch r;
        int dups = 0;
        r.sa.userData = &dups;
        r.sa.cbCtxDuplicate = [](void* ud, uint16_t, const BmmUCallbacksArg*,
                                 BmmUCallbacksArg**) -> int32_t {
            ++*static_cast<int*>(ud);
            // This duplicate callback would fail if called, so any call shows up both in dups and
            // in the result.
            return 1;
        };
        r.sa.cbCtxDelete = [](void*, uint16_t, const BmmUCallbacksArg*, BmmUCallbacksArg*)
            -> int32_t { return 0; };
        r.sa.nSessions = 0;
        int32_t rc;
        if (variant == 0)
            rc = r.go();
        else if (variant == 1) {
            r.th.sessions = nullptr;
            rc = r.go();
        } else
            rc = BMMULaunchBMM(&r.buf, nullptr, &r.cb, nullptr, nullptr, nullptr, &r.lg,
                               nullptr, nullptr);
        EXPECT_EQ(rc, 0) << variant;
        EXPECT_EQ(dups, 0);
        EXPECT_EQ(r.s0.out, r.s0.in) << variant;
        EXPECT_TRUE(r.s0.ended);
    }
}

/* Read callback that writes nothing and asks for 4,096 bytes when the area
 * offered is small. */
struct AskMore {
    Stream s;
    std::vector<std::pair<uint64_t, bool>> calls; /* area size, asked for more */
    bool asked = false;
};

// The callback asks for 4,096 bytes, with nothing written, whenever it is offered less while input
// remains. Otherwise it reads up to 12,388 bytes, three blocks plus 100, and the test requires the
// ask path to be reached at least once.
int32_t askMoreRead(void* ctx, void* area, uint64_t size, uint64_t* written, uint64_t* next)
{
    AskMore* a = static_cast<AskMore*>(ctx);
    bool ask = size < 4096 && a->s.pos < a->s.in.size();
    a->calls.push_back({size, ask});
    if (ask) {
        a->asked = true;
        *written = 0;
        *next = 4096;
        return 0;
    }
    a->s.piece = 4096 * 3 + 100; /* leaves a short free area behind */
    return readCb(&a->s, area, size, written, next);
}

int32_t askMoreWrite(void* ctx, void* block, uint64_t size, uint32_t f, uint32_t d)
{
    return writeCb(&static_cast<AskMore*>(ctx)->s, block, size, f, d);
}

TEST(BmmuSessions, ZeroBytesAndAWantedSizeGetsALargerArea)
{
    Launch r;
    AskMore a;
    a.s.in = data(40000, 3);
    r.cb.readCtx = r.cb.writeCtx = &a;
    r.cb.readCb = askMoreRead;
    r.cb.writeCb = askMoreWrite;
    EXPECT_EQ(r.go(), 0);
    EXPECT_TRUE(a.asked);
    // Every call that follows an ask must be offered at least the 4,096 bytes asked for.
    for (size_t i = 1; i < a.calls.size(); i++)
        if (a.calls[i - 1].second) {
            EXPECT_GE(a.calls[i].first, 4096u) << i;
        }
    EXPECT_EQ(a.s.out, a.s.in);
}

/* Several sessions, each with its own stream through the duplicate callback. */
struct Multi {
    std::vector<Stream> streams;
    std::vector<BmmUCallbacksArg> copies;
    std::vector<uint16_t> dups, dels;
};

// Session i gets a copy of the original callbacks whose contexts point at streams[i]. A context
// that was null in the original stays null.
int32_t multiDup(void* ud, uint16_t i, const BmmUCallbacksArg* o, BmmUCallbacksArg** c)
{
    Multi* m = static_cast<Multi*>(ud);
    m->dups.push_back(i);
    m->copies[i] = *o;
    if (o->readCtx)
        m->copies[i].readCtx = &m->streams[i];
    if (o->writeCtx)
        m->copies[i].writeCtx = &m->streams[i];
    *c = &m->copies[i];
    return 0;
}

int32_t multiDel(void* ud, uint16_t i, const BmmUCallbacksArg*, BmmUCallbacksArg* c)
{
    Multi* m = static_cast<Multi*>(ud);
    // Delete must get back exactly the copy that duplicate handed out for the same index.
    EXPECT_EQ(c, &m->copies[i]);
    m->dels.push_back(i);
    return 0;
}

// Session 0 uses the original callbacks with streams[0]. Input sizes differ by 777 bytes per
// session, so crossed streams fail the comparisons.
void setupMulti(Launch& r, Multi& m, uint16_t n)
{
    m.streams.resize(n);
    m.copies.resize(n);
    for (uint16_t i = 0; i < n; i++)
        m.streams[i].in = data(20000 + 777 * i, 10 + i);
    r.cb.readCtx = r.cb.writeCtx = &m.streams[0];
    r.sa = {n, multiDup, multiDel, &m};
}

TEST(BmmuSessions, DuplicateAndDeletePerSessionAndFailureOfSessionOne)
{
    {
        Launch r;
        Multi m;
        setupMulti(r, m, 3);
        BmmUActionArg a = {2, 1, 1, 1};
        r.buf.stage2Blocks = 4;
        r.buf.stage2BlockSize = 4096;
        EXPECT_EQ(r.go(nullptr, nullptr, nullptr, nullptr, &a), 0);
        // Only sessions 1 and 2 are duplicated, because session 0 runs on the caller's own record.
        EXPECT_EQ(m.dups, (std::vector<uint16_t>{1, 2}));
        EXPECT_EQ(m.dels, (std::vector<uint16_t>{1, 2}));
        for (auto& s : m.streams)
            EXPECT_EQ(s.out, s.in);
    }
    {
        Launch r;
        Multi m;
        setupMulti(r, m, 2);
        m.streams[1].readFail = 3;
        // Session 1 fails with code 3 and turns the whole result into BMMU_RC_IO, while session 0
        // still copies all of its data.
        EXPECT_EQ(r.go(), BMMU_RC_IO);
        EXPECT_EQ(m.streams[0].out, m.streams[0].in);
    }
}

/* Slave read side: the callback feeds the context itself. */
int32_t slaveFeed(void* ctx, BmmContext* bmm, uint32_t* flags)
{
    Stream* s = static_cast<Stream*>(ctx);
    while (s->pos < s->in.size()) {
        void* area;
        uint64_t size;
        int32_t r = BmmGetReadBuffer(bmm, 0, &area, &size);
        if (r == BMM_RC_WAIT) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        if (r)
            return 2;
        uint64_t n = std::min<uint64_t>(size, s->in.size() - s->pos);
        memcpy(area, s->in.data() + s->pos, n);
        s->pos += n;
        if (BmmCommitData(bmm, n) != 0)
            return 2;
    }
    int32_t r;
    while ((r = BmmCommitEOF(bmm)) == BMM_RC_WAIT)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (s->readFail)
        BMMUUpdateErrCode(s->readFail, flags);
    return r ? 2 : 0;
}

TEST(BmmuSlaves, SlaveReadFeedsTheContextAndItsBitsReachTheResult)
{
    for (int32_t fail : {0, 3}) {
        Launch r;
        r.s0.readFail = fail;
        r.cb.readCb = nullptr;
        r.cb.slaveReadInitCb = slaveFeed;
        // With fail 3, the flag set through flags, not the return value, becomes the launch result
        // 3.
        EXPECT_EQ(r.go(), fail) << fail;
        if (!fail) {
            EXPECT_EQ(r.s0.out, r.s0.in);
        }
    }
}

struct GlobalSeen {
    uint32_t n = 0;
    std::vector<void*> ctxs;
    std::vector<BmmContext*> bmms;
};

TEST(BmmuSlaves, GlobalSlaveWriteSeesEverySessionAndItsFailureReachesAll)
{
    Launch r;
    Multi m;
    setupMulti(r, m, 2);
    GlobalSeen seen;
    r.cb.writeCb = nullptr;
    r.cb.globalWriteCtx = &seen;
    // The global callback gets the session count, each session's write context and a distinct
    // BmmContext per session. Its answer 5 fails the launch with BMMU_RC_CALLBACK.
    r.cb.globalSlaveWriteInitCb = [](void* g, uint32_t n, void** ctxs, BmmContext** bmms,
                                     uint32_t* flags) -> int32_t {
        GlobalSeen* s = static_cast<GlobalSeen*>(g);
        s->n = n;
        s->ctxs.assign(ctxs, ctxs + n);
        s->bmms.assign(bmms, bmms + n);
        (void)flags;
        return 5;
    };
    EXPECT_EQ(r.go(), BMMU_RC_CALLBACK);
    EXPECT_TRUE(r.log.has("Error calling global slave write init callback : 5"));
    ASSERT_EQ(seen.n, 2u);
    EXPECT_EQ(seen.ctxs[0], &m.streams[0]);
    EXPECT_EQ(seen.ctxs[1], &m.streams[1]);
    EXPECT_NE(seen.bmms[0], nullptr);
    EXPECT_NE(seen.bmms[0], seen.bmms[1]);
}

/* ---- monitor and statistics ---- */

struct MonitorState {
    // The callback returns answer only on call number answerAt and 0 on every other call. mu and
    // called let starvedReadCb wait for the first call.
    std::atomic<int> calls{0};
    int32_t answer = 0;
    int answerAt = 1;
    std::atomic<uint32_t> lastFinished{0};
    std::mutex mu;
    std::condition_variable called;
};

int32_t monitorCb(void* ud, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t,
                  uint32_t finished, uint64_t, uint64_t)
{
    MonitorState* m = static_cast<MonitorState*>(ud);
    m->lastFinished = finished;
    int n;
    {
        std::lock_guard<std::mutex> l(m->mu);
        // calls is raised under mu so that the waiter's predicate cannot miss the notify.
        n = ++m->calls;
    }
    m->called.notify_all();
    return n == m->answerAt ? m->answer : 0;
}

/* A producer with nothing to give yet, however often it is asked, so that
 * only the monitor's answer can end the transfer: it first waits for the
 * monitor's call, then keeps asking to be called again. Past the deadline
 * (a test that failed) it ends the data. */
struct Starved {
    MonitorState* ms;
    std::chrono::steady_clock::time_point deadline;
};

// After the first monitor call, or at the deadline, it writes nothing. It asks for the same size
// again (*next = size) until the deadline, and after that *next is 0.
int32_t starvedReadCb(void* ctx, void*, uint64_t size, uint64_t* written, uint64_t* next)
{
    Starved* s = static_cast<Starved*>(ctx);
    std::unique_lock<std::mutex> l(s->ms->mu);
    s->ms->called.wait_until(l, s->deadline, [&] { return s->ms->calls.load() > 0; });
    *written = 0;
    *next = std::chrono::steady_clock::now() < s->deadline ? size : 0;
    return 0;
}

TEST(BmmuMonitor, CancelOrFailureFromTheCallback)
{
    const struct {
        int32_t answer, result;
        const char* text;
        int sev;
    } table[] = {{6, BMMU_RC_CANCEL, "Cancel Request Received from Monitor", 0},
                 {7, BMMU_RC_CALLBACK, "Monitor Cb Received retBMMU=0x7", 3}};
    for (auto& t : table) {
        Launch r;
        MonitorState ms;
        ms.answer = t.answer;
        Starved starved{&ms, std::chrono::steady_clock::now() + std::chrono::seconds(60)};
        r.cb.readCtx = &starved;
        r.cb.readCb = starvedReadCb;
        BmmUMonitorArg mo = {1000, monitorCb, &ms};
        EXPECT_EQ(r.go(nullptr, nullptr, nullptr, &mo), t.result) << t.answer;
        EXPECT_TRUE(r.log.has(t.text, t.sev)) << t.answer;
        EXPECT_EQ(ms.calls.load(), 1) << t.answer;
        EXPECT_FALSE(r.s0.ended);
    }
    /* Answering 0 all along: the last report says finished. */
    Launch r;
    MonitorState ms;
    BmmUMonitorArg mo = {1000, monitorCb, &ms};
    EXPECT_EQ(r.go(nullptr, nullptr, nullptr, &mo), 0);
    EXPECT_GE(ms.calls.load(), 1);
    EXPECT_EQ(ms.lastFinished.load(), 1u);
}

struct StatsState {
    std::atomic<int> calls{0};
    int32_t answer = 0;
    std::atomic<uint32_t> lastFinished{0};
    std::atomic<uint32_t> sessions{0};
};
// statsCb has no user-data argument, so it reaches the test's state through this global, set
// before each launch.
StatsState* gStats;

int32_t statsCb(const BmmUStatsArg*, uint16_t n, BmmUArgCbStat* a, uint32_t finished, uint64_t,
                uint64_t)
{
    gStats->calls++;
    gStats->lastFinished = finished;
    gStats->sessions = n;
    EXPECT_NE(a[0].first, nullptr);
    EXPECT_NE(a[0].rate, nullptr);
    return gStats->answer;
}

TEST(BmmuStats, CallbackLastCallCarriesFinishedAndFailureIsReported)
{
    for (int32_t answer : {0, 9}) {
        Launch r;
        StatsState ss;
        ss.answer = answer;
        gStats = &ss;
        // This stats record has no file path and has a callback. Answer 9 must turn into
        // BMMU_RC_CALLBACK and be logged.
        BmmUStatsArg st = {nullptr, 0, 1000, 1, statsCb};
        EXPECT_EQ(r.go(nullptr, nullptr, &st), answer ? BMMU_RC_CALLBACK : 0);
        EXPECT_GE(ss.calls.load(), 1);
        EXPECT_EQ(ss.lastFinished.load(), 1u);
        EXPECT_EQ(ss.sessions.load(), 1u);
        if (answer) {
            EXPECT_TRUE(r.log.has("Stat Cb Received retBMMU=0x9"));
        }
    }
}

TEST(BmmuStats, UnwritablePathFlagsEverySession)
{
    Launch r;
    Multi m;
    setupMulti(r, m, 2);
    // The directory does not exist, so opening the file fails with code 2. The stats failure sets
    // flag 4 and the launch ends with BMMU_RC_THREAD.
    BmmUStatsArg st = {"/nonexistent-dir/stats.txt", 0, 1000, 0, nullptr};
    EXPECT_EQ(r.go(nullptr, nullptr, &st), BMMU_RC_THREAD);
    EXPECT_TRUE(r.log.has("apr_file_open error : 2"));
    EXPECT_TRUE(r.log.has("Threads context internal error is not 0 : 4"));
}

TEST(BmmuSmoothContext, InitManageClose)
{
    BmmContext* c = nullptr;
    ASSERT_EQ(BmmInitModule(nullptr, nullptr, nullptr, &c, nullptr, nullptr), 0);
    uint64_t rates[] = {1000000000, 2000000000};
    // The starting index 5 lies past this two-entry table, and init still accepts it.
    BmmUSmoothArg s = {rates, 2, 5, 0, 1, 0, 0, 0, 1000, 0};
    void* sm = nullptr;
    // A null context or a null out pointer is refused with 1. So is a null context or record in
    // the manage and close calls below.
    EXPECT_EQ(BMMUInitSmoothContext(nullptr, &sm, &s), 1);
    EXPECT_EQ(BMMUInitSmoothContext(c, nullptr, &s), 1);
    EXPECT_EQ(BMMUInitSmoothContext(c, &sm, &s), 0); /* index past the table: last rate */
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(BMMUManageSmooth(nullptr, &s, 10), 1);
    EXPECT_EQ(BMMUManageSmooth(sm, nullptr, 10), 1);
    EXPECT_EQ(BMMUManageSmooth(sm, &s, 1000), 0);
    EXPECT_EQ(BMMUCloseSmoothContext(nullptr, &sm), 1);
    // A successful close resets sm to null, so the same variable can be passed to init again.
    EXPECT_EQ(BMMUCloseSmoothContext(c, &sm), 0);
    EXPECT_EQ(sm, nullptr);
    EXPECT_EQ(BMMUInitSmoothContext(c, &sm, nullptr), 0); /* no record: unlimited */
    EXPECT_EQ(BMMUManageSmooth(sm, &s, 1ull << 40), 0);
    EXPECT_EQ(BMMUCloseSmoothContext(c, &sm), 0);
    EXPECT_EQ(BmmCloseModule(&c), 0);
}

} // namespace
