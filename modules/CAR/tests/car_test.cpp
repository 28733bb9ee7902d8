// The agent's session, value stream, memory table, logging and helpers,
// over in-memory connections.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "car_internal.h"
#include "zel/fam/fam_bar.h"
#include "zel/kormgr.h"
#include "zel/mdm.h"
#include "zel/zelmime.h"

// A counting stub over the MIME library: the test executable is linked with
// --wrap for these calls, so the agent's calls arrive here first.
namespace {
// Incremented by every call to the wrapped init, including calls made to fail, so a test reads it
// as the number of attempts; tests zero it before each use.
int gMimeInits = 0;
int gMimeCloses = 0;
// Global across tests, so a test that sets it must put it back to 0 before other code opens the
// library.
uint32_t gMimeInitFailure = 0; // returned instead of opening when not 0
} // namespace

extern "C" {
// Under the linker's --wrap, these names resolve to the library's own functions, while the agent's
// calls to the plain names land in the __wrap_ versions below.
uint32_t __real_ZelMimeInitModule(ZelMallocCb, ZelReallocCb, ZelFreeCb, ZelMimeContext**);
uint32_t __real_ZelMimeCloseModule(ZelMimeContext**);

// Counts the attempt before deciding. On an injected failure the real init never runs, so ctx is
// left as the caller had it and the session keeps no MIME context.
uint32_t __wrap_ZelMimeInitModule(ZelMallocCb a, ZelReallocCb r, ZelFreeCb f, ZelMimeContext** ctx)
{
    ++gMimeInits;
    if (gMimeInitFailure != 0)
        return gMimeInitFailure;
    return __real_ZelMimeInitModule(a, r, f, ctx);
}

// Counts each close so a test can tell whether the session closed the library once, or never when
// it was not opened.
uint32_t __wrap_ZelMimeCloseModule(ZelMimeContext** ctx)
{
    ++gMimeCloses;
    return __real_ZelMimeCloseModule(ctx);
}
}

namespace {

// The bytes of one connection: what the agent wrote, and what it reads.
struct Wire {
    // Every byte of each successful write, appended in order. Tests compare it byte for byte
    // against the expected encoding.
    std::string out;
    std::string in;
    // How many bytes of in have been read. Tests compare it to in.size() to prove a reader took
    // exactly its value and nothing after it.
    size_t pos = 0;
    // Counts failing writes too, so a later test can see that no write was even attempted.
    int writeCalls = 0;
    int failWriteAt = -1; // the write call (0-based) that fails
};

// userData is pointed at the fixture's Wire in SetUp.
Wire* wireOf(CarConnection* c) { return static_cast<Wire*>(c->userData); }

// The post-increment compares the call's 0-based index before counting it. With failWriteAt 1, the
// tag byte goes through and the first payload write fails with -26, appending nothing. The default
// of -1 never matches, because the count starts at 0 and only grows.
int32_t memWrite(CarConnection* c, void* buffer, uint32_t length)
{
    Wire* w = wireOf(c);
    if (w->writeCalls++ == w->failWriteAt)
        return -26;
    w->out.append(static_cast<const char*>(buffer), length);
    return static_cast<int32_t>(length);
}

// All or nothing: when fewer than length bytes remain, it returns -18 and consumes nothing. A
// zero-length read succeeds with 0. The subtraction cannot wrap, because pos only grows by what
// was copied.
int32_t memRead(CarConnection* c, void* buffer, uint32_t length)
{
    Wire* w = wireOf(c);
    if (length == 0)
        return 0;
    if (w->in.size() - w->pos < length)
        return -18;
    std::memcpy(buffer, w->in.data() + w->pos, length);
    w->pos += length;
    return static_cast<int32_t>(length);
}

// Text of every line the session hands to its log callback, in order. Tests clear it before the
// calls they check.
std::vector<std::string> gLines;

ZelRetCode captureLog(void*, const char*, uint32_t, ZelLogSeverity, const char* text)
{
    gLines.push_back(text);
    return 0;
}

// Builds a byte string from ints. Each value is narrowed to char, so 0xff becomes the byte 0xff,
// and embedded zeros stay, which a string literal would cut.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// Each test gets a fresh client session. Its server connection writes into and reads from the
// fixture's Wire and uses a manager module created for the test.
class CarSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLines.clear();
        // Null allocator callbacks, captureLog for lines, and the in-memory writer and reader.
        // version is filled by init and checked in SessionArgumentChecks.
        ASSERT_EQ(CARInitClient(nullptr, nullptr, nullptr, captureLog, memWrite, memRead, nullptr, nullptr, &s,
                                &version, nullptr),
                  CAR_RC_OK);
        // A module of plain sockets: its flush succeeds without a socket.
        KorInitParam init{};
        init.connectionPolicyType = -1;
        KorMgrModule m = nullptr;
        ASSERT_EQ(KorMgrInitModule(nullptr, nullptr, nullptr, &m, &init, nullptr, nullptr, nullptr), KOR_OK);
        module = m;
        // The connection lives inside the session, so c is only valid until CARCloseClient.
        c = &s->server;
        c->module = m;
        c->userData = &wire;
        // Readers and writers need this at 1; tests check that every failure drops it to 0.
        c->socketUsable = 1;
        s->logMask = CAR_LOGMASK_CONSOLE; // lines reach captureLog
    }
    void TearDown() override
    {
        // Some tests close the session themselves, which leaves s null.
        if (s) {
            // The module belongs to the fixture and is closed separately just below, so the
            // session's connection is detached from it before the session closes.
            s->server.module = nullptr;
            CARCloseClient(&s);
        }
        KorMgrCloseModule(&module);
    }
    // Whole-line equality, so an expected text must include any trailing newline the agent writes.
    bool logged(const std::string& text) const
    {
        for (const auto& l : gLines)
            if (l == text)
                return true;
        return false;
    }
    CarSession* s = nullptr;
    CarConnection* c = nullptr;
    KorMgrModule module = nullptr;
    uint32_t version = 0;
    Wire wire;
};

