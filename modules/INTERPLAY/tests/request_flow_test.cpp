// The request base's road without a server: the worker's ends, the job
// status end, the web-services log callback, the session's log sink, the
// trace copy and the bounds on the request before it, and the texts that
// keep secrets out of logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "detcontrolv2.h"
#include "detrequests.h"
#include "doc_nest.h"
#include "doclimits.h"
#include "provider_fixture.h"

using namespace Av::DETEx;

namespace {

// Each key of four characters or fewer, the empty one included, shows as "****" alone; a longer
// key keeps only its last four characters after the stars, so "K-0001234" becomes "****1234".
TEST(Texts, ApplicationKeyMasked)
{
    const struct {
        const char* key;
        const char* shown;
    } cases[] = {{"", "****"}, {"abcd", "****"}, {"abcde", "****bcde"}, {"K-0001234", "****1234"}};
    for (const auto& c : cases)
        EXPECT_EQ(MaskAppKey(c.key), c.shown) << c.key;
}

// The host is what stands before the first colon, and the port is read from the digits that follow
// it, or is 0 when there are none. So "ws1:8080x" gives port 8080 and "a:1:2" gives host "a" with
// port 1, while the 300-character host must come back whole.
TEST(Texts, WebServicesAddress)
{
    const std::string longHost(300, 'h');
    const struct {
        std::string address;
        std::string host;
        int32_t port;
    } cases[] = {{"ws1:8080", "ws1", 8080}, {"ws1", "ws1", 0},        {"ws1:", "ws1", 0},
                 {"ws1:8080x", "ws1", 8080}, {"ws1:x", "ws1", 0},     {"a:1:2", "a", 1},
                 {"", "", 0},                {longHost + ":9", longHost, 9}};
    for (const auto& c : cases) {
        // Host and port start as "old" and -1, so every case, the empty address included, shows
        // that both outputs are overwritten.
        std::string host = "old";
        int32_t port = -1;
        SplitWebServicesAddress(c.address, host, port);
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
}

// A server log that keeps what it is given.
class KeptLog : public ServerLogSink {
public:
    // Joins the calling function, the numeric severity and the message with "|", so the tests can
    // compare whole lines, including which function logged.
    void logToServer(const char*, const char*, const char*, const char* function, int, CamLogSeverity severity,
                     const char* message) override
    {
        lines.push_back(std::string(function) + "|" + std::to_string(static_cast<int>(severity)) + "|" + message);
    }
    std::vector<std::string> lines;
};

// A request kind whose steps answer what the test says.
class Scripted : public DETControlV2 {
public:
    // Lets a test make the mutex step fail without touching any real lock.
    uint32_t GetMutex() override { return mutexResult; }
    uint32_t CheckAssetIsAlreadyArchive() override { return assetCheck; }
    // The node is always 4242, the number the failure line quotes as JNODE, and the returned value
    // acts as the job's J_STATUS.
    uint32_t UpdateJob(int64_t* node) override
    {
        *node = 4242;
        return jobStatus;
    }
    uint32_t PostProcessing() override
    {
        calls.push_back("PostProcessing");
        return postResult;
    }
    void FreeMutex() override { calls.push_back("FreeMutex"); }
    // Records the index and status of each call and hands the status back unchanged.
    int32_t SetFileStatus(uint32_t index, int32_t s) override
    {
        calls.push_back("SetFileStatus " + std::to_string(index) + " " + std::to_string(s));
        return s;
    }
    // Builds one FileEntry per given status, with IDs F1, F2 and so on. It also sets the
    // environment srv:4000 with database db, which the job-failure line quotes.
    void Files(std::vector<int32_t> statuses)
    {
        for (size_t i = 0; i < statuses.size(); ++i) {
            FileEntry f;
            f.ID = "F" + std::to_string(i + 1);
            f.Filename = "C:\\m\\" + f.ID;
            f.Status = statuses[i];
            requestData.Files.push_back(f);
        }
        activeEnvironment.ServerName = "srv";
        activeEnvironment.Port = 4000;
        activeEnvironment.DBName = "db";
    }
    std::vector<int32_t> Statuses() const
    {
        std::vector<int32_t> out;
        for (const FileEntry& f : requestData.Files)
            out.push_back(f.Status);
        return out;
    }
    DETStatusRecord Status()
    {
        DETStatusRecord s{};
        GetStatus(&s);
        return s;
    }
    std::string Result()
    {
        // The buffer is zeroed and len passes its capacity in, so a request without a result reads
        // as "".
        char buf[4096] = {};
        uint32_t len = sizeof buf;
        GetResult(buf, &len);
        return buf;
    }

    uint32_t mutexResult = 0;
    uint32_t assetCheck = 0;
    // 128 (0x80) is the job status the success case uses.
    uint32_t jobStatus = 128;
    uint32_t postResult = 0;
    std::vector<std::string> calls;
};

using Flow = iptest::Scratch;

TEST_F(Flow, JobStatusEndsTheRequest)
{
    // A job ends well when bit 0x80 of the low byte is set. Both 128 and 0x1C0 pass this test:
    // their files at 0 become 1, files at -1 stay as they are, and PostProcessing's result becomes
    // the request's result, so 7 yields severity 3. Both 2 and 0x100 fail it: they give 12, leave
    // the files at 0 and write one server line.
    const struct {
        uint32_t jobStatus, postResult, want, severity;
        std::vector<int32_t> statuses;
        const char* serverLine;
    } cases[] = {
        {128, 0, 0, 1, {1, -1, 1}, nullptr},
        {0x1C0, 7, 7, 3, {1, -1, 1}, nullptr},  // the top bit of the low byte decides
        {2, 0, 12, 3, {0, -1, 0}, "JNODE 4242 on srv:4000 (dbname:db) failed J_STATUS = 2"},
        {0x100, 0, 12, 3, {0, -1, 0}, "JNODE 4242 on srv:4000 (dbname:db) failed J_STATUS = 256"},
    };
    for (const auto& c : cases) {
        Scripted r;
        KeptLog server;
        r.SetServerLogSink(1, &server);
        r.Files({0, -1, 0});
        r.jobStatus = c.jobStatus;
        r.postResult = c.postResult;
        // The request is placed in Run first, so the check on state can show that the end moves it
        // to Finish.
        r.PushState(krsRun);
        EXPECT_EQ(r.GetZELJobStatus(), c.want) << c.jobStatus;
        EXPECT_EQ(r.Statuses(), c.statuses) << c.jobStatus;
        const DETStatusRecord s = r.Status();
        EXPECT_EQ(s.result, c.want);
        EXPECT_EQ(s.severity, c.severity);
        EXPECT_EQ(s.state, khsFinish) << "the end shows Finish";
        // The result document still lists F2, even though its status is -1.
        EXPECT_NE(r.Result().find("<ID>F2</ID>"), std::string::npos) << "the result document is made";
        if (c.serverLine) {
            ASSERT_EQ(server.lines.size(), 1u);
            // The job ID after "JobID:" is empty because no request text was parsed.
            EXPECT_EQ(server.lines[0], std::string("DETControlV2::GetZELJobStatus|3|Interplay JobID:, ") + c.serverLine);
        } else {
            EXPECT_TRUE(server.lines.empty());
            // On success, PostProcessing is the last recorded call.
            EXPECT_EQ(r.calls.back(), "PostProcessing");
        }
    }
}

TEST_F(Flow, WorkerFailures)
{
    {
        // The mutex not taken: 10 and nothing else, state still Run.
        Scripted r;
        r.Files({0, 0});
        r.mutexResult = 1;
        r.PushState(krsRun);
        EXPECT_EQ(DETControlV2::ProcessAsset(&r), keNoTransaction);
        EXPECT_EQ(r.Status().result, keNoTransaction);
        EXPECT_EQ(r.Status().state, khsRun);
        EXPECT_TRUE(r.calls.empty());
        EXPECT_EQ(r.Result(), "");
    }
    for (uint32_t assetCheck : {1u, 0u}) {
        // The asset check fails, or (without a session) the archive cannot
        // be opened: the failure end marks the files, writes the result,
        // frees the mutex and ends with 14 and Finish.
        Scripted r;
        r.Files({0, -1});
        r.assetCheck = assetCheck;
        r.PushState(krsRun);
        EXPECT_EQ(DETControlV2::ProcessAsset(&r), keVendorFailedToStart);
        EXPECT_EQ(r.Statuses(), (std::vector<int32_t>{0, -1}));
        // Only the file at status 0 passes through SetFileStatus, with 0; the file at -1 is
        // skipped, and FreeMutex comes after it.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"SetFileStatus 0 0", "FreeMutex"}));
        const DETStatusRecord s = r.Status();
        EXPECT_EQ(s.result, keVendorFailedToStart);
        EXPECT_EQ(s.severity, 3u);
        EXPECT_EQ(s.state, khsFinish);
        EXPECT_NE(r.Result().find("<Status>0</Status>"), std::string::npos);
        if (assetCheck) {
            // No asset name is set here, so the text shows two spaces where the name would stand.
            EXPECT_EQ(r.ErrorText(), "Interplay JobID:, CheckAssetIsAlreadyArchive for  failed");
        }
    }
}

TEST_F(Flow, WebServicesMessages)
{
    // The state set before each call is replaced. Severities 0 to 3 give result 0 with a status
    // severity of at least 1, while 7 gives result 4 at severity 3.
    const struct {
        int severity;
        uint32_t result, statusSeverity;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {7, 4, 3}};
    for (const auto& c : cases) {
        Scripted r;
        r.SetState(keVendorFailedToStart, 3);
        // No argument follows the "%s", and the error text keeps it literally.
        EXPECT_EQ(DETControlV2::AvidLogMsg(&r, "ws.cpp", 9, static_cast<ZelLogSeverity>(c.severity), "a %s line"), 0);
        const DETStatusRecord s = r.Status();
        EXPECT_EQ(s.result, c.result) << c.severity;
        EXPECT_EQ(s.severity, c.statusSeverity) << c.severity;
        EXPECT_EQ(r.ErrorText(), "Interplay JobID:, a %s line") << "the text is no format";
    }
    // A null request, file and message are accepted, and the call returns 0.
    EXPECT_EQ(DETControlV2::AvidLogMsg(nullptr, nullptr, 0, ZEL_LOG_SEV_ERROR, nullptr), 0);
}

// Only error reaches the server log: debug, warning and information are dropped. The error keeps
// its function name, goes at severity 3 and keeps its "%d" verbatim.
TEST_F(Flow, SessionErrorsReachTheServerLog)
{
    Scripted r;
    KeptLog server;
    r.SetServerLogSink(1, &server);
    MyLogClass sink;
    sink.debug(&r, "ignored");
    sink.warning(&r, "f", "ignored");
    sink.information(&r, "ignored");
    sink.error(&r, "Session::connect()", "refused %d");
    ASSERT_EQ(server.lines.size(), 1u);
    EXPECT_EQ(server.lines[0], "Session::connect()|3|Interplay JobID:, refused %d");
    // A null request is accepted.
    sink.error(nullptr, "x", "y");
}

TEST_F(Flow, ActionOnceAndTheTraceCopy)
{
    // The trace copies and the log go under this directory.
    vendorDirectory(dir + "/vd");
    // The job ID "../J1" and the clip ID ".." check that trace names are escaped. The second
    // environment's key "abc" is short enough to mask to "****".
    const std::string request =
        "<DET><DETVendorParams><Velnor><ZEL><SERVER Name=\"srv\" Port=\"4000\">"
        "<DB Default=\"true\" Name=\"db\" ServerID=\"S1\" AppKey=\"K-0001234\"/>"
        "<DB Name=\"db2\" ServerID=\"S2\" AppKey=\"abc\"/></SERVER><Trace>2</Trace></ZEL></Velnor></DETVendorParams>"
        "<JobID>../J1</JobID><Filelist><File ClipID=\"..\"><ID>F1</ID><Filename>a</Filename></File></Filelist></DET>";
    {
        // No environment answers: 14; the trace copy carries masked keys, in
        // the private mode, under a name that stays in the directory.
        DETPullV2 r;
        EXPECT_EQ(r.Action(request.c_str()), keVendorFailedToStart);
        // The "/" of the job ID is written as %2F, so the copy lands inside Trace and not in its
        // parent.
        const std::string copy = dir + "/vd/Trace/..%2FJ1.xml";
        const std::string text = iptest::readFile(copy);
        EXPECT_NE(text.find("AppKey=\"****1234\""), std::string::npos) << text;
        EXPECT_NE(text.find("AppKey=\"****\""), std::string::npos) << text;
        EXPECT_EQ(text.find("K-0001234"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The log path joins the vendor directory and the trace name with backslashes.
        EXPECT_EQ(r.LogPath(), dir + "/vd\\Trace\\..%2FJ1.log");
        // A second Action on the same request returns keUnimplemented.
        EXPECT_EQ(r.Action(request.c_str()), keUnimplemented) << "a second ActionEx";
        DETStatusRecord s{};
        r.GetStatus(&s);
        EXPECT_EQ(s.result, keVendorFailedToStart) << "and it touched nothing";
    }
    {
        // A remove names its trace after the first file's clip.
        DETRemoveV2 r;
        EXPECT_EQ(r.Action(request.c_str()), keVendorFailedToStart);
        // For a remove, the clip ID ".." is written as %2E%2E.
        EXPECT_FALSE(iptest::readFile(dir + "/vd/Trace/%2E%2E.xml").empty());
    }
    {
        // Trace 0 writes nothing.
        std::string quiet = request;
        // Eight characters are replaced ("<Trace>2" becomes "<Trace>0"), then five ("../J1"
        // becomes "J2").
        quiet.replace(quiet.find("<Trace>2"), 8, "<Trace>0");
        quiet.replace(quiet.find("../J1"), 5, "J2");
        DETPullV2 r;
        EXPECT_EQ(r.Action(quiet.c_str()), keVendorFailedToStart);
        EXPECT_TRUE(iptest::readFile(dir + "/vd/Trace/J2.xml").empty());
        // The text quotes the job ID J2 and an empty asset name.
        EXPECT_EQ(r.ErrorText(), "Interplay JobID:J2, Asset  not found on all ZEL environment set");
    }
}

// A request nested past the bound, or longer than the cap, is refused (14,
// the status untouched) with a log line naming the bound, whatever its
// Trace, and leaves no trace copy; one at the bound is copied whole.
TEST_F(Flow, BoundsComeBeforeTheTraceCopy)
{
    vendorDirectory(dir + "/vd");
    // Name stands at level 3: Nest(levels) puts `levels` more below it.
    auto request = [](const std::string& job, const std::string& trace, const std::string& name) {
        return "<DET><DETVendorParams><Velnor><ZEL><SERVER Name=\"127.0.0.1\" Port=\"1\">"
               "<DB Default=\"true\" Name=\"db\" ServerID=\"S1\" AppKey=\"K-0001234\"/></SERVER><Trace>" +
               trace + "</Trace></ZEL></Velnor></DETVendorParams><JobID>" + job + "</JobID><Metadata><Name>" + name +
               "</Name><ID>M1</ID></Metadata><Filelist><File ClipID=\"M1\"><ID>F1</ID><Filename>a</Filename></File>"
               "</Filelist></DET>";
    };
    // This is the text that both the error and the log line must carry for a refusal on depth.
    const std::string depth = "elements nested deeper than " + std::to_string(doclimits::kMaxDepth) + " levels";
    std::string tooLong = request("D5", "1", "n");
    const size_t cap = doclimits::kMaxDocument;
    // Pads with spaces to one byte past the cap.
    tooLong.resize(cap + 1, ' ');
    // With Name at level 3, D1's deepest element sits at exactly kMaxDepth and is read, while D2
    // goes one level past it. D3 and D4 nest 100000 levels under Trace 1 and Trace 0, showing the
    // refusal does not depend on Trace.
    const struct {
        const char* job;
        std::string text;
        std::string refused;  // in the log line; empty: read
    } cases[] = {
        {"D1", request("D1", "1", iptest::Nest(doclimits::kMaxDepth - 3, "deepest")), ""},
        {"D2", request("D2", "1", iptest::Nest(doclimits::kMaxDepth - 2, "")), depth},
        {"D3", request("D3", "1", iptest::Nest(100000, "")), depth},
        {"D4", request("D4", "0", iptest::Nest(100000, "")), depth},
        {"D5", tooLong,
         "the request holds " + std::to_string(cap + 1) + " bytes, more than " + doclimits::kMaxDocumentText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        const std::string logPath = dir + "/vd/zelinterplay.log";
        // Only the log text added by this case is searched.
        const size_t logBefore = iptest::readFile(logPath).size();
        DETPullV2 r;
        // Every case ends with 14, D1 included, because no server answers on port 1.
        EXPECT_EQ(r.Action(c.text.c_str()), keVendorFailedToStart);
        const std::string copy = iptest::readFile(dir + "/vd/Trace/" + c.job + ".xml");
        if (c.refused.empty()) {
            EXPECT_NE(copy.find(iptest::Nest(doclimits::kMaxDepth - 3, "deepest")), std::string::npos) << copy;
            EXPECT_NE(copy.find("AppKey=\"****1234\""), std::string::npos) << copy;
            continue;
        }
        EXPECT_TRUE(copy.empty()) << "a refused request leaves no trace copy";
        EXPECT_NE(r.ErrorText().find("Parsing XML incoming stream failed Err:"), std::string::npos) << r.ErrorText();
        EXPECT_NE(r.ErrorText().find(c.refused), std::string::npos) << r.ErrorText();
        const std::string log = iptest::readFile(logPath).substr(logBefore);
        EXPECT_NE(log.find(c.refused), std::string::npos) << "the log line names the bound: " << log;
        DETStatusRecord s{};
        r.GetStatus(&s);
        // The status reads 0 because a refused request never sets it.
        EXPECT_EQ(s.result, 0u) << "a request that does not parse leaves the status as it was";
    }
}

} // namespace
