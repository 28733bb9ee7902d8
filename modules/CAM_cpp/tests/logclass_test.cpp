// The log class, the listeners and the Session's own log: which operation
// of the sink each severity reaches, with which texts, and the adapters the
// Session hands to the file access layer and the digest library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/dcm.h"
#include "zel/fam/fam.h"

namespace {

using camtest::RecordingSink;

// Records each call with the context it came with.
class CallSink : public ZEL::ILogClass {
public:
    void debug(void const* c, char const* t) const override { add(c, "debug", "", t); }
    void information(void const* c, char const* w, char const* t) const override { add(c, "information3", w, t); }
    void information(void const* c, char const* t) const override { add(c, "information2", "", t); }
    void warning(void const* c, char const* w, char const* t) const override { add(c, "warning3", w, t); }
    void warning(void const* c, char const* t) const override { add(c, "warning2", "", t); }
    void error(void const* c, char const* w, char const* t) const override { add(c, "error", w, t); }
    void add(void const* c, const char* op, const char* w, const char* t) const
    {
        calls.push_back(std::string(op) + "|" + w + "|" + t);
        contexts.push_back(c);
    }
    mutable std::vector<std::string> calls;
    mutable std::vector<void const*> contexts;
};

// Overrides error alone: the defaults of the others do nothing.
class ErrorsOnly : public ZEL::ILogClass {
public:
    void error(void const*, char const* where, char const* text) const override
    {
        lines.push_back(std::string(where) + ": " + text);
    }
    mutable std::vector<std::string> lines;
};

TEST(LogListener, SeveritiesReachTheirOperations)
{
    struct Case {
        int severity;
        const char* call; // null: nothing
    } cases[] = {
        {0, "debug||first"},
        {1, "information2||first"},
        {2, "warning2||first"},
        {3, "error|first|second"},
        {7, nullptr},
        {-1, nullptr},
    };
    int context = 0;
    for (const Case& k : cases) {
        CallSink sink;
        ZEL::LogListener l;
        l.log(static_cast<CamLogSeverity>(k.severity), "first", "second"); // no sink: nothing
        l.setLogClass(&sink, &context);
        l.log(static_cast<CamLogSeverity>(k.severity), "first", "second");
        if (k.call) {
            ASSERT_EQ(sink.calls.size(), 1u) << k.severity;
            EXPECT_EQ(sink.calls[0], k.call);
            EXPECT_EQ(sink.contexts[0], &context);
        } else {
            EXPECT_TRUE(sink.calls.empty()) << k.severity;
        }
    }
}

TEST(LogListener, SettingResettingAndCloning)
{
    CallSink first, second;
    int c1 = 0, c2 = 0;
    ZEL::LogListener l;
    l.setLogClass(&first, &c1);
    // A null sink keeps the earlier one; the new context is taken.
    l.setLogClass(nullptr, &c2);
    l.log(CAM_LOG_ERROR, "w", "t");
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(first.contexts[0], &c2);
    l.resetLogContext();
    l.log(CAM_LOG_ERROR, "w", "t");
    EXPECT_EQ(first.contexts[1], nullptr);
    // Cloning hands this sink and context to the other listener.
    l.setLogClass(nullptr, &c1);
    ZEL::LogListener other;
    other.setLogClass(&second, &c2);
    l.cloneListener(other);
    other.log(CAM_LOG_ERROR, "w", "t");
    EXPECT_EQ(first.calls.size(), 3u);
    EXPECT_EQ(first.contexts[2], &c1);
    EXPECT_TRUE(second.calls.empty());
    // Copies carry both.
    ZEL::LogListener copy(l);
    copy.log(CAM_LOG_DEBUG, "d", "");
    EXPECT_EQ(first.calls.back(), "debug||d");
}

TEST(SessionLog, SeveritiesWhereAndText)
{
    struct Case {
        int severity;
        const char* call;
    } cases[] = {
        {0, "debug||Where::op()"}, // the where text, not the text
        {1, "information3|Where::op()|text"},
        {2, "warning3|Where::op()|text"},
        {3, "error|Where::op()|text"},
        {7, nullptr},
    };
    int context = 0;
    for (const Case& k : cases) {
        CallSink sink;
        std::unique_ptr<ZEL::ISession> s(new_ISession());
        auto* session = dynamic_cast<ZEL::Session*>(s.get());
        session->log(static_cast<CamLogSeverity>(k.severity), "Where::op()", "text"); // no sink
        session->setLogClass(&sink, &context);
        session->log(static_cast<CamLogSeverity>(k.severity), "Where::op()", "text");
        session->logverb(static_cast<CamLogSeverity>(k.severity), "Where::op()", "%s", "text");
        if (k.call) {
            ASSERT_EQ(sink.calls.size(), 2u);
            EXPECT_EQ(sink.calls[0], k.call);
            EXPECT_EQ(sink.calls[1], k.call);
            EXPECT_EQ(sink.contexts[0], &context);
        } else {
            EXPECT_TRUE(sink.calls.empty());
        }
        // A null sink disables logging.
        session->setLogClass(nullptr, &context);
        session->log(CAM_LOG_ERROR, "w", "t");
        EXPECT_EQ(sink.calls.size(), k.call ? 2u : 0u);
    }
}

TEST(SessionLog, LogverbCutsAt255)
{
    CallSink sink;
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    session->setLogClass(&sink, nullptr);
    std::string long300(300, 'x');
    session->logverb(CAM_LOG_ERROR, "W", "%s", long300.c_str());
    session->logverb(CAM_LOG_ERROR, "W", "%d-%s", 42, "y");
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0], "error|W|" + std::string(255, 'x'));
    EXPECT_EQ(sink.calls[1], "error|W|42-y");
}

