// The flat interface: the frame (required arguments, error scopes, codes),
// library logging, profiles, socket sets and select, the info text and the
// negotiation frame's reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kor_test_util.h"
#include "zel/kor.h"
#include "zel/kor/Info.h"
#include "zel/kor/NameValueHash.h"
#include "zel/kor/Profile.h"
#include "zel/kor/Socket.h"
#include "zel/win/winsock.h"

namespace {

// Every case starts from an initialised library and an unencrypted profile. TearDown finishes the
// library with the clear flag and resets library logging, so a log function installed by one case
// never reaches the next.
class FlatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KorInitParam p{};
        ASSERT_EQ(KorInit(&p), KOR_OK);
        ASSERT_EQ(KorCreateProfile(&profile, KOR_POLICY_UNENCRYPTED, nullptr), KOR_OK);
    }
    void TearDown() override
    {
        KorDestroyProfile(profile);
        KorFini(KOR_OPENSSL_CALLBACK_FINI_CLEAR);
        KorResetLibraryLogging();
    }
    // A connected pair over loopback (client, accepted).
    void pair(KorSocket** client, KorSocket** accepted)
    {
        KorSocket* l = nullptr;
        ASSERT_EQ(KorCreateSocket(&l, AF_INET, SOCK_STREAM, 0, profile), KOR_OK);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = win::htonl(0x7f000001);
        // The address is still zeroed apart from family and host, so bind gets port 0 and the
        // system picks a free port.
        ASSERT_EQ(KorBind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), KOR_OK);
        ASSERT_EQ(KorListen(l, 4), KOR_OK);
        int len = sizeof a;
        uint64_t h = 0;
        KorGetHandle(l, &h);
        // Reads the chosen port back into `a`, so the client connects to it.
        win::getsockname(h, reinterpret_cast<sockaddr*>(&a), &len);
        ASSERT_EQ(KorCreateSocket(client, AF_INET, SOCK_STREAM, 0, profile), KOR_OK);
        // Connect runs before accept on the same thread. This works because the listen backlog
        // holds the connection until KorAccept takes it.
        ASSERT_EQ(KorConnect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a, nullptr), KOR_OK);
        ASSERT_EQ(KorAccept(l, accepted), KOR_OK);
        // The listener is no longer needed; the accepted socket and the client outlive it.
        KorDestroySocket(l);
    }
    KorProfile* profile = nullptr;
};

