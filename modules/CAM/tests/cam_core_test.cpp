// The server client's foundations: contexts and sessions, setters, logging,
// managed memory, request tables and their refusals, escaping, the CamOs
// helpers and an allocator that fails at every call in turn.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <clocale>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <libxml/parserInternals.h>

#include "cam_frame.h"
#include "cam_records_internal.h"
#include "cam_test_util.h"

using namespace camtest;

namespace {

// Owns one module context per test. The constructor opens it with CamInitModule_s, passing no
// memory callbacks, fixed user, domain, password and database, port 8080, and the given server and
// https flag, and it fails the test unless the result is ZEL_CAM_RC_OK. The destructor closes it
// through CamCloseModule, which also clears the pointer.
struct Ctx {
    CAMModuleContext* c = nullptr;
    Ctx(const char* server = "host", int32_t https = 0)
    {
        // The three memory callbacks are all null, which the init accepts. InitModule shows that
        // giving only some of them is refused.
        EXPECT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 0, 0, 0, https, "u",
                                  "d", "pw", server, 8080, "db"),
                  ZEL_CAM_RC_OK);
    }
    // CamCloseModule takes the address of the pointer, so a context that failed to open and is
    // still null is closed harmlessly.
    ~Ctx() { CamCloseModule(&c); }
    // Dereferences the context, so it is only usable when the constructor's init succeeded.
    CamSession* s() const { return c->session; }
};

// A bare session from cam_init with no module context around it. It serves tests of the
// session-level calls and is released by cam_uninit when the scope ends.
struct Session {
    CamSession* s = cam_init();
    ~Session() { cam_uninit(s); }
};

} // namespace

// ---- Contexts --------------------------------------------------------------

TEST(CamContext, BadContextTable)
{
    // The good context is copied twice, and each copy differs in one field, so each of the two
    // refusal checks (no session, wrong magic) is reached on its own. Only the original is closed;
    // the copies share its pointers and are never closed.
    Ctx good;
    CAMModuleContext noSession = *good.c;
    noSession.session = nullptr;
    // Any value other than CAM_CONTEXT_MAGIC serves; this one merely differs from it.
    CAMModuleContext badMagic = *good.c;
    badMagic.magic = 0x12345678;
    uint32_t u = 0;
    char* text = nullptr;
    // Every context-taking entry point, each wrapped so that its result is widened to int64_t.
    // CamGetConnectType returns its value rather than a code, so it is cast to fit the same table.
    std::vector<std::pair<const char*, std::function<int64_t(CAMModuleContext*)>>> calls = {
        {"CamSetCapacities", [](CAMModuleContext* c) { return CamSetCapacities(c, 1); }},
        {"CamGetCapacities", [&](CAMModuleContext* c) { return CamGetCapacities(c, &u); }},
        {"CamSetConnectType", [](CAMModuleContext* c) { return CamSetConnectType(c, 1); }},
        {"CamGetConnectType", [](CAMModuleContext* c) { return (int64_t)CamGetConnectType(c); }},
        {"CamSetDisconnectCallBack",
         [](CAMModuleContext* c) { return CamSetDisconnectCallBack(c, nullptr, nullptr); }},
        {"CamSetNetworkTraficCallBack",
         [](CAMModuleContext* c) { return CamSetNetworkTraficCallBack(c, nullptr, nullptr); }},
        {"CamSetLogCb", [](CAMModuleContext* c) { return CamSetLogCb(c, nullptr, nullptr); }},
        {"CamSetLogLevel", [](CAMModuleContext* c) { return CamSetLogLevel(c, 1); }},
        {"CamSetEncoding", [](CAMModuleContext* c) { return CamSetEncoding(c, 1); }},
        {"CamSetTimeOut", [](CAMModuleContext* c) { return CamSetTimeOut(c, 1); }},
        {"CamSetNetowrkLost", [](CAMModuleContext* c) { return CamSetNetowrkLost(c, 1); }},
        {"CamGetLastError", [&](CAMModuleContext* c) { return CamGetLastError(c, &u); }},
        {"CamGetLastServerError",
         [&](CAMModuleContext* c) { return CamGetLastServerError(c, &u, &text); }},
    };
    // Each call meets all three bad contexts: a null pointer, a context whose session is null, and
    // a context with the wrong magic.
    for (auto& row : calls) {
        const char* name = row.first;
        auto& call = row.second;
        for (CAMModuleContext* c : {(CAMModuleContext*)nullptr, &noSession, &badMagic}) {
            int64_t rc = 0;
            // With no usable session there is no log callback to reach, so the refusal message can
            // only go to the default writer on stderr, which is why stderr is captured around the
            // call.
            std::string err = stderr_of([&] { rc = call(c); });
            // Every call, CamGetConnectType included, must come back with 58 for each of the three
            // bad contexts.
            EXPECT_EQ(rc, 58) << name;
            // "\t3\t:" is the severity field of the default log line, so the message must go out
            // at severity 3. NullSessionAndDefaultLine shows that line's layout.
            EXPECT_NE(err.find("\t:Bad CAM Context\n"), std::string::npos) << name << err;
            EXPECT_NE(err.find("\t3\t:"), std::string::npos) << name;
        }
    }
}

// The session-level calls given a null session each return 1 and print "Session not initialized"
// on stderr. cam_create_array returns a table rather than a code, so its lambda maps a null table
// to 1 to share the same check.
TEST(CamContext, NullSessionTable)
{
    std::vector<std::pair<const char*, std::function<int64_t()>>> calls = {
        {"camSetMemCb", [] { return camSetMemCb(nullptr, malloc, realloc, free); }},
        {"CamSetUrn", [] { return CamSetUrn(nullptr, "x"); }},
        {"SetUtf8ToUtf16Cb", [] { return SetUtf8ToUtf16Cb(nullptr, CamOsUtf8ToUtf16); }},
        {"SetUtf16ToUtf8Cb", [] { return SetUtf16ToUtf8Cb(nullptr, CamOsUtf16ToUtf8); }},
        {"cam_set_timeout", [] { return cam_set_timeout(nullptr, 1); }},
        {"cam_add_int_parameter", [] { return cam_add_int_parameter(nullptr, 1, "a"); }},
        {"cam_add_string_parameter", [] { return cam_add_string_parameter(nullptr, "", "a"); }},
        {"cam_add_command", [] { return cam_add_command(nullptr, "a"); }},
        {"cam_arraySetColumn",
         [] { return cam_arraySetColumn(nullptr, nullptr, 0, nullptr, "", CAM_TYPE_INT, 0); }},
        {"cam_add_array_parameter", [] { return cam_add_array_parameter(nullptr, nullptr); }},
        {"cam_set_url", [] { return cam_set_url(nullptr, "x"); }},
        {"cam_create_array", [] { return cam_create_array(nullptr, 1, 1) == nullptr ? 1 : 0; }},
    };
    for (auto& row : calls) {
        const char* name = row.first;
        auto& call = row.second;
        int64_t rc = 0;
        std::string err = stderr_of([&] { rc = call(); });
        EXPECT_EQ(rc, 1) << name;
        EXPECT_NE(err.find("\t:Session not initialized\n"), std::string::npos) << name << err;
    }
    // Releasing a null session is no error and logs nothing worth checking.
    EXPECT_EQ(cam_uninit(nullptr), 0);
}

TEST(CamContext, InitModule)
{
    // A non-null sentinel address, so the refused calls below can be seen to leave the caller's
    // pointer unwritten.
    CAMModuleContext* c = (CAMModuleContext*)0x1;
    // Two of three callbacks: refused, nothing created, nothing written.
    EXPECT_EQ(CamInitModule_s(malloc, realloc, nullptr, &c, nullptr, 0, 0, 0, 0, "u", nullptr,
                              nullptr, "h", 1, nullptr),
              13);
    EXPECT_EQ(c, (CAMModuleContext*)0x1);
    EXPECT_EQ(CamInitModule_s(nullptr, realloc, nullptr, &c, nullptr, 0, 0, 0, 0, "u", nullptr,
                              nullptr, "h", 1, nullptr),
              13);

    uint32_t version = 0;
    c = nullptr;
    // Here the https flag is 0, while the port is 443. The expected URL below shows that the
    // scheme follows the flag, or a scheme in the server text, and never the port.
    ASSERT_EQ(CamInitModule_s(malloc, realloc, free, &c, &version, 1, 0x80000001u, 1, 0, "user",
                              "", "pw", "srv", 443, "db"),
              0);
    // The init writes the module version through the optional pointer.
    EXPECT_EQ(version, 1010u);
    // The connect type passed in this call comes back as 0, while the 3 passed in the loop below
    // is kept as given.
    EXPECT_EQ(c->connectType, 0u);
    // An empty domain is stored as null, not as an empty string.
    EXPECT_EQ(c->domain, nullptr);
    EXPECT_STREQ(c->user, "user");
    EXPECT_STREQ(c->password, "pw");
    EXPECT_STREQ(c->dbName, "db");
    EXPECT_STREQ(c->url, "http://srv:443/soap");
    EXPECT_EQ(c->magic, CAM_CONTEXT_MAGIC);
    EXPECT_EQ(c->version, 1010);
    EXPECT_EQ(c->osType, 2);
    EXPECT_EQ(c->isSuperUser, 1);
    EXPECT_EQ(c->connectErrorsQuiet, 1);
    EXPECT_EQ(c->connected, 0);
    // The column cache is allocated with the context, and all CAM_COLUMN_CACHE_SIZE entries start
    // with null cells.
    ASSERT_NE(c->columnCache, nullptr);
    for (int i = 0; i < CAM_COLUMN_CACHE_SIZE; ++i)
        EXPECT_EQ(c->columnCache[i].cells, nullptr);
    // Without CamSetUrn the session's URN is this default, already carrying its "urn:" prefix.
    EXPECT_STREQ(c->session->urn, "urn:SOAP_Agent");
    EXPECT_EQ(c->session->lastRetCode, 0);
    EXPECT_EQ(CamGetConnectType(c), 0u);
    // A close nulls the caller's pointer. Closing that null pointer again, or passing no pointer
    // at all, also returns 0.
    EXPECT_EQ(CamCloseModule(&c), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(CamCloseModule(&c), 0);
    EXPECT_EQ(CamCloseModule(nullptr), 0);

    struct Url { const char* server; int32_t https; const char* url; };
    for (Url u : {Url{"h", 0, "http://h:7/soap"}, Url{"h", 1, "https://h:7/soap"},
                  Url{"https://h", 0, "https://h:7/soap"}, Url{"http://h", 1, "http://h:7/soap"}}) {
        ASSERT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 0, 3, 0, u.https, nullptr,
                                  "dom", nullptr, u.server, 7, nullptr),
                  0);
        EXPECT_STREQ(c->url, u.url);
        EXPECT_STREQ(c->domain, "dom");
        EXPECT_EQ(c->connectType, 3u);
        CamCloseModule(&c);
    }
    // CamInitModule has no https flag; no server leaves the URL unset.
    ASSERT_EQ(CamInitModule(nullptr, nullptr, nullptr, &c, nullptr, 0, 0, 0, nullptr, nullptr,
                            nullptr, "h", 80, nullptr),
              0);
    EXPECT_STREQ(c->url, "http://h:80/soap");
    CamCloseModule(&c);
    // With a null server no URL is built, and the context's url stays null.
    ASSERT_EQ(CamInitModule(nullptr, nullptr, nullptr, &c, nullptr, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr, 80, nullptr),
              0);
    EXPECT_EQ(c->url, nullptr);
    CamCloseModule(&c);
}

