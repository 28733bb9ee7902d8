// The push request's work after its job, on the provider's objects, with
// the state the job leaves: a session of the request on the test SOAP
// server (the archive "Media" with its bundles and archived copies) and
// the web-services fake. Sources are deleted only when their archived copy
// matches; the asset is deleted unless reserved (never with an empty
// reference); the three attributes are written with the bundle's path or
// "Cannot set the Archive Path".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detpushv2.h"
#include "provider_fixture.h"
#include "zel/camcpp/session.h"
#include "zel/zel_child.h"
#include "zel/zel_peer.h"

namespace {

const char kAppKey[] = "K-POST-98761234";
constexpr int64_t kArchivedTime = 1700000000;

// A python fake on a scenario file, journaling; stopped with a bound.
struct Fake {
    std::string journal;
    pid_t pid = -1;
    int port = 0;
    Fake(const std::string& dir, const char* module, const std::string& scenario)
    {
        const std::string path = dir + "/" + module + ".json";
        journal = dir + "/" + module + "-journal.jsonl";
        std::ofstream(path) << scenario;
        std::vector<std::string> argv{"python3", "-m", module, "--scenario", path, "--journal", journal};
        if (std::string(module) == "fakesoap") {
            argv.push_back("--log");
            argv.push_back(dir + "/" + module + ".log");
        }
        zel::PeerStart p = zel::startPortPeer(argv, {{"PYTHONPATH", FAKESOAP_TOOLS_DIR}});
        pid = p.pid;
        port = p.port;
    }
    ~Fake()
    {
        if (pid > 0) {
            const std::string why = zel::stopChild(pid, "a fake");
            if (!why.empty())
                ADD_FAILURE() << why;
        }
    }
    std::string calls() const { return iptest::readFile(journal); }
};

// A line of the server log as KeptLog keeps it: the severity, then the
// message with the request's prefix.
std::string line(int severity, const std::string& message)
{
    return std::to_string(severity) + " Interplay JobID:J1, " + message;
}

// What the request sends to the server logs.
class KeptLog : public ServerLogSink {
public:
    void logToServer(const char*, const char*, const char*, const char*, int, CamLogSeverity severity,
                     const char* message) override
    {
        text += std::to_string(static_cast<int>(severity)) + " " + message + "\n";
    }
    std::string text;
};

std::string object(int node, const std::string& name, int type, int parent, int bundle = 0)
{
    return "{\"O_NODE\": " + std::to_string(node) + ", \"O_NAME\": \"" + name + "\", \"O_TYPE\": " +
           std::to_string(type) + ", \"O_LIKE_DIR\": " + (type == 1 ? "0" : "1") + ", \"P_NODE\": " +
           std::to_string(parent) + ", \"A_NODE\": 12, \"O_BUNDLE_TYPE\": " + std::to_string(bundle) + "}";
}

std::string instance(int node, int64_t size, int64_t mtime)
{
    return "{\"I_NODE\": " + std::to_string(node + 1000) + ", \"O_NODE\": " + std::to_string(node) +
           ", \"I_OS_SIZE\": " + std::to_string(size) + ", \"I_OS_MTIME\": " + std::to_string(mtime) +
           ", \"I_BCK_DATE\": " + std::to_string(mtime) + "}";
}

// The archive "Media": /Projects/Show with the bundles "Show Seq" and
// "Clip 1"; the clip's bundle holds the archived copies.
std::string soapScenario()
{
    std::string objects = object(20, "Projects", 3, 13) + ", " + object(21, "Show", 3, 20) + ", " +
                          object(22, "Show Seq", 3, 21, 3) + ", " + object(23, "Clip 1", 3, 21, 2);
    const struct {
        int node;
        const char* name;
        int64_t size, mtime;
    } copies[] = {
        {30, "same.mxf", 5, kArchivedTime},        {31, "bigger.mxf", 6, kArchivedTime},
        {32, "newer.mxf", 5, kArchivedTime - 10},  {33, "OTHER-CASE.MXF", 5, kArchivedTime},
        {34, "gone.mxf", 5, kArchivedTime},
    };
    std::string instances;
    for (const auto& c : copies) {
        objects += ", " + object(c.node, c.name, 1, 23);
        instances += std::string(instances.empty() ? "" : ", ") + instance(c.node, c.size, c.mtime);
    }
    return std::string(R"({"server": {"name": "archive-1", "server_id": "S1", "application_keys": [")") + kAppKey +
           R"("], "session_id": 4711},
        "archives": [{"A_NODE": 12, "A_NAME": "Media", "O_NODE": 13, "A_TYPE": 2, "AO_NODE": null,
                      "capacities": {"26": "0", "4": "", "10": "", "8": "", "34": "", "33": "", "66": "0"}}],
        "archive_trees": [{"A_NODE": 12, "root": 13, "objects": [)" +
           objects + "]}], \"object_instances\": [" + instances + "]}";
}

std::string wsScenario(const std::string& extra = "")
{
    return R"({"user": "u", "password": "p", "default_workgroup": "WG",
        "assets": {"M1": {"system": {"Type": "sequence", "Path": "/Projects/Show/Show Seq"}},
                   "M2": {"system": {"Type": "sequence", "Path": "/Projects/Show/Reserved"}}},
        "reservations": {"M2": [{"user": "editor", "expiry": "2027-01-31", "target": "/Projects/Show/Reserved"},
                                {"user": "second", "expiry": "2027-02-01", "target": "/Projects"}]})" +
           extra + "}";
}

