// The request base: its status record and state history, the text slots,
// the vendor path and process name.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "detcontrolv2.h"
#include "provider_fixture.h"

using namespace Av::DETEx;

namespace {

using Status = iptest::Scratch;

// Fills the record with 0xAB bytes first. Any field GetStatus leaves unset then shows that pattern
// instead of passing as zero. GetStatus must return 0 on each call.
DETStatusRecord statusOf(DETControlV2& r)
{
    DETStatusRecord s;
    std::memset(&s, 0xAB, sizeof s);
    EXPECT_EQ(r.GetStatus(&s), 0u);
    return s;
}

// A new request reports zero result, severity, counts and percent, and an unknown host state.
TEST_F(Status, NewRequestAndHostStates)
{
    DETControlV2 r;
    DETStatusRecord s = statusOf(r);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.severity, 0u);
    EXPECT_EQ(s.state, khsUnknown);
    EXPECT_EQ(s.total, 0);
    EXPECT_EQ(s.done, 0);
    EXPECT_EQ(s.percent, 0u);
    EXPECT_EQ(s.fileCount, 0u);
    // The host state of each request state, through the current state.
    const uint32_t hostOf[] = {3, 0, 1, 4, 2, 5, 3, 3};
    for (int32_t state = krsCreate; state <= krsNone; ++state) {
        r.PushState(state);
        EXPECT_EQ(statusOf(r).state, hostOf[state]) << RequestStateMachine::StateName(state);
    }
    // A state outside the table maps to khsUnknown.
    EXPECT_EQ(HostStateOf(99), khsUnknown);
    EXPECT_STREQ(RequestStateMachine::StateName(krsRun), " krsRun State ");
}

TEST(StateMachine, HistoryAndSuccessors)
{
    // A new machine starts at krsNone, whose successor is krsCreate.
    RequestStateMachine m;
    EXPECT_EQ(m.CurrentState(), krsNone);
    EXPECT_TRUE(m.IsNextState(krsCreate));
    m.PushState(krsCreate);
    EXPECT_TRUE(m.IsNextState(krsRun));
    EXPECT_FALSE(m.IsNextState(krsFinish));
    m.PushState(krsRun);
    EXPECT_TRUE(m.IsState(krsRun));
    EXPECT_TRUE(m.IsNextState(krsFinish));
    EXPECT_FALSE(m.IsNextState(krsNone)); // the filler is no successor
    // PopState drops the top entry, so the previous state is current again.
    m.PopState();
    EXPECT_EQ(m.CurrentState(), krsCreate);
}

// SetState publishes the request's progress: state, result, counts and percent, in order.
TEST_F(Status, SetStateProgressRules)
{
    struct Step {
        int64_t total, done;
        uint32_t percent, result, severity;
        int64_t wantTotal, wantDone;
        uint32_t wantPercent;
    } steps[] = {
        {100, 90, 90, 0, 1, 100, 90, 90},
        {0, 50, 50, 0, 1, 0, 90, 50},                  // total 0 keeps done; done > 0 takes percent
        {0, 0, 70, 0, 1, 0, 90, 50},                   // done 0 keeps the percent
        {5000000000LL, 4000000000LL, 80, 12, 3, 5000000000LL, 4000000000LL, 80}, // above 2^31, whole
        {-1, -5, 10, 0, 2, -1, 4000000000LL, 80},      // signed comparisons
    };
    DETControlV2 r;
    // With krsRun current, every row reports khsRun.
    r.PushState(krsRun);
    for (const Step& s : steps) {
        r.total = s.total;
        r.done = s.done;
        r.percent = s.percent;
        // Traced through the rows: total is published as given in each. Done is published only
        // when total > 0: row two (total 0) keeps 90, and row five (total -1) keeps 4000000000.
        // Percent is published only when done > 0: row three (done 0) keeps 50, and row five (done
        // -5) keeps 80.
        r.SetState(s.result, s.severity);
        DETStatusRecord got = statusOf(r);
        EXPECT_EQ(got.result, s.result);
        EXPECT_EQ(got.severity, s.severity);
        EXPECT_EQ(got.state, khsRun);
        EXPECT_EQ(got.total, s.wantTotal);
        EXPECT_EQ(got.done, s.wantDone);
        EXPECT_EQ(got.percent, s.wantPercent);
    }
}

TEST_F(Status, TwoRequestsNeverShareValues)
{
    DETControlV2 a, b;
    a.total = 100;
    a.done = 10;
    a.percent = 10;
    a.SetState(12, 3);
    // Pushed after SetState and still reported, because the state is read when the status is
    // taken.
    a.PushState(krsFinish);
    b.total = 7;
    b.done = 7;
    b.percent = 100;
    b.SetState(0, 1);
    DETStatusRecord sa = statusOf(a), sb = statusOf(b);
    EXPECT_EQ(sa.result, 12u);
    EXPECT_EQ(sa.state, khsFinish);
    EXPECT_EQ(sa.total, 100);
    EXPECT_EQ(sb.result, 0u);
    // b never pushed a state, so it stays unknown whatever a does.
    EXPECT_EQ(sb.state, khsUnknown);
    EXPECT_EQ(sb.total, 7);
    EXPECT_EQ(sb.percent, 100u);
}