TEST_F(FlatTest, RequiredArgumentsTable)
{
    KorSocket* s = nullptr;
    ASSERT_EQ(KorCreateSocket(&s, AF_INET, SOCK_STREAM, 0, profile), KOR_OK);
    // Closing returns the socket to UNDETERMINED mode, so the KorListen below fails with
    // KOR_E_SOCKET_MODE.
    ASSERT_EQ(KorClose(s), KOR_OK);
    // leave a last error on the socket, to see which calls clear it
    char buf[8] = {};
    ASSERT_EQ(KorListen(s, 1), KOR_E_SOCKET_MODE);
    KorSocket* out = nullptr;
    KorProfile* pout = nullptr;
    profilparam_st* param = nullptr;
    KorSocketSet* set = nullptr;
    int32_t n = 0;
    uint64_t h = 0;
    KorLogLevel level = 0;
    sockaddr_in addr{};
    // Each row passes a null or unusable argument. Most return KOR_ERROR and leave the socket's
    // last error alone. The accept and connect rows overwrite it with KOR_ERROR and "unknown
    // exception". A zero-length read and a null length pointer count as success. The socket-set
    // calls report a null set as KOR_E_INVALID_ARGUMENT.
    const struct {
        const char* name;
        std::function<KorResult()> call;
        KorResult want;
        bool clearsLastError;
    } rows[] = {
        {"KorInit", [&] { return KorInit(nullptr); }, KOR_ERROR, false},
        {"KorZeroInitParam", [&] { return KorZeroInitParam(nullptr); }, KOR_ERROR, false},
        {"KorZeroProfileParam", [&] { return KorZeroProfileParam(nullptr); }, KOR_ERROR, false},
        {"KorCreateProfile out", [&] { return KorCreateProfile(nullptr, KOR_POLICY_UNENCRYPTED, nullptr); }, KOR_ERROR, false},
        {"KorCreateProfile param", [&] { return KorCreateProfile(&pout, KOR_POLICY_ENCRYPTED, nullptr); }, KOR_ERROR, false},
        {"KorGetProfileParamFromProfile", [&] { return KorGetProfileParamFromProfile(nullptr, &param); }, KOR_ERROR, false},
        {"KorGetProfileParamFromProfile out", [&] { return KorGetProfileParamFromProfile(profile, nullptr); }, KOR_ERROR, false},
        {"KorGetProfileParam", [&] { return KorGetProfileParam(nullptr, &param); }, KOR_ERROR, false},
        {"KorGetProfileParam out", [&] { return KorGetProfileParam(s, nullptr); }, KOR_ERROR, false},
        {"KorGetSocketProfile out", [&] { return KorGetSocketProfile(s, nullptr); }, KOR_ERROR, false},
        {"KorCreateSocket out", [&] { return KorCreateSocket(nullptr, AF_INET, SOCK_STREAM, 0, profile); }, KOR_ERROR, false},
        {"KorCreateSocket profile", [&] { return KorCreateSocket(&out, AF_INET, SOCK_STREAM, 0, nullptr); }, KOR_ERROR, false},
        {"KorCreateSocketFromHandle 0", [&] { return KorCreateSocketFromHandle(&out, 0, profile); }, KOR_ERROR, false},
        {"KorCreateSocketFromInfo", [&] { return KorCreateSocketFromInfo(&out, nullptr, profile); }, KOR_ERROR, false},
        {"KorDestroySocket", [&] { return KorDestroySocket(nullptr); }, KOR_ERROR, false},
        {"KorReleaseSocket", [&] { return KorReleaseSocket(nullptr); }, KOR_ERROR, false},
        {"KorBind address", [&] { return KorBind(s, nullptr, 16); }, KOR_ERROR, false},
        {"KorBind length", [&] { return KorBind(s, reinterpret_cast<sockaddr*>(&addr), 0); }, KOR_ERROR, false},
        {"KorListen", [&] { return KorListen(nullptr, 1); }, KOR_ERROR, false},
        {"KorAccept out", [&] { return KorAccept(s, nullptr); }, KOR_ERROR, true},
        {"KorAccept1 out", [&] { return KorAccept1(s, nullptr); }, KOR_ERROR, true},
        {"KorConnect address", [&] { return KorConnect(s, nullptr, 16, nullptr); }, KOR_ERROR, true},
        {"KorRead buffer", [&] { return KorRead(s, nullptr, 4); }, KOR_ERROR, false},
        {"KorRead length 0", [&] { return KorRead(s, buf, 0); }, KOR_OK, false},
        {"KorRead negative", [&] { return KorRead(s, buf, -1); }, KOR_E_INVALID_ARGUMENT, false},
        {"KorReadEx length", [&] { return KorReadEx(s, buf, nullptr); }, KOR_OK, false},
        {"KorWrite written", [&] { return KorWrite(s, buf, 1, nullptr); }, KOR_ERROR, false},
        {"KorGetHandle out", [&] { return KorGetHandle(s, nullptr); }, KOR_ERROR, false},
        {"KorGetFileNo out", [&] { return KorGetFileNo(s, nullptr); }, KOR_ERROR, false},
        {"KorGetInfo", [&] { return KorGetInfo(s, nullptr); }, KOR_ERROR, false},
        {"KorGetInfoStr", [&] { return KorGetInfoStr(s, nullptr, 4); }, KOR_ERROR, false},
        {"KorSocketGetLogLevel", [&] { return KorSocketGetLogLevel(s, nullptr); }, KOR_ERROR, false},
        {"KorSleep", [&] { return KorSleep(nullptr); }, KOR_ERROR, false},
        {"KorFdCreate", [&] { return KorFdCreate(nullptr); }, KOR_ERROR, false},
        {"KorFdZero", [&] { return KorFdZero(nullptr); }, KOR_ERROR, false},
        {"KorFdSet", [&] { return KorFdSet(s, nullptr); }, KOR_ERROR, false},
        {"KorFdIsset", [&] { return KorFdIsset(nullptr, set); }, KOR_ERROR, false},
        {"KorFdSetGetCount", [&] { return KorFdSetGetCount(nullptr, &n); }, KOR_E_INVALID_ARGUMENT, false},
        {"KorFdSetGetSocket", [&] { return KorFdSetGetSocket(nullptr, 0, &out); }, KOR_E_INVALID_ARGUMENT, false},
        {"KorFdSetRemoveSocket", [&] { return KorFdSetRemoveSocket(nullptr, s); }, KOR_E_INVALID_ARGUMENT, false},
    };
    // The mode error is planted again before every row, so each row starts from the same last
    // error. out and pout must stay null, so a failed call must not write its output.
    for (const auto& row : rows) {
        ASSERT_EQ(KorListen(s, 1), KOR_E_SOCKET_MODE);
        EXPECT_EQ(row.call(), row.want) << row.name;
        EXPECT_EQ(out, nullptr) << row.name;
        EXPECT_EQ(pout, nullptr) << row.name;
        if (row.clearsLastError) {
            EXPECT_EQ(KorGetLastSocketError(s), KOR_ERROR) << row.name;
            EXPECT_STREQ(KorGetLastSocketErrorText(s), "unknown exception") << row.name;
        } else {
            EXPECT_EQ(KorGetLastSocketError(s), KOR_E_SOCKET_MODE) << row.name;
        }
    }
    // Even with a null socket, KorWrite sets the written count to 0. For a null socket,
    // KorGetLastSocketError gives KOR_ERROR and the text is empty.
    int32_t written = 7;
    EXPECT_EQ(KorWrite(nullptr, buf, 1, &written), KOR_ERROR);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(KorGetLastSocketError(nullptr), KOR_ERROR);
    EXPECT_STREQ(KorGetLastSocketErrorText(nullptr), "");
    (void)h;
    (void)level;
    KorDestroySocket(s);
}