// Each value is one tag byte then a big-endian payload: tag 1 u8, 2 u16, 3 u32, 5 u64, 4 string, 6
// string array, 8 long array. Strings carry a 2-byte length and no terminator, so "abc" is
// 4,0,3,'a','b','c'. Array elements carry only their length and bytes, with no tag of their own.
TEST_F(CarSessionTest, WritersPutTagAndBigEndianPayload)
{
    const char* items[] = {"ab", "", "xyz"};
    const uint64_t longs[] = {(1ull << 32) + 2, 0xffffffffull};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        std::string expect;
    } cases[] = {
        {"u8", [&] { return CAR_Send_U8(s, c, 0xab); }, bytes({1, 0xab})},
        {"u16", [&] { return CAR_Send_Short(s, c, 0x1234); }, bytes({2, 0x12, 0x34})},
        {"u32", [&] { return CAR_Send_U32(s, c, 0x80000001u); }, bytes({3, 0x80, 0, 0, 1})},
        {"u64", [&] { return CAR_Send_U64(s, c, 0x0102030405060708ull); },
         bytes({5, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"string", [&] { return CAR_Send_String(s, c, "abc"); }, bytes({4, 0, 3, 'a', 'b', 'c'})},
        {"empty string", [&] { return CAR_Send_String(s, c, ""); }, bytes({4, 0, 0})},
        {"string array", [&] { return CAR_Send_String_Array(s, c, items, 3); },
         bytes({6, 0, 3, 0, 2, 'a', 'b', 0, 0, 0, 3, 'x', 'y', 'z'})},
        {"empty array", [&] { return CAR_Send_String_Array(s, c, nullptr, 0); }, bytes({6, 0, 0})},
        // Only the low 32 bits of each element travel.
        {"long array", [&] { return CAR_Send_Long_Array(s, c, longs, 2); },
         bytes({8, 0, 2, 0, 0, 0, 2, 0xff, 0xff, 0xff, 0xff})},
    };
    for (auto& k : cases) {
        // Cleared per case so each comparison sees just the one value.
        wire.out.clear();
        EXPECT_EQ(k.call(), CAR_RC_OK) << k.name;
        EXPECT_EQ(wire.out, k.expect) << k.name;
    }
}

// The 2-byte length field tops out at 65535. Every refusal happens before any byte is written,
// which the empty wire.out checks. After pop_back, 65535 bytes pass and take 1 tag byte, 2 length
// bytes and the text.
TEST_F(CarSessionTest, WritersRefuseWhatTheLengthFieldCannotHold)
{
    std::string big(65536, 'x');
    const char* withNull[] = {"a", nullptr};
    const char* withBig[] = {"a", big.c_str()};
    EXPECT_EQ(CAR_Send_String(s, c, big.c_str()), CAR_RC_INVALID);
    EXPECT_EQ(CAR_Send_String(s, c, nullptr), CAR_RC_INVALID);
    EXPECT_EQ(CAR_Send_String_Array(s, c, withNull, 2), CAR_RC_INVALID);
    EXPECT_EQ(CAR_Send_String_Array(s, c, withBig, 2), CAR_RC_INVALID);
    EXPECT_EQ(CAR_Send_String_Array(s, c, nullptr, 1), CAR_RC_INVALID);
    EXPECT_TRUE(wire.out.empty());
    big.pop_back();
    EXPECT_EQ(CAR_Send_String(s, c, big.c_str()), CAR_RC_OK);
    EXPECT_EQ(wire.out.size(), 3u + 65535u);
}

TEST_F(CarSessionTest, EveryWriteIsTested)
{
    // A failed write of any part, followed by a successful flush, is a
    // failure: the peer got a short value.
    std::vector<std::function<int32_t()>> calls = {
        [&] { return CAR_Send_U8(s, c, 1); },
        [&] { return CAR_Send_Short(s, c, 1); },
        [&] { return CAR_Send_String(s, c, "abc"); },
        [&] {
            const char* a[] = {"x"};
            return CAR_Send_String_Array(s, c, a, 1);
        },
        [&] { return CAR_Send_U32(s, c, 1); },
        [&] { return CAR_Send_U64(s, c, 1); },
    };
    // failWriteAt 0 fails the tag write and 1 fails the first payload write. Both must report
    // CAR_RC_WRITE, mark the connection unusable and record CAR_STATUS_ERROR.
    for (size_t i = 0; i < calls.size(); ++i) {
        for (int at : {0, 1}) {
            // A fresh Wire restarts writeCalls at 0, so failWriteAt counts from this call's first
            // write.
            wire = Wire{};
            wire.failWriteAt = at;
            // The previous round left it at 0.
            c->socketUsable = 1;
            gLines.clear();
            EXPECT_EQ(calls[i](), CAR_RC_WRITE) << i << " at " << at;
            EXPECT_EQ(c->socketUsable, 0u);
            EXPECT_TRUE(logged("Unable to write to soket, error -26")) << i;
            int32_t status = 0;
            EXPECT_EQ(SMLGetLastError(s, &status), CAR_RC_WRITE);
            EXPECT_EQ(status, CAR_STATUS_ERROR);
        }
    }
}

TEST_F(CarSessionTest, FlushFailureMarksTheConnectionAndKeepsTheStatus)
{
    c->module = nullptr; // the manager refuses a missing module with 7
    EXPECT_EQ(CAR_Send_Short(s, c, 7), CAR_RC_FLUSH);
    EXPECT_EQ(c->socketUsable, 0u);
    EXPECT_TRUE(logged("Unable to flush write socket, retcode=7\n"));
    int32_t status = -1;
    EXPECT_EQ(SMLGetLastError(s, &status), CAR_RC_FLUSH);
    // Unlike a failed write, which records CAR_STATUS_ERROR, a failed flush records its code but
    // leaves the status at CAR_STATUS_NONE.
    EXPECT_EQ(status, CAR_STATUS_NONE);
}

TEST_F(CarSessionTest, ReadersCheckTheTag)
{
    // Four values back to back: 3,0x80,0,0,0 gives 0x80000000; 2,0xbe,0xef gives 0xbeef; 1,7 gives
    // 7; and 4,0,3,"abc" gives a string.
    wire.in = bytes({3, 0x80, 0, 0, 0, 2, 0xbe, 0xef, 1, 7, 4, 0, 3, 'a', 'b', 'c'});
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    EXPECT_EQ(CAR_Get_U32(s, c, &u32), CAR_RC_OK);
    EXPECT_EQ(u32, 0x80000000u);
    EXPECT_EQ(CAR_Get_Short(s, c, &u16), CAR_RC_OK);
    EXPECT_EQ(u16, 0xbeef);
    EXPECT_EQ(CAR_Get_U8(s, c, &u8), CAR_RC_OK);
    EXPECT_EQ(u8, 7);
    char* text = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(CAR_Get_String(s, c, &text, &len), CAR_RC_OK);
    EXPECT_STREQ(text, "abc");
    // The reported length counts the terminating zero: 3 characters give 4.
    EXPECT_EQ(len, 4u);

    // A U16 where a U32 is read: 16, no message, connection unusable.
    wire = Wire{};
    wire.in = bytes({2, 0, 1});
    gLines.clear();
    EXPECT_EQ(CAR_Get_U32(s, c, &u32), CAR_RC_READ);
    EXPECT_EQ(c->socketUsable, 0u);
    EXPECT_TRUE(gLines.empty());

    // A U16 where a string is read: the message names both tags.
    c->socketUsable = 1;
    wire = Wire{};
    wire.in = bytes({2, 0, 1});
    EXPECT_EQ(CAR_Get_String(s, c, &text, &len), CAR_RC_READ);
    EXPECT_TRUE(logged("Received type data 2 instead of 4"));
    EXPECT_EQ(c->socketUsable, 0u);
}

TEST_F(CarSessionTest, EmptyStringsArriveAsEmptyStrings)
{
    // Trace: 4,0,0 is an empty string. Then 6,0,3 opens an array of 3 whose elements are 0,1,'a',
    // then 0,0, then 0,2,'b','c'. The final check proves both readers stopped exactly at the end.
    wire.in = bytes({4, 0, 0, 6, 0, 3, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'});
    char* text = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(CAR_Get_String(s, c, &text, &len), CAR_RC_OK);
    EXPECT_STREQ(text, "");
    // An empty string still reports length 1, for its terminator.
    EXPECT_EQ(len, 1u);
    char** items = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(CAR_Get_String_Array(s, c, &items, &count), CAR_RC_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(items[0], "a");
    EXPECT_STREQ(items[1], "");
    EXPECT_STREQ(items[2], "bc");
    EXPECT_EQ(wire.pos, wire.in.size());
}

TEST_F(CarSessionTest, ShortInputFailsTheValue)
{
    // In order: nothing at all, a tag only, half a length, a length of 5 with 1 byte, and an array
    // of 2 cut inside its second element's length.
    const std::string cut[] = {bytes({}), bytes({4}), bytes({4, 0}), bytes({4, 0, 5, 'a'}),
                               bytes({6, 0, 2, 0, 1, 'a', 0})};
    for (const auto& in : cut) {
        wire = Wire{};
        wire.in = in;
        c->socketUsable = 1;
        char* text = nullptr;
        uint32_t len = 0;
        char** items = nullptr;
        uint32_t count = 0;
        // Inputs starting with tag 6 go to the array reader; the rest, including the empty one, go
        // to the string reader.
        int32_t r = in.size() > 0 && in[0] == 6 ? CAR_Get_String_Array(s, c, &items, &count)
                                                 : CAR_Get_String(s, c, &text, &len);
        EXPECT_EQ(r, CAR_RC_READ) << in.size();
        EXPECT_EQ(c->socketUsable, 0u);
    }
}

TEST_F(CarSessionTest, MemoryTableFindsBlocksByAddress)
{
    // The table already holds blocks from init, so counts are measured from this base.
    uint32_t base = car::memCount(s);
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i)
        blocks.push_back(car::memAlloc(s, 16 + i));
    EXPECT_EQ(car::memCount(s), base + 1000);
    // A grown block must still be found for freeing, so the count stays at base + 1000.
    blocks[10] = car::memRealloc(s, blocks[10], 100000);
    ASSERT_NE(blocks[10], nullptr);
    // Freeing even indexes first, then odd ones, removes entries out of allocation order.
    for (size_t i = 0; i < blocks.size(); i += 2)
        car::memFree(s, blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2)
        car::memFree(s, blocks[i]);
    EXPECT_EQ(car::memCount(s), base);

    void* b = car::memAlloc(s, 8);
    car::memFree(s, b);
    gLines.clear();
    // A second free of the same pointer is reported and does not change the count.
    car::memFree(s, b);
    EXPECT_TRUE(logged("Call to SML_mem_free with a pointer which has not been allocated in SML, not freed !\n"));
    EXPECT_EQ(car::memCount(s), base);
}

TEST_F(CarSessionTest, LogTextIsCutToTheBuffer)
{
    std::string big(3000, 'q');
    gLines.clear();
    EXPECT_EQ(CARLogMessage(s, 1, "f", 1, 0, "%s", big.c_str()), CAR_RC_OK);
    ASSERT_EQ(gLines.size(), 1u);
    // A 3000-character line arrives as one line of 2047.
    EXPECT_EQ(gLines[0].size(), 2047u);
    // A level at or above the session's level is dropped.
    CARSetLogLevel(s, 5);
    // Level 5 equals the level just set, so the line is dropped.
    gLines.clear();
    CARLogMessage(s, 5, "f", 1, 0, "dropped");
    EXPECT_TRUE(gLines.empty());
}

// The multiplexer's lines, through its own logging entry, in the middle of
// a request: every line reaches the caller's callback once, as before;
// warnings and errors also reach the log file and the agent service
// (message 51 with the line's own source and line). The request's status
// and last code stay as they were, and a log connection that fails is left
// aside without failing anything.
TEST_F(CarSessionTest, MultiplexerWarningsAndErrorsReachTheService)
{
    char dir[] = "/tmp/car_liblog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/run.log";
    // File logging opens at logPath, so the path must be set first.
    s->logPath = car::memStrdup(s, path.c_str());
    car::startFileLogging(s);
    s->logMask = 0; // no console, no debug lines to the service
    Wire logWire;
    // Each acknowledgement is a U16 value of 1, one for each message 51 sent; the information line
    // sends none.
    logWire.in = bytes({2, 0, 1, 2, 0, 1}); // two acknowledgements
    s->log.module = module;
    s->log.userData = &logWire;
    s->log.socketUsable = 1;
    s->log.connected = 1;
    // The log connection counts as up only with both flags set.
    s->logCnxUp = 1;
    s->errorStatus = CAR_STATUS_ERROR; // a request that failed a step already
    s->lastCode = CAR_RC_WRITE;

    auto* mdm = static_cast<MdmContext*>(s->mdmCtx);
    const char* src = "modules/MDM/Src/mdm_fam";
    const std::string warning = "The size of file \"C:\\d\\f\" changed, the file will be padded to 6291456";
    // Information lines reach the callback only: no file line and no message 51.
    MdmLogMessage(mdm, 1, src, 21, ZEL_LOG_SEV_INFO, "an information");
    MdmLogMessage(mdm, 1, src, 22, ZEL_LOG_SEV_WARNING,
                  "The size of file \"%s\" changed, the file will be padded to %llu", "C:\\d\\f", 6291456ull);
    MdmLogMessage(mdm, 1, src, 300, ZEL_LOG_SEV_ERROR, "Unable to write data");

    // The high length byte is always 0 here, which holds for the short texts this test uses.
    auto text = [](const std::string& t) { return bytes({4, 0, static_cast<int>(t.size())}) + t; };
    auto message51 = [&](uint16_t line, uint16_t severity, const std::string& t) {
        return bytes({2, 0, 51}) + text(src) + bytes({2, line >> 8, line & 0xff}) + bytes({2, 0, severity}) + text(t);
    };
    EXPECT_EQ(logWire.out, message51(22, 2, warning) + message51(300, 3, "Unable to write data"));
    // Both acknowledgements were read, one after each message.
    EXPECT_EQ(logWire.pos, logWire.in.size());
    int32_t status = 0;
    EXPECT_EQ(SMLGetLastError(s, &status), CAR_RC_WRITE);
    EXPECT_EQ(status, CAR_STATUS_ERROR);
    EXPECT_EQ(gLines, (std::vector<std::string>{"an information", warning, "Unable to write data"}));

    CarCloseLogFile(s);
    std::ifstream f(path);
    std::stringstream all;
    all << f.rdbuf();
    // A file line holds a tab, source:line, a tab, the severity number, a tab, a colon, then the
    // text.
    EXPECT_NE(all.str().find(std::string("\t") + src + ":22\t2\t:" + warning), std::string::npos) << all.str();
    EXPECT_NE(all.str().find(std::string("\t") + src + ":300\t3\t:Unable to write data"), std::string::npos);
    EXPECT_EQ(all.str().find("an information"), std::string::npos);
    EXPECT_EQ(s->errorLines, 1u); // the error line keeps the log file at the end

    // The log connection breaks: the line is given up, the connection left
    // aside, the request's status untouched.
    logWire = Wire{};
    logWire.failWriteAt = 0;
    // The service failure does not reach the caller: the call still returns 0.
    EXPECT_EQ(MdmLogMessage(mdm, 1, src, 23, ZEL_LOG_SEV_WARNING, "second"), 0u);
    EXPECT_EQ(s->log.socketUsable, 0u);
    EXPECT_EQ(SMLGetLastError(s, &status), CAR_RC_WRITE);
    EXPECT_EQ(status, CAR_STATUS_ERROR);
    int writes = logWire.writeCalls;
    MdmLogMessage(mdm, 1, src, 24, ZEL_LOG_SEV_ERROR, "third");
    // Once the log connection is unusable, later lines make no write attempt at all, yet the
    // callback still gets them.
    EXPECT_EQ(logWire.writeCalls, writes);
    EXPECT_EQ(gLines.back(), "third");

    // The log connection is detached from the fixture's module and marked down again before the
    // log file closes.
    s->log.module = nullptr;
    s->log.connected = 0;
    s->logCnxUp = 0;
    CarCloseLogFile(s);
    std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST_F(CarSessionTest, SessionArgumentChecks)
{
    // The value is rejected, and the log shows it as the signed -2147483648.
    EXPECT_EQ(CARSetLogLevel(s, 0x80000000u), CAR_RC_INVALID);
    EXPECT_TRUE(logged("Invalid log level=-2147483648"));
    EXPECT_EQ(CARSetRWCallBack(s, nullptr, memWrite), CAR_RC_INVALID);
    // A null session gives CAR_RC_ERROR, not CAR_RC_INVALID.
    EXPECT_EQ(CARSetLogLevel(nullptr, 1), CAR_RC_ERROR);
    EXPECT_EQ(CAR_Send_U8(nullptr, c, 1), CAR_RC_ERROR);
    EXPECT_EQ(version, 1000u);
}

TEST(CarInit, PartialMemoryTrioIsRefused)
{
    CarSession* s = nullptr;
    // Only one of the three allocator callbacks is given, so init refuses and leaves s null. The
    // next call refuses a null write callback the same way.
    EXPECT_EQ(CARInitClient(std::malloc, nullptr, nullptr, nullptr, memWrite, memRead, nullptr, nullptr, &s,
                            nullptr, nullptr),
              CAR_RC_INVALID);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(CARInitClient(nullptr, nullptr, nullptr, nullptr, nullptr, memRead, nullptr, nullptr, &s, nullptr,
                            nullptr),
              CAR_RC_INVALID);
    EXPECT_EQ(s, nullptr);
}

TEST(CarInit, LongWorkingDirectoryGivesWholePaths)
{
    char tmpl[] = "/tmp/car_wd_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // Components of 40 characters are added until the path passes 300 characters.
    while (dir.size() < 300) {
        dir += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    CarSession* s = nullptr;
    int32_t rc = CARInitClient(nullptr, nullptr, nullptr, nullptr, memWrite, memRead, nullptr, nullptr, &s, nullptr,
                               nullptr);
    // The old directory is restored before rc is checked, so a failing assertion cannot leave the
    // process in the deep directory.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(rc, CAR_RC_OK);
    // Expected paths are the working directory in the agent's form: "C:" in front and backslashes
    // for slashes.
    std::string win = "C:" + dir;
    for (auto& ch : win)
        if (ch == '/')
            ch = '\\';
    EXPECT_EQ(std::string(s->logPath), win + "\\zel_ca.log_" + std::to_string(getpid()) + ".txt");
    EXPECT_EQ(std::string(s->caFile), win + "\\Certificates\\caroot.pem");
    EXPECT_EQ(std::string(s->certFile), win + "\\Certificates\\serverchain.pem");
    EXPECT_EQ(std::string(s->keyFile), win + "\\Certificates\\serverssl.key");
    CARCloseClient(&s);
    // Closing also nulls the caller's pointer.
    EXPECT_EQ(s, nullptr);
    std::system(("rm -rf " + std::string(tmpl)).c_str());
}

TEST_F(CarSessionTest, PassphraseComesFromTheSettingsFile)
{
    char path[] = "/tmp/car_phrase_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "s3cret\nsecond line\n", 19), 19);
    close(fd);
    char buf[64];
    // Clears what earlier calls kept, so this test reads the file named in the environment afresh.
    car::resetPassphraseState();
    setenv("ZEL_CAR_KEY_PASSPHRASE_FILE", path, 1);
    int32_t verifying = 0;
    void* records = car::newProfile(s, &verifying); // binds the session for messages
    EXPECT_EQ(verifying, 1);
    EXPECT_EQ(car::keyPassphraseCallback(buf, 4, 0, nullptr), 0);     // shorter than phrase + 1
    // A size of 6 equals the phrase length, which still leaves no room for the terminator. 7 is
    // the first size that works, and the call returns the phrase length.
    EXPECT_EQ(car::keyPassphraseCallback(buf, 6, 0, nullptr), 0);
    EXPECT_EQ(car::keyPassphraseCallback(buf, 7, 0, nullptr), 6);
    EXPECT_STREQ(buf, "s3cret");

    car::resetPassphraseState();
    car::freeProfile(records);
    records = car::newProfile(s, &verifying);
    // The variable is set after the profile exists, and the callback still reads the new path, so
    // the path is taken when the callback runs.
    setenv("ZEL_CAR_KEY_PASSPHRASE_FILE", "/nonexistent/phrase", 1);
    gLines.clear();
    EXPECT_EQ(car::keyPassphraseCallback(buf, 64, 0, nullptr), 0);
    // Both calls fail, but the loop below expects the error line only once.
    EXPECT_EQ(car::keyPassphraseCallback(buf, 64, 0, nullptr), 0);
    int said = 0;
    for (const auto& l : gLines)
        said += l.rfind("Unable to read the private key pass phrase file \"/nonexistent/phrase\", errno=", 0) == 0;
    EXPECT_EQ(said, 1);
    unsetenv("ZEL_CAR_KEY_PASSPHRASE_FILE");
    car::freeProfile(records);
    car::resetPassphraseState();
    unlink(path);
}

TEST(CarHelpers, Table)
{
    const std::pair<int32_t, int32_t> codes[] = {{1, 1}, {2, 12}, {24, 9}, {25, 7}, {26, 13},
                                                 {28, 369}, {-1, 2}, {16, 2}, {3, 2}, {6, 2}};
    for (auto [in, out] : codes)
        EXPECT_EQ(CarTranslateRCToPerl(in), out) << in;
    char buf[32];
    // 1e30 is refused with -1, while 1.5 gives "1.500000" and returns its 8 characters.
    EXPECT_EQ(SMLConvertDoubleToString(buf, 1e30), -1);
    EXPECT_EQ(SMLConvertDoubleToString(buf, 1.5), 8);
    EXPECT_STREQ(buf, "1.500000");
    // Leading blanks and a sign are accepted and trailing text is ignored. No digits gives 0.
    // 18446744073709551615 comes back as -1, the same 64 bits read as signed.
    EXPECT_EQ(CAR_getLongLong(" -12abc"), -12);
    EXPECT_EQ(CAR_getLongLong("abc"), 0);
    EXPECT_EQ(CAR_getLongLong("\t+18446744073709551615"), -1);
    EXPECT_EQ(CAR_getLongLong("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(SMLStrlen("abcd"), 4u);
    char copy[8];
    EXPECT_EQ(SMLCopyString(copy, "xyz"), copy);
    EXPECT_STREQ(copy, "xyz");
    std::string big(3000, 'a');
    std::vector<char> out(4096);
    // 3000 characters are refused with -1, even though out has room for 4096.
    EXPECT_EQ(CarSprintf(out.data(), "%s", big.c_str()), -1);
    EXPECT_EQ(CarSprintf(out.data(), "%d-%s", 7, "x"), 3);
    EXPECT_EQ(CarGetPid(), static_cast<uint32_t>(getpid()));
}

TEST_F(CarSessionTest, ArgumentsAndTheLogFile)
{
    char dir[] = "/tmp/car_args_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/run.log";
    s->logMask = 0;
    struct Case {
        std::vector<std::string> words;
        int32_t rc;
        const char* line; // a line the log file must hold
    } cases[] = {
        {{"zel_car", "DB", "h", "1", "2", "3", "4", "0", "0", "logfile"}, 6,
         "Usage: zel_car <DB name> <agent name> <port> <H_NODE> <Q_NODE> <cnx key> <log mask> <tcpNegoType> "
         "[logfile <log file path>]"},
        {{"zel_car", "DB", "h", "1", "2", "3", "4", "6", "7", "logfile", log}, 1,
         "Invalid tcpNegoType value (7), using default"},
    };
    for (auto& k : cases) {
        std::vector<char*> argv;
        for (auto& w : k.words)
            argv.push_back(w.data());
        // Each case sets the path before parsing, so its usage or warning line lands in the file
        // read back below.
        s->logPath = car::memStrdup(s, log.c_str());
        EXPECT_EQ(car::parseArguments(s, static_cast<int>(argv.size()), argv.data()), k.rc);
        CarCloseLogFile(s);
        std::ifstream f(log);
        std::stringstream all;
        all << f.rdbuf();
        // The same file layout as the multiplexer test: the text follows a tab and a colon.
        EXPECT_NE(all.str().find(std::string("\t:") + k.line), std::string::npos) << all.str();
        // Removed so the next case reads only its own lines.
        unlink(log.c_str());
    }
    EXPECT_EQ(s->logMask, static_cast<uint32_t>(CAR_LOGMASK_CONSOLE)); // 6 keeps bit 2 only
    EXPECT_EQ(s->policy, 0u);
    // Port 1 is the third word of the second case.
    EXPECT_EQ(s->port, 1u);
    std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST_F(CarSessionTest, LinesAcrossTheBuffer)
{
    char dir[] = "/tmp/car_lines_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/f.txt";
    // 2047 characters put the CR at the 2048th byte and its LF at the 2049th, so the pair
    // straddles the 2048 boundary.
    std::string cr2048(2047, 'x');
    cr2048 += "\r\nnext";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"crlf", "a\r\nb", {"a", "b"}},
        {"empty", "", {}},
        {"long line", std::string(5000, 'y'), {std::string(5000, 'y')}},
        {"cr at 2048, lf at 2049", cr2048, {std::string(2047, 'x'), "next"}},
        {"2048 bytes", std::string(2048, 'z'), {std::string(2048, 'z')}},
        {"blank lines", "\n\r\nlast\n", {"", "", "last"}},
    };
    for (const auto& k : cases) {
        std::ofstream(path, std::ios::binary) << k.content;
        std::string winPath = "C:" + path;
        for (auto& ch : winPath)
            if (ch == '/')
                ch = '\\';
        FamBarHandle* h = nullptr;
        // Mode 1 reads the file; the path is given in the agent's form.
        ASSERT_EQ(FamBarOpenMB(static_cast<FamContext*>(s->famCtx), winPath.c_str(), 1, 0x10000, &h), 0u) << k.name;
        // Clears the session's line buffer so nothing from the previous file carries over.
        s->lineFill = s->linePos = 0;
        std::vector<std::string> got;
        for (;;) {
            char* line = nullptr;
            ASSERT_EQ(car::readLine(s, &line, h), CAR_RC_OK) << k.name;
            // A null line with CAR_RC_OK marks the end of the file.
            if (!line)
                break;
            got.push_back(line);
            // Each line is a block in the session's memory table, and the test frees it.
            car::memFree(s, line);
        }
        FamBarClose(static_cast<FamContext*>(s->famCtx), h);
        EXPECT_EQ(got, k.lines) << k.name;
    }
    // Written lines end in CR LF, an empty one too.
    std::string winPath = "C:" + path;
    for (auto& ch : winPath)
        if (ch == '/')
            ch = '\\';
    FamBarHandle* h = nullptr;
    ASSERT_EQ(FamBarOpenMB(static_cast<FamContext*>(s->famCtx), winPath.c_str(), 2, 0x10000, &h), 0u);
    EXPECT_EQ(car::writeLine(s, "one", h, nullptr), CAR_RC_OK);
    EXPECT_EQ(car::writeLine(s, "", h, nullptr), CAR_RC_OK);
    FamBarClose(static_cast<FamContext*>(s->famCtx), h);
    std::ifstream f(path, std::ios::binary);
    std::stringstream all;
    all << f.rdbuf();
    // Only the written lines remain, so mode 2 replaces the earlier content.
    EXPECT_EQ(all.str(), "one\r\n\r\n");
    std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST_F(CarSessionTest, MimeLibraryOpensOnceAndAnswersEveryRequest)
{
    char dir[] = "/tmp/car_mime_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/t.txt";
    std::ofstream(path) << "words\n";
    std::string winPath = "C:" + path;
    for (auto& ch : winPath)
        if (ch == '/')
            ch = '\\';
    auto request = [&](const std::string& p) {
        // bytes() holds only the low length byte, so the next line writes the high byte into
        // position 1.
        std::string in = bytes({4, 0, static_cast<int>(p.size())}) + p;
        in[1] = static_cast<char>(p.size() >> 8);
        wire = Wire{};
        wire.in = in;
        EXPECT_EQ(car::handleMimeType(s, c), CAR_RC_OK);
        // The reply is a string value; dropping its 3 header bytes leaves the type.
        return wire.out.size() > 3 ? wire.out.substr(3) : std::string();
    };
    gMimeInits = gMimeCloses = 0;
    gMimeInitFailure = 0;
    EXPECT_EQ(request(winPath), "text/plain");
    void* first = s->mimeCtx;
    ASSERT_NE(first, nullptr);
    gLines.clear();
    // A missing file still gets the default type, with a logged error, and the opened context is
    // reused.
    EXPECT_EQ(request(winPath + "-missing"), "application/octet-stream");
    EXPECT_EQ(s->mimeCtx, first);
    EXPECT_EQ(gMimeInits, 1); // two requests, the library opened once
    bool said = false;
    for (const auto& l : gLines)
        said |= l.rfind("ZelMimeGetMime failed for " + winPath + "-missing - using default values, error=", 0) == 0;
    EXPECT_TRUE(said);
    EXPECT_EQ(gMimeCloses, 0);
    // Closing here leaves s null, so TearDown skips the close.
    s->server.module = nullptr;
    CARCloseClient(&s);
    EXPECT_EQ(gMimeCloses, 1); // closed with the session
    std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST_F(CarSessionTest, MimeLibraryThatCannotOpenStillAnswers)
{
    gMimeInits = gMimeCloses = 0;
    gMimeInitFailure = 2;
    std::string p = "C:\\nowhere\\t.txt";
    std::string in = bytes({4, 0, static_cast<int>(p.size())}) + p;
    for (int round = 0; round < 2; ++round) {
        wire = Wire{};
        wire.in = in;
        // The init failure's code 2 is returned, yet the default type, 24 bytes long, still goes
        // out.
        EXPECT_EQ(car::handleMimeType(s, c), 2);
        // The agent service waits for a type: the default one goes out.
        EXPECT_EQ(wire.out, bytes({4, 0, 24}) + "application/octet-stream");
        EXPECT_EQ(s->mimeCtx, nullptr);
    }
    EXPECT_EQ(gMimeInits, 2); // not opened: tried again on the next request
    // Reset so later tests can open the library.
    gMimeInitFailure = 0;
    s->server.module = nullptr;
    CARCloseClient(&s);
    EXPECT_EQ(gMimeCloses, 0);
}

} // namespace