// The text contract of GetError and GetResult.
TEST_F(Status, TextSlots)
{
    DETControlV2 r;
    uint32_t len = 0;
    // With a null buffer, the length is set to the size needed including the terminator: 1 while
    // there is no result.
    EXPECT_EQ(r.GetResult(nullptr, &len), keBufferTooSmall);
    EXPECT_EQ(len, 1u) << "no result yet";
    r.SetResultXml("<DET/>");
    char buf[32] = {};
    len = 6; // the text's length: no room for the terminator
    EXPECT_EQ(r.GetResult(buf, &len), keBufferTooSmall);
    // The needed length, 7, is reported and the buffer is left as it was.
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(buf[0], '\0');
    len = sizeof buf;
    EXPECT_EQ(r.GetResult(buf, &len), keSuccess);
    EXPECT_STREQ(buf, "<DET/>");
    EXPECT_EQ(len, 7u) << "GetResult gives the length it copied";
    // A null length pointer fails the same way.
    EXPECT_EQ(r.GetResult(buf, nullptr), keBufferTooSmall);

    r.SetJobId("J9");
    r.LogMessageOnExit(5, "f.cpp", "F", 1, CAM_LOG_ERROR, "oops %d", 3);
    const std::string want = "Interplay JobID:J9, oops 3";
    len = 0;
    EXPECT_EQ(r.GetError(nullptr, &len), keBufferTooSmall);
    EXPECT_EQ(len, want.size() + 1);
    // Exactly the text length leaves no room for the terminator, so this fails as GetResult did.
    len = static_cast<uint32_t>(want.size());
    EXPECT_EQ(r.GetError(buf, &len), keBufferTooSmall);
    len = sizeof buf;
    EXPECT_EQ(r.GetError(buf, &len), keSuccess);
    EXPECT_EQ(buf, want);
    EXPECT_EQ(len, sizeof buf) << "GetError leaves the length as it was";
    // Each reserved entry point answers keNoTransaction, with or without a buffer.
    EXPECT_EQ(r.Reserved1(nullptr), keNoTransaction);
    EXPECT_EQ(r.Reserved2(buf), keNoTransaction);
    EXPECT_EQ(r.Reserved3(nullptr), keNoTransaction);
    EXPECT_EQ(r.Action("<DET/>"), keVendorFailedToStart) << "a request without its parameters fails";
}

using VendorPath = iptest::Scratch;

TEST_F(VendorPath, FromTheRegistry)
{
    // Written to the fallback file when the vendor directory cannot be read.
    const std::string key = "Unable to read registry Key=Software\\Avid Technology\\DETVendor, VALUE=VendorDirectory";
    {
        // Without a hive the log path falls back to c:\DETRefImplV2.log, which Scratch maps into
        // dir/c.
        DETControlV2 r; // no hive at all
        EXPECT_EQ(r.LogPath(), "c:\\DETRefImplV2.log");
        EXPECT_NE(fallbackLog().find(key), std::string::npos) << fallbackLog();
    }
    struct Case {
        const char* what;
        std::string hiveText;
        std::string wantPath;
        std::string wantDirectory;
    } cases[] = {
        {"key without the value", "[Software\\Avid Technology\\DETVendor]\nOther=1\n", "c:\\DETRefImplV2.log", ""},
        {"plain", "[Software\\Avid Technology\\DETVendor]\nVendorDirectory=Q:\\vd\n", "Q:\\vd\\zelinterplay.log",
         "Q:\\vd"},
        {"one trailing backslash dropped", "[Software\\Avid Technology\\DETVendor]\nVendorDirectory=Q:\\vd\\\\\n",
         "Q:\\vd\\\\zelinterplay.log", "Q:\\vd\\"},
        {"2,047 bytes fit", "[Software\\Avid Technology\\DETVendor]\nVendorDirectory=" + std::string(2047, 'd') + "\n",
         std::string(2047, 'd') + "\\zelinterplay.log", std::string(2047, 'd')},
        {"2,048 bytes do not", "[Software\\Avid Technology\\DETVendor]\nVendorDirectory=" + std::string(2048, 'd') + "\n",
         "c:\\DETRefImplV2.log", ""},
    };
    for (const Case& c : cases) {
        std::remove((dir + "/c/DETRefImplV2.log").c_str());
        hive(c.hiveText);
        DETControlV2 r;
        EXPECT_EQ(r.LogPath(), c.wantPath) << c.what;
        EXPECT_EQ(r.VendorDirectory(), c.wantDirectory) << c.what;
        // Unlike the missing hive above, none of these cases writes to the fallback file,
        // including those that fall back.
        EXPECT_EQ(fallbackLog(), "") << c.what << ": the key was read";
    }
    // A directory: created, with a final backslash.
    vendorDirectory("Q:\\vd");
    DETControlV2 r;
    // Appends the name and a final backslash to the vendor directory, and creates that directory.
    r.SetVendorPath('d', "Trace");
    EXPECT_EQ(r.LogPath(), "Q:\\vd\\Trace\\");
    struct stat st {};
    EXPECT_EQ(stat((dir + "/q/vd/Trace").c_str(), &st), 0);
}

TEST_F(VendorPath, ProcessName)
{
    char exe[PATH_MAX] = {};
    // One byte is held back and the array is zeroed because readlink writes no terminator. The
    // expected name is the part after the last slash.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string want = exe;
    DETControlV2 r;
    EXPECT_EQ(r.ProcessName(), want.substr(want.rfind('/') + 1));
}

} // namespace
