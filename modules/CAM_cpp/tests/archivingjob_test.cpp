// Archiving jobs on the test SOAP server: the creation request (the record,
// the capacities in order, the archive's post-archive policies winning),
// both creators of the archive, the job mode and class automation
// switches, the cross-link setting read from the archive, and the job
// built from a Session alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archivingjob.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/jobparam.h"

namespace archivingjob_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

constexpr CamRetCode kRefused = static_cast<CamRetCode>(42);

// One archive "Demo" (node 12) whose capacities are given, new jobs from 9001.
std::string scenario(const std::string& crossLink = "0", const std::string& more = "")
{
    return R"({"archives": [{"A_NODE": 12, "A_NAME": "Demo", "O_NODE": 13, "A_TYPE": 2,
                             "capacities": {"26": "3", "4": "purge", "10": "", "8": "", "34": "", "33": "",
                                            "66": ")" +
           crossLink + R"("}}],
               "jobs": [], "new_job": {"first_node": 9001})" +
           (more.empty() ? "" : ", " + more) + "}";
}

struct Connected {
    explicit Connected(const std::string& text) : server(text), t(server)
    {
        try {
            t.connect();
            archive.reset(dynamic_cast<ZEL::Archive*>(t.session->getArchive("Demo")));
        } catch (CamRetCode rc) {
            std::string all;
            for (const std::string& l : t.sink.lines)
                all += l + "\n";
            ADD_FAILURE() << "thrown " << rc << "\n" << all;
            throw;
        }
    }
    // The "create_job" requests.
    std::vector<std::string> creations() const { return server.requests("create_job"); }
    ScenarioServer server;
    SessionUnderTest t;
    std::unique_ptr<ZEL::Archive> archive;
};

