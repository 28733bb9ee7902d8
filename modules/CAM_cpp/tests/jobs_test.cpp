// Jobs, job lists, capacities, archiving policies and job parameters: the
// record readers on their own, then against the test SOAP server (its
// jobs with status scripts, capacities and policies): what each operation
// sends, what it refuses before sending, what it logs and throws, the long
// waits as the shared wait records them, and hostile replies.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/zel_wait.h"

// A named namespace: the tests are built as one unity file.
namespace jobtests {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the flood is cut to a tenth, so the hostile-list test still finishes in
// reasonable time there.
constexpr int kFloodRows = 10000;
#else
constexpr int kFloodRows = 100000;
#endif

// Builds a scenario text of the form {"jobs": [ ... ], more}, where the jobs text goes inside the
// array as given. An empty more adds no trailing comma, so scenario("") yields {"jobs": []}.
std::string scenario(const std::string& jobs, const std::string& more = "")
{
    return R"({"jobs": [)" + jobs + "]" + (more.empty() ? "" : ", " + more) + "}";
}

// Every row has node 7, which the toString expectation relies on. The progression defaults to
// CAM_UNSET_INT, so a test that does not pass one sees the unset value rather than zero.
CAMStr_Job row(int32_t type, int32_t status, int32_t progression = CAM_UNSET_INT)
{
    CAMStr_Job r = CAMZero_Job;
    r.J_NODE = 7;
    r.J_TYPE = type;
    r.J_STATUS = status;
    r.col_J_PROGRESSION = progression;
    return r;
}

// ---- The record alone ---------------------------------------------------------------

TEST(JobRecord, ProgressOfMonitorableTypesOnly)
{
    // An empty scenario with a session that is not connected, so only the record readers run.
    ScenarioServer server("{}");
    SessionUnderTest t(server, false);
    // Progress is progression divided by 100, and the percent is that value truncated toward zero.
    // For example, 5050 gives 50.5 and 50, 99 gives 0.99 and 0, and -150 gives -1.5 and -1. An
    // unset progression reads as 0 on a monitorable type.
    struct Case {
        int32_t type, progression, percent;
        double progress;
    } cases[] = {
        {1, 5050, 50, 50.5}, {2, 5050, 50, 50.5}, {20, 10000, 100, 100.0}, {25, 99, 0, 0.99},
        {1, CAM_UNSET_INT, 0, 0.0}, {2, -150, -1, -1.5},
    };
    for (const Case& c : cases) {
        CAMStr_Job r = row(c.type, 8, c.progression);
        ZEL::Job job(t.session, &r);
        EXPECT_EQ(job.computePercent(), c.percent) << c.type << " " << c.progression;
        EXPECT_DOUBLE_EQ(job.getProgression(), c.progress);
    }
    // Types 0, 3, 17, 26 and unset are not monitorable, so both progress readers throw
    // ZEL_CAM_RC_ERR_NOT_SUPP whatever the progression holds. Only the percent reader is expected
    // to log its refusal.
    for (int32_t type : {0, 3, 17, 26, CAM_UNSET_INT}) {
        CAMStr_Job r = row(type, 8, 5050);
        ZEL::Job job(t.session, &r);
        EXPECT_EQ(job.isMonitorable(), ZEL_FALSE) << type;
        EXPECT_EQ(thrown<CamRetCode>([&] { job.computePercent(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
        EXPECT_EQ(thrown<CamRetCode>([&] { job.getProgression(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
    }
    EXPECT_TRUE(t.sink.has("error Job::computePercent(): No percentage available for this type of job"));
}

TEST(JobRecord, ActiveStatusesAndSessionType)
{
    ScenarioServer server("{}");
    SessionUnderTest t(server, false);
    // Of the listed statuses, only 1, 4, 8 and 16 count as active. getStatus returns the raw value
    // unchanged in every case.
    struct Case {
        int32_t status;
        ZEL_bool_t active;
    } cases[] = {{0, ZEL_FALSE},   {1, ZEL_TRUE},    {2, ZEL_FALSE},   {4, ZEL_TRUE},
                 {8, ZEL_TRUE},    {16, ZEL_TRUE},   {32, ZEL_FALSE},  {64, ZEL_FALSE},
                 {128, ZEL_FALSE}, {256, ZEL_FALSE}, {512, ZEL_FALSE}, {2048, ZEL_FALSE}};
    for (const Case& c : cases) {
        CAMStr_Job r = row(1, c.status);
        ZEL::Job job(t.session, &r);
        EXPECT_EQ(job.isActive(), c.active) << c.status;
        EXPECT_EQ(job.getStatus(), c.status);
    }
    CAMStr_Job r = row(1, 8);
    // The capacity mask puts 3 in the upper 32 bits and 0x80000005 in the lower half.
    // getSessionType is expected to return only the low half, 0x80000005, with the high bit kept.
    r.J_CAPMASK = (int64_t{3} << 32) | 0x80000005u;
    r.J_RESTARTABLE = 0;
    ZEL::Job job(t.session, &r);
    EXPECT_EQ(static_cast<uint32_t>(job.getSessionType()), 0x80000005u);
    EXPECT_EQ(job.isRestartable(), ZEL_FALSE);
    // None of these readers logs an error.
    EXPECT_EQ(t.sink.errors(), 0u);
}

TEST(JobRecord, TextsAreTheJobsOwnAndEmptyWhenMissing)
{
    ScenarioServer server("{}");
    SessionUnderTest t(server, false);
    CAMStr_Job r = row(1, 4);
    // The job must copy the texts when it is built. Overwriting the caller's strings afterwards
    // (lines below) must not change what the job returns.
    std::string archive = "media", host = "srv1";
    r.A_NAME = archive.data();
    r.J_HOST = host.data();
    r.U_NAME = nullptr;
    ZEL::Job job(t.session, &r);
    archive.assign("XXXXX");
    host.assign("XXXX");
    EXPECT_STREQ(job.getArchiveName(), "media");
    EXPECT_STREQ(job.getHost(), "srv1");
    // A null U_NAME reads back as an empty text, not as a null pointer.
    EXPECT_STREQ(job.getUsername(), "");
    const std::string s = job.toString();
    // The string must start with the node, U_ACTIVE, type, status and the quoted texts in this
    // order. It must also carry the empty quoted U_NAME and end with " )".
    EXPECT_EQ(s.rfind("Job( J_NODE=7 U_ACTIVE=1 J_TYPE=1 J_STATUS=4 A_NAME=\"media\" J_HOST=\"srv1\" ", 0), 0u) << s;
    EXPECT_NE(s.find(" U_NAME=\"\" "), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 2), " )");
    // A null row and a job made from node -1 read as cleared, with nothing sent.
    ZEL::Job empty(t.session, static_cast<const CAMStr_Job*>(nullptr));
    EXPECT_STREQ(empty.getArchiveName(), "");
    ZEL::Job fresh(t.session, int64_t{-1});
    EXPECT_EQ(fresh.getStatus(), 0);
    EXPECT_EQ(fresh.getNbFiles(), 0);
    // Neither construction contacts the server.
    EXPECT_TRUE(server.methods().empty());
}

// ---- Against the server ---------------------------------------------------------

const char* const kJobs = R"(
  {"J_NODE": 1, "J_TYPE": 1, "J_STATUS": 1},
  {"J_NODE": 2, "J_TYPE": 1, "J_STATUS": 8},
  {"J_NODE": 3, "J_TYPE": 1, "J_STATUS": 16},
  {"J_NODE": 4, "J_TYPE": 1, "J_STATUS": 128},
  {"J_NODE": 5, "J_TYPE": 1, "J_STATUS": 2, "J_PRIORITY": 100},
  {"J_NODE": 6, "J_TYPE": 1, "J_STATUS": 4, "JA_ACTION": 3},
  {"J_NODE": 5000000000, "J_TYPE": 1, "J_STATUS": 4, "JA_ACTION": 3},
  {"J_NODE": 8, "J_TYPE": 2, "J_STATUS": 4, "JA_ACTION": 3},
  {"J_NODE": 9, "J_TYPE": 3, "J_STATUS": 4, "JA_ACTION": 3},
  {"J_NODE": 10, "J_TYPE": 1, "J_STATUS": 4, "JA_ACTION": 1},
  {"J_NODE": 11, "J_TYPE": 1, "J_STATUS": 8, "JA_ACTION": 3},
  {"J_NODE": 12, "J_TYPE": 1, "J_STATUS": 1, "close": {"EXECUTE": 1, "ARGV": ["run", "now"]}},
  {"J_NODE": 13, "J_TYPE": 1, "J_STATUS": 1, "close": {"EXECUTE": 0, "ARGV": ["stale"]}},
  {"J_NODE": 14, "J_TYPE": 1, "J_STATUS": 1, "close": {"ARGV": ["stale"]}},
  {"J_NODE": 15, "J_TYPE": 1, "J_STATUS": 1, "close": {"EXECUTE": 1, "ARGV": {"wide": 10000, "cell": "a"}}},
  {"J_NODE": 16, "J_TYPE": 1, "J_STATUS": 1, "close": {"EXECUTE": 1, "ARGV": ["x", null]}},
  {"J_NODE": 17, "J_TYPE": null, "J_STATUS": null, "A_NAME": null, "J_HOST": null, "U_NAME": null}
)";

// What the server client throws for any refusal of the server (whose own
// word is then the Session's last error).
constexpr CamRetCode kRefused = static_cast<CamRetCode>(42);

// Holds a connected session on a scenario server built from the given text. The server is declared
// before the session, so it is built first and torn down last.
struct Connected {
    explicit Connected(const std::string& text) : server(text), t(server) { t.connect(); }
    // The caller takes ownership of the job that getJob returns.
    std::unique_ptr<ZEL::IJob> job(int64_t node) { return std::unique_ptr<ZEL::IJob>(t.session->getJob(node)); }
    int32_t lastWord()
    {
        // getLastError fills the word through its out parameter. The zero start value is only what
        // remains if nothing is written.
        ZEL::ZELServerErrorCode word = static_cast<ZEL::ZELServerErrorCode>(0);
        t.session->getLastError(word);
        return word;
    }
    ScenarioServer server;
    SessionUnderTest t;
};

TEST(JobServer, UnknownNodeAndHostileRow)
{
    Connected c(scenario(kJobs));
    // The unknown node is refused by the server with kRefused's value. The server's own error word
    // is then read from the session.
    EXPECT_EQ(thrown<CamRetCode>([&] { c.job(999); }), 42);
    EXPECT_TRUE(c.t.sink.has("error Job::refresh(): Can't get job info"));
    ZEL::ZELServerErrorCode word = static_cast<ZEL::ZELServerErrorCode>(0);
    c.t.session->getLastError(word);
    EXPECT_EQ(word, 17);
    // Row 17 sends JSON nulls. The numbers read back as CAM_UNSET_INT and the texts as empty
    // strings, in the accessors and in toString alike, and a null type is not monitorable.
    auto j = c.job(17);
    EXPECT_EQ(j->getStatus(), CAM_UNSET_INT);
    EXPECT_STREQ(j->getArchiveName(), "");
    EXPECT_NE(dynamic_cast<ZEL::Job*>(j.get())->toString().find(" A_NAME=\"\" "), std::string::npos);
    EXPECT_EQ(j->isMonitorable(), ZEL_FALSE);
}

TEST(JobServer, CancelByStatus)
{
    // The refusal applies only to the first update_job_status call, which the second cancel of the
    // running job shows by succeeding.
    Connected c(scenario(kJobs, R"("refusals": [{"method": "update_job_status", "code": 99}])"));
    auto creating = c.job(1);
    // Job 1 has status 1 and is cancelled through cancel_job. isCanceled is a local flag that
    // holds until the next reload.
    EXPECT_EQ(creating->cancel(), ZEL_CAM_RC_OK);
    EXPECT_EQ(creating->isCanceled(), ZEL_TRUE);
    EXPECT_EQ(c.server.count("cancel_job"), 1u);
    // After the reload the server reports ABORTED and the flag is cleared.
    creating->refresh();
    EXPECT_EQ(creating->getStatus(), ZEL::ZEL_JOB_STATUS_ABORTED);
    EXPECT_EQ(creating->isCanceled(), ZEL_FALSE);
    // RUNNING: an update to ABORTED, refused once by the server.
    auto running = c.job(2);
    // Job 2 has status 8 and is cancelled by an update_job_status request instead. The refused
    // first attempt throws kRefused, leaves the flag unset and records 99 as the last error word.
    EXPECT_EQ(thrown<CamRetCode>([&] { running->cancel(); }), kRefused);
    EXPECT_EQ(c.lastWord(), 99);
    EXPECT_EQ(running->isCanceled(), ZEL_FALSE);
    EXPECT_TRUE(c.t.sink.has("error Job::cancel(): Can't cancel job"));
    EXPECT_EQ(running->cancel(), ZEL_CAM_RC_OK);
    auto updates = c.server.requests("update_job_status");
    ASSERT_EQ(updates.size(), 2u);
    // The retried update carries status 32. cancel_job is not called again, because the route
    // depends on the job's status.
    EXPECT_NE(updates[1].find(R"(["status", "xsd:int", "32"])"), std::string::npos) << updates[1];
    EXPECT_EQ(c.server.count("cancel_job"), 1u);
}

TEST(JobServer, PriorityOnlyBeforeRunning)
{
    Connected c(scenario(kJobs));
    // Jobs with statuses 8, 16 and 128 are refused with ZEL_CAM_RC_ERR_PERM before any update_job
    // request is sent.
    for (int64_t node : {2, 3, 4}) {
        auto j = c.job(node);
        EXPECT_EQ(thrown<CamRetCode>([&] { j->setPriority(static_cast<ZEL::ZEL_JOB_PRIORITY>(50)); }),
                  ZEL_CAM_RC_ERR_PERM)
            << node;
    }
    EXPECT_TRUE(c.t.sink.has("error Job::setPriority(): Can't change job priority, job is running or terminated"));
    EXPECT_EQ(c.server.count("update_job"), 0u);
    // Job 5 has status 2 and priority 100. The change is sent with only J_NODE and J_PRIORITY as
    // columns, and J_PRIORITY is the one attribute named.
    auto validating = c.job(5);
    EXPECT_EQ(validating->setPriority(static_cast<ZEL::ZEL_JOB_PRIORITY>(50)), ZEL_CAM_RC_OK);
    // The local copy still reads 100 until the refresh reloads the row, which then shows 50.
    EXPECT_EQ(validating->getPriority(), 100);  // the copy until a reload
    validating->refresh();
    EXPECT_EQ(validating->getPriority(), 50);
    auto update = c.server.requests("update_job");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_NE(update[0].find(R"(["table", ["J_NODE", "J_PRIORITY"], 1, )"), std::string::npos) << update[0];
    EXPECT_NE(update[0].find(R"(["JobLstAttribute", "array", "xsd:string[1]", [["xsd:string", "J_PRIORITY"]]])"),
              std::string::npos)
        << update[0];
}

TEST(JobServer, ValidationRefusalsInOrderThenBothAnswers)
{
    Connected c(scenario(kJobs, R"("refusals": [{"method": "set_job_archive_validation", "code": 77}])"));
    struct Case {
        int64_t node;
        const char* text;
    } refused[] = {
        {8, "Retreival job cannot be on validation"},
        {9, "Task job cannot be on validation"},
        {10, "The job is not on validation stat"},
        {11, "Can't validate a job that is not on queue"},
    };
    for (const Case& k : refused) {
        auto j = c.job(k.node);
        EXPECT_EQ(thrown<CamRetCode>([&] { j->validate(ZEL_TRUE); }), ZEL_CAM_RC_ERR_PERM) << k.node;
        EXPECT_TRUE(c.t.sink.has(std::string("error Job::validate(): ") + k.text)) << k.text;
    }
    EXPECT_EQ(c.server.count("update_job_status"), 0u);
    EXPECT_EQ(c.server.count("set_job_archive_validation"), 0u);
    // A node above 32 bits gets past every check. The first set_job_archive_validation call is
    // refused, and the retry succeeds.
    auto big = c.job(5000000000);
    EXPECT_EQ(thrown<CamRetCode>([&] { big->validate(ZEL_TRUE); }), kRefused);
    EXPECT_TRUE(c.t.sink.has("error Job::validate(): CAMSetJobArchiveValidation failed"));
    EXPECT_EQ(big->validate(ZEL_TRUE), ZEL_CAM_RC_OK);
    auto sent = c.server.requests("set_job_archive_validation");
    ASSERT_EQ(sent.size(), 2u);
    // The node is sent as the text "5000000000", acceptance as boolean 1, and qadNodes as an empty
    // array.
    EXPECT_NE(sent[1].find(R"([["jNode", "xsd:string", "5000000000"], ["acceptAllObjects", "xsd:boolean", "1"], )"
                           R"(["qadNodes", "array", "xsd:string[0]", []]])"),
              std::string::npos)
        << sent[1];
    // Refusing validation of job 6 goes through update_job_status with status 64, not through
    // set_job_archive_validation.
    auto refuse = c.job(6);
    EXPECT_EQ(refuse->validate(ZEL_FALSE), ZEL_CAM_RC_OK);
    auto update = c.server.requests("update_job_status");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_NE(update[0].find(R"(["status", "xsd:int", "64"])"), std::string::npos);
}

TEST(JobServer, CloseArguments)
{
    Connected c(scenario(kJobs, R"("refusals": [{"method": "close_job", "code": 66}])"));
    auto j = c.job(12);
    // With all three outputs null, the refused first close throws kRefused. The retry succeeds and
    // reloads the job once.
    EXPECT_EQ(thrown<CamRetCode>([&] { j->close(nullptr, nullptr, nullptr); }), kRefused);
    EXPECT_TRUE(c.t.sink.has("error Job::close(): Can't close job"));
    const size_t infos = c.server.count("get_job_info");
    EXPECT_EQ(j->close(nullptr, nullptr, nullptr), ZEL_CAM_RC_OK);
    EXPECT_EQ(c.server.count("get_job_info"), infos + 1);  // reloaded

    ZEL_bool_t execute = ZEL_FALSE;
    char** argv = nullptr;
    int argc = 0;
    ASSERT_EQ(j->close(&execute, &argv, &argc), ZEL_CAM_RC_OK);
    EXPECT_EQ(execute, ZEL_TRUE);
    ASSERT_EQ(argc, 2);
    // The argument array belongs to the job. It must stay readable after a refresh and after a
    // later close, which returns a fresh array.
    char** first = argv;
    j->refresh();  // the next command: the copies stay
    EXPECT_STREQ(first[0], "run");
    EXPECT_STREQ(first[1], "now");
    ASSERT_EQ(j->close(&execute, &argv, &argc), ZEL_CAM_RC_OK);
    EXPECT_STREQ(first[0], "run");  // an earlier close's copies stay until the job goes
    EXPECT_NE(argv, first);

    // EXECUTE 0 or none, with an ARGV the server sent anyway: no list, and
    // nothing read from what the caller's variables held before.
    for (int64_t node : {13, 14}) {
        auto k = c.job(node);
        // The caller's variables are seeded with a bogus pointer and count. Jobs 13 (EXECUTE 0)
        // and 14 (no EXECUTE) must overwrite them with a null pointer and 0, even though their
        // rows carry an ARGV.
        char** stale = reinterpret_cast<char**>(uintptr_t{0x10});
        int count = 5;
        ZEL_bool_t flag = ZEL_FALSE;
        EXPECT_EQ(k->close(&flag, &stale, &count), ZEL_CAM_RC_OK) << node;
        EXPECT_EQ(stale, nullptr);
        EXPECT_EQ(count, 0);
    }
    // Job 15 uses the server's wide ARGV form. It yields 10,000 cells of "a", and all of them must
    // be copied out.
    auto wide = c.job(15);
    ASSERT_EQ(wide->close(&execute, &argv, &argc), ZEL_CAM_RC_OK);
    ASSERT_EQ(argc, 10000);
    EXPECT_STREQ(argv[9999], "a");
}

TEST(JobServer, NullArgumentText)
{
    Connected c(scenario(kJobs));
    auto j = c.job(16);
    ZEL_bool_t execute = ZEL_FALSE;
    char** argv = nullptr;
    int argc = 0;
    // Row 16 has a null second argument. Either outcome is accepted: a ZEL_CAM_RC_UNDEFINED_ERR
    // throw that leaves argv null, or two arguments whose second is a non-null text.
    const auto rc = thrown<CamRetCode>([&] { j->close(&execute, &argv, &argc); });
    if (rc.has_value()) {
        EXPECT_EQ(rc, ZEL_CAM_RC_UNDEFINED_ERR);
        EXPECT_TRUE(c.t.sink.has("error Job::close(): Null output argument"));
        EXPECT_EQ(argv, nullptr);
    } else {
        // The server client read the unset cell as a text of its own.
        ASSERT_EQ(argc, 2);
        EXPECT_STREQ(argv[0], "x");
        EXPECT_NE(argv[1], nullptr);
    }
}

// The waits asked for, recorded instead of waited.
struct RecordedWaits {
    // Waits are recorded and skipped while this object lives. Its destructor restores real waiting
    // for later tests.
    RecordedWaits() { zel::setWaitTestMode(zel::WAIT_TEST_RECORD | zel::WAIT_TEST_SKIP); }
    ~RecordedWaits() { zel::setWaitTestMode(0); }
};

struct Changes {
    std::vector<int32_t> seen;
    bool stopFirst = false;
};

// A status-change callback that records each status it sees. Its return value is stopFirst, and a
// true return ends the wait after the first change, as the second job below shows.
bool noteChange(const ZEL::IJob* job, void* data)
{
    auto* c = static_cast<Changes*>(data);
    c->seen.push_back(job->getStatus());
    return c->stopFirst;
}

TEST(JobServer, WaitForStatusChange)
{
    RecordedWaits waits;
    Connected c(scenario(R"(
      {"J_NODE": 1, "J_TYPE": 1, "script": [4, 8, 8, 128]},
      {"J_NODE": 2, "J_TYPE": 1, "script": [4, 8, 8, 128]},
      {"J_NODE": 3, "J_TYPE": 1, "script": [4, 512, 2048]},
      {"J_NODE": 4, "J_TYPE": 1, "script": [128]},
      {"J_NODE": 5, "J_TYPE": 1, "script": [4, 4, 8]},
      {"J_NODE": 6, "J_TYPE": 1, "script": [4, 8, 64]})",
                         R"("refusals": [{"method": "get_job_info", "code": 91, "skip": 13}])"));
    Changes changes;
    auto j = c.job(1);
    j->setStatusChangeCb(noteChange, &changes);
    // Job 1's script runs 4, 8, 8, 128. One load and three reloads make 4 get_job_info calls. The
    // callback fires only on changes, so it sees 8 and 128 and not the repeated 8.
    j->waitForStatusChange(1);
    EXPECT_EQ(changes.seen, (std::vector<int32_t>{8, 128}));
    EXPECT_EQ(c.server.count("get_job_info"), 4u);

    Changes first;
    first.stopFirst = true;
    auto k = c.job(2);
    k->setStatusChangeCb(noteChange, &first);
    // The callback returns true on the first change to 8, so the wait stops after one reload. That
    // brings the total to 6 calls.
    k->waitForStatusChange(0);
    EXPECT_EQ(first.seen, (std::vector<int32_t>{8}));
    EXPECT_EQ(c.server.count("get_job_info"), 6u);

    // EXCLUDED goes on, the unnamed 2048 ends it; no callback.
    auto e = c.job(3);
    // Status 512 keeps the wait going, and 2048 ends it. That takes a load plus two reloads,
    // bringing the total to 9.
    e->waitForStatusChange(20);
    EXPECT_EQ(e->getStatus(), 2048);
    EXPECT_EQ(c.server.count("get_job_info"), 9u);
    // A finished job still costs one wait and one reload.
    auto done = c.job(4);
    done->waitForStatusChange(5);
    EXPECT_EQ(c.server.count("get_job_info"), 11u);
    // Intervals of 0, 1 and 5 seconds are all recorded as 5000 ms, and 20 seconds as 20000 ms. The
    // seven entries are three for job 1, one for job 2, two for job 3 and one for job 4.
    EXPECT_EQ(zel::recordedWaits(), (std::vector<int64_t>{5000, 5000, 5000, 5000, 20000, 20000, 5000}));

    // The 14th reload is refused: the wait ends by throwing its code.
    auto failing = c.job(5);
    // Job 5's load is call 12 and its first reload is call 13 (status 4, no change). Call 14 is
    // refused after 13 skipped calls, so the wait throws kRefused.
    EXPECT_EQ(thrown<CamRetCode>([&] { failing->waitForStatusChange(1); }), kRefused);
    EXPECT_TRUE(c.t.sink.has("error Job::refresh(): Can't get job info"));

    // An interval past 32 bits of milliseconds does not wrap to a short one.
    zel::setWaitTestMode(zel::WAIT_TEST_RECORD | zel::WAIT_TEST_SKIP);
    auto longer = c.job(6);
    // 4294968 seconds is 4294968000 ms, just past 2^32 (4294967296). It must be recorded whole
    // rather than wrapped.
    longer->waitForStatusChange(4294968);
    EXPECT_EQ(zel::recordedWaits().front(), int64_t{4294968000});
    zel::setWaitTestMode(zel::WAIT_TEST_RECORD | zel::WAIT_TEST_SKIP);
    auto longest = c.job(6);
    // The largest interval saturates at INT64_MAX milliseconds.
    longest->waitForStatusChange(UINT64_MAX);
    EXPECT_EQ(zel::recordedWaits(), (std::vector<int64_t>{INT64_MAX}));
}

// ---- Job lists ------------------------------------------------------------------------

const char* const kListed = R"(
  {"J_NODE": 1, "J_TYPE": 1, "J_STATUS": 8, "J_STAMPS": 30, "J_UPDATE_STAMPS": 2000, "Q_NODE_FATHER": 42},
  {"J_NODE": 2, "J_TYPE": 1, "J_STATUS": 128, "J_STAMPS": 10, "J_UPDATE_STAMPS": 500, "Q_NODE_FATHER": 42},
  {"J_NODE": 3, "J_TYPE": 1, "J_STATUS": 8, "J_STAMPS": 20, "J_UPDATE_STAMPS": 900, "Q_NODE_FATHER": 7})";

// The caller owns the returned list.
std::unique_ptr<ZEL::IJobList> byFilter(Connected& c, int32_t filter, int64_t value)
{
    return std::unique_ptr<ZEL::IJobList>(c.t.session->getJobList(static_cast<ZEL::ZEL_JOB_FILTER>(filter), value));
}

TEST(JobLists, CriteriaInOrderAndCopiesReloaded)
{
    Connected c(scenario(kListed));
    // Filter 3 matches Q_NODE_FATHER, so value 42 selects nodes 1 and 2. The request also carries
    // LIMIT 333 and orders by J_STAMPS, then J_NODE.
    auto list = byFilter(c, 3, 42);
    ASSERT_EQ(list->getCount(), 2u);
    auto sent = c.server.requests("get_job_list");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"([["table", ["Q_NODE_FATHER", "LIMIT", "ORDER"], 1, [["Q_NODE_FATHER", ["42"]], )"
                           R"(["LIMIT", ["333"]], ["ORDER", ["J_STAMPS,J_NODE"]]]])"),
              std::string::npos)
        << sent[0];
    // The list request asks for 24 attributes, starting with U_NAME and J_UPDATE_STAMPS.
    EXPECT_NE(sent[0].find(R"("xsd:string[24]", [["xsd:string", "U_NAME"], ["xsd:string", "J_UPDATE_STAMPS"])"),
              std::string::npos);
    // Loading the list reads no job info. Each job handed out from the list triggers one
    // get_job_info call.
    EXPECT_EQ(c.server.count("get_job_info"), 0u);
    std::unique_ptr<ZEL::IJob> first(list->getJobByIndex(0));
    // Node 2 has J_STAMPS 10 and node 1 has 30, so node 2 comes first.
    EXPECT_EQ(first->getJobNode(), 2);  // ordered by J_STAMPS
    EXPECT_EQ(c.server.count("get_job_info"), 1u);
    std::unique_ptr<ZEL::IJob> byNode(list->getJobByNode(1));
    EXPECT_EQ(c.server.count("get_job_info"), 2u);
    // exists is answered from the loaded rows. Node 3 has a different father, so it is absent and
    // getJobByNode refuses it with ZEL_CAM_RC_ERR_NOT_FOUND.
    EXPECT_EQ(list->exists(1), ZEL_TRUE);
    EXPECT_EQ(list->exists(3), ZEL_FALSE);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getJobByIndex(2); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error JobList::getJobByindex(): Value out of range"));
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getJobByNode(3); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error JobList::getJobByNode(): Job not in list"));
    EXPECT_TRUE(c.t.sink.has("debug Session::getJobList(ZEL_JOB_FILTER, s64_t)"));
}

TEST(JobLists, StatusAndBounds)
{
    Connected c(scenario(kListed));
    struct Case {
        int32_t status;
        int64_t after;
        int32_t afterColumn;
        int64_t before;
        int32_t beforeColumn;
        const char* names;
        size_t count;
    } cases[] = {
        {0, 0, 0, 0, 0, R"(["LIMIT", "ORDER"])", 3},
        {8, 1000, 1, 0, 0, R"(["J_STATUS", ">_J_UPDATE_STAMPS", "LIMIT", "ORDER"])", 1},
        {0, 0, 0, 25, 0, R"(["<_J_STAMPS", "LIMIT", "ORDER"])", 2},
        {8, 0, 7, 0, 9, R"(["J_STATUS", "LIMIT", "ORDER"])", 2},  // unused columns are not looked up
    };
    for (const Case& k : cases) {
        std::unique_ptr<ZEL::IJobList> list(c.t.session->getJobList(
            static_cast<ZEL::ZEL_JOB_STATUS>(k.status), k.after, static_cast<ZEL::ZEL_JOB_FILTER>(k.afterColumn),
            k.before, static_cast<ZEL::ZEL_JOB_FILTER>(k.beforeColumn)));
        EXPECT_EQ(list->getCount(), k.count) << k.names;
        auto sent = c.server.requests("get_job_list");
        EXPECT_NE(sent.back().find(std::string(R"(["table", )") + k.names), std::string::npos) << sent.back();
    }
    EXPECT_TRUE(c.t.sink.has(
        "debug Session::getJobList(ZEL_JOB_STATUS, time_t, ZEL_JOB_FILTER, time_t, ZEL_JOB_FILTER)"));
    // A bad filter, also as a used bound column: before any request.
    const size_t sent = c.server.count("get_job_list");
    // Filter 7 is refused, and so is column -1 used as a nonzero after-bound. Both fail with
    // ZEL_CAM_RC_ERR_NOT_FOUND, and neither sends a get_job_list request.
    EXPECT_EQ(thrown<CamRetCode>([&] { byFilter(c, 7, 1); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] {
                  delete c.t.session->getJobList(static_cast<ZEL::ZEL_JOB_STATUS>(0), 5,
                                                 static_cast<ZEL::ZEL_JOB_FILTER>(-1), 0,
                                                 static_cast<ZEL::ZEL_JOB_FILTER>(0));
              }),
              ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error JobList::getFieldName: Invalid Filter !"));
    EXPECT_EQ(c.server.count("get_job_list"), sent);
}

TEST(JobLists, FailedLoadsSharedJobsAndFlood)
{
    // The first two get_job_list calls are refused. The filter load and the status load each throw
    // kRefused and log their own text, and the source list's load then succeeds.
    Connected c(scenario(kListed, R"("refusals": [{"method": "get_job_list", "code": 55, "times": 2}])"));
    EXPECT_EQ(thrown<CamRetCode>([&] { byFilter(c, 6, 1); }), kRefused);
    EXPECT_TRUE(c.t.sink.has("error Session::getJobList(ZEL_JOB_FILTER, s64_t): Can't get job list"));
    EXPECT_EQ(thrown<CamRetCode>([&] {
                  delete c.t.session->getJobList(static_cast<ZEL::ZEL_JOB_STATUS>(8), 0,
                                                 static_cast<ZEL::ZEL_JOB_FILTER>(0), 0,
                                                 static_cast<ZEL::ZEL_JOB_FILTER>(0));
              }),
              kRefused);
    EXPECT_TRUE(c.t.sink.has("error JobList::load(ZEL_JOB_STATUS, time_t, ZEL_JOB_FILTER, time_t, "
                             "ZEL_JOB_FILTER): Can't get job list"));
    // An empty list answers without a request; copies share the jobs.
    ZEL::JobList empty(c.t.session);
    const size_t before = c.server.journal().size();
    EXPECT_EQ(empty.exists(1), ZEL_FALSE);
    EXPECT_EQ(c.server.journal().size(), before);
    std::unique_ptr<ZEL::JobList> source(new ZEL::JobList(c.t.session));
    source->load(static_cast<ZEL::ZEL_JOB_FILTER>(3), 42);
    // The copy shares the loaded jobs. After the move the source reports 0 rows, and destroying
    // the source leaves both the copy and the moved list usable.
    ZEL::JobList copy(*source);
    ZEL::JobList moved(std::move(*source));
    EXPECT_EQ(source->getCount(), 0u);
    source.reset();
    ASSERT_EQ(copy.getCount(), 2u);
    EXPECT_EQ(moved.exists(1), ZEL_TRUE);
    std::unique_ptr<ZEL::IJob> j(copy.getJobByNode(1));
    EXPECT_EQ(j->getJobNode(), 1);
}

TEST(JobLists, HostileFloodDespiteLimit)
{
    // The server returns kFloodRows rows, well past the requested LIMIT of 333. The list keeps
    // them all, up to the last flooded node.
    Connected c(scenario("", R"("job_list_flood": )" + std::to_string(kFloodRows)));
    auto list = byFilter(c, 6, 1);
    EXPECT_EQ(list->getCount(), static_cast<size_t>(kFloodRows));
    EXPECT_EQ(list->exists(100000 + kFloodRows - 1), ZEL_TRUE);
}

// ---- Capacities ---------------------------------------------------------------------

TEST(Capacities, AKindOnceAndCopiesHoldCopies)
{
    ScenarioServer server("{}");
    SessionUnderTest t(server, false);
    // The empty list is built without the server.
    std::unique_ptr<ZEL::ICapacityList> list(t.session->getEmptyCapacityList());
    list->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(4), "1"));
    list->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(71), "0"));
    // Adding a kind already present replaces its entry and moves it to the end. After 4 "1", 71
    // "0", 4 "0" the list reads 71 "0", then 4 "0".
    list->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(4), "0"));
    // The copy is taken before 71 "9" is added and must not see it. It owns its own capacities, so
    // it stays valid after the original list is destroyed.
    ZEL::CapacityList copy(dynamic_cast<ZEL::CapacityList*>(list.get()));
    list->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(71), "9"));
    ASSERT_EQ(copy.getCount(), 2u);
    std::unique_ptr<ZEL::ICapacity> a(copy.getCapacity(0)), b(copy.getCapacity(1));
    EXPECT_EQ(a->getCapacityNode(), 71);
    EXPECT_STREQ(a->getJobValue(), "0");
    EXPECT_EQ(b->getCapacityNode(), 4);
    EXPECT_STREQ(b->getJobValue(), "0");
    list.reset();
    std::unique_ptr<ZEL::ICapacity> again(copy.getCapacity(0));
    EXPECT_STREQ(again->getJobValue(), "0");

    EXPECT_EQ(thrown<CamRetCode>([&] { copy.getCapacity(2); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(t.sink.has("error CapacityList::getCapacity(): Capacity out of range"));
    const size_t lines = t.sink.lines.size();
    // Null arguments throw ZEL_CAM_RC_ERR_PARAM without logging and without changing the count.
    EXPECT_EQ(thrown<CamRetCode>([&] { copy.setArchivingPolicy(nullptr); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(thrown<CamRetCode>([&] { copy.addCapacity(nullptr); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(t.sink.lines.size(), lines);
    EXPECT_EQ(copy.getCount(), 2u);

    // A null value reads back as an empty text through both getters.
    std::unique_ptr<ZEL::ICapacity> bare(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(4), nullptr));
    EXPECT_STREQ(bare->getJobValue(), "");
    EXPECT_STREQ(dynamic_cast<ZEL::Capacity*>(bare.get())->getValue(), "");
}

const char* const kCapacities = R"J("capacities": {
    "CG": [{"CY_NODE": 4, "CY_TYPE": 1, "CY_CMT": "post", "CY_VALUE": "1"},
           {"CY_NODE": 71, "CY_TYPE": 2, "CY_CMT": null, "CY_VALUE": null, "CY_DEFAULT": null,
            "CY_CATEGORY": null, "CJ_VALUE": null}]},
  "regex_values": [{"CY_NODE": 10, "A_NODE": 3, "value": "(?:^a)|(?:^b)"},
                   {"CY_NODE": 8, "A_NODE": 3, "value": "^x?:y"},
                   {"CY_NODE": 34, "A_NODE": 3, "value": ""},
                   {"CY_NODE": 33, "A_NODE": 3, "value": null}],
  "policies": [{"AP_NODE": 12, "AP_NAME": "gold"}, {"AP_NODE": 13, "AP_NAME": "silver"},
               {"AP_NODE": 14, "AP_NAME": "gold"}, {"AP_NODE": 15, "AP_NAME": null}])J";

TEST(Capacities, ServerListRegexAndRefusal)
{
    // The first get_capacity_list call is served and the second is refused with 61.
    Connected c(scenario("", std::string(kCapacities) +
                                 R"(, "refusals": [{"method": "get_capacity_list", "code": 61, "skip": 1}])"));
    testing::internal::CaptureStdout();
    std::unique_ptr<ZEL::ICapacityList> list(c.t.session->getCapacityList());
    const std::string printed = testing::internal::GetCapturedStdout();
    // Loading prints each capacity as its index, its CY_TYPE in brackets and its CY_CMT. A null
    // comment prints as nothing.
    EXPECT_EQ(printed, "[0] [1] post\n[1] [2] \n");
    ASSERT_EQ(list->getCount(), 2u);
    std::unique_ptr<ZEL::ICapacity> second(list->getCapacity(1));
    EXPECT_EQ(second->getCapacityNode(), 71);
    // A null CJ_VALUE reads as an empty job value.
    EXPECT_STREQ(second->getJobValue(), "");
    // A refused list is no list (it used to come back empty, as a success).
    EXPECT_EQ(thrown<CamRetCode>([&] { delete c.t.session->getCapacityList(); }), kRefused);
    EXPECT_EQ(c.lastWord(), 61);
    EXPECT_TRUE(c.t.sink.has("error CapacityEngine::getCapacityList(): Can't get capacity list"));

    struct Case {
        int32_t kind;
        CamRetCode rc;
        const char* out;
    } cases[] = {
        {10, ZEL_CAM_RC_OK, "(a)|(b)"}, {8, ZEL_CAM_RC_OK, "^x?:y"}, {34, ZEL_CAM_RC_OK, nullptr},
        {33, ZEL_CAM_RC_OK, nullptr},   {99, static_cast<CamRetCode>(42), nullptr},
    };
    for (const Case& k : cases) {
        char untouched[] = "as it was";
        char* out = untouched;
        EXPECT_EQ(ZEL::CapacityEngine::getRegExpOfCapacityValue(c.t.session, static_cast<ZEL::ZEL_CAPA>(k.kind), 3,
                                                                nullptr, nullptr, nullptr, &out),
                  k.rc)
            << k.kind;
        if (k.out == nullptr) {
            EXPECT_EQ(out, untouched) << k.kind;
        } else {
            EXPECT_STREQ(out, k.out);
            // The converted text is heap memory that the caller releases with free.
            free(out);
        }
    }
}

// ---- Policies -------------------------------------------------------------------------

TEST(Policies, LookUpsAndRefusals)
{
    Connected c(scenario("", std::string(kCapacities) +
                                 R"(, "refusals": [{"method": "get_archive_policy_list", "code": 63}])"));
    // The first policy list request is refused, with 63 as the last error word. The second request
    // returns all four policies.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete c.t.session->getArchivingPolicies(); }), kRefused);
    EXPECT_EQ(c.lastWord(), 63);
    EXPECT_TRUE(c.t.sink.has("error ArchivingPoliciesList: CAMGetArchivePolicyList failed !"));
    std::unique_ptr<ZEL::IArchivingPoliciesList> list(c.t.session->getArchivingPolicies());
    ASSERT_EQ(list->getCount(), 4u);
    const size_t errors = c.t.sink.errors();
    // Name lookup is exact and case-sensitive. With two "gold" entries, the first, node 12, is
    // returned, and a null AP_NAME reads as "".
    std::unique_ptr<ZEL::IArchivingPolicy> gold(list->getArchivingPolicyByName("gold"));
    EXPECT_EQ(gold->getNode(), 12);  // the first of the name
    std::unique_ptr<ZEL::IArchivingPolicy> unnamed(list->getArchivingPolicyByIndex(3));
    EXPECT_EQ(unnamed->getName(), "");
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getArchivingPolicyByName("GOLD"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getArchivingPolicyByName(nullptr); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getArchivingPolicyByIndex(4); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    // The failed lookups throw without logging any error.
    EXPECT_EQ(c.t.sink.errors(), errors);

    std::unique_ptr<ZEL::IArchivingPolicy> silver(c.t.session->getArchivingPolicy("silver"));
    EXPECT_EQ(silver->getNode(), 13);
    // Lookup by name on the session fails with 42 for a name the server lacks.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete c.t.session->getArchivingPolicy("bronze"); }), 42);
    EXPECT_TRUE(c.t.sink.has("error ArchivingPolicy: CAMGetArchivePolicyInfoNew failed !"));
    // A policy copied from a null pointer reads as node 0 with an empty name.
    ZEL::ArchivingPolicy none(static_cast<const ZEL::ArchivingPolicy*>(nullptr));
    EXPECT_EQ(none.getNode(), 0);
    EXPECT_EQ(none.getName(), "");
}

TEST(Policies, EmptyListFindsNothing)
{
    Connected c(scenario(""));
    std::unique_ptr<ZEL::IArchivingPoliciesList> list(c.t.session->getArchivingPolicies());
    EXPECT_EQ(list->getCount(), 0u);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getArchivingPolicyByName("gold"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(c.t.sink.errors(), 0u);
}

// ---- Job parameters -------------------------------------------------------------------

TEST(JobParams, StartingValuesAndTypes)
{
    // Job type 3 is refused when the parameters are created.
    EXPECT_EQ(thrown<CamRetCode>([] { delete new_IJobParam(static_cast<ZEL::ZEL_JOB_TYPE>(3)); }),
              ZEL_CAM_RC_ERR_PARAM);
    // The restore starting values are: priority 100, retrieval mode -1, modes 0, all flags false,
    // and no capacity list, policy or media rule.
    std::unique_ptr<ZEL::IJobParam> p(new_IJobParam(ZEL::ZEL_JOB_TYPE_RESTORE));
    EXPECT_EQ(p->getJobPriority(), 100);
    EXPECT_EQ(p->getJobRetrievalMode(), -1);
    EXPECT_EQ(p->getJobMode(), 0);
    EXPECT_EQ(p->getJobCopyMode(), 0);
    EXPECT_EQ(p->getAsyncMode(), ZEL_FALSE);
    EXPECT_EQ(p->getCreateDirectory(), ZEL_FALSE);
    EXPECT_EQ(p->getCrossLink(), ZEL_FALSE);
    EXPECT_EQ(p->getCapacityList(), nullptr);
    EXPECT_EQ(p->getArchivingPolicy(), nullptr);
    EXPECT_EQ(p->getMediaRule(), nullptr);
    auto* full = dynamic_cast<ZEL::JobParam*>(p.get());
    EXPECT_FALSE(full->isCrossLinkSet());
    // Setting cross link marks it as set even when the value stays false.
    p->setCrossLink(ZEL_FALSE);
    EXPECT_TRUE(full->isCrossLinkSet());
    // setJobType accepts 17 without checking it.
    p->setJobType(static_cast<ZEL::ZEL_JOB_TYPE>(17));
    EXPECT_EQ(p->getJobType(), 17);
    // Each of the three object setters refuses null with ZEL_CAM_RC_ERR_PARAM.
    EXPECT_EQ(thrown<CamRetCode>([&] { p->setCapacityList(nullptr); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(thrown<CamRetCode>([&] { p->setArchivingPolicy(nullptr); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(thrown<CamRetCode>([&] { p->setMediaRule(nullptr); }), ZEL_CAM_RC_ERR_PARAM);
}

// A rule of a class of the caller's own: no node to read.
class ForeignRule : public ZEL::IMediaRule {
public:
    // This class is not a ZEL::MediaRule, so no node can be read from it.
    char const* getName() const override { return "foreign"; }
};

TEST(JobParams, MediaRuleOnArchivingOnly)
{
    CAMStr_MediaCustomRule record = CAMZero_MediaCustomRule;
    record.MUR_NODE = 3;
    record.MUR_NAME = const_cast<char*>("weekly");
    // Each MediaRule copies the record when built, so both rules can share one record that is
    // changed between them. The second has a node above 32 bits and a null name.
    ZEL::MediaRule weekly(&record);
    record.MUR_NODE = 5000000000;
    record.MUR_NAME = nullptr;
    ZEL::MediaRule big(&record);

    std::unique_ptr<ZEL::IJobParam> retrieval(new_IJobParam(ZEL::ZEL_JOB_TYPE_RESTORE));
    // A restore parameter set refuses a media rule and keeps neither the rule nor its capacity.
    EXPECT_EQ(thrown<CamRetCode>([&] { retrieval->setMediaRule(&weekly); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(retrieval->getMediaRule(), nullptr);
    EXPECT_EQ(dynamic_cast<ZEL::JobParam*>(retrieval.get())->getMediaRuleCapacity(), nullptr);

    std::unique_ptr<ZEL::IJobParam> archiving(new_IJobParam(ZEL::ZEL_JOB_TYPE_BACKUP));
    auto* full = dynamic_cast<ZEL::JobParam*>(archiving.get());
    // On a backup, the rule becomes a capacity of kind 46 whose value is the rule's node as
    // decimal text. A later rule replaces it, giving the full 64-bit "5000000000".
    archiving->setMediaRule(&weekly);
    ASSERT_NE(full->getMediaRuleCapacity(), nullptr);
    EXPECT_EQ(full->getMediaRuleCapacity()->getCapacityNode(), 46);
    EXPECT_STREQ(full->getMediaRuleCapacity()->getJobValue(), "3");
    archiving->setMediaRule(&big);
    EXPECT_STREQ(full->getMediaRuleCapacity()->getJobValue(), "5000000000");
    std::unique_ptr<ZEL::IMediaRule> held(archiving->getMediaRule());
    // The null name of the second rule reads back as "".
    EXPECT_STREQ(held->getName(), "");
    ForeignRule foreign;
    // A rule of a foreign class is refused with ZEL_CAM_RC_ERR_PARAM, and the earlier capacity is
    // kept.
    EXPECT_EQ(thrown<CamRetCode>([&] { archiving->setMediaRule(&foreign); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_STREQ(full->getMediaRuleCapacity()->getJobValue(), "5000000000");
}

TEST(JobParams, PolicyCapacitiesAndOwnedCopies)
{
    Connected c(scenario("", kCapacities));
    std::unique_ptr<ZEL::IArchivingPolicy> gold(c.t.session->getArchivingPolicy("gold"));
    std::unique_ptr<ZEL::IArchivingPolicy> silver(c.t.session->getArchivingPolicy("silver"));
    // Deleted through the interface: whatever it holds goes with it (ASan).
    std::unique_ptr<ZEL::IJobParam> archiving(new_IJobParam(ZEL::ZEL_JOB_TYPE_BACKUP));
    // A second policy replaces the first's capacities instead of adding to them. On a backup that
    // leaves capacities 6 and 7, where 7 holds silver's node, "13".
    archiving->setArchivingPolicy(gold.get());
    archiving->setArchivingPolicy(silver.get());
    auto* full = dynamic_cast<ZEL::JobParam*>(archiving.get());
    ASSERT_EQ(full->getPolicyCapacities().size(), 2u);
    EXPECT_EQ(full->getPolicyCapacities()[0]->getCapacityNode(), 6);
    EXPECT_EQ(full->getPolicyCapacities()[1]->getCapacityNode(), 7);
    EXPECT_STREQ(full->getPolicyCapacities()[1]->getJobValue(), "13");
    // The policy returned is silver, the last one set.
    std::unique_ptr<ZEL::IArchivingPolicy> held(archiving->getArchivingPolicy());
    EXPECT_EQ(held->getName(), "silver");

    std::unique_ptr<ZEL::IJobParam> retrieval(new_IJobParam(ZEL::ZEL_JOB_TYPE_RESTORE));
    // On a restore, a policy gives a single capacity, 77, holding the policy node "12".
    retrieval->setArchivingPolicy(gold.get());
    auto* r = dynamic_cast<ZEL::JobParam*>(retrieval.get());
    ASSERT_EQ(r->getPolicyCapacities().size(), 1u);
    EXPECT_EQ(r->getPolicyCapacities()[0]->getCapacityNode(), 77);
    EXPECT_STREQ(r->getPolicyCapacities()[0]->getJobValue(), "12");

    std::unique_ptr<ZEL::ICapacityList> caps(c.t.session->getEmptyCapacityList());
    caps->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(71), "0"));
    // The parameters keep their own copy of the list, which stays readable after the caller's list
    // is destroyed.
    retrieval->setCapacityList(caps.get());
    caps.reset();
    std::unique_ptr<ZEL::ICapacityList> first(retrieval->getCapacityList());
    ASSERT_NE(first, nullptr);
    // Each getCapacityList returns a separate copy, so a capacity added to one copy is not seen by
    // the next.
    first->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(72), "0"));
    first.reset();
    std::unique_ptr<ZEL::ICapacityList> second(retrieval->getCapacityList());
    ASSERT_EQ(second->getCount(), 1u);
    std::unique_ptr<ZEL::ICapacity> kept(second->getCapacity(0));
    EXPECT_EQ(kept->getCapacityNode(), 71);
    // Policy capacities on a capacity list: 6 and 7 at the end.
    second->setArchivingPolicy(gold.get());
    ASSERT_EQ(second->getCount(), 3u);
    std::unique_ptr<ZEL::ICapacity> last(second->getCapacity(2));
    EXPECT_EQ(last->getCapacityNode(), 7);
    EXPECT_STREQ(last->getJobValue(), "12");
}

} // namespace jobtests