// Zeroing an init record clears sessionTimeout, but connectionPolicyType keeps its -1.
TEST_F(FlatTest, LibraryAndProfiles)
{
    KorInitParam p{};
    p.connectionPolicyType = -1;
    p.sessionTimeout = 5;
    ASSERT_EQ(KorZeroInitParam(&p), KOR_OK);
    EXPECT_EQ(p.connectionPolicyType, -1);
    EXPECT_EQ(p.sessionTimeout, 0u);
    EXPECT_EQ(KorInit(&p), KOR_OK);
    EXPECT_EQ(KorFini(KOR_OPENSSL_CALLBACK_FINI_CLEAR), KOR_OK);
    KorProfile* q = nullptr;
    // Policy type 7 is refused when no parameter record is given. With a zeroed record it is
    // accepted, and the profile ends up with the unencrypted policy.
    EXPECT_EQ(KorCreateProfile(&q, static_cast<KorConnectionPolicyType>(7), nullptr), KOR_ERROR);
    profilparam_st zero{};
    ASSERT_EQ(KorCreateProfile(&q, static_cast<KorConnectionPolicyType>(7), &zero), KOR_OK);
    EXPECT_EQ(q->connectionPolicy().type(), KOR_POLICY_UNENCRYPTED);
    profilparam_st* live = nullptr;
    // The pointer returned is the profile's own record, so writing timeout through it shows up in
    // param().
    ASSERT_EQ(KorGetProfileParamFromProfile(q, &live), KOR_OK);
    live->timeout = 77;
    EXPECT_EQ(q->param().timeout, 77u);
    EXPECT_EQ(KorDestroyProfile(q), KOR_OK);
    // Destroying a null profile succeeds. KorResultString returns "Unknown KorResult" for values
    // outside the named range, on both sides.
    EXPECT_EQ(KorDestroyProfile(nullptr), KOR_OK);
    EXPECT_STREQ(KorResultString(KOR_E_SLEEP), "KOR_E_SLEEP");
    EXPECT_STREQ(KorResultString(static_cast<KorResult>(42)), "Unknown KorResult");
    EXPECT_STREQ(KorResultString(static_cast<KorResult>(-1)), "Unknown KorResult");
}