TEST(CamContext, Setters)
{
    Ctx ctx;
    CamSession* s = ctx.s();
    LogSink log;
    // Routes the context's log messages to the sink, and a threshold of 100 lets the low levels
    // used below through.
    ASSERT_EQ(CamSetLogCb(ctx.c, LogSink::cb, &log), 0);
    ASSERT_EQ(CamSetLogLevel(ctx.c, 100), 0);

    // 0x80000000 is refused with 13, and the message prints it as a signed int (-2147483648). The
    // old level of 100 stays, and lastRetCode records the refusal.
    EXPECT_EQ(CamSetLogLevel(ctx.c, 0x80000000u), 13);
    EXPECT_TRUE(log.has("Invalid log level=-2147483648")) << log.all();
    EXPECT_EQ(s->lastRetCode, 13);
    EXPECT_EQ(s->logLevel, 100u);
    // The largest signed value is accepted, and a successful setter sets lastRetCode back to 0.
    EXPECT_EQ(CamSetLogLevel(ctx.c, 0x7fffffff), 0);
    EXPECT_EQ(s->lastRetCode, 0);

    log.lines.clear();
    // Encoding 3 is refused while 2 and 1 are taken. Null conversion callbacks are refused with 13
    // in either direction.
    EXPECT_EQ(CamSetEncoding(ctx.c, 3), 13);
    EXPECT_TRUE(log.has("Invalid parameter"));
    EXPECT_EQ(CamSetEncoding(ctx.c, 2), 0);
    EXPECT_EQ(CamSetEncoding(ctx.c, 1), 0);
    EXPECT_EQ(SetUtf8ToUtf16Cb(s, nullptr), 13);
    EXPECT_EQ(s->lastRetCode, 13);
    EXPECT_EQ(SetUtf16ToUtf8Cb(s, nullptr), 13);
    EXPECT_EQ(SetUtf8ToUtf16Cb(s, CamOsUtf8ToUtf16), 0);
    EXPECT_EQ(s->lastRetCode, 0);

    // cam_init allocated the urn: the callbacks are in use.
    log.lines.clear();
    // cam_init already allocated the URN through the session's callbacks, so swapping allocators
    // now is refused with 1, both logged and kept in lastRetCode.
    EXPECT_EQ(camSetMemCb(s, malloc, realloc, free), 1);
    EXPECT_TRUE(log.has("Memory callback have already been set and used"));
    EXPECT_EQ(s->lastRetCode, 1);

    // The context-level and session-level timeout setters write the same field, so the second call
    // overwrites the first.
    EXPECT_EQ(CamSetTimeOut(ctx.c, 5), 0);
    EXPECT_EQ(s->timeout, 5u);
    EXPECT_EQ(cam_set_timeout(s, 7), 0);
    EXPECT_EQ(s->timeout, 7u);

    uint32_t flags = 0;
    // Capacities round-trip as given. The connect type set here reads back unchanged, unlike the
    // one passed to the init above.
    EXPECT_EQ(CamSetCapacities(ctx.c, 6), 0);
    EXPECT_EQ(CamGetCapacities(ctx.c, &flags), 0);
    EXPECT_EQ(flags, 6u);
    EXPECT_EQ(CamSetConnectType(ctx.c, 0x8000), 0);
    EXPECT_EQ(CamGetConnectType(ctx.c), 0x8000u);
    EXPECT_EQ(CamSetNetowrkLost(ctx.c, 1), 0);
    EXPECT_EQ(ctx.c->networkLost, 1);

    // Before any reply the server code is unset; the last code is returned.
    uint32_t server = 0;
    // lastRetCode is planted directly, and CamGetLastError returns it as its result while writing
    // the server code through its pointer.
    s->lastRetCode = 42;
    EXPECT_EQ(CamGetLastError(ctx.c, &server), 42);
    EXPECT_EQ(server, 0x80000001u);
    // The fault pointer is primed non-null, so the test can see the call overwrite it with null
    // when no fault has been received.
    char* fault = (char*)"x";
    EXPECT_EQ(CamGetLastServerError(ctx.c, &server, &fault), 0);
    EXPECT_EQ(fault, nullptr);
    // Both output pointers are optional.
    EXPECT_EQ(CamGetLastServerError(ctx.c, nullptr, nullptr), 0);

    // CamSetUrn adds the "urn:" prefix to the name it is given.
    EXPECT_EQ(CamSetUrn(s, "Other"), 0);
    EXPECT_STREQ(s->urn, "urn:Other");
}

// Global init may run again while already initialised. A lite cleanup may sit between inits, and a
// second full cleanup after the first still returns 0.
TEST(CamContext, GlobalInitTwice)
{
    EXPECT_EQ(CamGlobalInit(), 0);
    EXPECT_EQ(CamGlobalInit(), 0);
    EXPECT_EQ(CamGlobalCleanupLite(), 0);
    EXPECT_EQ(CamGlobalInit(), 0);
    EXPECT_EQ(CamGlobalCleanup(), 0);
    EXPECT_EQ(CamGlobalCleanup(), 0);
}

// ---- Logging -----------------------------------------------------------------

TEST(CamLog, Threshold)
{
    // Threshold rows: a message is written only when its level is strictly below the session's
    // threshold, compared unsigned. Threshold 0 writes nothing. With threshold 100, level 99 and
    // level 0 are written, while 100 and 0x80000000 are not, since unsigned 0x80000000 is far
    // above 100.
    Session ss;
    LogSink log;
    log.attach(ss.s, 0);
    struct Row { uint32_t threshold, level; bool written; };
    for (Row r : {Row{0, 0, false}, Row{0, 1, false}, Row{0, 0xffffffffu, false},
                  Row{100, 99, true}, Row{100, 100, false}, Row{100, 0, true},
                  Row{100, 0x80000000u, false}, Row{0x7fffffff, 0x7ffffffe, true}}) {
        log.lines.clear();
        ss.s->logLevel = r.threshold;
        // cam_log_message returns 0 whether or not the message passed the threshold.
        int32_t rc = cam_log_message(ss.s, r.level, "f", 1, CAM_LOG_DEBUG, "m");
        EXPECT_EQ(log.lines.size(), r.written ? 1u : 0u) << r.threshold << " " << r.level;
        EXPECT_EQ(rc, 0);
    }
    // The callback's result comes back, with the message's own file and line.
    log.result = 77;
    log.lines.clear();
    ss.s->logLevel = 10;
    EXPECT_EQ(cam_log_message(ss.s, 3, "src/x.c", 123, CAM_LOG_WARNING, "v=%d", 5), 77);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].file, "src/x.c");
    EXPECT_EQ(log.lines[0].line, 123);
    EXPECT_EQ(log.lines[0].severity, 2);
    EXPECT_EQ(log.lines[0].text, "v=5");

    // 5,000 bytes reach the callback cut at 1,023.
    std::string big(5000, 'x');
    log.lines.clear();
    cam_log_message(ss.s, 1, "f", 1, CAM_LOG_ERROR, "%s", big.c_str());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, std::string(1023, 'x'));
}

TEST(CamLog, NullSessionAndDefaultLine)
{
    int32_t rc = 0;
    // Without a session nothing filters by level, so even level 0xffffffff reaches stderr. The
    // call returns 1 and prints "Module not initialized" at severity 3.
    std::string err = stderr_of([&] { rc = cam_log_message(nullptr, 0xffffffffu, "f", 1, CAM_LOG_DEBUG, "m"); });
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("\t3\t:Module not initialized\n"), std::string::npos) << err;

    Session ss;
    ss.s->logLevel = 50;
    // This session has no log callback, so a message below the threshold goes to the default
    // writer on stderr.
    err = stderr_of([&] { rc = cam_log_message(ss.s, 2, "my/file.c", 321, CAM_LOG_WARNING, "hello %s", "you"); });
    EXPECT_EQ(rc, 0);
    // The default line is: a newline, the process id, a tab, a space, a date of three numbers with
    // a four-digit year, a time of three numbers, a tab, file:line, a tab, the severity, a tab, a
    // colon and the text.
    std::regex line(R"(^\n(\d+)\t (\d+)/(\d+)/(\d{4}) (\d+):(\d+):(\d+)\tmy/file\.c:321\t2\t:hello you\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, line)) << err;
    EXPECT_EQ(std::stoi(m[1]), getpid());
    // The date and time fields are written without leading zeros. Each is either one digit or a
    // number that does not start with 0.
    for (int i = 2; i <= 7; ++i)
        EXPECT_TRUE(m[i].str().size() == 1 || m[i].str()[0] != '0') << "no zero padding: " << m[i];

    // A failed write gives -1.
    fflush(stderr);
    int saved = dup(2);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 2);
    rc = cam_log_write_default("f", 1, CAM_LOG_ERROR, "lost");
    // stderr is restored before the checks, and the next write succeeds with 0, so the failed
    // write left no lasting state behind.
    dup2(saved, 2);
    close(full);
    close(saved);
    EXPECT_EQ(rc, -1);
    std::string kept = stderr_of([&] { rc = cam_log_write_default("f", 1, CAM_LOG_ERROR, "kept"); });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(kept.find("\t3\t:kept\n"), std::string::npos);
}

namespace {
// Holds the last text wide_cb received. Under encoding 2 the text pointer handed to the log
// callback actually holds UTF-16, so it is read as char16_t.
std::u16string g_wide;
int32_t wide_cb(void*, const char*, int32_t, CamLogSeverity, const char* text)
{
    g_wide = reinterpret_cast<const char16_t*>(text);
    // A distinctive result, so the test can see the callback's value come back out of
    // cam_log_message.
    return 9;
}
// A UTF-8 to UTF-16 converter that always fails with 4 and clears its output.
int32_t failing_conversion(CamSession*, const char*, char16_t** out)
{
    *out = nullptr;
    return 4;
}
} // namespace

