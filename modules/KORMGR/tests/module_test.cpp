// The module: initialisation and its refusals, the log path and its
// default line, memory, byte order, the checks every function makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "internal.h"
#include "kormgr_test_util.h"
#include "zel/win/fault.h"

namespace {

using kmtest::LogRecord;
using kmtest::ModuleTest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds an init record with every field zeroed except the connection policy; the tests pass -1
// for the plain module and 1 for a policy the module refuses without profile parameters.
KorInitParam initParam(int32_t policy)
{
    KorInitParam p;
    std::memset(&p, 0, sizeof(p));
    p.connectionPolicyType = policy;
    return p;
}

// A default line of the module-less kind with any line number.
std::string defaultLineRe(const std::string& severity, const std::string& text)
{
    // The pattern must match the whole captured stderr text: severity, a base file name of
    // lowercase letters and underscores ending in .cpp, any line number, the text and exactly one
    // newline. The text goes into the pattern unescaped, so every text passed here must be free of
    // regex metacharacters.
    return "^" + severity + " : [a-z_]+\\.cpp \\(l\\.[0-9]+\\) : " + text + "\n$";
}

// ---- initialisation -------------------------------------------------------------

TEST(InitModule, RefusalsAndWhatTheyWrite)
{
    // A non-null sentinel in the out-argument. Every refusal below must leave it unchanged, which
    // the checks after each row and after the policy case verify.
    KorMgrModule m = reinterpret_cast<KorMgrModule>(0x1);
    KorInitParam plain = initParam(-1);
    // One row per refused initialisation: the call, the result it must return, and a pattern for
    // what it writes to stderr. No row gives a log callback, so any message goes out as the
    // default line.
    struct Row {
        const char* what;
        std::function<KorResult()> call;
        KorResult rc;
        std::string stderrRe; // "" for nothing
    } rows[] = {
        {"no init record", [&] { return KorMgrInitModule(nullptr, nullptr, nullptr, &m, nullptr, nullptr, nullptr, nullptr); },
         KOR_E_INVALID_ARGUMENT, ""},
        {"a free callback alone", [&] { return KorMgrInitModule(nullptr, nullptr, free, &m, &plain, nullptr, nullptr, nullptr); },
         KOR_E_INVALID_ARGUMENT, defaultLineRe("ERROR", "Inconsistant memory callbacks params")},
        {"allocation without free", [&] { return KorMgrInitModule(malloc, realloc, nullptr, &m, &plain, nullptr, nullptr, nullptr); },
         KOR_E_INVALID_ARGUMENT, defaultLineRe("ERROR", "Inconsistant memory callbacks params")},
        {"sockets that do not start", [&] {
             // The injected code 10091 makes WSAStartup fail inside the next initialisation. The
             // module then answers KOR_ERROR rather than KOR_E_INVALID_ARGUMENT and logs the
             // failure.
             win::InjectFault("WSAStartup", 10091);
             return KorMgrInitModule(nullptr, nullptr, nullptr, &m, &plain, nullptr, nullptr, nullptr);
         },
         KOR_ERROR, defaultLineRe("ERROR", "WSAStartup failed !")},
    };
    // Stderr is captured around each call alone, so a line written by one row cannot satisfy the
    // check of another.
    for (auto& row : rows) {
        CaptureStderr();
        EXPECT_EQ(row.call(), row.rc) << row.what;
        std::string err = GetCapturedStderr();
        if (row.stderrRe.empty())
            EXPECT_EQ(err, "") << row.what;
        else
            EXPECT_TRUE(std::regex_match(err, std::regex(row.stderrRe))) << row.what << ": " << err;
        EXPECT_EQ(m, reinterpret_cast<KorMgrModule>(0x1)) << "out-argument written: " << row.what;
    }
    // A network-layer policy without profile parameters: refused before the
    // network layer is touched.
    KorInitParam tls = initParam(1);
    // Policy 1 with no profile parameters is refused with KOR_E_INVALID_ARGUMENT, and the sentinel
    // shows the out-argument was not written.
    EXPECT_EQ(KorMgrInitModule(nullptr, nullptr, nullptr, &m, &tls, nullptr, nullptr, nullptr), KOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(m, reinterpret_cast<KorMgrModule>(0x1));
}

TEST(InitModule, PlainModuleLifeAndItsQuietStart)
{
    LogRecord log;
    KorMgrModule m = kmtest::plainModule(&log);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(log.has("Setting Standard API callbacks")); // level 2 against the new module's 1
    // A fresh plain module carries version 900 and log level 1.
    EXPECT_EQ(m->version, 900u);
    EXPECT_EQ(m->logLevel, 1);
    // Closing nulls the caller's handle. A second close therefore sees null and answers
    // KOR_E_NOT_INITIALIZED with the default ERROR line. A null pointer-to-handle gets the same
    // code.
    EXPECT_EQ(KorMgrCloseModule(&m), KOR_OK);
    EXPECT_EQ(m, nullptr);
    CaptureStderr();
    EXPECT_EQ(KorMgrCloseModule(&m), KOR_E_NOT_INITIALIZED);
    EXPECT_TRUE(std::regex_match(GetCapturedStderr(), std::regex(defaultLineRe("ERROR", "Module not initialized"))));
    EXPECT_EQ(KorMgrCloseModule(nullptr), KOR_E_NOT_INITIALIZED);
}

// ---- logging ------------------------------------------------------------------------

TEST_F(ModuleTest, LevelsFilterAndTheCallbackAnswers)
{
    // The fixture's module starts at a level below 2, so this message is dropped: 0 is returned
    // and the callback never runs.
    EXPECT_EQ(KorMgrLogMessage(m, 2, "f.c", 1, ZEL_LOG_SEV_INFO, "two"), 0);
    EXPECT_TRUE(log.lines.empty());
    // Once the level is raised to 2 the message passes. The call returns whatever the callback
    // returns (17 here) and hands over the printf-formatted text along with the file and line
    // unchanged.
    EXPECT_EQ(KorMgrSetLogLevel(m, 2), KOR_OK);
    log.result = 17;
    EXPECT_EQ(KorMgrLogMessage(m, 2, "f.c", 12, ZEL_LOG_SEV_INFO, "two %d", 2), 17);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "two 2");
    EXPECT_EQ(log.lines[0].file, "f.c");
    EXPECT_EQ(log.lines[0].line, 12u);
    log.result = 0;
    // Signed comparison: a negative level always passes.
    EXPECT_EQ(KorMgrLogMessage(m, -5, "f.c", 1, ZEL_LOG_SEV_INFO, "negative"), 0);
    EXPECT_TRUE(log.has("negative"));

    // 0x7ffffffe is accepted, while 0x7fffffff and 0xffffffff are refused. Each refusal is logged
    // with the value read as a signed 32-bit number (0xffffffff shows as -1). The earlier level
    // stays in place.
    EXPECT_EQ(KorMgrSetLogLevel(m, 0x7ffffffe), KOR_OK);
    for (uint32_t bad : {0x7fffffffu, 0xffffffffu}) {
        EXPECT_EQ(KorMgrSetLogLevel(m, bad), KOR_E_INVALID_ARGUMENT);
        EXPECT_TRUE(log.has("Invalid log level (" + std::to_string(static_cast<int32_t>(bad)) + ")"));
    }
    EXPECT_EQ(m->logLevel, 0x7ffffffe);
}

TEST_F(ModuleTest, TheDefaultLine)
{
    // With the callback cleared, lines go to stderr as severity, base file name, line number and
    // text.
    ASSERT_EQ(KorMgrSetLogCb(m, nullptr, nullptr), KOR_OK);
    // Severities 0 to 3 print as DEBUG, INFO, WARNING and ERROR, and 9 also prints as ERROR. The
    // base name is whatever follows the last '/' or '\'. When that part is empty, the whole path
    // is printed.
    const struct {
        int32_t severity;
        const char* file;
        const char* expected;
    } rows[] = {
        {0, "src/a.cpp", "DEBUG : a.cpp (l.7) : hello\n"},
        {1, "C:\\src\\b.cpp", "INFO : b.cpp (l.7) : hello\n"},
        {2, "c.cpp", "WARNING : c.cpp (l.7) : hello\n"},
        {3, "dir\\", "ERROR : dir\\ (l.7) : hello\n"}, // nothing after the last separator
        {9, "/x/y/d.cpp", "ERROR : d.cpp (l.7) : hello\n"},
    };
    for (const auto& row : rows) {
        CaptureStderr();
        // Message level 0 passes the module's level. The default stderr path makes the call return
        // 0.
        EXPECT_EQ(KorMgrLogMessage(m, 0, row.file, 7, static_cast<ZelLogSeverity>(row.severity), "%s", "hello"), 0);
        EXPECT_EQ(GetCapturedStderr(), row.expected);
    }
}

TEST_F(ModuleTest, LongTextsAreCutAtACharacter)
{
    // Builds more than 5000 bytes of a two-byte UTF-8 character, well past the length the module
    // hands to its callback.
    std::string big;
    while (big.size() < 5000)
        big += "\xC3\xA9"; // two bytes each
    EXPECT_EQ(KorMgrLogMessage(m, 0, "f.c", 1, ZEL_LOG_SEV_INFO, "%s", big.c_str()), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    // At most 1023 bytes reach the callback. 1023 is odd, so with two-byte characters the cut
    // backs off to 1022 bytes, which is 511 whole characters. The ASCII text below keeps the full
    // 1023.
    EXPECT_EQ(log.lines[0].text, big.substr(0, 1022)); // 1,023 would split a character
    log.lines.clear();
    std::string ascii(5000, 'a');
    KorMgrLogMessage(m, 0, "f.c", 1, ZEL_LOG_SEV_INFO, "%s", ascii.c_str());
    EXPECT_EQ(log.lines.at(0).text, ascii.substr(0, 1023));
    log.lines.clear();
    // A format taken from the text would read past its arguments: outside
    // text goes in as an argument.
    KorMgrLibraryLogCb(m, "k.cpp", 3, KOR_LOG_WARN, "%s%s%n 100%");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "%s%s%n 100%");
    EXPECT_EQ(log.lines[0].severity, ZEL_LOG_SEV_WARNING);
}

// ---- memory ------------------------------------------------------------------------

struct Allocator {
    // Maps each block handed out to the size the module asked for. Tests read the requested size
    // here and check that every block was returned.
    static inline std::map<void*, size_t> live;
    static inline bool refuse = false;
    static void* alloc(size_t n)
    {
        if (refuse)
            return nullptr;
        // A zero-byte request still gets a real block. The 0xAA fill makes any byte that calloc
        // fails to clear show up as nonzero.
        void* p = malloc(n ? n : 1);
        memset(p, 0xAA, n);
        live[p] = n;
        return p;
    }
    static void* reall(void* p, size_t n)
    {
        // The old key is dropped before realloc because the block may move. The new address is
        // then recorded with the new size.
        live.erase(p);
        p = realloc(p, n);
        live[p] = n;
        return p;
    }
    static void release(void* p)
    {
        live.erase(p);
        free(p);
    }
};

TEST(Memory, TheCallersTrioServesAndCallocClears)
{
    KorInitParam plain = initParam(-1);
    KorMgrModule m = nullptr;
    // All three callbacks are given together, which is the consistent combination that the refusal
    // rows break.
    ASSERT_EQ(KorMgrInitModule(Allocator::alloc, Allocator::reall, Allocator::release, &m, &plain, nullptr,
                               nullptr, nullptr),
              KOR_OK);
    // 3 × 3 = 9 bytes is asked of the allocator as 16, the next multiple of 8. All 16 bytes must
    // read zero despite the 0xAA fill.
    auto* c = static_cast<unsigned char*>(KorMgrMemCalloc(m, 3, 3));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Allocator::live[c], 16u); // 9 rounded up to 8's multiple
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c[i], 0) << i;
    // SIZE_MAX/2 × 3 overflows the size_t product. SIZE_MAX-3 × 1 does not overflow, but rounding
    // it up to a multiple of 8 would. Both give null.
    EXPECT_EQ(KorMgrMemCalloc(m, SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(KorMgrMemCalloc(m, SIZE_MAX - 3, 1), nullptr); // the rounding overflows
    // Realloc of null allocates the exact size with no rounding, and growing goes through
    // Allocator::reall with the new size recorded.
    void* r = KorMgrMemRealloc(m, nullptr, 10);
    EXPECT_EQ(Allocator::live[r], 10u);
    r = KorMgrMemRealloc(m, r, 100);
    EXPECT_EQ(Allocator::live[r], 100u);
    KorMgrMemFree(m, r);
    KorMgrMemFree(m, c);
    KorMgrMemFree(m, nullptr);
    KorMgrManagePtr(m, nullptr);
    // Null passed to MemFree and ManagePtr must not disturb the map, and both real blocks must be
    // gone.
    EXPECT_TRUE(Allocator::live.empty());
    KorMgrCloseModule(&m);
    EXPECT_TRUE(Allocator::live.empty()); // the module itself is not the caller's memory
}

TEST(ByteOrder, NetworkOrderBothWays)
{
    // The expected values hold on a little-endian host, where network order means reversing the
    // bytes. Each ntoh call undoes the matching hton call.
    EXPECT_EQ(korhtonl(0x01020304u), 0x04030201u);
    EXPECT_EQ(korntohl(0x04030201u), 0x01020304u);
    EXPECT_EQ(korhtons(0x0102), 0x0201);
    EXPECT_EQ(korntohs(0x0201), 0x0102);
}

// ---- a null module, in every group -----------------------------------------------------

TEST(NullModule, EveryGroupRefusesWithSevenAndTheLine)
{
    // Arbitrary non-null handles. With a null module each call must refuse before it looks at
    // them.
    KorMgrSocket s = reinterpret_cast<KorMgrSocket>(0x10);
    KorMgrFdSet set = reinterpret_cast<KorMgrFdSet>(0x20);
    char buf[4];
    int32_t n = 4;
    uint8_t u8;
    char* text;
    // Every call must return 7 and write the default ERROR line. MemAlloc returns a pointer, so a
    // null result is mapped to 7 to fit the same check.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"SetLogCb", [&] { return KorMgrSetLogCb(nullptr, nullptr, nullptr); }},
        {"SetLogLevel", [&] { return KorMgrSetLogLevel(nullptr, 1); }},
        {"LogMessage", [&] { return KorMgrLogMessage(nullptr, 0, "f", 1, ZEL_LOG_SEV_INFO, "x"); }},
        {"MemAlloc", [&] { return KorMgrMemAlloc(nullptr, 4) ? 0 : 7; }},
        {"CreateSocket", [&] { return KorMgr_CreateSocket(nullptr, &s); }},
        {"Read", [&] { return KorMgr_Read(nullptr, s, buf, 4); }},
        {"ReadEx", [&] { return KorMgr_ReadEx(nullptr, s, buf, &n); }},
        {"Select", [&] { return KorMgr_Select(nullptr, set, nullptr, nullptr, 1); }},
        {"FdSetAdd", [&] { return KorMgr_FdSetAdd(nullptr, set, s); }},
        {"Flush", [&] { return KorMgr_Flush(nullptr, s); }},
        {"IsSocketCrypted", [&] { return KorMgr_IsSocketCrypted(nullptr, s); }},
        {"SetCNextU8", [&] { return KorMGr_SetCNextU8(nullptr, s, 1); }},
        {"GetCNextU8", [&] { return KorMGr_GetCNextU8(nullptr, s, &u8); }},
        {"GetCNextString", [&] { return KorMgr_GetCNextString(nullptr, s, &text, &n); }},
    };
    for (const auto& [name, call] : calls) {
        CaptureStderr();
        EXPECT_EQ(call(), 7) << name;
        EXPECT_TRUE(std::regex_match(GetCapturedStderr(), std::regex(defaultLineRe("ERROR", "Module not initialized"))))
            << name;
    }
    // The negotiation callback is checked before the module.
    EXPECT_EQ(KorMgr_SetNegociationCb(nullptr, nullptr, nullptr), KOR_E_INVALID_ARGUMENT);
    // Takes no arguments and answers KOR_NOK.
    EXPECT_EQ(KorMgr_DupSocket(), KOR_NOK);
}