// Collects each library log line with the context string in front, so both the context and the
// text can be checked.
std::vector<std::string> gLines;
void libraryLine(void* ctx, const char*, int32_t, KorLogSeverity, const char* text)
{
    gLines.push_back(std::string(static_cast<const char*>(ctx)) + ":" + text);
}

// Library log settings reach only sockets created after they are set: `after` gets the function
// and the context, while `before` keeps none.
TEST_F(FlatTest, LibraryLogging)
{
    KorSocket* before = nullptr;
    ASSERT_EQ(KorCreateSocket(&before, AF_INET, SOCK_STREAM, 0, profile), KOR_OK);
    KorSetLibraryLogLevel(4);
    static char ctx[] = "ctx";
    KorSetLibraryLogContext(ctx);
    KorSetLibraryLogFunction(libraryLine);
    EXPECT_EQ(KorGetLibraryLogFunction(), &libraryLine);
    EXPECT_EQ(KorGetLibraryLogLevel(), 4);
    KorInitParam p{};
    KorInit(&p);
    // Finishing the library while sockets still exist logs "KOR still being used" through the
    // installed function.
    KorFini(KOR_OPENSSL_CALLBACK_FINI_CLEAR);
    EXPECT_NE(std::find(gLines.begin(), gLines.end(), "ctx:KOR still being used"), gLines.end());
    KorSocket* after = nullptr;
    ASSERT_EQ(KorCreateSocket(&after, AF_INET, SOCK_STREAM, 0, profile), KOR_OK);
    EXPECT_EQ(after->logCb(), &libraryLine);
    EXPECT_EQ(after->logCbData(), ctx);
    EXPECT_EQ(before->logCb(), nullptr);
    // Clearing only the function keeps the level at 4. KorResetLibraryLogging then clears both the
    // function and the context.
    KorSetLibraryLogFunction(nullptr);
    EXPECT_EQ(KorGetLibraryLogLevel(), 4);
    KorSetLibraryLogFunction(libraryLine);
    KorResetLibraryLogging();
    EXPECT_EQ(KorGetLibraryLogFunction(), nullptr);
    EXPECT_EQ(KorGetLibraryLogContext(), nullptr);
    KorDestroySocket(before);
    KorDestroySocket(after);
}