TEST(CamLog, Utf16)
{
    Ctx ctx;
    CamSession* s = ctx.s();
    ASSERT_EQ(CamSetLogCb(ctx.c, wide_cb, nullptr), 0);
    ASSERT_EQ(CamSetLogLevel(ctx.c, 10), 0);
    // Encoding 2 makes the log path convert each message to UTF-16 before calling the callback.
    ASSERT_EQ(CamSetEncoding(ctx.c, 2), 0);
    size_t before = table_count(s->persistent);
    // The UTF-8 "é" in the format reaches the callback as the single code unit U+00E9, after "%d"
    // has been expanded.
    EXPECT_EQ(cam_log_message(s, 1, "f", 1, CAM_LOG_ERROR, "caf\xc3\xa9 %d", 1), 9);
    EXPECT_EQ(g_wide, u"caf\u00e9 1");
    // The persistent table count is unchanged, so the converted text is not left in persistent
    // memory after the message.
    EXPECT_EQ(table_count(s->persistent), before);

    g_wide.clear();
    ASSERT_EQ(SetUtf8ToUtf16Cb(s, failing_conversion), 0);
    int32_t rc = 0;
    // When conversion fails, the converter's code (4) becomes the result. The callback is never
    // called, and the failure is reported on stderr at severity 3.
    std::string err = stderr_of([&] { rc = cam_log_message(s, 1, "f", 1, CAM_LOG_ERROR, "x"); });
    EXPECT_EQ(rc, 4);
    EXPECT_TRUE(g_wide.empty());
    EXPECT_NE(err.find("\t3\t:Unable to convert a string into UTF16\n"), std::string::npos) << err;
}

// ---- Managed memory --------------------------------------------------------------

TEST(CamMem, SizeZeroAndTables)
{
    // Every allocation entry point given size 0 returns null and logs one warning (severity 2)
    // with the same text. No table gains an entry.
    Session ss;
    CamSession* s = ss.s;
    LogSink log;
    log.attach(s, 11);
    size_t persistent = table_count(s->persistent);
    std::vector<std::function<void*()>> allocs = {
        [&] { return cam_mem_alloc(s, 0); },
        [&] { return cam_mem_alloc_request(s, 0, 0); },
        [&] { return cam_mem_alloc_request(s, 0, 1); },
        [&] { return cam_mem_realloc(s, s->urn, 0); },
        [&] { return cam_mem_realloc_request(s, nullptr, 0, 1); },
        [&] { return cam_pool_alloc(s, 0); },
    };
    for (auto& a : allocs) {
        log.lines.clear();
        EXPECT_EQ(a(), nullptr);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "Can not allocate a memory of size 0 !\n");
        EXPECT_EQ(log.lines[0].severity, 2);
    }
    EXPECT_EQ(table_count(s->persistent), persistent);
    EXPECT_EQ(table_count(s->perRequest), 0u);

    // Resizing keeps a block in its table under its new address.
    void* p = cam_mem_alloc(s, 8);
    // Growing to 1 MiB may move the block. The persistent table then tracks the new address, and a
    // per-request release leaves it alone.
    void* q = cam_mem_realloc(s, p, 1 << 20);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(in_table(s->persistent, q));
    cam_mem_release_request(s);
    EXPECT_TRUE(in_table(s->persistent, q));
    cam_mem_free(s, q);
    EXPECT_FALSE(in_table(s->persistent, q));

    // An address the table does not hold: null, and the block is untouched.
    void* r = cam_mem_alloc_request(s, 16, 1);
    memset(r, 'r', 16);
    // A per-request block is not in the persistent table, so the persistent realloc refuses it
    // with null and leaves its bytes untouched.
    EXPECT_EQ(cam_mem_realloc(s, r, 32), nullptr);
    EXPECT_TRUE(in_table(s->perRequest, r));
    EXPECT_EQ(((char*)r)[15], 'r');
    char own[4];
    // The per-request realloc refuses an address it never handed out, such as this stack buffer.
    EXPECT_EQ(cam_mem_realloc_request(s, own, 8, 1), nullptr);
    cam_mem_free(s, r); // not persistent: nothing happens
    EXPECT_TRUE(in_table(s->perRequest, r));
    // Given a null pointer, the per-request realloc acts as a plain per-request allocation.
    void* fresh = cam_mem_realloc_request(s, nullptr, 8, 1);
    EXPECT_TRUE(in_table(s->perRequest, fresh));
    cam_mem_free_request(s, fresh);
    EXPECT_FALSE(in_table(s->perRequest, fresh));

    // Capacity bit 4: caller results are plain blocks, left alone by the
    // release; internal blocks stay tracked.
    s->capacities = 4 | 2;
    // memCbUsed is cleared so the test can see which of the allocations below go through the
    // session's callbacks.
    int used = s->memCbUsed = 0;
    // With capacity bit 4, a block allocated with flag 0 is a plain C-library block. It is neither
    // tracked nor counted as callback use, and the test later hands it to free.
    void* mine = cam_mem_alloc_request(s, 8, 0);
    EXPECT_FALSE(in_table(s->perRequest, mine));
    EXPECT_EQ(s->memCbUsed, used);
    // A block allocated with flag 1 is still tracked and still marks the callbacks as used.
    void* theirs = cam_mem_alloc_request(s, 8, 1);
    EXPECT_TRUE(in_table(s->perRequest, theirs));
    EXPECT_EQ(s->memCbUsed, 1);
    // The plain block stays plain through a per-request realloc. The per-request free ignores it,
    // and the release skips it, so the test frees it itself with free.
    mine = cam_mem_realloc_request(s, mine, 64, 0);
    cam_mem_free_request(s, mine); // ignored
    cam_mem_release_request(s);
    EXPECT_EQ(table_count(s->perRequest), 0u);
    free(mine);

    cam_mem_alloc_request(s, 8, 1);
    // release_all empties both tables, the URN's block included. The URN pointer is cleared so
    // that cam_uninit, run by Session's destructor, does not meet the released block.
    cam_mem_release_all(s);
    EXPECT_EQ(table_count(s->perRequest), 0u);
    EXPECT_EQ(table_count(s->persistent), 0u);
    s->urn = nullptr;
}