// The adapters: debug lines of the two libraries are dropped; every other
// line reaches the sink's error with the library's source file as where.
TEST(SessionLog, LibraryLinesReachTheSinkAsErrors)
{
    camtest::ScenarioServer server("{}");
    ErrorsOnly sink;
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    session->setLogClass(&sink, nullptr);
    session->initModule("root", "", "", "127.0.0.1", server.port(), "zel", false, nullptr, ZEL_FALSE);
    ZelLogCb famCb = nullptr;
    void* famUser = nullptr;
    ASSERT_EQ(FamGetLogCb(static_cast<FamContext*>(session->getFamContext()), &famCb, &famUser), 0u);
    DCMLogCtxt dcm{};
    DMC_get_log_ctxt(static_cast<DCMContext*>(session->getDcmContext()), &dcm);
    ASSERT_NE(famCb, nullptr);
    ASSERT_NE(dcm.logCb, nullptr);
    for (ZelLogSeverity sev : {ZEL_LOG_SEV_DEBUG, ZEL_LOG_SEV_INFO, ZEL_LOG_SEV_WARNING, ZEL_LOG_SEV_ERROR}) {
        EXPECT_EQ(famCb(famUser, "FAM/Src/fam_x", 10, sev, "fam line"), 0);
        EXPECT_EQ(dcm.logCb(dcm.logUserData, "DCM/Src/dcm_x", 20, sev, "dcm line"), 0);
    }
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"FAM/Src/fam_x: fam line", "DCM/Src/dcm_x: dcm line",
                                                    "FAM/Src/fam_x: fam line", "DCM/Src/dcm_x: dcm line",
                                                    "FAM/Src/fam_x: fam line", "DCM/Src/dcm_x: dcm line"}));
    // A real line of the file access layer, through the Session's context.
    FamMemFreeUnmanage(static_cast<FamContext*>(session->getFamContext()), nullptr);
    ASSERT_EQ(sink.lines.size(), 7u);
    EXPECT_EQ(sink.lines.back().rfind("FAM", 0), 0u) << sink.lines.back();
    EXPECT_NE(sink.lines.back().find(": NULL pointer"), std::string::npos) << sink.lines.back();
}

} // namespace