// ---- missing operations -----------------------------------------------------------------

TEST_F(ModuleTest, MissingOperationsAreNamed)
{
    KorMgrSocket s = reinterpret_cast<KorMgrSocket>(0x10);
    KorMgrFdSet set = reinterpret_cast<KorMgrFdSet>(0x20);
    // An empty operation table leaves every dispatching call without its callback. Each call then
    // returns KOR_ERROR and names the missing operation through the module's log.
    m->ops = KorMgrSocketOps{};
    char buf[4];
    const struct {
        const char* message;
        std::function<int()> call;
    } rows[] = {
        {"CreateSocketFromFd Callback not defined !", [&] { return KorMgr_CreateSocketFromFd(m, &s, 3); }},
        {"fc_FdSetRemoveSocket Callback not defined !", [&] { return KorMgr_FdSet_RemoveSocket(m, set, s); }},
        {"fc_SetIntervalTimeoutOpt Callback not defined !", [&] { return KorMgr_SetKeepaliveParams(m, s, 1, 1, 0); }},
        {"Select Callback not defined !", [&] { return KorMgr_Select(m, nullptr, nullptr, nullptr, 0); }},
        {"Read Callback not defined !", [&] { return KorMgr_Getc(m, s); }},
        {"Write Callback not defined !", [&] { return KorMgr_Putc(m, s, 'x'); }},
        {"DestroySocket Callback not defined !", [&] { return KorMgr_DestroySocket(m, s); }},
        {"FdSetDestroy Callback not defined !", [&] { return KorMgr_DestroyFdSet(m, set); }},
        {"Connect Callback not defined !", [&] { return KorMgr_Connect(m, s, "localhost", 1, nullptr); }},
    };
    // The log is cleared before each row, so each message is matched only against the lines of its
    // own call.
    for (const auto& row : rows) {
        log.lines.clear();
        EXPECT_EQ(row.call(), KOR_ERROR) << row.message;
        EXPECT_TRUE(log.has(row.message)) << row.message;
    }
    // A null required argument comes first and says nothing.
    log.lines.clear();
    EXPECT_EQ(KorMgr_FdSet_RemoveSocket(m, nullptr, s), KOR_E_INVALID_ARGUMENT);
    EXPECT_TRUE(log.lines.empty());
    // The value stream without its operations: 7 and nothing said.
    EXPECT_EQ(KorMGr_SetCNextU8(m, s, 1), KOR_E_NOT_INITIALIZED);
    // Read without its operation returns KOR_ERROR, unlike the value-stream calls around it.
    EXPECT_EQ(KorMgr_Read(m, s, buf, 1), KOR_ERROR);
    uint8_t v;
    log.lines.clear();
    EXPECT_EQ(KorMGr_GetCNextU8(m, s, &v), KOR_E_NOT_INITIALIZED);
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
