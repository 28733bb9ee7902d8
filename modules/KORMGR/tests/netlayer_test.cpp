// Network-layer mode: two modules (a server thread and a client) trade the
// typed-value table under each connection policy; sleep and wake-up go
// through the manager; the library's log lines follow the modules that
// stay open; the result names; plain mode leaves the network layer alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kormgr_sys.h"
#include "kormgr_test_util.h"
#include "zel/zel_child.h"

// Read when spawning the fresh process, so the child inherits this environment plus one marker
// variable.
extern char** environ;

namespace {

using kmtest::LogRecord;

// ---- the value table -----------------------------------------------------------------

struct Value {
    // Members that a type does not use stay empty on both sides, so readValue can compare all of
    // them at once.
    KorMgrValueType type;
    uint64_t number = 0;
    std::string text;
    std::vector<std::string> texts;
    std::vector<uint64_t> items;
};

// Multiplier used to spread the items of the long arrays.
constexpr uint64_t kGold = 0x9E3779B97F4A7C15ull;

// Edge values for each scalar type (zero, top bit set, all ones) and strings of 0 and 65535 bytes.
// Arrays come with one element at the type's maximum and with 65535 elements. An empty U64 array
// comes last. 65535 is the largest count the uint16_t count of the array readers holds.
std::vector<Value> valueTable()
{
    std::vector<Value> t;
    for (uint64_t v : {0x0ull, 0x7Full, 0xFFull})
        t.push_back({KORMGR_TYPE_U8, v, {}, {}, {}});
    for (uint64_t v : {0x0ull, 0x7Full, 0x8000ull, 0xFFFFull})
        t.push_back({KORMGR_TYPE_U16, v, {}, {}, {}});
    for (uint64_t v : {0x0ull, 0x80000000ull, 0xFFFFFFFFull})
        t.push_back({KORMGR_TYPE_U32, v, {}, {}, {}});
    for (uint64_t v : {0x0ull, 1ull << 63, ~0ull, 0xFFFFFFFF80000000ull})
        t.push_back({KORMGR_TYPE_U64, v, {}, {}, {}});
    t.push_back({KORMGR_TYPE_STRING, 0, "", {}, {}});
    t.push_back({KORMGR_TYPE_STRING, 0, std::string(65535, 'z'), {}, {}});
    t.push_back({KORMGR_TYPE_STRING_ARRAY, 0, {}, {"one"}, {}});
    Value many{KORMGR_TYPE_STRING_ARRAY, 0, {}, {}, {}};
    for (int k = 0; k < 65535; ++k)
        many.texts.push_back(std::to_string(k));
    t.push_back(many);
    const std::pair<KorMgrValueType, uint64_t> arrays[] = {
        {KORMGR_TYPE_U16_ARRAY, 0xFFFF}, {KORMGR_TYPE_U32_ARRAY, 0xFFFFFFFF}, {KORMGR_TYPE_U64_ARRAY, ~0ull}};
    for (auto [type, mask] : arrays) {
        t.push_back({type, 0, {}, {}, {mask}});
        Value seq{type, 0, {}, {}, {}};
        for (uint64_t k = 0; k < 65535; ++k)
            seq.items.push_back((k * kGold) & mask);
        t.push_back(seq);
    }
    t.push_back({KORMGR_TYPE_U64_ARRAY, 0, {}, {}, {}});
    return t;
}

// The U8, U16 and U32 setters take int32_t. Values such as 0xFFFFFFFF therefore travel as negative
// ints and must come back as the unsigned value on the read side.
KorResult writeValue(KorMgrModule m, KorMgrSocket s, const Value& v)
{
    switch (v.type) {
    case KORMGR_TYPE_U8: return KorMGr_SetCNextU8(m, s, static_cast<int32_t>(v.number));
    case KORMGR_TYPE_U16: return KorMGr_SetCNextU16(m, s, static_cast<int32_t>(v.number));
    case KORMGR_TYPE_U32: return KorMGr_SetCNextU32(m, s, static_cast<int32_t>(v.number));
    case KORMGR_TYPE_U64: return KorMGr_SetCNextU64(m, s, v.number);
    case KORMGR_TYPE_STRING: return KorMGr_SetCNextString(m, s, v.text.c_str());
    case KORMGR_TYPE_STRING_ARRAY: {
        std::vector<const char*> p;
        for (const auto& x : v.texts)
            p.push_back(x.c_str());
        // The pointers point into v.texts, which outlives the call.
        return KorMGr_SetCNextStringArray(m, s, p.data(), static_cast<uint32_t>(p.size()));
    }
    case KORMGR_TYPE_U16_ARRAY: {
        std::vector<uint16_t> a(v.items.begin(), v.items.end());
        return KorMGr_SetCNextU16Array(m, s, a.data(), static_cast<uint32_t>(a.size()));
    }
    case KORMGR_TYPE_U32_ARRAY: {
        std::vector<uint32_t> a(v.items.begin(), v.items.end());
        return KorMGr_SetCNextU32Array(m, s, a.data(), static_cast<uint32_t>(a.size()));
    }
    case KORMGR_TYPE_U64_ARRAY: {
        // The data() of an empty vector may be null. A static zero gives the setter a non-null
        // pointer with a count of 0.
        static const uint64_t none = 0;
        return KorMGr_SetCNextU64Array(m, s, v.items.empty() ? &none : v.items.data(),
                                       static_cast<uint32_t>(v.items.size()));
    }
    }
    return KOR_ERROR;
}

// Reads one value of v's type; "" when it is v, else what differs.
std::string readValue(KorMgrModule m, KorMgrSocket s, const Value& v)
{
    // Starts as a failure, so a type outside the switch reports an error instead of matching.
    KorResult rc = KOR_ERROR;
    Value got{v.type, 0, {}, {}, {}};
    switch (v.type) {
    case KORMGR_TYPE_U8: {
        uint8_t x = 0;
        rc = KorMGr_GetCNextU8(m, s, &x);
        got.number = x;
        break;
    }
    case KORMGR_TYPE_U16: {
        uint16_t x = 0;
        rc = KorMGr_GetCNextU16(m, s, &x);
        got.number = x;
        break;
    }
    case KORMGR_TYPE_U32: {
        uint32_t x = 0;
        rc = KorMGr_GetCNextU32(m, s, &x);
        got.number = x;
        break;
    }
    case KORMGR_TYPE_U64: rc = KorMGr_GetCNextU64(m, s, &got.number); break;
    case KORMGR_TYPE_STRING: {
        char* x = nullptr;
        int32_t n = -1;
        rc = KorMgr_GetCNextString(m, s, &x, &n);
        if (rc == KOR_OK) {
            // Copies exactly n bytes, then hands the buffer back through the module's free.
            got.text.assign(x, static_cast<size_t>(n));
            KorMgrMemFree(m, x);
        }
        break;
    }
    case KORMGR_TYPE_STRING_ARRAY: {
        char** x = nullptr;
        int32_t n = 0;
        rc = KorMgr_GetCNextStringArray(m, s, &x, &n);
        // Copies each string and frees it through the module, then frees the pointer array. On
        // failure nothing is freed.
        for (int32_t k = 0; rc == KOR_OK && k < n; ++k) {
            got.texts.push_back(x[k]);
            KorMgrMemFree(m, x[k]);
        }
        if (rc == KOR_OK)
            KorMgrMemFree(m, x);
        break;
    }
    case KORMGR_TYPE_U16_ARRAY:
    case KORMGR_TYPE_U32_ARRAY:
    case KORMGR_TYPE_U64_ARRAY: {
        // The three array readers share one uint16_t count, which is why the table's arrays stop
        // at 65535 elements.
        uint16_t n = 0;
        void* x = nullptr;
        if (v.type == KORMGR_TYPE_U16_ARRAY)
            rc = KorMGr_GetCNextU16Array(m, s, reinterpret_cast<uint16_t**>(&x), &n);
        else if (v.type == KORMGR_TYPE_U32_ARRAY)
            rc = KorMGr_GetCNextU32Array(m, s, reinterpret_cast<uint32_t**>(&x), &n);
        else
            rc = KorMGr_GetCNextU64Array(m, s, reinterpret_cast<uint64_t**>(&x), &n);
        // Reads each element through the pointer type matching v.type and widens it to uint64_t
        // for the comparison.
        for (uint16_t k = 0; rc == KOR_OK && k < n; ++k)
            got.items.push_back(v.type == KORMGR_TYPE_U16_ARRAY   ? static_cast<uint16_t*>(x)[k]
                                : v.type == KORMGR_TYPE_U32_ARRAY ? static_cast<uint32_t*>(x)[k]
                                                                  : static_cast<uint64_t*>(x)[k]);
        if (rc == KOR_OK)
            KorMgrMemFree(m, x);
        break;
    }
    }
    if (rc != KOR_OK)
        return "type " + std::to_string(v.type) + ": rc " + std::to_string(rc);
    // Compares every member. The ones the type does not use are empty in both got and v.
    if (got.number != v.number || got.text != v.text || got.texts != v.texts || got.items != v.items)
        return "type " + std::to_string(v.type) + ": another value came back";
    return "";
}

// ---- modules of the network layer ----------------------------------------------------------

// A self-signed certificate and its key, made once per process by openssl.
struct Certificate {
    std::string dir, crt, key;
    Certificate()
    {
        // mkdtemp fills the XXXXXX of tmpl in place, and dir copies the resulting path. The key is
        // written unencrypted and the certificate's CN is localhost.
        char tmpl[] = "/tmp/kormgr-tls.XXXXXX";
        dir = mkdtemp(tmpl);
        crt = dir + "/crt.pem";
        key = dir + "/key.pem";
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + key +
                          " -out " + crt + " 2>/dev/null";
        // A failed command records a test failure but still builds the object. The paths then name
        // files that do not exist.
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << "openssl req failed";
    }
    // Removes the directory when the static is destroyed at process exit.
    ~Certificate() { std::system(("rm -rf " + dir).c_str()); }
};

const Certificate& certificate()
{
    // Function-local static: openssl runs only on the first call, so unencrypted-only tests never
    // start it.
    static Certificate c;
    return c;
}

// Profile parameters as the agent fills them, with the test certificate for
// both sides.
profilparam_st profileParams(int32_t policy)
{
    profilparam_st p;
    // Zeroes the record, then sets the fields these modules rely on. Method 3 is accepted; Method
    // 9 makes profile creation fail, as used below.
    KorZeroProfileParam(&p);
    p.maxNegoDataLen = 1000;
    p.writeBufferLen = 32768;
    p.Method = 3;
    if (policy != KOR_POLICY_UNENCRYPTED) { // the negotiated ones may go over TLS
        const Certificate& c = certificate();
        // The pointers refer into the static certificate's strings, which outlive every module
        // made here.
        p.CARootFile = c.crt.c_str();
        p.CertFile = c.crt.c_str();
        p.PrivKeyFile = c.key.c_str();
    }
    return p;
}

// Without `result`, a failed initialisation fails the test at once. With it, the caller checks the
// code itself, which is how an expected refusal is tested. A log callback is installed only when a
// LogRecord is given.
KorMgrModule networkModule(int32_t policy, LogRecord* log = nullptr, KorResult* result = nullptr,
                           const profilparam_st* params = nullptr)
{
    KorInitParam init;
    std::memset(&init, 0, sizeof(init));
    init.connectionPolicyType = policy;
    profilparam_st p = params ? *params : profileParams(policy);
    KorMgrModule m = nullptr;
    KorResult rc = KorMgrInitModule(nullptr, nullptr, nullptr, &m, &init, &p, log ? LogRecord::callback : nullptr, log);
    if (result)
        *result = rc;
    else
        EXPECT_EQ(rc, KOR_OK);
    return m;
}

// Closes, destroys and nulls the handle, so calling it again on the same variable does nothing.
void destroy(KorMgrModule m, KorMgrSocket& s)
{
    if (!s)
        return;
    KorMgr_CloseSocket(m, s);
    EXPECT_EQ(KorMgr_DestroySocket(m, s), KOR_OK);
    s = nullptr;
}

// A listening socket of the server module on 127.0.0.1 and its port.
KorMgrSocket listenOn(KorMgrModule m, uint16_t& port)
{
    // Binding port 0 lets the system pick a free port. localPort reads that port back from the
    // descriptor for the client to connect to.
    KorMgrSocket l = nullptr;
    EXPECT_EQ(KorMgr_CreateSocket(m, &l), KOR_OK);
    EXPECT_EQ(KorMgr_Bind(m, l, 0, "127.0.0.1"), KOR_OK);
    EXPECT_EQ(KorMgr_Listen(m, l, 4), KOR_OK);
    int32_t fd = -1;
    EXPECT_EQ(KorMgr_GetFileNo(m, l, &fd), KOR_OK);
    port = sys::localPort(fd);
    return l;
}

// One connection between a server module (its side run by `server` in a
// thread) and a client module (`client`, on this thread).
void converse(int32_t policy, const std::function<void(KorMgrModule, KorMgrSocket&)>& server,
              const std::function<void(KorMgrModule, KorMgrSocket&)>& client)
{
    // Descriptor count before the two modules exist. It is compared at the end, so a descriptor
    // left open by a socket or module fails the test.
    int before = sys::openDescriptors();
    KorMgrModule sm = networkModule(policy);
    KorMgrModule cm = networkModule(policy);
    ASSERT_TRUE(sm && cm);
    uint16_t port = 0;
    KorMgrSocket listener = listenOn(sm, port);
    // The thread blocks in Accept until the client below connects. It runs the server callback on
    // the accepted socket and destroys that socket even if the callback stopped early.
    std::thread t([&] {
        KorMgrSocket a = nullptr;
        KorResult rc = KorMgr_Accept(sm, listener, &a);
        EXPECT_EQ(rc, KOR_OK) << "accept";
        if (rc == KOR_OK)
            server(sm, a);
        destroy(sm, a);
    });
    KorMgrSocket c = nullptr;
    EXPECT_EQ(KorMgr_CreateSocket(cm, &c), KOR_OK);
    KorResult rc = KorMgr_Connect(cm, c, "127.0.0.1", port, nullptr);
    EXPECT_EQ(rc, KOR_OK) << "connect";
    // On a failed connect the client callback is skipped, but cleanup still runs.
    if (rc == KOR_OK)
        client(cm, c);
    destroy(cm, c);
    // Joined before the listener and modules go away, because the thread still uses sm and
    // listener.
    t.join();
    destroy(sm, listener);
    // Modules are closed only after every socket they made is destroyed.
    EXPECT_EQ(KorMgrCloseModule(&cm), KOR_OK);
    EXPECT_EQ(KorMgrCloseModule(&sm), KOR_OK);
    EXPECT_EQ(sys::openDescriptors(), before) << "a descriptor was left open";
}

// ---- the table under every policy ------------------------------------------------------

class Policies : public ::testing::TestWithParam<int32_t> {};

TEST_P(Policies, TheValueTableBothWaysWithAFlushPerMessage)
{
    const int32_t policy = GetParam();
    const std::vector<Value> table = valueTable();
    // Both sides send the whole table, then read the other's: the server
    // first reads, the client first writes.
    auto sendAll = [&](KorMgrModule m, KorMgrSocket& s) {
        for (const Value& v : table) {
            ASSERT_EQ(writeValue(m, s, v), KOR_OK) << "type " << v.type;
            ASSERT_EQ(KorMgr_Flush(m, s), KOR_OK);
        }
    };
    auto readAll = [&](KorMgrModule m, KorMgrSocket& s) {
        for (const Value& v : table)
            ASSERT_EQ(readValue(m, s, v), "");
    };
    // Without a request of its own, a negotiated connection takes the
    // server's first mode.
    const KorResult crypted =
        policy == KOR_POLICY_ENCRYPTED || policy == KOR_POLICY_ENCRYPTED_THEN_NEGOTIATED ? KOR_OK : KOR_NOK;
    converse(
        policy,
        [&](KorMgrModule m, KorMgrSocket& s) {
            // Both ends must agree on whether the connection is encrypted.
            EXPECT_EQ(KorMgr_IsSocketCrypted(m, s), crypted);
            readAll(m, s);
            sendAll(m, s);
        },
        [&](KorMgrModule m, KorMgrSocket& s) {
            EXPECT_EQ(KorMgr_IsSocketCrypted(m, s), crypted);
            sendAll(m, s);
            readAll(m, s);
        });
}

// Runs the whole table exchange once for each policy value 0 to 3, each over a fresh pair of
// modules.
INSTANTIATE_TEST_SUITE_P(NetworkLayer, Policies, ::testing::Values(0, 1, 2, 3));

// ---- sleep and wake-up ---------------------------------------------------------------------

TEST(NetworkLayer, SleepHandOverAndWakeUpGoThroughTheManager)
{
    converse(
        KOR_POLICY_UNENCRYPTED,
        [](KorMgrModule m, KorMgrSocket& s) {
            // The requesting side asks the peer to sleep and hands the
            // connection over, here to a second socket object of this
            // process, which wakes it and goes on with it.
            EXPECT_EQ(KorMgr_WakeUp(m, s), KOR_E_SOCKET_MODE); // not asleep yet
            // After Sleep, WakeUp is accepted. The peer meanwhile waits in WaitSleep.
            ASSERT_EQ(KorMgr_Sleep(m, s), KOR_OK);
            // PreSpawn leaves an environment entry named KOR_SSLCTX_ plus the socket's OS handle.
            // CreateSocketFromHdle then builds a second socket object on that same handle.
            ASSERT_EQ(KorMgr_PreSpawn(m, s), KOR_OK);
            uint64_t handle = 0;
            ASSERT_EQ(KorMgr_GetOsHandle(m, s, &handle), KOR_OK);
            const std::string entry = "KOR_SSLCTX_" + std::to_string(handle);
            EXPECT_NE(std::getenv(entry.c_str()), nullptr);
            KorMgrSocket taken = nullptr;
            ASSERT_EQ(KorMgr_CreateSocketFromHdle(m, &taken, handle, nullptr), KOR_OK);
            ASSERT_EQ(KorMgr_ReleaseSocket(m, &s), KOR_OK); // the descriptor is the new object's now
            EXPECT_EQ(s, nullptr);
            // The entry is removed before waking, so the environment is as it was for later tests
            // in this process.
            unsetenv(entry.c_str());
            ASSERT_EQ(KorMgr_WakeUp(m, taken), KOR_OK);
            EXPECT_EQ(KorMgr_IsSocketCrypted(m, taken), KOR_NOK);
            ASSERT_EQ(KorMGr_SetCNextString(m, taken, "after the sleep"), KOR_OK);
            ASSERT_EQ(KorMgr_Flush(m, taken), KOR_OK);
            uint32_t v = 0;
            ASSERT_EQ(KorMGr_GetCNextU32(m, taken, &v), KOR_OK);
            // The top bit is set. The client passes the value as a negative int32 and it must
            // arrive as the unsigned number.
            EXPECT_EQ(v, 0x80000001u);
            destroy(m, taken);
        },
        [](KorMgrModule m, KorMgrSocket& s) {
            // The client waits for the sleep request, resumes its own socket object, and then
            // reads what the new object wrote after the hand-over.
            ASSERT_EQ(KorMgr_WaitSleep(m, s), KOR_OK);
            ASSERT_EQ(KorMgr_WakeUpClient(m, s), KOR_OK);
            char* text = nullptr;
            int32_t n = 0;
            ASSERT_EQ(KorMgr_GetCNextString(m, s, &text, &n), KOR_OK);
            EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "after the sleep");
            KorMgrMemFree(m, text);
            ASSERT_EQ(KorMGr_SetCNextU32(m, s, static_cast<int32_t>(0x80000001u)), KOR_OK);
            ASSERT_EQ(KorMgr_Flush(m, s), KOR_OK);
        });
}