TEST_F(FlatTest, ReadsWritesAndLastErrors)
{
    KorSocket *c = nullptr, *a = nullptr;
    pair(&c, &a);
    int32_t written = -1;
    // A zero-length write succeeds and reports 0 written.
    EXPECT_EQ(KorWrite(c, "0123456789", 0, &written), KOR_OK);
    EXPECT_EQ(written, 0);
    ASSERT_EQ(KorWrite(c, "0123456789", 10, &written), KOR_OK);
    EXPECT_EQ(written, 10);
    char buf[32] = {};
    int32_t len = 4;
    // KorReadEx reads up to len (4) bytes and sets len to the count that arrived, at least 1.
    // KorRead then reads exactly the remaining 10 - len bytes.
    ASSERT_EQ(KorReadEx(a, buf, &len), KOR_OK);
    EXPECT_GE(len, 1);
    EXPECT_EQ(KorRead(a, buf, 10 - len), KOR_OK);
    // Nothing is left buffered and the profile is unencrypted, so both calls answer KOR_NOK.
    EXPECT_EQ(KorReadPending(a), KOR_NOK);
    EXPECT_EQ(KorIsSocketCrypted(a), KOR_NOK);
    ASSERT_EQ(KorWrite(c, "0123456789", 10, &written), KOR_OK);
    ASSERT_EQ(KorClose(c), KOR_OK);
    // Ten bytes are waiting, but twenty are asked for. The read reaches the end of the stream and
    // reports KOR_E_SOCKET_READ, yet the socket's last error stays KOR_OK.
    EXPECT_EQ(KorRead(a, buf, 20), KOR_E_SOCKET_READ);
    EXPECT_EQ(KorGetLastSocketError(a), KOR_OK);
    KorDestroySocket(c);
    KorDestroySocket(a);
    pair(&c, &a);
    KorClose(c);
    // With no data at all before the peer's close, the read reports KOR_E_SOCKET_CLOSE instead,
    // and the last error again stays KOR_OK.
    EXPECT_EQ(KorRead(a, buf, 20), KOR_E_SOCKET_CLOSE);
    EXPECT_EQ(KorGetLastSocketError(a), KOR_OK);
    // The end-of-stream read closed the socket, so it is back in UNDETERMINED mode, as the error
    // text shows.
    EXPECT_EQ(KorListen(a, 1), KOR_E_SOCKET_MODE);
    EXPECT_EQ(KorGetLastSocketError(a), KOR_E_SOCKET_MODE);
    EXPECT_NE(std::string(KorGetLastSocketErrorText(a)).find("attempt to listen socket in UNDETERMINED mode"), std::string::npos);
    // A zero-length read succeeds without clearing the recorded mode error.
    EXPECT_EQ(KorRead(a, buf, 0), KOR_OK);
    EXPECT_EQ(KorGetLastSocketError(a), KOR_E_SOCKET_MODE);
    EXPECT_EQ(KorSetBlockingSocket(a, 2), KOR_E_SOCKET_CREATE); // closed: no handle
    KorDestroySocket(c);
    KorDestroySocket(a);
}

TEST_F(FlatTest, HandOverWithoutAnEntry)
{
    KorSocket *c = nullptr, *a = nullptr;
    pair(&c, &a);
    uint64_t h = 0;
    ASSERT_EQ(KorGetHandle(a, &h), KOR_OK);
    KorSocket* taken = nullptr;
    // Without a KOR_SSLCTX_<handle> entry the take-over fails, writes no socket and leaves the
    // handle open.
    EXPECT_EQ(KorCreateSocketFromHandle(&taken, h, profile), KOR_E_SOCKET_NOT_INITIALIZED);
    EXPECT_EQ(taken, nullptr);
    // the handle is still open and usable
    int32_t written = 0;
    EXPECT_EQ(KorWrite(a, "x", 1, &written), KOR_OK);
    // a take-over of the handle alone cannot wake up
    KOR::Socket bare(h, *profile);
    EXPECT_EQ(bare.mode(), KOR::Socket::DATA_ASLEEP);
    try {
        bare.wakeup();
        FAIL();
    } catch (const KOR::Exception& e) {
        EXPECT_NE(e.whatEx().find("invalid connection mode"), std::string::npos);
    }
    EXPECT_EQ(bare.mode(), KOR::Socket::DATA_ASLEEP);
    // Gives the handle up so destroying `bare` leaves it open for `a`.
    bare.ReleaseSocket();
    // prespawn twice keeps one entry; postspawn removes it
    ASSERT_EQ(KorPreSpawn(a), KOR_OK);
    ASSERT_EQ(KorPreSpawn(a), KOR_OK);
    std::string name = "KOR_SSLCTX_" + std::to_string(h);
    ASSERT_NE(getenv(name.c_str()), nullptr);
    // The entry for an unencrypted accepted socket: isA is 1, every other flag is 0, and both
    // modes are U.
    EXPECT_STREQ(getenv(name.c_str()), " -isA 1 -isAN 0 -isC 0 -isCN 0 -isKor 0 -RM U -AM U");
    EXPECT_EQ(KorPostSpawn(a), KOR_OK);
    EXPECT_EQ(getenv(name.c_str()), nullptr);
    // plain waitsleep exchanges no frame; wakeupclient then does nothing
    ASSERT_EQ(KorWaitSleep(c), KOR_OK);
    ASSERT_EQ(KorWakeUpClient(c), KOR_OK);
    // After waitsleep the client's record has isC set to 1.
    EXPECT_EQ(c->handover().isC, 1u);
    KorDestroySocket(c);
    KorDestroySocket(a);
}