// The values of a journal's quoted list ("a", "b") in order.
std::vector<std::string> quoted(const std::string& list)
{
    std::vector<std::string> out;
    static const std::regex item("\"([^\"]*)\"");
    for (std::sregex_iterator it(list.begin(), list.end(), item), last; it != last; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The capacity rows a request sent, as "kind=value" in order; "none" when
// the request had no capacity table, "empty" for a table of no rows.
std::string capacityRows(const std::string& request)
{
    static const std::regex table(
        R"re(\["table", \["CY_NODE", "CJ_VALUE"\], (\d+), \[\["CY_NODE", \[([^\]]*)\]\], \["CJ_VALUE", \[([^\]]*)\]\]\]\])re");
    std::smatch m;
    if (!std::regex_search(request, m, table))
        return "none";
    if (m[1] == "0")
        return "empty";
    const auto kinds = quoted(m[2]);
    const auto values = quoted(m[3]);
    std::string rows;
    for (size_t i = 0; i < kinds.size() && i < values.size(); ++i)
        rows += (rows.empty() ? "" : ",") + kinds[i] + "=" + values[i];
    return rows;
}

// The value of one column of the job record a request sent.
std::string jobColumn(const std::string& request, const std::string& column)
{
    const std::regex cell("\\[\"" + column + "\", \\[\"([^\"]*)\"\\]\\]");
    std::smatch m;
    return std::regex_search(request, m, cell) ? m[1].str() : "<none>";
}

ZEL::CapacityList* listOf(const ZEL::Session* session, std::initializer_list<std::pair<int, const char*>> items)
{
    auto* list = new ZEL::CapacityList(session);
    for (const auto& [kind, value] : items)
        list->addCapacity(new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(kind), value));
    return list;
}

TEST(ArchivingJobCreation, RecordAndCapacitiesOfTheDirectConstructor)
{
    Connected c(scenario());
    ASSERT_NE(c.archive, nullptr);
    {
        ZEL::ArchivingJob job(c.archive.get(), nullptr, static_cast<ZEL::ZEL_JOB_MODE>(-1),
                              static_cast<ZEL::ZEL_JOB_PRIORITY>(70));
        EXPECT_EQ(job.getJobNode(), 9001);
        EXPECT_EQ(job.toString(), "ArchivingJob( J_NODE=9001 )");
        EXPECT_FALSE(job.hasPostArchivePolicy());
        EXPECT_EQ(job.getDigestTypeOnSelect(), ZEL::ArchivingJob::kDigestUnset);
        EXPECT_EQ(job.getJobMode(), -1);
        EXPECT_TRUE(job.crossLink());
        ASSERT_NE(job.getExclusionList(), nullptr);
        EXPECT_EQ(job.getExclusionList()->getCount(), 0u);
    }
    std::unique_ptr<ZEL::CapacityList> empty(listOf(c.t.session, {}));
    ZEL::ArchivingJob withEmpty(c.archive.get(), empty.get(), static_cast<ZEL::ZEL_JOB_MODE>(0),
                                static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
    std::unique_ptr<ZEL::CapacityList> post(listOf(c.t.session, {{71, "0"}, {4, "anything"}}));
    ZEL::ArchivingJob withPost(c.archive.get(), post.get(), static_cast<ZEL::ZEL_JOB_MODE>(0),
                               static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
    EXPECT_TRUE(withPost.hasPostArchivePolicy());

    const auto requests = c.creations();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(capacityRows(requests[0]), "none");
    EXPECT_EQ(capacityRows(requests[1]), "empty");
    EXPECT_EQ(capacityRows(requests[2]), "71=0,4=anything");
    for (const std::string& r : requests) {
        EXPECT_NE(r.find("[\"A_NODE\", \"J_HOST\", \"J_PRIORITY\", \"J_TYPE\"], 1,"), std::string::npos) << r;
        EXPECT_EQ(jobColumn(r, "A_NODE"), "12");
        EXPECT_EQ(jobColumn(r, "J_TYPE"), "1");
        EXPECT_EQ(jobColumn(r, "J_HOST"), camtest::localHost());
    }
    EXPECT_EQ(jobColumn(requests[0], "J_PRIORITY"), "70");
    EXPECT_TRUE(c.t.sink.has("information Job crossing link: "));
    EXPECT_TRUE(c.server.errors().empty());
}

// The archive's creator: the caller's capacities first, then 4 with the
// archive's policies (replacing the caller's 4); the digest type is the
// archive's; class automation then gives mode 4.
// The archive's digest type on select is the number its capacity 26 reads
// as (blanks, a sign and the digits that follow; no digits or no value: 0),
// and each job the archive creates takes it.
TEST(ArchivingJobCreation, TheDigestTypeOnSelectIsTheNumberOfTheArchivesCapacity)
{
    struct Case {
        const char* cell; // the value as the scenario gives it (JSON)
        int32_t digest;
    } cases[] = {{R"(" -7x")", -7}, {R"("3")", 3}, {R"("")", 0}, {"null", 0}, {R"("x3")", 0}, {R"("+15")", 15}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cell);
        std::string model = scenario();
        model.replace(model.find(R"("26": "3")"), 9, std::string(R"("26": )") + k.cell);
        Connected c(model);
        EXPECT_EQ(c.archive->getDigestOnSelect(), k.digest);
        std::unique_ptr<ZEL::IArchivingJob> job(c.archive->createArchiveJob(
            static_cast<const ZEL::ICapacityList*>(nullptr), static_cast<ZEL::ZEL_JOB_MODE>(0),
            static_cast<ZEL::ZEL_JOB_PRIORITY>(50)));
        auto* archiving = dynamic_cast<ZEL::ArchivingJob*>(job.get());
        ASSERT_NE(archiving, nullptr);
        EXPECT_EQ(archiving->getDigestTypeOnSelect(), k.digest);
        EXPECT_TRUE(c.server.errors().empty());
    }
}

TEST(ArchivingJobCreation, ArchiveCreatorAddsItsPostArchivePolicy)
{
    Connected c(scenario("1"));
    std::unique_ptr<ZEL::CapacityList> caller(listOf(c.t.session, {{4, "x"}, {71, "0"}}));
    std::unique_ptr<ZEL::IArchivingJob> job(c.archive->createArchiveJob(
        caller.get(), static_cast<ZEL::ZEL_JOB_MODE>(2), static_cast<ZEL::ZEL_JOB_PRIORITY>(100)));
    auto* archiving = dynamic_cast<ZEL::ArchivingJob*>(job.get());
    ASSERT_NE(archiving, nullptr);
    ASSERT_EQ(c.creations().size(), 1u);
    EXPECT_EQ(capacityRows(c.creations()[0]), "71=0,4=purge");
    EXPECT_EQ(caller->getCount(), 2u); // only read
    EXPECT_EQ(archiving->getDigestTypeOnSelect(), 3);
    EXPECT_TRUE(archiving->hasPostArchivePolicy());
    EXPECT_FALSE(archiving->crossLink());
    EXPECT_TRUE(c.t.sink.has("information Job not crossing link: "));
    EXPECT_EQ(job->setClassAutomatization(ZEL_TRUE), ZEL_FALSE);
    EXPECT_EQ(archiving->getJobMode(), 4);

    // Without a list: the archive's 4 alone.
    std::unique_ptr<ZEL::IArchivingJob> bare(c.archive->createArchiveJob(
        static_cast<const ZEL::ICapacityList*>(nullptr), static_cast<ZEL::ZEL_JOB_MODE>(-1),
        static_cast<ZEL::ZEL_JOB_PRIORITY>(100)));
    EXPECT_EQ(capacityRows(c.creations()[1]), "4=purge");
    EXPECT_EQ(bare->getJobNode(), 9002);
}

TEST(ArchivingJobCreation, RefusedCreation)
{
    Connected c(scenario("0", R"("refusals": [{"method": "create_job", "code": 77}])"));
    EXPECT_EQ(thrown<CamRetCode>([&] {
                  delete c.archive->createArchiveJob(static_cast<const ZEL::ICapacityList*>(nullptr),
                                                     static_cast<ZEL::ZEL_JOB_MODE>(0),
                                                     static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
              }),
              kRefused);
    const auto& lines = c.t.sink.lines;
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    const auto first = at("error Archive::createArchiveJob(): Can't create archiving job");
    const auto second = at("error createArchiveJob(): Error on createArchiveJob");
    EXPECT_LT(first, static_cast<long>(lines.size()));
    EXPECT_LT(second, static_cast<long>(lines.size()));
    EXPECT_LT(first, second);
    ZEL::ZELServerErrorCode word = static_cast<ZEL::ZELServerErrorCode>(0);
    c.t.session->getLastError(word);
    EXPECT_EQ(word, 77);

    EXPECT_EQ(thrown<CamRetCode>([&] {
                  ZEL::ArchivingJob job(nullptr, nullptr, static_cast<ZEL::ZEL_JOB_MODE>(0),
                                        static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
              }),
              ZEL_CAM_RC_ERR_PARAM);
}

// The parameter form: the list, the media rule's and the policy's
// capacities (copies: the parameters keep theirs), then 4; class
// automation from the async mode; the cross link only when set.
// A caller's capacity list that names more capacities than it can give:
// the second one cannot be read.
class ShortCapacityList : public ZEL::ICapacityList {
public:
    void addCapacity(ZEL::ICapacity* capacity) override { delete capacity; }
    uint64_t getCount() const override { return 2; }
    ZEL::ICapacity* getCapacity(uint64_t index) const override
    {
        if (index == 0)
            return new_IJobCapacity(static_cast<ZEL::ZEL_CAPA>(71), "0");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    void setArchivingPolicy(ZEL::IArchivingPolicy*) override {}
};

// A capacity that cannot be read stops the creation before anything is
// sent, its code goes on to the caller, and what the constructor had made
// (the exclusion list, the copied values) goes with it: the sanitizer
// build's leak check at exit finds nothing left of the three tries.
TEST(ArchivingJobCreation, ACapacityThatCannotBeReadLeavesNothingBehind)
{
    Connected c(scenario());
    ShortCapacityList caps;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(thrown<CamRetCode>([&] {
                      ZEL::ArchivingJob job(c.archive.get(), &caps, static_cast<ZEL::ZEL_JOB_MODE>(0),
                                            static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
                  }),
                  ZEL_CAM_RC_ERR_NOT_FOUND);
    }
    EXPECT_TRUE(c.creations().empty());
    EXPECT_TRUE(c.server.errors().empty());
}

TEST(ArchivingJobCreation, FromParameters)
{
    Connected c(scenario("0"));
    std::unique_ptr<ZEL::IJobParam> restore(new_IJobParam(static_cast<ZEL::ZEL_JOB_TYPE>(2)));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete c.archive->createArchiveJob(restore.get()); }),
              ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(c.t.sink.has("error Archive::createArchiveJob(): jobParam must be a Archiving job"));
    EXPECT_EQ(c.creations().size(), 0u);

    std::unique_ptr<ZEL::IJobParam> param(new_IJobParam(ZEL::ZEL_JOB_TYPE_BACKUP));
    std::unique_ptr<ZEL::CapacityList> caps(listOf(c.t.session, {{71, "1"}}));
    param->setCapacityList(caps.get());
    param->setAsyncMode(ZEL_TRUE);
    std::unique_ptr<ZEL::IArchivingJob> job(c.archive->createArchiveJob(param.get()));
    auto* archiving = dynamic_cast<ZEL::ArchivingJob*>(job.get());
    ASSERT_NE(archiving, nullptr);
    EXPECT_EQ(capacityRows(c.creations()[0]), "71=1,4=purge");
    EXPECT_EQ(archiving->getClassAutomatization(), ZEL_TRUE);
    EXPECT_EQ(archiving->getJobMode(), 4);
    EXPECT_TRUE(archiving->crossLink()); // not set: the archive's
    EXPECT_EQ(archiving->getDigestTypeOnSelect(), 3);

    param->setCrossLink(ZEL_FALSE);
    param->setAsyncMode(ZEL_FALSE);
    std::unique_ptr<ZEL::IArchivingJob> second(c.archive->createArchiveJob(param.get()));
    auto* other = dynamic_cast<ZEL::ArchivingJob*>(second.get());
    EXPECT_FALSE(other->crossLink());
    EXPECT_EQ(other->getClassAutomatization(), ZEL_FALSE);
    EXPECT_EQ(other->getJobMode(), 0);
}

TEST(ArchivingJobModes, SwitchesAndComputedMode)
{
    Connected c(scenario());
    ZEL::ArchivingJob job(c.archive.get(), nullptr, static_cast<ZEL::ZEL_JOB_MODE>(2),
                          static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
    const size_t asked = c.server.journal().size();
    EXPECT_EQ(job.computeJobMode(77), 2); // set: nothing asked
    EXPECT_EQ(c.server.journal().size(), asked);
    EXPECT_EQ(job.setJobMode(static_cast<ZEL::ZEL_JOB_MODE>(-1)), 2);
    EXPECT_EQ(job.computeJobMode(static_cast<int64_t>(0x8000000000000001ULL)), 0);
    EXPECT_EQ(c.server.journal().size(), asked);

    // Switched on without the post-archive flag: mode 0; then only 0 and 4.
    EXPECT_EQ(job.setClassAutomatization(ZEL_TRUE), ZEL_FALSE);
    EXPECT_EQ(job.getJobMode(), 0);
    EXPECT_EQ(thrown<CamRetCode>([&] { job.setJobMode(static_cast<ZEL::ZEL_JOB_MODE>(2)); }),
              ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(c.t.sink.has(
        "error ArchivingJob::setJobMode(): Unable to change JobMode when setClassAutomatization is set"));
    EXPECT_EQ(job.getJobMode(), 0);
    EXPECT_EQ(job.setJobMode(static_cast<ZEL::ZEL_JOB_MODE>(4)), 0);
    // Switched off: the mode stays.
    EXPECT_EQ(job.setClassAutomatization(ZEL_FALSE), ZEL_TRUE);
    EXPECT_EQ(job.getJobMode(), 4);
    EXPECT_EQ(job.setJobMode(static_cast<ZEL::ZEL_JOB_MODE>(2)), 4);
}

// Close without class automation: "close_job", nothing else.
TEST(ArchivingJobModes, CloseAndTheJobOfASessionAlone)
{
    Connected c(scenario());
    ZEL::ArchivingJob job(c.archive.get(), nullptr, static_cast<ZEL::ZEL_JOB_MODE>(0),
                          static_cast<ZEL::ZEL_JOB_PRIORITY>(100));
    const size_t before = c.server.methods().size();
    job.close(nullptr, nullptr, nullptr);
    const auto methods = c.server.methods();
    const std::vector<std::string> sent(methods.begin() + static_cast<long>(before), methods.end());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "close_job"), 1);
    EXPECT_EQ(sent.front(), "close_job");
    EXPECT_TRUE(c.t.sink.has("debug ArchivingJob::close()"));

    ZEL::ArchivingJob alone(c.t.session);
    EXPECT_EQ(alone.getJobNode(), -1);
    EXPECT_EQ(alone.getExclusionList(), nullptr);
    alone.flushExclusionList();
    EXPECT_EQ(thrown<CamRetCode>([&] { alone.computeJobMode(5); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_EQ(c.server.methods().size(), methods.size());
    // The interface reaches the job's own answers.
    ZEL::IArchivingJob* face = &job;
    EXPECT_EQ(face->getJobNode(), 9001);
    EXPECT_EQ(face->getExclusionList(), job.getExclusionList());
}

} // namespace archivingjob_test