// ---- the socket interface in this mode ---------------------------------------------------

TEST(NetworkLayer, WhatTheLayerAnswersThroughTheManager)
{
    int before = sys::openDescriptors();
    LogRecord log;
    KorMgrModule m = networkModule(KOR_POLICY_UNENCRYPTED, &log);
    ASSERT_NE(m, nullptr);
    // A network-layer module holds a profile and its parameters.
    EXPECT_NE(m->profile, nullptr);
    EXPECT_NE(m->params, nullptr);
    // The layer has no descriptor form.
    KorMgrSocket s = nullptr;
    // The layer's operation table has no descriptor constructor, so the call fails as in the
    // empty-table test and leaves s null.
    EXPECT_EQ(KorMgr_CreateSocketFromFd(m, &s, 0), KOR_ERROR);
    EXPECT_TRUE(log.has("CreateSocketFromFd Callback not defined !"));
    EXPECT_EQ(s, nullptr);

    ASSERT_EQ(KorMgr_CreateSocket(m, &s), KOR_OK);
    int32_t fd = -1;
    uint64_t handle = 0;
    ASSERT_EQ(KorMgr_GetFileNo(m, s, &fd), KOR_OK);
    ASSERT_EQ(KorMgr_GetOsHandle(m, s, &handle), KOR_OK);
    // On this platform the OS handle is the descriptor number.
    EXPECT_EQ(handle, static_cast<uint64_t>(fd));
    // Options and modes reach the descriptor.
    EXPECT_EQ(KorMgr_SetSockOpt(m, s, KORMGR_SO_RCVBUF, 32768), KOR_OK);
    // Linux doubles the SO_RCVBUF value it is given, so 32768 reads back as 65536.
    EXPECT_EQ(sys::rcvBuf(fd), 2 * 32768);
    EXPECT_EQ(KorMgr_SetSockOpt(m, s, KORMGR_SO_SNDTIMEO, 1500), KOR_OK);
    EXPECT_EQ(sys::sndTimeoMs(fd), 1500);
    // Flag 6 is unknown: it returns 13 and is logged in hex.
    EXPECT_EQ(KorMgr_SetSockOpt(m, s, 6, 1), 13);
    EXPECT_TRUE(log.has("Unknown socket flag : 0x6"));
    EXPECT_EQ(KorMgr_SetKeepaliveParams(m, s, 30, 5, 0), KOR_OK);
    EXPECT_EQ(sys::keepAlive(fd), 1);
    EXPECT_EQ(sys::keepIdle(fd), 30);
    EXPECT_EQ(sys::keepIntvl(fd), 5);
    // 0x80000000 seconds is refused with 42.
    EXPECT_EQ(KorMgr_SetKeepaliveParams(m, s, 0x80000000u, 5, 0), 42);
    // as in plain mode: seconds whose milliseconds pass 32 bits are refused,
    // not wrapped (4,294,968 s would become 704 ms)
    EXPECT_EQ(KorMgr_SetKeepaliveParams(m, s, 4294968, 5, 0), 42);
    EXPECT_EQ(KorMgr_SetKeepaliveParams(m, s, 30, 4294968, 0), 42);
    // The refused calls left the earlier 30 and 5 in place.
    EXPECT_EQ(sys::keepIdle(fd), 30);
    EXPECT_EQ(sys::keepIntvl(fd), 5);
    // Lengths the layer's signed counts cannot carry.
    char byte = 0;
    int32_t written = -1;
    // 0x80000000 is the first length an int32 cannot hold. Both calls refuse it before any I/O.
    EXPECT_EQ(KorMgr_Read(m, s, &byte, 0x80000000u), KOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(KorMgr_Write(m, s, &byte, 0x80000000u, &written), KOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(KorMgr_SetCloseOnExec(m, s, 1), KOR_OK);
    EXPECT_TRUE(sys::closeOnExec(fd));
    EXPECT_EQ(KorMgr_SetBlockingSocket(m, s, 0), KOR_OK);
    EXPECT_TRUE(sys::nonBlocking(fd));
    EXPECT_EQ(KorMgr_SetBlockingSocket(m, s, 1), KOR_OK);
    EXPECT_FALSE(sys::nonBlocking(fd));
    EXPECT_EQ(KorMgr_IsSocketCrypted(m, s), KOR_NOK);
    KorLogLevel level = -1;
    // The socket's own log level is stored and read back unchanged.
    EXPECT_EQ(KorMgr_SocketSetLogLevel(m, s, 2), KOR_OK);
    EXPECT_EQ(KorMgr_SocketGetLogLevel(m, s, &level), KOR_OK);
    EXPECT_EQ(level, 2);

    // Sets: the layer holds a socket once; an index past the end is "no".
    KorMgrFdSet set = nullptr;
    ASSERT_EQ(KorMgr_CreateFdSet(m, &set), KOR_OK);
    // The second add of the same socket leaves the count at 1. Index 1 and index 0x80000000 both
    // answer KOR_NOK rather than an error code.
    EXPECT_EQ(KorMgr_FdSetAdd(m, set, s), KOR_OK);
    EXPECT_EQ(KorMgr_FdSetAdd(m, set, s), KOR_OK);
    int32_t count = -1;
    EXPECT_EQ(KorMgr_FdSet_GetCount(m, set, &count), KOR_OK);
    EXPECT_EQ(count, 1);
    KorMgrSocket back = nullptr;
    EXPECT_EQ(KorMgr_FdSet_GetSocket(m, set, 0, &back), KOR_OK);
    EXPECT_EQ(back, s);
    EXPECT_EQ(KorMgr_FdSet_GetSocket(m, set, 1, &back), KOR_NOK);
    EXPECT_EQ(KorMgr_FdSet_GetSocket(m, set, 0x80000000u, &back), KOR_NOK);
    EXPECT_EQ(KorMgr_FdSet_RemoveSocket(m, set, s), KOR_OK);
    EXPECT_EQ(KorMgr_FdSet_GetCount(m, set, &count), KOR_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KorMgr_DestroyFdSet(m, set), KOR_OK);

    // The negotiation callback lands in the profile's live parameters.
    auto cb = [](void*, uint32_t, KorConnectionMode, KorConnectionMode, const struct sockaddr*, int32_t,
                 const char*, uint64_t) { return KOR_CONNECTION_MODE_UNENCRYPTED; };
    int marker = 0;
    EXPECT_EQ(KorMgr_SetNegociationCb(m, cb, &marker), KOR_OK);
    profilparam_st* live = nullptr;
    // The parameters are read back from the profile itself, showing the callback and its data
    // pointer were stored there.
    ASSERT_EQ(KorGetProfileParamFromProfile(static_cast<KorProfile*>(m->profile), &live), KOR_OK);
    EXPECT_EQ(live->negoCb, static_cast<KorNegociationCb>(cb));
    EXPECT_EQ(live->negoCbData, &marker);

    // Releasing leaves the descriptor open and clears the handle.
    EXPECT_EQ(KorMgr_ReleaseSocket(m, &s), KOR_OK);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(KorMgrCloseModule(&m), KOR_OK);
    EXPECT_EQ(sys::openDescriptors(), before);
}

TEST(NetworkLayer, ReadsAndWritesReportTheLayersCodes)
{
    converse(
        KOR_POLICY_UNENCRYPTED,
        [](KorMgrModule m, KorMgrSocket& s) {
            // Ten of twenty bytes, then the end of the connection.
            int32_t written = -1;
            ASSERT_EQ(KorMgr_Write(m, s, "0123456789", 10, &written), KOR_OK);
            EXPECT_EQ(written, 10);
            // Putc sends only the low byte of 0x1FF. The client reads 0xFF after the ten bytes,
            // eleven bytes in all.
            ASSERT_EQ(KorMgr_Putc(m, s, 0x1FF), KOR_OK);
            ASSERT_EQ(KorMgr_Flush(m, s), KOR_OK);
            // Shutdown ends the sending side, so the client's final read of 20 bytes reports
            // KOR_E_SOCKET_CLOSE.
            EXPECT_EQ(KorMgr_Shutdown(m, s), KOR_OK);
        },
        [](KorMgrModule m, KorMgrSocket& s) {
            char buf[20];
            int32_t n = 4;
            // ReadEx takes up to n bytes and stores how many came. Any count from 1 to 4 is
            // accepted, and Read then takes exactly the rest of the ten.
            ASSERT_EQ(KorMgr_ReadEx(m, s, buf, &n), KOR_OK);
            EXPECT_GE(n, 1);
            EXPECT_LE(n, 4);
            std::string got(buf, static_cast<size_t>(n));
            ASSERT_EQ(KorMgr_Read(m, s, buf, static_cast<uint32_t>(10 - n)), KOR_OK);
            got.append(buf, static_cast<size_t>(10 - n));
            EXPECT_EQ(got, "0123456789");
            char* host = nullptr;
            uint16_t port = 0;
            ASSERT_EQ(KorMgr_GetPeerName(m, s, &host, &port), KOR_OK);
            EXPECT_STREQ(host, "127.0.0.1");
            EXPECT_NE(port, 0);
            free(host);
            EXPECT_EQ(KorMgr_Getc(m, s), 0xFF);
            EXPECT_EQ(KorMgr_Read(m, s, buf, 20), KOR_E_SOCKET_CLOSE);
        });
}

TEST(NetworkLayer, SelectWaitsOnTheLayersSets)
{
    converse(
        KOR_POLICY_UNENCRYPTED,
        [](KorMgrModule m, KorMgrSocket& s) {
            uint8_t go = 0;
            // Blocks until the client's byte, which the client sends only after its select has
            // timed out.
            ASSERT_EQ(KorMGr_GetCNextU8(m, s, &go), KOR_OK); // the client timed out first
            ASSERT_EQ(KorMGr_SetCNextU8(m, s, 0x7F), KOR_OK);
            ASSERT_EQ(KorMgr_Flush(m, s), KOR_OK);
        },
        [](KorMgrModule m, KorMgrSocket& s) {
            KorMgrFdSet readers = nullptr;
            ASSERT_EQ(KorMgr_CreateFdSet(m, &readers), KOR_OK);
            ASSERT_EQ(KorMgr_FdSetAdd(m, readers, s), KOR_OK);
            // Nothing was sent yet, so the 200 ms select times out. The socket is then not marked
            // in the set, and no data is pending.
            EXPECT_EQ(KorMgr_Select(m, readers, nullptr, nullptr, 200), KOR_E_SOCKET_TIMEOUT);
            EXPECT_EQ(KorMgr_FdIsSet(m, readers, s), KOR_NOK);
            EXPECT_EQ(KorMgr_ReadPending(m, s), KOR_NOK);
            ASSERT_EQ(KorMGr_SetCNextU8(m, s, 1), KOR_OK);
            ASSERT_EQ(KorMgr_Flush(m, s), KOR_OK);
            // The socket is added again before the second select because the timed-out one left it
            // unmarked.
            ASSERT_EQ(KorMgr_FdSetAdd(m, readers, s), KOR_OK);
            EXPECT_EQ(KorMgr_Select(m, readers, nullptr, nullptr, 0), KOR_OK);
            EXPECT_EQ(KorMgr_FdIsSet(m, readers, s), KOR_OK);
            uint8_t v = 0;
            EXPECT_EQ(KorMGr_GetCNextU8(m, s, &v), KOR_OK);
            EXPECT_EQ(v, 0x7F);
            EXPECT_EQ(KorMgr_DestroyFdSet(m, readers), KOR_OK);
        });
}

// ---- the library's log lines -------------------------------------------------------------

// A line of the network layer's own: a profile it refuses.
void provokeLibraryLine()
{
    profilparam_st p;
    KorZeroProfileParam(&p);
    // Method 9 makes KorCreateProfile fail. The failure is logged with a line mentioning Method
    // through whatever log function the library holds, and profile stays null.
    p.Method = 9;
    KorProfile* profile = nullptr;
    EXPECT_NE(KorCreateProfile(&profile, KOR_POLICY_ENCRYPTED, &p), KOR_OK);
    EXPECT_EQ(profile, nullptr);
}

bool mentionsMethod(const LogRecord& log)
{
    for (const auto& l : log.lines)
        if (l.text.find("Method") != std::string::npos)
            return true;
    return false;
}

TEST(NetworkLayer, LibraryLinesFollowTheModulesStillOpen)
{
    LogRecord first, second, failed;
    KorMgrModule a = networkModule(KOR_POLICY_UNENCRYPTED, &first);
    KorMgrModule b = networkModule(KOR_POLICY_UNENCRYPTED, &second);
    ASSERT_TRUE(a && b);
    // The library's lines go to the module opened last, at level 3.
    EXPECT_EQ(KorGetLibraryLogContext(), b);
    EXPECT_EQ(KorGetLibraryLogLevel(), 3);
    provokeLibraryLine();
    EXPECT_TRUE(mentionsMethod(second));
    EXPECT_FALSE(mentionsMethod(first));

    // A module that fails after taking the lines gives them back, and its
    // out-argument stays unwritten.
    profilparam_st bad = profileParams(KOR_POLICY_ENCRYPTED);
    bad.Method = 9;
    KorResult rc = KOR_OK;
    // Initialisation fails with KOR_E_PROFILE_PARAM and c stays null. Afterwards the lines go back
    // to b.
    KorMgrModule c = networkModule(KOR_POLICY_ENCRYPTED, &failed, &rc, &bad);
    EXPECT_EQ(rc, KOR_E_PROFILE_PARAM);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(mentionsMethod(failed)); // its own failure reached it
    EXPECT_EQ(KorGetLibraryLogContext(), b);

    // Closing the later one hands the lines to the earlier one.
    second.lines.clear();
    // Closing b, the module that held the lines, hands them to a.
    ASSERT_EQ(KorMgrCloseModule(&b), KOR_OK);
    EXPECT_EQ(KorGetLibraryLogContext(), a);
    provokeLibraryLine();
    EXPECT_TRUE(mentionsMethod(first));
    EXPECT_TRUE(second.lines.empty());

    // With none left, the layer's default logger writes them.
    first.lines.clear();
    ASSERT_EQ(KorMgrCloseModule(&a), KOR_OK);
    EXPECT_EQ(KorGetLibraryLogContext(), nullptr);
    // Once no module is open, both the context and the function are null.
    EXPECT_EQ(KorGetLibraryLogFunction(), nullptr);
    testing::internal::CaptureStderr();
    provokeLibraryLine();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Method"), std::string::npos) << err;
    EXPECT_TRUE(first.lines.empty());
}

// A socket takes the library's log function and context of the moment it is
// made: one made through the earlier module while the later one receives the
// lines logs into the later one. Once that one is closed, the socket's lines
// go to a module still open (the latest), and with none left to standard
// error; never into the closed module's freed record.
TEST(NetworkLayer, ASocketsLinesNeverReachAClosedModule)
{
    LogRecord first, second;
    KorMgrModule a = networkModule(KOR_POLICY_UNENCRYPTED, &first);
    KorMgrModule b = networkModule(KOR_POLICY_UNENCRYPTED, &second);
    ASSERT_TRUE(a && b);
    KorMgrSocket s = nullptr;
    ASSERT_EQ(KorMgr_CreateSocket(a, &s), KOR_OK);
    // Listen on a socket never bound or connected fails with KOR_E_SOCKET_MODE and logs through
    // the socket's own log function.
    auto provokeSocketLine = [&] { EXPECT_EQ(KorMgr_Listen(a, s, 1), KOR_E_SOCKET_MODE); };
    auto mentionsListen = [](const LogRecord& log) {
        for (const auto& l : log.lines)
            if (l.text.find("attempt to listen socket in UNDETERMINED mode") != std::string::npos)
                return true;
        return false;
    };
    provokeSocketLine();
    EXPECT_TRUE(mentionsListen(second)); // the context of the socket's making
    first.lines.clear();
    second.lines.clear();

    // Closing b must redirect s's lines away from b's record.
    ASSERT_EQ(KorMgrCloseModule(&b), KOR_OK);
    provokeSocketLine();
    EXPECT_TRUE(second.lines.empty()) << "a line reached the closed module: " << second.lines.front().text;
    EXPECT_TRUE(mentionsListen(first));

    // A module opened later takes them over in its turn.
    LogRecord third;
    KorMgrModule c = networkModule(KOR_POLICY_UNENCRYPTED, &third);
    ASSERT_NE(c, nullptr);
    first.lines.clear();
    provokeSocketLine();
    EXPECT_TRUE(mentionsListen(third));
    ASSERT_EQ(KorMgrCloseModule(&c), KOR_OK);

    // With no module left open, standard error gets them.
    ASSERT_EQ(KorMgr_DestroySocket(a, s), KOR_OK);
    KorMgrSocket t = nullptr;
    LogRecord fourth;
    KorMgrModule d = networkModule(KOR_POLICY_UNENCRYPTED, &fourth);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(KorMgr_CreateSocket(a, &t), KOR_OK); // its lines go to d
    ASSERT_EQ(KorMgrCloseModule(&d), KOR_OK);
    ASSERT_EQ(KorMgrCloseModule(&a), KOR_OK);
    first.lines.clear();
    third.lines.clear();
    fourth.lines.clear();
    testing::internal::CaptureStderr();
    // With every module closed, the handle is cast and passed straight to the layer's KorListen
    // and KorDestroySocket.
    EXPECT_EQ(KorListen(reinterpret_cast<KorSocket*>(t), 1), KOR_E_SOCKET_MODE);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("attempt to listen socket in UNDETERMINED mode"), std::string::npos) << err;
    EXPECT_TRUE(first.lines.empty() && third.lines.empty() && fourth.lines.empty());
    EXPECT_EQ(KorDestroySocket(reinterpret_cast<KorSocket*>(t)), KOR_OK);
}

TEST(NetworkLayer, TheManagersLogLevelReachesTheLibrary)
{
    KorMgrModule m = networkModule(KOR_POLICY_UNENCRYPTED);
    ASSERT_NE(m, nullptr);
    // A level set on the manager is passed on to the library.
    EXPECT_EQ(KorMgrSetLogLevel(m, 5), KOR_OK);
    EXPECT_EQ(KorGetLibraryLogLevel(), 5);
    EXPECT_EQ(KorMgrCloseModule(&m), KOR_OK);
}

// ---- result names, plain mode --------------------------------------------------------------

TEST(ResultString, TheLayersNamesWithOrWithoutAModule)
{
    const struct {
        int32_t code;
        const char* name;
    } rows[] = {
        {0, "KOR_OK"},
        {4, "KOR_NOK"},
        {7, "KOR_E_NOT_INITIALIZED"},
        {25, "KOR_E_SOCKET_READ"},
        {41, "KOR_E_SLEEP"},
        {42, "Unknown KorResult"},
        {-1, "Unknown KorResult"},
    };
    // Codes 0, 4, 7, 25 and 41 have names. 42 and -1 fall outside and get "Unknown KorResult". No
    // module is involved.
    for (const auto& row : rows)
        EXPECT_STREQ(KorMgrResultString(static_cast<KorResult>(row.code)), row.name) << row.code;
}

// Plain mode never starts the network layer: checked in a fresh process
// (this binary, this test alone), where a KorFini finds nothing to end.
TEST(PlainMode, NeverStartsTheNetworkLayer)
{
    // In the child, marked by KORMGR_FRESH_PROCESS, a plain module opens and closes and result
    // names still resolve. KorFini then answers KOR_E_NOT_INITIALIZED because the layer was never
    // started.
    if (std::getenv("KORMGR_FRESH_PROCESS")) {
        KorMgrModule m = kmtest::plainModule();
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(KorMgrResultString(KOR_E_SLEEP), "KOR_E_SLEEP");
        EXPECT_EQ(KorMgrCloseModule(&m), KOR_OK);
        EXPECT_EQ(KorFini(KOR_OPENSSL_CALLBACK_FINI_KEEP), KOR_E_NOT_INITIALIZED);
        return;
    }
    // Copies this environment, adds the marker, and spawns this binary through /proc/self/exe with
    // a filter that runs this test alone.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back("KORMGR_FRESH_PROCESS=1");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=PlainMode.NeverStartsTheNetworkLayer";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // Waits at most zel::kChildSeconds. Exit status 0 means the child's test passed.
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the fresh process did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fresh process failed";
}

} // namespace