TEST_F(FlatTest, SocketSetsAndSelect)
{
    KorSocket *c1 = nullptr, *a1 = nullptr, *c2 = nullptr, *a2 = nullptr;
    pair(&c1, &a1);
    pair(&c2, &a2);
    KorSocketSet* set = nullptr;
    ASSERT_EQ(KorFdCreate(&set), KOR_OK);
    // The set is keyed by address: a1 added twice still counts once, and index 0 is the lower of
    // the two pointers.
    KorFdSet(a2, set);
    KorFdSet(a1, set);
    KorFdSet(a1, set);
    int32_t n = 0;
    ASSERT_EQ(KorFdSetGetCount(set, &n), KOR_OK);
    EXPECT_EQ(n, 2);
    KorSocket* first = nullptr;
    ASSERT_EQ(KorFdSetGetSocket(set, 0, &first), KOR_OK);
    EXPECT_EQ(first, std::min(a1, a2));
    KorSocket* untouched = reinterpret_cast<KorSocket*>(0x1);
    // Indexes below 0 or past the end return KOR_NOK and leave the output unchanged.
    EXPECT_EQ(KorFdSetGetSocket(set, -1, &untouched), KOR_NOK);
    EXPECT_EQ(KorFdSetGetSocket(set, 2, &untouched), KOR_NOK);
    EXPECT_EQ(untouched, reinterpret_cast<KorSocket*>(0x1));
    EXPECT_EQ(KorFdIsset(c1, set), KOR_NOK);
    // No data has been written yet, so a 1 ms wait times out.
    EXPECT_EQ(KorSelect(set, nullptr, nullptr, 1), KOR_E_SOCKET_TIMEOUT);
    int32_t written = 0;
    KorWrite(c2, "data", 4, &written);
    // Once c2 writes, select returns KOR_OK and flags a2 but not a1.
    EXPECT_EQ(KorSelect(set, nullptr, nullptr, 1500), KOR_OK);
    EXPECT_EQ(KorFdIsset(a2, set), KOR_OK);
    EXPECT_EQ(KorFdIsset(a1, set), KOR_NOK);
    // Adding a socket that is already present sets its flag back to 0.
    KorFdSet(a2, set);
    EXPECT_EQ(KorFdIsset(a2, set), KOR_NOK);
    // a closed socket shows at once; the others only when ready
    EXPECT_EQ(KorSelect(set, nullptr, nullptr, 0), KOR_OK);
    KorClose(a1);
    EXPECT_EQ(KorSelect(set, nullptr, nullptr, 0), KOR_OK);
    EXPECT_EQ(KorFdIsset(a1, set), KOR_OK);
    EXPECT_EQ(KorFdIsset(a2, set), KOR_OK); // its data are still there
    char buf[4];
    KorRead(a2, buf, 4);
    EXPECT_EQ(KorSelect(set, nullptr, nullptr, 0), KOR_OK);
    EXPECT_EQ(KorFdIsset(a1, set), KOR_OK);
    EXPECT_EQ(KorFdIsset(a2, set), KOR_NOK);
    EXPECT_EQ(KorFdSetRemoveSocket(set, a1), KOR_OK);
    EXPECT_EQ(KorFdClr(a1, set), KOR_OK);
    // an empty wait fails and leaves the flags
    KorSocketSet* empty = nullptr;
    KorFdCreate(&empty);
    // A wait on an empty set fails with KOR_E_SOCKET_SELECT.
    EXPECT_EQ(KorSelect(empty, nullptr, nullptr, 1), KOR_E_SOCKET_SELECT);
    KorFdDestroy(empty);
    KorFdDestroy(set);
    for (KorSocket* s : {c1, a1, c2, a2})
        KorDestroySocket(s);
}