class PushPost : public iptest::Scratch {
protected:
    void SetUp() override
    {
        iptest::Scratch::SetUp();
        ASSERT_EQ(mkdir((dir + "/share").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/q/aaf").c_str(), 0755), 0);
    }

    // A request as the job leaves it: web services set, and, with the
    // server, the session open on the archive "Media" at its root.
    std::unique_ptr<DETPushV2> request(const Fake& ws, const Fake* soap)
    {
        auto push = std::make_unique<DETPushV2>();
        EXPECT_EQ(AvidWSSetConnectionInfo(push->WebServices(), "127.0.0.1", ws.port, "u", "p"), 0u);
        push->SetWorkgroup("WG");
        push->Request().JobID = "J1";
        push->SetJobId("J1");
        push->Request().MetadataID = "M1";
        push->Request().AssetReference = "/Projects/Show/Show Seq";
        ServerEnvironment e;
        e.ServerName = "127.0.0.1";
        e.Port = soap ? soap->port : 1;
        e.DBName = "db1";
        e.ServerID = "S1";
        e.AppKey = kAppKey;
        push->SetActiveEnvironment(e);
        push->SetServerLogSink(1, &log);
        push->SetServerLogSink(2, &log);
        auto& assets = push->Assets();
        assets["M1"].Location = "/Projects/Show";
        assets["M1"].BundleName = "Show Seq";
        assets["C1"].Location = "/Projects/Show";
        assets["C1"].BundleName = "Clip 1";
        if (soap) {
            push->session = new_ISession();
            EXPECT_EQ(push->ConnectEnvironment(push->session, e), 1);
            push->BestMutable().A_NODE = 12;
            EXPECT_EQ(push->ArchiveCheckIfExistAndOpen(), 0) << iptest::readFile(push->LogPath());
        }
        return push;
    }

    // A source file on the share with a modification time (seconds and
    // nanoseconds); its UNC path.
    std::string source(const std::string& name, const std::string& data, int64_t seconds, long nanoseconds)
    {
        const std::string path = dir + "/share/" + name;
        std::ofstream(path, std::ios::binary) << data;
        struct timespec ts[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
        return "\\\\srv\\share\\" + name;
    }
    bool exists(const std::string& name) const { return access((dir + "/share/" + name).c_str(), F_OK) == 0; }

    KeptLog log;
};

// CAPMASK 2: a source listed as archived goes only when the bundle's copy
// has its size and its modification time in seconds; otherwise it stays
// with the new line. The AAF file stays.
TEST_F(PushPost, SourcesDeletedOnlyWhenTheArchivedCopyMatches)
{
    Fake soap(dir, "fakesoap", soapScenario());
    Fake ws(dir, "fakeavidws", wsScenario());
    ASSERT_NE(soap.port, 0);
    ASSERT_NE(ws.port, 0);
    auto push = request(ws, &soap);
    push->BestMutable().CAPMASK = 2;
    push->BestMutable().RESOLUTION = "DNxHD";
    const std::string aaf = dir + "/q/aaf/Show Seq.aaf";
    std::ofstream(aaf) << "aaf";
    push->AAFFilePathForTest() = "Q:\\aaf\\Show Seq.aaf";
    struct Row {
        const char* name;
        std::string data;
        int64_t seconds;
        uint32_t archived;
        bool deleted;
    } rows[] = {
        {"same.mxf", "12345", kArchivedTime, 1, true},         // the copy's size and second
        {"other-case.mxf", "12345", kArchivedTime, 1, true},   // listed as OTHER-CASE.MXF
        {"bigger.mxf", "12345", kArchivedTime, 1, false},      // the copy has 6 bytes
        {"newer.mxf", "12345", kArchivedTime, 1, false},       // the copy is 10 s older
        {"unlisted.mxf", "12345", kArchivedTime, 1, false},    // no copy in the bundle
        {"added.mxf", "12345", kArchivedTime, 0, false},       // archived by the job itself
    };
    auto& clips = push->ClipFilesForTest();
    for (const Row& r : rows) {
        ClipFile f;
        f.FilePath = source(r.name, r.data, r.seconds, 999999999); // the fraction is dropped
        f.FileName = r.name;
        f.AlreadyArchived = r.archived;
        clips["C1"].push_back(f);
    }
    ClipFile missing; // listed, but its source cannot be stated
    missing.FilePath = "\\\\srv\\share\\gone.mxf";
    missing.FileName = "gone.mxf";
    missing.AlreadyArchived = 1;
    clips["C1"].push_back(missing);

    EXPECT_EQ(push->PostProcessing(), 0u);
    for (const Row& r : rows)
        EXPECT_EQ(exists(r.name), !r.deleted) << r.name << "\n" << log.text;
    EXPECT_EQ(access(aaf.c_str(), F_OK), 0) << "CAPMASK 2 keeps the AAF file";
    for (const char* kept : {"bigger.mxf", "newer.mxf", "unlisted.mxf", "gone.mxf"})
        EXPECT_NE(log.text.find(line(1, std::string("\\\\srv\\share\\") + kept +
                                         " differs from its archived copy in /Projects/Show/Clip 1, source kept")),
                  std::string::npos)
            << kept << "\n" << log.text;
    EXPECT_EQ(log.text.find("added.mxf"), std::string::npos) << log.text;
    EXPECT_EQ(log.text.find("Unable to delete"), std::string::npos) << log.text;
    EXPECT_EQ(push->storageNavigator, nullptr) << "the navigator made here is released";
    // the attributes follow (RESOLUTION is not "All")
    EXPECT_NE(ws.calls().find("\"op\": \"SetAttributes\""), std::string::npos) << ws.calls();
}

// CAPMASK 0: the AAF file goes; a failed deletion is logged with the
// system's code and the attributes are still written: the bundle's path
// after the archive's name, the application key never in clear.
TEST_F(PushPost, AttributesAndTheAAFFile)
{
    Fake soap(dir, "fakesoap", soapScenario());
    Fake ws(dir, "fakeavidws", wsScenario());
    ASSERT_NE(soap.port, 0);
    ASSERT_NE(ws.port, 0);
    auto push = request(ws, &soap);
    push->BestMutable().CAPMASK = 0;
    const std::string aaf = dir + "/q/aaf/Show Seq.aaf";
    std::ofstream(aaf) << "aaf";
    push->AAFFilePathForTest() = "Q:\\aaf\\Show Seq.aaf";
    EXPECT_EQ(push->PostProcessing(), 0u);
    EXPECT_NE(access(aaf.c_str(), F_OK), 0);
    const std::string calls = ws.calls();
    EXPECT_NE(calls.find(R"("attributes": [["1", "ZEL_SERVERID", "S1"], ["1", "ZEL_LOCATION", "Media@/Projects/Show/Show Seq"], ["1", "ZEL_APPKEY", "****1234"]])"),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("DeleteAsset"), std::string::npos) << calls;

    // The file is gone now: the second run logs the failure, 2.
    log.text.clear();
    EXPECT_EQ(push->PostProcessing(), 0u);
    EXPECT_NE(log.text.find(line(3, "Unable to delete Q:\\aaf\\Show Seq.aaf OsRet=0x2")), std::string::npos) << log.text;

    const std::string everything = log.text + iptest::readFile(push->LogPath()) + push->ErrorText();
    EXPECT_EQ(everything.find(kAppKey), std::string::npos) << everything;
}

// A bundle that cannot be entered: the line, then "ZEL_LOCATION" with
// "Cannot set the Archive Path" after the "@". An asset from the asset
// manager gets no attributes.
TEST_F(PushPost, BundleThatCannotBeEntered)
{
    Fake soap(dir, "fakesoap", soapScenario());
    Fake ws(dir, "fakeavidws", wsScenario());
    ASSERT_NE(soap.port, 0);
    ASSERT_NE(ws.port, 0);
    auto push = request(ws, &soap);
    push->Assets()["M1"].BundleName = "Not There";
    EXPECT_EQ(push->PostProcessing(), 0u);
    const size_t cannot = log.text.find(line(2, "Cannot chnage directory to main MOBID"));
    EXPECT_NE(cannot, std::string::npos) << log.text;
    EXPECT_NE(ws.calls().find(R"(["1", "ZEL_LOCATION", "Media@Cannot set the Archive Path"])"), std::string::npos)
        << ws.calls();

    Fake ws2(dir + "/q", "fakeavidws", wsScenario());
    auto fromAm = request(ws2, nullptr);
    fromAm->Request().FromAvidAM = 1;
    EXPECT_EQ(fromAm->PostProcessing(), 0u);
    EXPECT_EQ(ws2.calls(), "");
}

// CAPMASK 1 with the profile resolution "All": the asset is deleted by its
// reference unless reserved, never with an empty reference, and gets no
// attribute; without "All" the attributes are written instead.
TEST_F(PushPost, AssetDeletedUnlessReservedOrWithoutReference)
{
    struct Case {
        const char* name;
        const char* mobId;
        const char* reference;
        std::optional<std::string> resolution;
        std::string answers;
        const char* deleted;  // the reference journaled, or null
        int severity;
        const char* line;     // a line of the server log, or null
    } cases[] = {
        {"no reservation", "M1", "/Projects/Show/Show Seq", "all", "", "/Projects/Show/Show Seq", 0, nullptr},
        {"reserved", "M2", "/Projects/Show/Reserved", "All", "", nullptr, 2,
         "Cannot delete Asset because at least a reservation has been found on /Projects/Show/Reserved set by "
         "editor expired on 2027-01-31"},
        {"empty reference", "M1", "", "ALL", "", nullptr, 2, "No asset reference for M1, asset not deleted"},
        {"reservations unreadable", "M1", "/Projects/Show/Show Seq", "All",
         R"(, "answers": {"GetReservations": {"result": 9}})", nullptr, 3,
         "AvidWSGetReservations on M1 failed ret=0x9"},
        {"deletion refused", "M1", "/Projects/Show/Show Seq", "All", R"(, "answers": {"DeleteAsset": {"result": 7}})",
         "/Projects/Show/Show Seq", 3, "AvidWSDeleteAsset on /Projects/Show/Show Seq(M1) failed ret=0x7"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir + "/case" + std::to_string(n++);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        Fake ws(sub, "fakeavidws", wsScenario(c.answers));
        ASSERT_NE(ws.port, 0);
        log.text.clear();
        auto push = request(ws, nullptr);
        push->BestMutable().CAPMASK = 1;
        push->BestMutable().RESOLUTION = c.resolution;
        push->Request().MetadataID = c.mobId;
        push->Request().AssetReference = c.reference;
        EXPECT_EQ(push->PostProcessing(), 0u);
        const std::string calls = ws.calls();
        EXPECT_NE(calls.find("\"op\": \"GetReservations\""), std::string::npos) << calls;
        if (c.deleted) {
            EXPECT_NE(calls.find(std::string("\"reference\": \"") + c.deleted + "\""), std::string::npos) << calls;
        } else {
            EXPECT_EQ(calls.find("DeleteAsset"), std::string::npos) << calls;
        }
        EXPECT_EQ(calls.find("SetAttributes"), std::string::npos) << calls;
        if (c.line) {
            EXPECT_NE(log.text.find(line(c.severity, c.line)), std::string::npos) << log.text;
        }
    }
    // An unset resolution is not "All": attributes, no deletion.
    Fake ws(dir + "/q", "fakeavidws", wsScenario());
    auto push = request(ws, nullptr);
    push->BestMutable().CAPMASK = 1;
    EXPECT_EQ(push->PostProcessing(), 0u);
    EXPECT_EQ(ws.calls().find("GetReservations"), std::string::npos) << ws.calls();
    EXPECT_NE(ws.calls().find("SetAttributes"), std::string::npos) << ws.calls();
    EXPECT_NE(log.text.find("Cannot chnage directory to main MOBID"), std::string::npos) << "no archive open";
}

} // namespace