// The per-request pool: blocks carved from a few pieces of the session's
// allocator, each its own bytes, 8-byte aligned, untracked, left alone by
// the one-block frees, and all given back with the per-request memory.
TEST(CamMem, PerRequestPool)
{
    // The session runs on the Arena allocators, so every block it takes from its allocator can be
    // counted through Arena::live(). The baseline holds whatever cam_init_with allocated for
    // itself.
    Arena::sweep();
    CamSession* s = cam_init_with(Arena::m, Arena::r, Arena::f);
    ASSERT_NE(s, nullptr);
    const size_t base = Arena::live().size();
    // Cleared so the test can see that pool allocations count as callback use.
    s->memCbUsed = 0;
    struct Block {
        unsigned char* p;
        size_t n;
    };
    std::vector<Block> blocks;
    // Small blocks of every size up to 40, some larger than a first piece
    // (a piece of their own), and one of 3 MiB, above any piece.
    std::vector<size_t> sizes;
    // 20,000 small requests cycling through sizes 1 to 40. The four large sizes are each inserted
    // at the current middle, so they sit together mid-sequence in reverse order, with 3 MiB among
    // them.
    for (size_t i = 0; i < 20000; ++i)
        sizes.push_back(1 + i % 40);
    for (size_t big : {size_t{5000}, size_t{20000}, size_t{3} << 20, size_t{70000}})
        sizes.insert(sizes.begin() + (long)(sizes.size() / 2), big);
    for (size_t n : sizes) {
        auto* p = static_cast<unsigned char*>(cam_pool_alloc(s, n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << n;
        // Each block is filled with its index modulo 251. This keeps the value in a byte and gives
        // neighbouring blocks different patterns, so any overlap shows up as a wrong byte.
        memset(p, (int)(blocks.size() % 251), n);
        blocks.push_back({p, n});
    }
    EXPECT_EQ(s->memCbUsed, 1);
    // No block overlaps another: each still holds its own pattern.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        // Both the first and the last byte of every block must lie in the pool.
        ASSERT_TRUE(cam_pool_holds(s, b.p) && cam_pool_holds(s, b.p + b.n - 1)) << i;
        for (size_t k = 0; k < b.n; ++k)
            ASSERT_EQ(b.p[k], (unsigned char)(i % 251)) << "block " << i << " byte " << k;
    }
    // A few pieces, not a block each; none of them in the tables.
    size_t pieces = Arena::live().size() - base;
    // The count of pieces is bounded on both sides: more than one block of the allocator, yet far
    // fewer than the 20,004 blocks handed out.
    EXPECT_GE(pieces, 3u);
    EXPECT_LE(pieces, 40u);
    EXPECT_EQ(table_count(s->perRequest), 0u);
    char outside[8];
    EXPECT_FALSE(cam_pool_holds(s, outside));
    // Freed with the request, never one by one.
    unsigned char* kept = blocks[7].p;
    // None of the single-block frees touches a pooled block. No piece is returned, and block 7
    // still holds its pattern byte 7.
    cam_mem_free_request(s, kept);
    cam_mem_unmanageOutVal(s, kept);
    camMemFreeFromClient(s, kept);
    EXPECT_EQ(Arena::live().size() - base, pieces);
    EXPECT_EQ(kept[0], 7);
    // The release gives up every block; the pieces stay, empty, for the
    // next request, which asks for no new piece when it is of the same
    // sizes: nothing comes from the allocator and every block lies in a
    // piece of the first round.
    cam_mem_release_request(s);
    EXPECT_EQ(Arena::live().size(), base + pieces);
    EXPECT_FALSE(cam_pool_holds(s, kept));
    for (const Block& b : blocks)
        ASSERT_FALSE(cam_pool_holds(s, b.p));
    const std::unordered_set<void*> firstPieces = Arena::live();
    // Two more rounds of the same sizes. memCbUsed must stay 0 and the set of pieces must equal
    // the first round's, so the emptied pieces are reused without any new allocation.
    s->memCbUsed = 0;
    for (size_t round = 0; round < 2; ++round) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto* p = static_cast<unsigned char*>(cam_pool_alloc(s, sizes[i]));
            ASSERT_TRUE(p != nullptr && cam_pool_holds(s, p) && cam_pool_holds(s, p + sizes[i] - 1)) << i;
            memset(p, (int)(i % 251), sizes[i]);
            blocks[i] = {p, sizes[i]};
        }
        for (size_t i = 0; i < blocks.size(); ++i)
            ASSERT_TRUE(blocks[i].p[0] == (unsigned char)(i % 251) &&
                        blocks[i].p[blocks[i].n - 1] == (unsigned char)(i % 251)) << i;
        cam_mem_release_request(s);
    }
    EXPECT_EQ(s->memCbUsed, 0);
    EXPECT_TRUE(Arena::live() == firstPieces);
    // release_all frees the pieces and the persistent blocks alike, so no Arena block remains.
    cam_mem_release_all(s);
    EXPECT_EQ(Arena::live().size(), 0u); // the persistent blocks too
    // An allocator that fails gives null without a message; the pool goes
    // on with the next piece.
    LogSink log;
    log.attach(s, 100);
    // FailingAlloc::reset(1) makes the next allocator call fail. The pool returns null without
    // logging, and the call after it still gets a block.
    FailingAlloc::reset(1);
    s->mallocCb = FailingAlloc::m;
    s->freeCb = FailingAlloc::f;
    EXPECT_EQ(cam_pool_alloc(s, 16), nullptr);
    void* next = cam_pool_alloc(s, 16);
    EXPECT_NE(next, nullptr);
    EXPECT_TRUE(log.lines.empty()) << log.all();
    cam_mem_release_all(s);
    // After release_all no FailingAlloc block is still live, so the block handed out after the
    // failure is not left behind.
    EXPECT_EQ(FailingAlloc::live, 0);
    s->mallocCb = Arena::m;
    s->freeCb = Arena::f;
    // The URN's block went with release_all, so its pointer is cleared before cam_uninit.
    // Afterwards sweep must find nothing left of the Arena allocations.
    s->urn = nullptr;
    cam_uninit(s);
    EXPECT_EQ(Arena::sweep(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the bytes after each pooled block are
// poisoned, so a write past a reply cell is caught as past its own block.
TEST(CamMem, PoolGapsArePoisonedUnderTheAddressSanitizer)
{
    Session ss;
    // Sizes that are and are not multiples of 8 are both tested. With 8, a following block could
    // start right at p + 8, so the poisoned byte there shows there is a gap even at an aligned
    // size.
    for (size_t n : {1u, 7u, 8u, 13u, 100u, 40000u}) {
        auto* p = static_cast<char*>(cam_pool_alloc(ss.s, n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(__asan_region_is_poisoned(p, n), nullptr) << n;
        EXPECT_TRUE(__asan_address_is_poisoned(p + n)) << n;
    }
}
#endif

TEST(CamMem, CorruptRecordIsReported)
{
    Session ss;
    LogSink log;
    log.attach(ss.s, 11);
    void* p = cam_mem_alloc_request(ss.s, 8, 1);
    CamMemRecord* rec = nullptr;
    // The tracking table is a uthash table keyed by the block's address. Setting the record's size
    // to 0 makes the release log memory corruption and skip that block.
    HASH_FIND_PTR(ss.s->perRequest, &p, rec);
    ASSERT_NE(rec, nullptr);
    rec->size = 0;
    cam_mem_release_request(ss.s);
    EXPECT_TRUE(log.has("MEMORY CORRUPTION, the given pointer points to a memory of size 0 !\n"));
    // The block came from the default allocator and the release skipped it, so plain free releases
    // it.
    free(p); // the release left it alone
}

// ---- Request tables and name-value lists ----------------------------------------

TEST(CamTable, Refusals)
{
    Session ss;
    CamSession* s = ss.s;
    LogSink log;
    log.attach(s);
    // A table of 2 columns and 3 lines. Column index 2 and index -1 are both refused with the same
    // "bigger than" message, and so are 4 and -1 elements.
    CamArray* t = cam_create_array(s, 2, 3);
    ASSERT_NE(t, nullptr);
    int32_t v = 1;
    const void* vals[] = {&v, &v, &v, &v};
    struct Row { CamArray* table; int32_t count; CamParamType type; int32_t col; const char* msg; };
    for (Row r : {Row{nullptr, 1, CAM_TYPE_INT, 0, "the given array is a null pointer"},
                  Row{t, 1, CAM_TYPE_INT, 2, "the given column index (2) is bigger than the given array's size(2)"},
                  Row{t, 1, CAM_TYPE_INT, -1, "the given column index (-1) is bigger than the given array's size(2)"},
                  Row{t, 4, CAM_TYPE_INT, 0, "the given number of element (4) is bigger than the given array's size(3)"},
                  Row{t, -1, CAM_TYPE_INT, 0, "the given number of element (-1) is bigger than the given array's size(3)"},
                  Row{t, 1, CAM_TYPE_ARRAY, 0, "Unsupported element type (3)"},
                  Row{t, 1, (CamParamType)7, 0, "Unsupported element type (7)"}}) {
        log.lines.clear();
        // Each refusal returns 13 and leaves 13 in lastRetCode.
        EXPECT_EQ(cam_arraySetColumn(s, r.table, r.count, vals, "c", r.type, r.col), 13) << r.msg;
        EXPECT_TRUE(log.has(r.msg)) << log.all();
        EXPECT_EQ(s->lastRetCode, 13);
    }
    log.lines.clear();
    EXPECT_EQ(cam_add_array_parameter(s, nullptr), 13);
    EXPECT_TRUE(log.has("input array has no elements (an_array=NULL"));
    CamArrayColumn e{};
    // A hash parameter is refused with no elements or with a null array, even when the other
    // argument is valid.
    EXPECT_EQ(cam_add_hash_array_parameter(s, &e, 0, "h"), 13);
    EXPECT_EQ(cam_add_hash_array_parameter(s, nullptr, 2, "h"), 13);
    EXPECT_TRUE(log.has("input hash has no elements (nb_elements=0 or an_array=NULL"));
    // Setting an empty column as the in-parameter is accepted.
    EXPECT_EQ(cam_set_in_param(s, &e), 0);
}

TEST(CamTable, TextCells)
{
    Session ss;
    CamSession* s = ss.s;
    LogSink log;
    log.attach(s);
    // A byte 1 or 2 right before '/', '\\' or the end becomes U+00AC or U+00B7 respectively.
    // Elsewhere, as in "mid\x01dle", it is kept. Null cells and a lone newline both come out as
    // "\n".
    CamArray* t = cam_create_array(s, 1, 6);
    const void* texts[] = {"dir\x01", "\x02/rest", "mid\x01" "dle", "a\x01\\b", "\n", nullptr};
    ASSERT_EQ(cam_arraySetColumn(s, t, 6, texts, "name", CAM_TYPE_STRING, 0), 0);
    auto cell = [&](int i) { return std::string((const char*)t->columns[0].elements[i]); };
    EXPECT_EQ(cell(0), "dir\xc2\xac");
    EXPECT_EQ(cell(1), "\xc2\xb7/rest");
    EXPECT_EQ(cell(2), "mid\x01" "dle");
    EXPECT_EQ(cell(3), "a\xc2\xac\\b");
    EXPECT_EQ(cell(4), "\n");
    EXPECT_EQ(cell(5), "\n");
    // The first cell was rewritten, so it is a copy rather than the caller's text. Even unchanged
    // texts are stored as copies.
    EXPECT_NE(t->columns[0].elements[0], texts[0]);
    EXPECT_STREQ(t->columns[0].name, "name");
    EXPECT_EQ(t->columns[0].nbElements, 6u);

    // A TAB would shift the line's later cells: refused, earlier cells stay.
    CamArray* u = cam_create_array(s, 1, 3);
    const void* tabbed[] = {"ok", "b\tad", "never"};
    // A TAB in element 1 refuses the whole call with 13. Element 0 is already copied, while
    // element 2 is never reached and stays null.
    EXPECT_EQ(cam_arraySetColumn(s, u, 3, tabbed, "col", CAM_TYPE_STRING, 0), 13);
    EXPECT_TRUE(log.has("the given element (1) of column 'col' holds a TAB")) << log.all();
    EXPECT_STREQ((const char*)u->columns[0].elements[0], "ok");
    EXPECT_EQ(u->columns[0].elements[2], nullptr);

    // Unset cells of every numeric type and cells never set: a lone newline.
    CamArray* n = cam_create_array(s, 1, 2);
    // A null value array fills the given number of cells with the column type's unset value.
    EXPECT_EQ(cam_arraySetColumn(s, n, 2, nullptr, "i", CAM_TYPE_INT, 0), 0);
    EXPECT_EQ(*(int32_t*)n->columns[0].elements[0], CAM_UNSET_INT);
    // A second call on the same column index replaces its cells with doubles.
    EXPECT_EQ(cam_arraySetColumn(s, n, 1, nullptr, "d", CAM_TYPE_DOUBLE, 0), 0);
    EXPECT_EQ(*(double*)n->columns[0].elements[0], CAM_UNSET_DOUBLE);
}

// The table a caller is handed, its columns and cell arrays are tracked
// blocks (freeable one by one); the cells and column names that
// cam_arraySetColumn copies lie in the per-request pool, given up with the
// rest of the per-request memory. Numbers go out as printf writes them.
TEST(CamTable, CellsPooledTableTracked)
{
    Session ss;
    CamSession* s = ss.s;
    // The release comes first so that the per-request table holds only this test's blocks, which
    // makes the count of five exact.
    cam_mem_release_request(s);
    CamArray* t = cam_create_array(s, 3, 4);
    ASSERT_NE(t, nullptr);
    const int32_t ints[] = {INT32_MIN, INT32_MAX, -7, 0};
    const int64_t longs[] = {INT64_MIN, INT64_MAX, -1, 6000000000LL};
    const void* i32[4], *i64[4];
    for (int i = 0; i < 4; ++i)
        i32[i] = &ints[i], i64[i] = &longs[i];
    const void* texts[] = {"a & b", "dir\x01", nullptr, ""};
    ASSERT_EQ(cam_arraySetColumn(s, t, 4, i32, "I", CAM_TYPE_INT, 0), 0);
    // The column named ">_L" is written as the element "G_L", as the search below expects.
    ASSERT_EQ(cam_arraySetColumn(s, t, 4, i64, ">_L", CAM_TYPE_LONG, 1), 0);
    ASSERT_EQ(cam_arraySetColumn(s, t, 4, texts, "T", CAM_TYPE_STRING, 2), 0);
    EXPECT_TRUE(in_table(s->perRequest, t));
    EXPECT_TRUE(in_table(s->perRequest, t->columns));
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_TRUE(in_table(s->perRequest, t->columns[c].elements)) << c;
        EXPECT_TRUE(cam_pool_holds(s, t->columns[c].name)) << c;
        for (uint32_t l = 0; l < 4; ++l) {
            EXPECT_TRUE(cam_pool_holds(s, t->columns[c].elements[l])) << c << " " << l;
            EXPECT_FALSE(in_table(s->perRequest, t->columns[c].elements[l])) << c << " " << l;
        }
    }
    // Tracked blocks: the table, its column array, three cell arrays.
    EXPECT_EQ(table_count(s->perRequest), 5u);
    // Drops the request built so far, while the table stays usable, since it is added right after.
    cam_discard_request(s);
    ASSERT_EQ(cam_add_array_parameter(s, t), 0);
    xmlChar* text = nullptr;
    int len = 0;
    xmlDocDumpMemoryEnc(s->requestDoc, &text, &len, "UTF-8");
    std::string out((char*)text, (size_t)len);
    xmlFree(text);
    char want[256];
    snprintf(want, sizeof want, ">%d\t%d\t%d\t%d</I>", ints[0], ints[1], ints[2], ints[3]);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    snprintf(want, sizeof want, ">%lld\t%lld\t%lld\t%lld</G_L>", (long long)longs[0],
             (long long)longs[1], (long long)longs[2], (long long)longs[3]);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    // The text column escapes '&' and maps the byte 1 before the end. The null cell becomes a lone
    // newline, and the empty text leaves nothing after the last TAB.
    EXPECT_NE(out.find(">a &amp; b\tdir\xc2\xac\t\n\t</T>"), std::string::npos) << out;
    // The table itself can still be freed alone.
    cam_mem_free_request(s, t);
    EXPECT_FALSE(in_table(s->perRequest, t));
    cam_mem_release_request(s);
    EXPECT_EQ(table_count(s->perRequest), 0u);
}

TEST(CamTable, SizeNotesAndLargeCells)
{
    Session ss;
    CamSession* s = ss.s;
    LogSink log;
    log.attach(s, 11);
    // 101 columns and then 1,001 lines are only noted, at severity 1. Both adds still return 0.
    CamArray* wide = cam_create_array(s, 101, 1);
    EXPECT_EQ(cam_add_array_parameter(s, wide), 0);
    EXPECT_TRUE(log.has("input array has 101 columns (more than 100)"));
    CamArray* tall = cam_create_array(s, 1, 1001);
    EXPECT_EQ(cam_add_array_parameter(s, tall), 0);
    EXPECT_TRUE(log.has("input array has 1001 lines (more than 1000)"));
    for (auto& l : log.lines) {
        if (l.text.find("input array") == 0) {
            EXPECT_EQ(l.severity, 1);
        }
    }

    // Nothing is cut: cells full of '&', a double of 309 digits, long names.
    CamArray* t = cam_create_array(s, 2, 2);
    std::string amp(5000, '&'), name(2000, 'n');
    const void* texts[] = {amp.c_str(), "\""};
    double big = 1e300, one = 1;
    const void* dbls[] = {&big, &one};
    // A 2,000-character column name is used in full both as an element name and in the
    // columns_name list.
    ASSERT_EQ(cam_arraySetColumn(s, t, 2, texts, name.c_str(), CAM_TYPE_STRING, 0), 0);
    ASSERT_EQ(cam_arraySetColumn(s, t, 2, dbls, "d", CAM_TYPE_DOUBLE, 1), 0);
    cam_discard_request(s);
    ASSERT_EQ(cam_add_array_parameter(s, t), 0);
    xmlChar* text = nullptr;
    int len = 0;
    xmlDocDumpMemoryEnc(s->requestDoc, &text, &len, "UTF-8");
    std::string out((char*)text, (size_t)len);
    xmlFree(text);
    std::string ampEscaped;
    for (int i = 0; i < 5000; ++i)
        ampEscaped += "&amp;";
    // Each of the 5,000 '&' becomes "&amp;", and the '"' cell goes out as is inside the element
    // text.
    EXPECT_NE(out.find(">" + ampEscaped + "\t\"</" + name + ">"), std::string::npos);
    EXPECT_NE(out.find(">" + name + "\td</columns_name>"), std::string::npos);
    char bigText[400];
    snprintf(bigText, sizeof bigText, "%f", big);
    // Doubles are written with "%f", so 1e300 gives all of its integer digits plus six decimals,
    // and 1 gives "1.000000".
    EXPECT_NE(out.find(std::string(">") + bigText + "\t1.000000</d>"), std::string::npos);
}

// ---- Escaping ----------------------------------------------------------------------

TEST(CamEscape, Forms)
{
    Session ss;
    CamSession* s = ss.s;
    const char* plain = "no specials <here>";
    // Only '&', '"' and '\'' are escaped, so a text with '<' and '>' but none of those comes back
    // as the same pointer, not a copy.
    EXPECT_EQ(cam_xml_escape(s, plain), plain);
    EXPECT_EQ(cam_xml_escape(s, nullptr), nullptr);
    EXPECT_STREQ(cam_xml_escape(s, "a&b\"c'd"), "a&amp;b&quot;c&apos;d");
    // Existing entities are not recognised, so "&amp;" is escaped again.
    EXPECT_STREQ(cam_xml_escape(s, "&amp;"), "&amp;amp;");
    EXPECT_STREQ(cam_str_replace(s, "x.y.z", ".", "--"), "x--y--z");
    const char* none = "xyz";
    // A text with no match is returned unchanged as the same pointer.
    EXPECT_EQ(cam_str_replace(s, none, ".", "--"), none);
    EXPECT_EQ(s->lastRetCode, 0);
    // Only the final result is left in per-request memory.
    cam_mem_release_request(s);
    // After a release, one escape leaves exactly one per-request block, its result.
    char* e = cam_xml_escape(s, "&\"'");
    EXPECT_STREQ(e, "&amp;&quot;&apos;");
    EXPECT_EQ(table_count(s->perRequest), 1u);
    // Linear: a long text of specials escapes at once.
    std::string big(2 << 20, '&');
    // Two MiB of '&' escape to five times the length. The check is that the call completes and the
    // length is exact.
    char* r = cam_xml_escape(s, big.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(strlen(r), big.size() * 5);
}

// ---- CamOs helpers -------------------------------------------------------------------

TEST(CamOs, Strings)
{
    // A text longer than the bound: 1,024,000 characters and a terminator.
    std::string big(1024100, 'a');
    // The text exceeds the bound, so CamOsStrLen stops at 1,024,000. CamOsStrCopy copies that many
    // and terminates at index 1,024,000, leaving a target one byte larger untouched beyond it.
    std::vector<char> target(1024001, 'z');
    EXPECT_EQ(CamOsStrLen(big.c_str()), 1024000u);
    CamOsStrCopy(target.data(), big.c_str());
    EXPECT_EQ(target[1023999], 'a');
    EXPECT_EQ(target[1024000], '\0');
    char small[8];
    EXPECT_STREQ(CamOsStrCopy(small, "abc"), "abc");

    // CamOsStrNCopy copies at most n characters. When the source, even as cut to n, cannot fit the
    // destination with its terminator, the result is empty rather than cut. For example, 10
    // characters into 8 bytes gives "", while 7 characters fit.
    EXPECT_STREQ(CamOsStrNCopy(small, sizeof small, "abcdef", 3), "abc");
    EXPECT_STREQ(CamOsStrNCopy(small, sizeof small, "abcdefghij", 20), "");
    EXPECT_STREQ(CamOsStrNCopy(small, sizeof small, "abcdefg", 20), "abcdefg");

    char* d = CamOsStrDup("dup");
    EXPECT_STREQ(d, "dup");
    free(d);
    EXPECT_EQ(CamOsStrDup(nullptr), nullptr);
    const char* same = "x";
    // Two nulls compare equal, while null against text does not.
    EXPECT_EQ(CamOsStrEqual(same, same), 1);
    EXPECT_EQ(CamOsStrEqual(nullptr, nullptr), 1);
    EXPECT_EQ(CamOsStrEqual("a", nullptr), 0);
    EXPECT_EQ(CamOsStrEqual("ab", "ab"), 1);
    EXPECT_EQ(CamOsStrEqual("ab", "ac"), 0);
    EXPECT_EQ(CamOsStrNEqual("abX", "abY", 2), 1);
    EXPECT_EQ(CamOsStrNEqual("abX", "abY", 3), 0);
    char up[] = "MiXeD 1";
    // Lowers the text in place and returns it, and passes null through.
    EXPECT_STREQ(CamOsStrToLower(up), "mixed 1");
    EXPECT_EQ(CamOsStrToLower(nullptr), nullptr);

    char buf[8];
    // Returns the length written when the output fits. When eight digits plus the terminator
    // overflow 8 bytes, it returns -1 and leaves an empty string.
    EXPECT_EQ(CamOsSnprintf(buf, sizeof buf, "%d", 1234567), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(CamOsSnprintf(buf, sizeof buf, "%d", 12345678), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(CamOsGetOsType(), 2);

    Session ss;
    // The indexed name is the base, an underscore, the index and a closing underscore.
    EXPECT_STREQ(CamOsIndexedName(ss.s, "name", 3), "name_3_");
    char* url = cam_build_url(ss.s, "h", 1, 1);
    EXPECT_STREQ(url, "https://h:1/soap");
    // cam_set_url keeps a copy, so the session's URL equals the built one but is a different
    // pointer.
    EXPECT_EQ(cam_set_url(ss.s, url), 0);
    EXPECT_STREQ(ss.s->url, url);
    EXPECT_NE(ss.s->url, url);

    char16_t* w = nullptr;
    // The three-byte euro sign becomes one UTF-16 unit and converts back to the same bytes. A null
    // input or a null output pointer gives 13.
    EXPECT_EQ(CamOsUtf8ToUtf16(ss.s, "\xe2\x82\xac", &w), 0);
    EXPECT_EQ(std::u16string(w), u"\u20ac");
    char* u8 = nullptr;
    EXPECT_EQ(CamOsUtf16ToUtf8(ss.s, w, &u8), 0);
    EXPECT_STREQ(u8, "\xe2\x82\xac");
    EXPECT_EQ(CamOsUtf8ToUtf16(ss.s, nullptr, &w), 13);
    EXPECT_EQ(CamOsUtf16ToUtf8(ss.s, w, nullptr), 13);
}

// Decimal texts read as the C library's strtoll reads them (the oracle):
// blanks, signs, stops, no digits, and values at and beyond both ends.
TEST(CamOs, DecimalTextsAsStrtoll)
{
    // The cases cover blanks, signs, trailing junk, texts with no digits, and values on both sides
    // of the 32- and 64-bit limits. A non-breaking space is also included, which strtoll does not
    // skip, so it reads 0.
    const char* texts[] = {"0", "42", " \t\n\v\f\r-17x", "+8", "-", "+", "", " ", "x1", "007",
                           "-0", "12 34", "2147483647", "2147483648", "-2147483649",
                           "4294967298", "999999999999999999", "1000000000000000000",
                           "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                           "-9223372036854775809", "123456789012345678901234", "--5", "+-5",
                           "5\n", "\n", "1.5", "1e9", "0x10", ("\xc2\xa0" "5")};
    for (const char* t : texts) {
        long long want = strtoll(t, nullptr, 10);
        // CamOsAtoi64 must match strtoll exactly, including its clamping at the 64-bit ends.
        // CamOsAtoi must match the same value narrowed by a cast, not one clamped at 32 bits.
        EXPECT_EQ(CamOsAtoi64(t), (int64_t)want) << "'" << t << "'";
        EXPECT_EQ(CamOsAtoi(t), (int32_t)want) << "'" << t << "'";
    }
    // A null text reads as 0 in both widths.
    EXPECT_EQ(CamOsAtoi64(nullptr), 0);
    EXPECT_EQ(CamOsAtoi(nullptr), 0);
}

TEST(CamOs, NumbersInTheCLocaleWhateverTheProcessLocale)
{
    // A locale of our own whose decimal sign is a comma.
    char dir[] = "/tmp/camlocXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string src = std::string(dir) + "/comma";
    FILE* f = fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A locale source whose decimal sign is a comma. localedef compiles it into the temporary
    // directory, and LOCPATH lets setlocale find it there as xx_XX.
    fputs("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\n"
          "END LC_NUMERIC\n", f);
    fclose(f);
    std::string cmd = "localedef -c -i " + src + " -f ANSI_X3.4-1968 " + dir + "/xx_XX 2>/dev/null";
    (void)!system(cmd.c_str()); // warns (status 1) about the categories left out
    setenv("LOCPATH", dir, 1);
    ASSERT_NE(setlocale(LC_ALL, "xx_XX"), nullptr);
    char check[32];
    // Confirms that the process locale really prints a comma before the conversions are checked
    // against it.
    snprintf(check, sizeof check, "%.1f", 0.5);
    ASSERT_STREQ(check, "0,5") << "the test locale must use a decimal comma";

    char buf[100];
    // The module's number helpers write and read '.' whatever the process locale says.
    EXPECT_STREQ(CamOsDoubleToStr(buf, 0.5), "0.500000");
    EXPECT_EQ(CamOsAtof("2.25"), 2.25);
    EXPECT_EQ(CamOsAtoi(" -42x"), -42);
    EXPECT_EQ(CamOsAtoi64("-9000000000"), -9000000000LL);
    EXPECT_STREQ(CamOsI64ToStr(buf, -5), "-5");
    EXPECT_STREQ(CamOsU64ToStr(buf, 0xFFFFFFFFFFFFFFFFull), "18446744073709551615");
    Session ss;
    // The parameter added to the command is its first child, and its text must also use '.'.
    ASSERT_EQ(cam_add_double_parameter(ss.s, 1.5, "d"), 0);
    xmlChar* content = xmlNodeGetContent(ss.s->command->children);
    EXPECT_STREQ((const char*)content, "1.500000");
    xmlFree(content);
    // The C locale is restored before LOCPATH is unset and the directory removed, so later tests
    // see the usual formatting.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(cam_add_double_parameter(ss.s, 0.25, "e"), 0);
    unsetenv("LOCPATH");
    system((std::string("rm -rf ") + dir).c_str());
}

// ---- An allocator that fails at every call in turn ---------------------------------

TEST(CamFailingAlloc, EveryCallInTurn)
{
    long n = 1;
    for (;; ++n) {
        // Round n makes the n-th allocator call fail. A failed init must return 2 and must have
        // reached that call.
        FailingAlloc::reset(n);
        CAMModuleContext* c = nullptr;
        CamRetCode rc = CamInitModule_s(FailingAlloc::m, FailingAlloc::r, FailingAlloc::f, &c,
                                        nullptr, 0, 0, 0, 0, "user", "domain", "pw", "server",
                                        80, "db");
        if (rc != 0) {
            EXPECT_EQ(rc, 2) << n;
            EXPECT_GE(FailingAlloc::calls, n);
        }
        // A context that is handed back is closed whether or not the init succeeded. The further
        // calls run only after a successful init.
        if (c != nullptr) {
            CamSession* s = c->session;
            if (rc == 0) {
                // Each of these calls may meet the failing allocation. The table calls may return
                // 0 or 2, and a failed escape must leave 2 in lastRetCode.
                EXPECT_EQ(cam_add_int_parameter(s, 1, "i"), 0);
                EXPECT_EQ(cam_add_string_parameter(s, "t", nullptr), 0);
                CamArray* t = cam_create_array(s, 2, 3);
                if (t == nullptr) {
                    EXPECT_EQ(s->lastRetCode, 2) << n;
                } else {
                    int32_t a = 1, b = 2;
                    const void* ints[] = {&a, &b, nullptr};
                    const void* texts[] = {"x", nullptr, "z\x01"};
                    CamRetCode r1 = cam_arraySetColumn(s, t, 3, ints, "n", CAM_TYPE_INT, 0);
                    CamRetCode r2 = cam_arraySetColumn(s, t, 3, texts, "t", CAM_TYPE_STRING, 1);
                    EXPECT_TRUE(r1 == 0 || r1 == 2) << n;
                    EXPECT_TRUE(r2 == 0 || r2 == 2) << n;
                    // Adding the table returns 0 even when a column could not be filled.
                    EXPECT_EQ(cam_add_array_parameter(s, t), 0);
                }
                char* e = cam_xml_escape(s, "a&b");
                EXPECT_TRUE(e != nullptr || s->lastRetCode == 2) << n;
                char16_t* w = nullptr;
                int32_t cr = CamOsUtf8ToUtf16(s, "w", &w);
                EXPECT_TRUE(cr == 0 || cr == 2) << n;
            }
            CamCloseModule(&c);
        }
        bool failed = FailingAlloc::calls >= n;
        // No block of the failing allocator may outlive the context, wherever the failure struck.
        EXPECT_EQ(FailingAlloc::live, 0) << "leak at n=" << n;
        // The loop ends at the first round that made fewer than n calls. In that round nothing
        // failed, so every allocation point has been tested once.
        if (!failed)
            break;
    }
    // The complete run makes more than 20 allocations, so the loop covered that many failure
    // points.
    EXPECT_GT(n, 20);
}

// Without a context pointer the new context is closed again, whichever
// allocation fails: nothing of it is left behind.
TEST(CamFailingAlloc, NoContextPointerLeavesNothing)
{
    long n = 1;
    for (;; ++n) {
        FailingAlloc::reset(n);
        // With no place to return the context, every round is refused, either for memory or as a
        // bad parameter, even the round where no allocation fails.
        CamRetCode rc = CamInitModule_s(FailingAlloc::m, FailingAlloc::r, FailingAlloc::f, nullptr,
                                        nullptr, 0, 0, 0, 0, "user", "domain", "pw", "server",
                                        80, "db");
        EXPECT_TRUE(rc == ZEL_CAM_RC_ERR_MEM || rc == ZEL_CAM_RC_ERR_PARAM) << n << ": " << rc;
        // Whatever the init allocated is freed again before it returns.
        EXPECT_EQ(FailingAlloc::live, 0) << "left behind at n=" << n;
        if (FailingAlloc::calls < n)
            break;
    }
    EXPECT_GT(n, 6);
}

// ---- The request's text ------------------------------------------------------------

// Requests of every part the adders make are written by the module's own
// writer, byte for byte as libxml2's serializer writes the same document
// (xmlDocDumpMemoryEnc with "UTF-8", the oracle); a document holding a part
// the writer leaves to libxml2 still gives libxml2's bytes.
//
// The long text has a tenth of its rows under the address sanitizer: with
// its strict string checks every strcspn of the escaping writer reads the
// whole rest of the text, and the twenty thousand rows took some forty
// seconds there (half a second in release). Two thousand rows are still
// several times the piece the writer's buffer grows by.
TEST(CamRequestText, WriterGivesLibxml2sBytes)
{
#if defined(__SANITIZE_ADDRESS__)
    // The row count feeds the long text built below. Each row carries every escaped character, a
    // CR, a TAB and a two-byte character.
    const int bigRows = 2000;
#else
    const int bigRows = 20000;
#endif
    std::string allBytes;
    // Bytes 1 to 255. Byte 0 would end the C string.
    for (int c = 1; c < 256; ++c)
        allBytes.push_back((char)c);
    std::string big;
    for (int i = 0; i < bigRows; ++i)
        big += "row & <" + std::to_string(i) + "> \"q\" 'a'\r\n\t\xc3\xa9";
    const char* texts[] = {"", "plain", "a&b<c>d\"e'f", "\r\n\t \r", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
                           "\xff\xfe bad \x80 utf-8", "]]>", "&amp;", allBytes.c_str(), big.c_str()};
    struct Case {
        const char* what;
        std::function<void(CamSession*)> build;
        // Whether cam_write_request_text is expected to write the document itself (true) or to
        // leave it to libxml2 (false).
        bool own;  // written by the module's writer
    };
    std::vector<Case> cases = {
        {"envelope and command only", [](CamSession* s) { ASSERT_EQ(cam_add_command(s, "m"), 0); }, true},
        {"scalars, named and unnamed, unset ones nil",
         [](CamSession* s) {
             ASSERT_EQ(cam_add_command(s, "get_x"), 0);
             EXPECT_EQ(cam_add_int_parameter(s, INT32_MIN + 1, "i"), 0);
             EXPECT_EQ(cam_add_int_parameter(s, CAM_UNSET_INT, "iu"), 0);
             EXPECT_EQ(cam_add_long_parameter(s, INT64_MAX, nullptr), 0);
             EXPECT_EQ(cam_add_long_parameter(s, CAM_UNSET_LONG, nullptr), 0);
             EXPECT_EQ(cam_add_u64_parameter(s, UINT64_MAX - 1, "u"), 0);
             EXPECT_EQ(cam_add_double_parameter(s, -2.5, "d"), 0);
             EXPECT_EQ(cam_add_double_parameter(s, CAM_UNSET_DOUBLE, "du"), 0);
             EXPECT_EQ(cam_add_boolean_parameter(s, 1, "b"), 0);
             EXPECT_EQ(cam_add_boolean_parameter(s, 0xFF81, "bu"), 0);
             EXPECT_EQ(cam_add_string_parameter(s, nullptr, "nil"), 0);
         },
         true},
        {"texts of every byte",
         [&](CamSession* s) {
             ASSERT_EQ(cam_add_command(s, "t"), 0);
             for (const char* t : texts)
                 EXPECT_EQ(cam_add_string_parameter(s, t, "s"), 0);
         },
         true},
        {"arrays of each kind, empty and null ones",
         [&](CamSession* s) {
             const int32_t ints[] = {0, -1, INT32_MAX, CAM_UNSET_INT};
             const int64_t longs[] = {INT64_MIN, 7};
             EXPECT_EQ(cam_add_int_array_parameter(s, ints, 4, "ia"), 0);
             // A null int array with a count of 3, and a long array with a count of 0, are both
             // accepted.
             EXPECT_EQ(cam_add_int_array_parameter(s, nullptr, 3, "in"), 0);
             EXPECT_EQ(cam_add_long_array_parameter(s, longs, 2, "la"), 0);
             EXPECT_EQ(cam_add_long_array_parameter(s, longs, 0, "le"), 0);
             EXPECT_EQ(cam_add_string_array_parameter(s, texts, 10, "sa"), 0);
             const char* withNull[] = {"x", nullptr, ""};
             EXPECT_EQ(cam_add_string_array_parameter(s, withNull, 3, nullptr), 0);
             // Renaming the command after its parameters are in place must still serialise as
             // libxml2 would.
             ASSERT_EQ(cam_rename_command(s, "renamed_after"), 0);
         },
         true},
        {"a table and a name-value list",
         [&](CamSession* s) {
             ASSERT_EQ(cam_add_command(s, "tables"), 0);
             CamArray* t = cam_create_array(s, 3, 3);
             ASSERT_NE(t, nullptr);
             const int32_t ints[] = {1, CAM_UNSET_INT, -3};
             const double dbls[] = {0.5, 1e300, CAM_UNSET_DOUBLE};
             const void* i32[] = {&ints[0], &ints[1], &ints[2]};
             const void* d[] = {&dbls[0], &dbls[1], &dbls[2]};
             const void* str[] = {"a b & c", nullptr, "\x01<\r>\"\n"};
             ASSERT_EQ(cam_arraySetColumn(s, t, 3, i32, "I&", CAM_TYPE_INT, 0), 0);
             ASSERT_EQ(cam_arraySetColumn(s, t, 3, d, ">_D", CAM_TYPE_DOUBLE, 1), 0);
             ASSERT_EQ(cam_arraySetColumn(s, t, 3, str, "S", CAM_TYPE_STRING, 2), 0);
             EXPECT_EQ(cam_add_array_parameter(s, t), 0);
             // A 0 by 0 table, followed by a hash parameter built from the first table's columns.
             EXPECT_EQ(cam_add_array_parameter(s, cam_create_array(s, 0, 0)), 0);
             EXPECT_EQ(cam_add_hash_array_parameter(s, t->columns, 3, "hash"), 0);
         },
         true},
        {"a URN with characters to escape",
         [](CamSession* s) {
             // '&', '<', '>' and '\'' in the URN are handled by the module's writer. A '"' in the
             // URN, in the next case, sends the document to libxml2.
             ASSERT_EQ(CamSetUrn(s, "a&b<c>'d'"), 0);
             ASSERT_EQ(cam_add_command(s, "urn_cmd"), 0);
             EXPECT_EQ(cam_add_int_parameter(s, 5, "x"), 0);
         },
         true},
        {"a URN with a quote: left to libxml2",
         [](CamSession* s) {
             ASSERT_EQ(CamSetUrn(s, "a\"b"), 0);
             ASSERT_EQ(cam_add_command(s, "q"), 0);
         },
         false},
        {"a comment in the command: left to libxml2",
         [](CamSession* s) {
             ASSERT_EQ(cam_add_command(s, "c"), 0);
             EXPECT_EQ(cam_add_string_parameter(s, "v", "s"), 0);
             xmlAddChild(s->command, xmlNewDocComment(s->requestDoc, BAD_CAST " note "));
         },
         false},
        {"a property with a non-ASCII value: left to libxml2",
         [](CamSession* s) {
             ASSERT_EQ(cam_add_command(s, "p"), 0);
             // A property whose value holds non-ASCII text, a TAB and '&' is also left to libxml2.
             xmlNewProp(s->command, BAD_CAST "k", BAD_CAST "\xc3\xa9\t&");
         },
         false},
    };
    for (auto& c : cases) {
        Session ss;
        CamSession* s = ss.s;
        c.build(s);
        ASSERT_NE(s->requestDoc, nullptr) << c.what;
        xmlChar* oracle = nullptr;
        int oracleLen = 0;
        // The oracle is taken before the module's writer runs, from the same document.
        xmlDocDumpMemoryEnc(s->requestDoc, &oracle, &oracleLen, "UTF-8");
        ASSERT_NE(oracle, nullptr) << c.what;
        const std::string want((char*)oracle, (size_t)oracleLen);
        xmlFree(oracle);
        EXPECT_EQ(cam_write_request_text(s, s->requestDoc), c.own) << c.what;
        char* text = nullptr;
        int64_t len = 0;
        // The serializer must give the oracle's bytes in either case, and must put a NUL at
        // text[len] as well.
        ASSERT_EQ(cam_serialize_request(s, &text, &len), 0) << c.what;
        EXPECT_EQ(std::string(text, (size_t)len), want) << c.what;
        EXPECT_EQ(text[len], '\0') << c.what;
    }
}

// Table parameters are written straight as text: each column's cells are
// joined and escaped once into the session's table-text buffer and go into
// the document as a text node both serializers copy as is, whether the table
// was built cell by cell (cam_arraySetColumn) or comes from records. The
// oracle is the tree the adders built before: the same document with each
// column holding its plain text (cells TAB-joined, numbers as printf writes
// them, a lone newline for an unset cell, a byte 1 or 2 that ends a path
// component as U+00AC or U+00B7), written by libxml2's serializer.
TEST(CamRequestText, TableColumnsAsTheTreeWroteThem)
{
    // Texts: empty, escapes alone and in runs longer than a 16-byte block,
    // an escape at every offset around the block edges, bytes 1 and 2 in
    // and out of place, bytes next to the escaped ones, controls, non-ASCII
    // and invalid UTF-8, a long path.
    std::vector<std::string> texts = {
        "", "plain", "a&b<c>d\r\ne", std::string(40, '&'), "<<>>\r\r", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
        "\xff\xfe bad \x80 utf-8", "\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x1f\n", "'\"]]>;=?",
        "dir\x01", "\x02/rest", "mid\x01" "dle", "a\x01\\b", "\x01", "\x01\x02", "\x01\x01/",
        "0123456789abcdef\x02", "0123456789abcde\x01/"};
    // Each special character is placed at every offset from 0 to 39, followed by a run of 0 to 18
    // 'y's. The escape therefore falls at every position around 16-byte edges.
    for (size_t at = 0; at < 40; ++at)
        for (char special : {'&', '<', '>', '\r', '\x01'})
            texts.push_back(std::string(at, 'x') + special + std::string(at % 19, 'y'));
    std::string path;
    // 400 path components, every seventh with '&', '<', '>' and a byte 1 ending the component, so
    // the byte 1 becomes U+00AC.
    for (int i = 0; i < 400; ++i)
        path += "dir " + std::to_string(i) + (i % 7 == 0 ? " & <co>\x01/" : "/");
    texts.push_back(path);
    // Texts longer than the piece the buffer grows by, with escapes and a
    // byte 1 ending a component on the pieces' edges.
    texts.push_back(std::string(16383, 'a') + "\x01/" + std::string(16381, 'b') + "&<\r>" +
                    std::string(20, 'c') + "\x02");
    // Here the byte 1 is followed by 'x' and stays, while the final byte 2 before '\\' is mapped.
    texts.push_back(std::string(16383, 'a') + "\x01x" + std::string(16382, 'b') + "\x02\\");
    std::string mixed;
    while (mixed.size() < 40000)
        mixed += "seg&" + std::to_string(mixed.size()) + "<\x01\\";
    texts.push_back(mixed);
    const std::vector<int32_t> ints = {0, -1, 7, INT32_MAX, INT32_MIN, CAM_UNSET_INT, 99999999,
                                       100000000, -100000000};
    const std::vector<int64_t> longs = {0, -5, INT64_MIN, INT64_MAX, CAM_UNSET_LONG,
                                        9999999999999999, 10000000000000000,
                                        -10000000000000000, 6000000000, 4294967295,
                                        4294967296, 99999999, 100000000};
    // Boolean values other than 0 and 1, such as 2 and -1, are expected below as a lone newline,
    // the unset cell.
    const std::vector<int32_t> bools = {0, 1, CAM_UNSET_BOOL, 2, -1};
    // A 64-bit member sent as an int column: unset as the long or the int.
    const std::vector<int64_t> narrowed = {0, -3, INT32_MAX, INT32_MIN, CAM_UNSET_LONG,
                                           CAM_UNSET_INT, 123456789};

    const CamRecordDesc* d = cam_record_find("Criterion");
    ASSERT_NE(d, nullptr);
    // C_MANDATORY (bool), CO_NODE (long), C_TYPE (int), C_NAME (text),
    // C_NODE (long sent as int), CC_NAME (text), C_READONLY (bool).
    const uint32_t fields[] = {0, 1, 2, 3, 5, 9, 16, CAM_FIELD_LIST_END};
    const uint32_t asInt[] = {5, CAM_FIELD_LIST_END};
    const size_t columns = 7;

    // Builds the plain cell text the tree would have held. A byte 1 or 2 is mapped only when the
    // next byte is '/', '\\' or the end. Reading t[i + 1] stays in bounds because t[i] is not the
    // terminator.
    auto plain = [](const char* t) {
        std::string o;
        for (size_t i = 0; t[i] != '\0'; ++i) {
            const char b = t[i], next = t[i + 1];
            if ((b == 1 || b == 2) && (next == '/' || next == '\\' || next == '\0'))
                o += b == 1 ? "\xc2\xac" : "\xc2\xb7";
            else
                o += b;
        }
        return o;
    };
    auto number = [](long long v) { return std::to_string(v); };

    // The line counts include 0, which passes null records, and 2,500, which makes texts far
    // longer than one growth piece.
    for (uint32_t lines : {0u, 1u, 2u, 7u, 2500u}) {
        SCOPED_TRACE(lines);
        std::vector<CAMStr_Criterion> recs(lines);
        std::vector<std::string> want(columns);
        for (uint32_t r = 0; r < lines; ++r) {
            CAMStr_Criterion& rec = recs[r];
            // Each record starts from the descriptor's zero template before its seven fields are
            // set.
            memcpy(&rec, d->zero, sizeof rec);
            // Every eleventh name (row 3, 14, …) and every fifth CC_NAME (row 1, 6, …) is null, so
            // unset text cells fall on rows that also carry other values.
            const char* name = r % 11 == 3 ? nullptr : texts[r % texts.size()].c_str();
            const char* ccName = r % 5 == 1 ? nullptr : texts[(r * 7 + 3) % texts.size()].c_str();
            rec.C_MANDATORY = bools[r % bools.size()];
            rec.CO_NODE = longs[r % longs.size()];
            rec.C_TYPE = ints[r % ints.size()];
            rec.C_NAME = const_cast<char*>(name);
            rec.C_NODE = narrowed[r % narrowed.size()];
            rec.CC_NAME = const_cast<char*>(ccName);
            rec.C_READONLY = bools[(r + 2) % bools.size()];
            // The expected cell per column. Unset numbers and nulls become "\n", booleans are "1"
            // or "0" only, and texts go through plain.
            const std::string cells[] = {
                rec.C_MANDATORY == 1 ? "1" : rec.C_MANDATORY == 0 ? "0" : "\n",
                rec.CO_NODE == CAM_UNSET_LONG ? "\n" : number(rec.CO_NODE),
                rec.C_TYPE == CAM_UNSET_INT ? "\n" : number(rec.C_TYPE),
                name == nullptr ? "\n" : plain(name),
                rec.C_NODE == CAM_UNSET_LONG || rec.C_NODE == CAM_UNSET_INT ? "\n" : number(rec.C_NODE),
                ccName == nullptr ? "\n" : plain(ccName),
                rec.C_READONLY == 1 ? "1" : rec.C_READONLY == 0 ? "0" : "\n"};
            // Cells are TAB-joined with no TAB before the first row, so zero lines leave every
            // column empty.
            for (size_t c = 0; c < columns; ++c)
                want[c] += (r > 0 ? "\t" : "") + cells[c];
        }
        std::vector<const CAMStr_Criterion*> pointers;
        for (auto& rec : recs)
            pointers.push_back(&rec);

        // The same table three ways: records in an array, records by
        // pointer, cell by cell.
        for (int form = 0; form < 3; ++form) {
            SCOPED_TRACE(form);
            Ctx ctx;
            CamSession* s = ctx.s();
            if (form < 2) {
                // Form 0 passes the records in place and form 1 passes the pointer array. The same
                // value is passed as the flag that selects between them.
                const void* records = form == 0 ? (const void*)recs.data() : (const void*)pointers.data();
                ASSERT_EQ(cam_add_record_table_wired(ctx.c, d, fields, lines ? records : nullptr, form,
                                                     lines, nullptr, asInt),
                          0);
            } else {
                // The third form rebuilds the table cell by cell from each record's member at its
                // descriptor offset.
                CamArray* t = cam_create_array(s, (uint32_t)columns, lines);
                ASSERT_NE(t, nullptr);
                std::vector<int32_t> narrow(lines);
                for (size_t c = 0; c < columns; ++c) {
                    const uint32_t id = fields[c];
                    std::vector<const void*> cells(lines);
                    CamParamType type = CAM_TYPE_INT;
                    for (uint32_t r = 0; r < lines; ++r) {
                        const char* m = reinterpret_cast<const char*>(&recs[r]) + d->offsets[id];
                        cells[r] = m;
                        if (d->kinds[id] == CAM_KIND_STRING) {
                            type = CAM_TYPE_STRING;
                            // A text member holds a pointer, so the cell is the pointer stored in
                            // the record, not the member's address.
                            memcpy(&cells[r], m, sizeof(void*));
                        } else if (id == 5) {
                            // Field 5 is narrowed to a 32-bit copy, and an unset long becomes the
                            // unset int, matching the record path's asInt handling.
                            narrow[r] = recs[r].C_NODE == CAM_UNSET_LONG ? CAM_UNSET_INT
                                                                         : (int32_t)recs[r].C_NODE;
                            cells[r] = &narrow[r];
                        } else if (d->kinds[id] == CAM_KIND_INT64) {
                            type = CAM_TYPE_LONG;
                        } else if (d->kinds[id] == CAM_KIND_BOOL32) {
                            type = CAM_TYPE_BOOLEAN;
                        }
                    }
                    ASSERT_EQ(cam_arraySetColumn(s, t, (int32_t)lines, cells.data(), d->columns[id],
                                                 type, (int32_t)c),
                              0);
                }
                ASSERT_EQ(cam_add_array_parameter(s, t), 0);
            }
            ASSERT_NE(s->requestDoc, nullptr);

            // The tree path: the same document, each column's text plain.
            xmlDocPtr tree = xmlCopyDoc(s->requestDoc, 1);
            ASSERT_NE(tree, nullptr);
            xmlNodePtr command = xmlDocGetRootElement(tree)->children->children;
            ASSERT_NE(command, nullptr);
            xmlNodePtr column = command->children;
            ASSERT_STREQ((const char*)column->name, "columns_name");
            column = column->next; // NB_LINES
            for (size_t c = 0; c < columns; ++c) {
                column = column->next;
                ASSERT_NE(column, nullptr);
                EXPECT_STREQ((const char*)column->name, d->columns[fields[c]]);
                // The module stores each column's escaped text as an unencoded text node. It is
                // replaced by a plain text node, which libxml2 escapes itself when dumping.
                if (xmlNodePtr old = column->children) {
                    EXPECT_EQ(old->name, xmlStringTextNoenc);
                    xmlUnlinkNode(old);
                    xmlFreeNode(old);
                }
                if (!want[c].empty())
                    xmlAddChild(column, xmlNewDocTextLen(tree, BAD_CAST want[c].data(),
                                                         (int)want[c].size()));
            }
            // The last field's column is also the last child of the command.
            EXPECT_EQ(column->next, nullptr);
            auto dump = [](xmlDocPtr doc) {
                xmlChar* text = nullptr;
                int len = 0;
                xmlDocDumpMemoryEnc(doc, &text, &len, "UTF-8");
                std::string out((char*)text, (size_t)len);
                xmlFree(text);
                return out;
            };
            const std::string oracle = dump(tree);
            // libxml2's serializer copies the escaped column texts as is.
            EXPECT_EQ(dump(s->requestDoc), oracle);
            char* text = nullptr;
            int64_t len = 0;
            ASSERT_EQ(cam_serialize_request(s, &text, &len), 0);
            EXPECT_TRUE(std::string(text, (size_t)len) == oracle);
            // A part the module's writer leaves to libxml2: the same bytes.
            xmlAddChild(s->command, xmlNewDocComment(s->requestDoc, BAD_CAST " note "));
            xmlAddChild(command, xmlNewDocComment(tree, BAD_CAST " note "));
            EXPECT_FALSE(cam_write_request_text(s, s->requestDoc));
            ASSERT_EQ(cam_serialize_request(s, &text, &len), 0);
            EXPECT_TRUE(std::string(text, (size_t)len) == dump(tree));
            xmlFreeDoc(tree);
        }
    }
}

// A record table is refused before anything of it is sent: a text holding a
// TAB (its row and column named), a missing record, a value too large for
// an int column; the request then goes on without it.
TEST(CamRequestText, RecordTableRefusals)
{
    const CamRecordDesc* d = cam_record_find("Criterion");
    ASSERT_NE(d, nullptr);
    // Two columns: C_NAME as text and C_NODE sent as an int.
    const uint32_t fields[] = {3, 5, CAM_FIELD_LIST_END};
    const uint32_t asInt[] = {5, CAM_FIELD_LIST_END};
    std::vector<CAMStr_Criterion> recs(3);
    for (auto& rec : recs) {
        memcpy(&rec, d->zero, sizeof rec);
        rec.C_NAME = const_cast<char*>("ok");
        rec.C_NODE = 1;
    }
    struct Case {
        const char* what;
        std::function<void(std::vector<CAMStr_Criterion>&, std::vector<const CAMStr_Criterion*>&)> spoil;
        const char* logged; // null: nothing logged
    };
    const std::vector<Case> cases = {
        {"a TAB", [](auto& r, auto&) { r[2].C_NAME = const_cast<char*>("b\tad"); },
         "the given element (2) of column 'C_NAME' holds a TAB"},
        {"a TAB after a byte 1", [](auto& r, auto&) { r[1].C_NAME = const_cast<char*>("\x01\t"); },
         "the given element (1) of column 'C_NAME' holds a TAB"},
        {"a missing record", [](auto&, auto& p) { p[1] = nullptr; }, nullptr},
        {"a value past 32 bits", [](auto& r, auto&) { r[0].C_NODE = 1LL << 31; },
         "the value 2147483648 of column 'C_NODE' does not fit a 32-bit int"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ctx ctx;
        CamSession* s = ctx.s();
        LogSink log;
        log.attach(s);
        auto spoilt = recs;
        std::vector<const CAMStr_Criterion*> pointers;
        for (auto& rec : spoilt)
            pointers.push_back(&rec);
        // Each case spoils one copy of the three good records, or a pointer to one of them. A
        // missing record is refused without any log line.
        k.spoil(spoilt, pointers);
        // A parameter added before the table must survive the refusal.
        ASSERT_EQ(cam_add_int_parameter(s, 5, "before"), 0);
        EXPECT_EQ(cam_add_record_table_wired(ctx.c, d, fields, pointers.data(), 1, 3, nullptr, asInt),
                  ZEL_CAM_RC_ERR_PARAM);
        if (k.logged != nullptr)
            EXPECT_TRUE(log.has(k.logged)) << log.all();
        else
            EXPECT_TRUE(log.lines.empty()) << log.all();
        char* text = nullptr;
        int64_t len = 0;
        ASSERT_EQ(cam_serialize_request(s, &text, &len), 0);
        const std::string out(text, (size_t)len);
        // The command closes right after "before", so no part of the refused table reached the
        // request.
        EXPECT_NE(out.find("<before xsi:type=\"xsd:int\">5</before></dummyName>"), std::string::npos)
            << out;
    }
}

// Table cells of every decimal length, both signs, written as "%lld" and
// "%d" write them.
TEST(CamTable, NumbersOfEveryLength)
{
    Session ss;
    CamSession* s = ss.s;
    std::vector<int64_t> longs = {0, INT64_MIN, INT64_MAX};
    std::vector<int32_t> ints = {0, INT32_MIN, INT32_MAX};
    // For each power of ten p up to 10^17, the values p, p + 1 and 10p - 1 with both signs. For
    // example, p = 1000 gives ±1000, ±1001 and ±9999. Only values that fit an int32 join the int
    // list, and INT32_MIN is already in it.
    for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
        for (int64_t v : {p, p + 1, 10 * p - 1})
            for (int64_t sv : {v, -v}) {
                longs.push_back(sv);
                if (sv > INT32_MIN && sv <= INT32_MAX)
                    ints.push_back((int32_t)sv);
            }
    std::vector<const void*> lp, ip;
    for (auto& v : longs)
        lp.push_back(&v);
    for (auto& v : ints)
        ip.push_back(&v);
    std::string wantL, wantI;
    char b[32];
    for (int64_t v : longs) {
        snprintf(b, sizeof b, "%lld", (long long)v);
        wantL += (wantL.empty() ? "" : "\t") + std::string(b);
    }
    for (int32_t v : ints) {
        snprintf(b, sizeof b, "%d", v);
        wantI += (wantI.empty() ? "" : "\t") + std::string(b);
    }
    // One long column and one int column in turn. Each is added to a discarded request, so the
    // serialised text holds only that column, which must read exactly as the printf joins above.
    for (int form = 0; form < 2; ++form) {
        const bool isLong = form == 0;
        const auto count = (uint32_t)(isLong ? longs.size() : ints.size());
        CamArray* t = cam_create_array(s, 1, count);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(cam_arraySetColumn(s, t, (int32_t)count, isLong ? lp.data() : ip.data(), "N",
                                     isLong ? CAM_TYPE_LONG : CAM_TYPE_INT, 0),
                  0);
        cam_discard_request(s);
        ASSERT_EQ(cam_add_array_parameter(s, t), 0);
        char* text = nullptr;
        int64_t len = 0;
        ASSERT_EQ(cam_serialize_request(s, &text, &len), 0);
        const std::string out(text, (size_t)len);
        EXPECT_NE(out.find(">" + (isLong ? wantL : wantI) + "</N>"), std::string::npos) << out;
    }
}