// Raises the open-file limit and fills 1100 descriptors with dup(0), so the pair's handle lands
// above 1024. Select must still wait on it and flag it.
TEST_F(FlatTest, SelectAboveDescriptor1024)
{
    struct rlimit lim {};
    getrlimit(RLIMIT_NOFILE, &lim);
    rlimit raised = lim;
    raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_GE(raised.rlim_cur, 1200u);
    std::vector<int> fillers;
    for (int i = 0; i < 1100; ++i)
        fillers.push_back(dup(0));
    KorSocket *c = nullptr, *a = nullptr;
    pair(&c, &a);
    uint64_t h = 0;
    KorGetHandle(a, &h);
    EXPECT_GT(h, 1024u);
    KorSocketSet* set = nullptr;
    KorFdCreate(&set);
    KorFdSet(a, set);
    EXPECT_EQ(KorSelect(set, nullptr, nullptr, 1), KOR_E_SOCKET_TIMEOUT);
    int32_t written = 0;
    KorWrite(c, "x", 1, &written);
    EXPECT_EQ(KorSelect(set, nullptr, nullptr, 2000), KOR_OK);
    EXPECT_EQ(KorFdIsset(a, set), KOR_OK);
    KorFdDestroy(set);
    KorDestroySocket(c);
    KorDestroySocket(a);
    for (int fd : fillers)
        close(fd);
    // Restores the limit that was in force before the case raised it.
    setrlimit(RLIMIT_NOFILE, &lim);
}

// infoText writes the seven fields, showing RM and AM as letters: 1 is U and 2 is E. parseInfoText
// resets the whole record first, so handle 9 becomes 0.
TEST(InfoTextTest, WriterAndParser)
{
    info_st i{};
    i.isAN = 1;
    i.isKor = 1;
    i.RM = 2;
    i.AM = 2;
    EXPECT_EQ(KOR::infoText(i), " -isA 0 -isAN 1 -isC 0 -isCN 0 -isKor 1 -RM E -AM E");
    info_st back{};
    back.handle = 9;
    KOR::parseInfoText(KOR::infoText(i), back);
    EXPECT_EQ(back.isAN, 1u);
    EXPECT_EQ(back.isKor, 1u);
    EXPECT_EQ(back.isA, 0u);
    EXPECT_EQ(back.RM, 2);
    EXPECT_EQ(back.AM, 2);
    EXPECT_EQ(back.handle, 0u);
    // A flag reads as 0 only when exactly "0" follows after a single space. A missing value, a
    // doubled space or "7" read as 1, and "-isAx" does not match "-isA". On parsing, R gives -1
    // and unknown letters give -2.
    const struct {
        const char* text;
        uint32_t isA;
        int32_t RM;
        int32_t AM;
    } rows[] = {
        {"-isA 7", 1, 0, 0},
        {"-isA 0", 0, 0, 0},
        {"x -isA", 1, 0, 0},
        {"-isA  0", 1, 0, 0},
        {"-isAx 0 -isA 0", 0, 0, 0},
        {"-RM X -AM ?", 0, -2, -2},
        {"-RM U -AM R", 0, 1, -1},
    };
    for (const auto& r : rows) {
        info_st p{};
        KOR::parseInfoText(r.text, p);
        EXPECT_EQ(p.isA, r.isA) << r.text;
        EXPECT_EQ(p.RM, r.RM) << r.text;
        EXPECT_EQ(p.AM, r.AM) << r.text;
    }
    // RM -1 and AM 0 do not survive the round trip; both come back as -2.
    info_st odd{};
    odd.RM = -1;
    odd.AM = 0;
    info_st odd2{};
    KOR::parseInfoText(KOR::infoText(odd), odd2);
    EXPECT_EQ(odd2.RM, -2);
    EXPECT_EQ(odd2.AM, -2);
    std::string t = KOR::infoText(i);
    std::vector<char> exact(t.size(), 'x'), more(t.size() + 1, 'x');
    // A buffer exactly as long as the text has no room for the terminator, so it receives an empty
    // string. One more byte holds the whole text.
    KOR::infoText(exact.data(), static_cast<int>(exact.size()), i);
    EXPECT_EQ(exact[0], '\0');
    KOR::infoText(more.data(), static_cast<int>(more.size()), i);
    EXPECT_EQ(std::string(more.data()), t);
    const unsigned char bytes[] = {0x0a, 0xff, 0x00};
    // hexEncode writes upper case. hexDecode turns "0AFF0" into three bytes, the last being 0.
    // base64Encode ends its output with a newline.
    EXPECT_EQ(KOR::hexEncode(bytes, 3), "0AFF00");
    EXPECT_EQ(KOR::hexDecode("0AFF0"), std::string("\x0a\xff\x00", 3));
    EXPECT_EQ(KOR::base64Decode(KOR::base64Encode(std::string(100, 'z'))), std::string(100, 'z'));
    EXPECT_EQ(KOR::base64Encode("abc"), "YWJj\n");
}

TEST(NegotiationFrameTest, BodiesThatCannotBeRead)
{
    // An entry is a 4-byte big-endian length of name, zero byte and value, followed by those
    // bytes. For MODE and U the length is 6.
    auto entry = [](const std::string& name, const std::string& value) {
        std::string e;
        uint32_t n = static_cast<uint32_t>(name.size() + 1 + value.size());
        e += static_cast<char>(n >> 24);
        e += static_cast<char>(n >> 16);
        e += static_cast<char>(n >> 8);
        e += static_cast<char>(n);
        return e + name + std::string(1, '\0') + value;
    };
    const struct {
        const char* what;
        std::string body;
        bool ok;
    } rows[] = {
        {"one entry", entry("MODE", "U"), true},
        {"two entries", entry("DATA", "abc") + entry("MODE", "E"), true},
        {"empty value", entry("MODE", ""), false},
        {"empty name", entry("", "U"), false},
        {"zero byte after the entry", std::string("\0\0\0\x02MO", 6) + std::string("\0\0\0\x01\0", 5), false},
        {"short length word", std::string("\0\0", 2), false},
        {"entry past the body", std::string("\0\0\0\x09MODE\0U", 10), false},
        {"no zero byte", std::string("\0\0\0\x05MODEU", 9), false},
    };
    // Empty names or values, a truncated length word, an entry running past the body and a missing
    // zero byte all fail, and a failed parse leaves the hash empty.
    for (const auto& r : rows) {
        KOR::NameValueHash h;
        EXPECT_EQ(h.parseBody(r.body.data(), r.body.size()), r.ok) << r.what;
        if (!r.ok) {
            EXPECT_EQ(h.size(), 0u) << r.what;
        }
    }
    // For a repeated name, the later entry's value is the one kept.
    KOR::NameValueHash dup;
    std::string body = entry("MODE", "E") + entry("MODE", "U");
    ASSERT_TRUE(dup.parseBody(body.data(), body.size()));
    EXPECT_EQ(dup.text("MODE"), "U");
    KOR::NameValueHash w;
    w.tag("KOR0");
    w["MODE"].copy("?", 1);
    // The serialized form is the tag, then the 4-byte body length (10 = 4 + 6), then the entry.
    EXPECT_EQ(w.serialize(), std::string("KOR0\0\0\0\x0a\0\0\0\x06MODE\0?", 18));
    // Unknown values map to null in one direction and to -2 in the other.
    EXPECT_EQ(KOR::ToStringClientToServer(-1), nullptr);
    EXPECT_EQ(KOR::FromStringServerToClient("?"), -2);
}

} // namespace
