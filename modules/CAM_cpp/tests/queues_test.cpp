// A job's queues against the test SOAP server: the figures each action
// carries, refreshes, the archive and restitution classes with their
// details, the queue's media, refusals, hostile rows and copies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace queues_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// The scenario holds job 42, the medium 21 tied to stream 44, queue 45 and job actions 48 to 50,
// and nine queues of job 42 whose actions run 1, 2, 5, 6, 7, 8, 12, 20 and 25, in that order, so a
// queue's index in the list is fixed for every test. Queue 44 alone carries figures, an archive
// class and its two details, the second of which has null texts. Queue 45 alone carries a
// restitution class.
const char* const kQueues = R"({
  "jobs": [{"J_NODE": 42, "J_TYPE": 1, "J_STATUS": 8}],
  "media": [{"MD_NODE": 21, "MD_NAME": "T0001", "SM_NODE": 7, "ONLINE": 1, "ALLOCATION": 0,
             "streams": [44], "queues": [45], "job_actions": [48, 49, 50]}],
  "queues": [
    {"Q_NODE": 44, "J_NODE": 42, "JA_ACTION": 1, "Q_STATUS": 8, "H_NAME": "agent", "Q_VOLUME_DISPLAY": 4096,
     "Q_NB_FILE_DISPLAY": 3, "_Q_PROGRESSION": 4999, "Q_MD_STATUS": 2, "SMC_NODE_NEEDED": 70,
     "Q_STAMPS": 1700000000, "H_STAMPS": 11, "Q_VOLUME_EXPECTED": 8192, "Q_NB_FILE_EXPECTED": 6,
     "Q_NB_DIR": 1, "Q_NB_DIR_EXPECTED": 2, "Q_ARCHIVE_MODE": 3, "_Q_SPEED_DISPLAY": 100,
     "_Q_ESTIMATED_END": 1700000100, "_Q_ESTIMATED_LEFT": 100,
     "archive_classes": [{"QAC_NODE": 70, "O_NAME": "tree", "I_SRC_FULL_PATH": "/src", "I_NET_FULL_PATH": null,
                          "QAC_PNODE": 69, "QAC_STAMPS": 1700000000, "O_TYPE": 2, "P_NODE": 5,
                          "O_FULL_NAME_DEST": "/dest", "Q_OS_TYPE_FIRST": 1,
                          "details": [{"QAD_NODE": 700, "I_OS_SIZE": 5, "I_OS_MTIME": 1700000001,
                                       "I_SRC_FULL_PATH": "/src/a", "QAD_RELATIVE_DEST_PATH": "a",
                                       "Q_OS_TYPE": 1, "J_NODE": 42, "J_OS_TYPE": 1, "O_TYPE": 1},
                                      {"QAD_NODE": 701, "I_SRC_FULL_PATH": null,
                                       "QAD_RELATIVE_DEST_PATH": null}]}]},
    {"Q_NODE": 45, "J_NODE": 42, "JA_ACTION": 2, "Q_STATUS": 128, "_Q_PROGRESSION": -2147483647,
     "restitution_classes": [{"QRC_NODE": 80, "O_FULL_NAME_SRC": "/x", "I_SRC_FULL_PATH": null,
                              "IS_FULL_NAME": 1, "QRC_PR_TYPE": 2, "S_NODE": 60, "O_NODE": 9}]},
    {"Q_NODE": 46, "J_NODE": 42, "JA_ACTION": 5, "Q_STATUS": 1},
    {"Q_NODE": 47, "J_NODE": 42, "JA_ACTION": 6, "Q_STATUS": 4},
    {"Q_NODE": 48, "J_NODE": 42, "JA_ACTION": 7, "Q_STATUS": 16, "Q_MD_STATUS": 3, "SMC_NODE_NEEDED": 70},
    {"Q_NODE": 49, "J_NODE": 42, "JA_ACTION": 8, "Q_STATUS": 2},
    {"Q_NODE": 50, "J_NODE": 42, "JA_ACTION": 12, "Q_STATUS": 32},
    {"Q_NODE": 51, "J_NODE": 42, "JA_ACTION": 20, "_Q_PROGRESSION": 250},
    {"Q_NODE": 52, "J_NODE": 42, "JA_ACTION": 25, "_Q_PROGRESSION": 10000, "H_NAME": null}],
  "refusals": [@REFUSALS@]
})";

// The refusal rows are spliced in place of the marker, whose 10 characters are replaced whole. The
// default empty text leaves "refusals": [], so the server refuses nothing.
std::string scenario(const std::string& refusals = "")
{
    std::string s = kQueues;
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

// Requests are checked by substring, so a fragment only matches when its spacing and quoting equal
// the text the server journaled.
bool holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The column list of a request as it was sent: ["xsd:string", "A"], ...
std::string columns(const std::vector<std::string>& names)
{
    // The fragment must match the sent list exactly, so the names are given in the order the
    // request sends them. For example, {"A", "B"} gives [["xsd:string", "A"], ["xsd:string",
    // "B"]].
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + std::string("[\"xsd:string\", \"") + n + "\"]";
    return "[" + out + "]";
}

// The constructor connects, fetches job 42 and then its queue list. The journal therefore already
// holds those requests before a test body runs, which is why tests take the last request of a
// method or call mark() first.
struct Connected {
    // server is declared before t, so it is built first and t can be given it. Reordering the
    // members would hand t an unbuilt server.
    explicit Connected(const std::string& refusals = "") : server(scenario(refusals)), t(server)
    {
        t.connect();
        job.reset(t.session->getJob(42));
        queues.reset(job->getQueueList());
    }
    // mark and since work as a pair: take the mark before a call, then since(mark) drops the first
    // mark method names and leaves only those the call sent.
    size_t mark() const { return server.journal().size(); }
    std::vector<std::string> since(size_t mark) const
    {
        std::vector<std::string> all = server.methods();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }
    // Each call asks the list for a new object that the caller owns; the unique_ptr deletes it.
    std::unique_ptr<ZEL::IQueue> queue(size_t index) { return std::unique_ptr<ZEL::IQueue>(queues->getQueue(index)); }
    ScenarioServer server;
    SessionUnderTest t;
    std::unique_ptr<ZEL::IJob> job;
    std::unique_ptr<ZEL::IQueueList> queues;
};

// Nine queues come back, and the request names job 42 and asks for these twenty-two columns in
// this order.
TEST(QueueList, TheJobsQueuesWithEveryFigure)
{
    Connected c;
    ASSERT_EQ(c.queues->getCount(), 9u);
    std::string request = c.server.requests("get_queue_list").back();
    EXPECT_TRUE(holds(request, R"(["jNode", "xsd:long", "42"])")) << request;
    EXPECT_TRUE(holds(request, columns({"SMC_NODE", "Q_VOLUME", "Q_NB_DIR_EXPECTED", "Q_NODE", "Q_VOLUME_EXPECTED",
                                        "Q_STATUS", "J_NODE", "H_NAME", "Q_NB_FILE_EXPECTED", "Q_NB_DIR",
                                        "Q_NB_FILE", "JA_ACTION", "Q_STAMPS", "Q_ARCHIVE_MODE", "Q_MD_STATUS",
                                        "Q_VOLUME_DISPLAY", "Q_NB_FILE_DISPLAY", "SMC_NODE_NEEDED",
                                        "_Q_PROGRESSION", "_Q_SPEED_DISPLAY", "_Q_ESTIMATED_END",
                                        "_Q_ESTIMATED_LEFT"})))
        << request;
    auto q = c.queue(0);
    EXPECT_EQ(q->getJobNode(), 42);
    EXPECT_EQ(q->getQueueNode(), 44);
    EXPECT_EQ(q->getStatus(), 8);
    EXPECT_EQ(static_cast<int32_t>(q->getAction()), 1);
    EXPECT_EQ(q->getArchiveMode(), 3);
    EXPECT_EQ(q->getVolume(), 4096);
    EXPECT_EQ(q->getExpectedVolume(), 8192);
    EXPECT_EQ(q->getNbFiles(), 3);
    EXPECT_EQ(q->getNbFilesExpected(), 6);
    EXPECT_EQ(q->getNbDirs(), 1);
    EXPECT_EQ(q->getNbDirsExpected(), 2);
    EXPECT_STREQ(q->getHost(), "agent");
    std::unique_ptr<ZEL::ITimeDate> stamps(q->getStamps());
    EXPECT_EQ(stamps->getTimeT(), 1700000000);
    // The division by 100 truncates: _Q_PROGRESSION 4999 gives 49, not 50, and getProgression
    // gives 49.0 rather than 49.99.
    EXPECT_EQ(q->computePercent(), 49);
    EXPECT_DOUBLE_EQ(q->getProgression(), 49.0);
    EXPECT_EQ(q->getSpeed(), 100);
    EXPECT_EQ(q->getEstimatedEnd(), 1700000100);
    EXPECT_EQ(q->getEstimatedLeft(), 100);
    EXPECT_EQ(static_cast<int32_t>(q->getMediaRequestStatus()), 2);

    // Index 9 equals the count, so it is the first index out of range. The delete only matters if
    // getQueue ever returned instead of throwing.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete c.queues->getQueue(9); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error QueueList::getQueue(): Value out of range"));
    // Two copies of one index are independent and outlive the list.
    auto other = c.queue(0);
    // Dropping the first copy and then the list itself shows that the second copy owns its own
    // data.
    q.reset();
    c.queues.reset();
    EXPECT_STREQ(other->getHost(), "agent");
}

TEST(Queue, WhatEachActionCarries)
{
    Connected c;
    struct Case {
        size_t index;
        int32_t action;
        bool figures, progress, requestStatus;
        const char* mediaMethod;  // null: no media list
    };
    // Per action, this table lists whether volume and file counts, progress and a media request
    // status are allowed, and which method, if any, fetches the media. Only action 1 has an
    // archive class list and only action 2 a restitution class list.
    const Case cases[] = {
        {0, 1, true, true, true, "get_media_stream_list"},
        {1, 2, true, true, true, "get_queue_media_list"},
        {2, 5, true, false, false, nullptr},
        {3, 6, true, false, false, nullptr},
        {4, 7, true, false, true, "get_jobs_action_media_list"},
        {5, 8, true, false, true, "get_jobs_action_media_list"},
        {6, 12, false, false, true, "get_jobs_action_media_list"},
        {7, 20, false, true, false, nullptr},
        {8, 25, false, true, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.action);
        auto q = c.queue(k.index);
        ASSERT_EQ(static_cast<int32_t>(q->getAction()), k.action);
        // The sink is cleared per case so that has() sees only the errors this action logged, not
        // those of an earlier queue.
        c.t.sink.lines.clear();
        if (k.figures) {
            EXPECT_NO_THROW(q->getVolume());
            EXPECT_NO_THROW(q->getNbFiles());
        } else {
            EXPECT_EQ(thrown<CamRetCode>([&] { q->getVolume(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
            EXPECT_EQ(thrown<CamRetCode>([&] { q->getNbFiles(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
            EXPECT_TRUE(c.t.sink.has("error Queue::getVolume(): No volume available for this type of Queue"));
            EXPECT_TRUE(c.t.sink.has("error Queue::getNbFiles(): No File Count available for this type of Queue"));
        }
        if (k.progress) {
            EXPECT_NO_THROW(q->computePercent());
            EXPECT_NO_THROW(q->getProgression());
        } else {
            EXPECT_EQ(thrown<CamRetCode>([&] { q->computePercent(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
            EXPECT_EQ(thrown<CamRetCode>([&] { q->getProgression(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
            EXPECT_TRUE(c.t.sink.has("error Queue::computePercent(): No progress available for this type of Queue"));
            EXPECT_TRUE(c.t.sink.has("error Queue::getProgression(): No progress available for this type of Queue"));
        }
        c.t.sink.lines.clear();
        // The status is read without expecting a throw: an unsupported action only logs and
        // returns 0.
        ZEL::ZEL_MEDIA_REQUEST_STATUS status = q->getMediaRequestStatus();
        EXPECT_EQ(c.t.sink.has("error Queue::getMediaRequestStatus(): No media request status available for this "
                               "type of Queue"),
                  !k.requestStatus);
        if (!k.requestStatus) {
            EXPECT_EQ(static_cast<int32_t>(status), 0);
        }
        // The mark is taken just before getMediaList, so the first method sent must be the
        // expected one. For actions 5, 6, 20 and 25, no request goes out at all.
        size_t before = c.mark();
        std::unique_ptr<ZEL::IMediaList> media(q->getMediaList());
        std::vector<std::string> sent = c.since(before);
        if (k.mediaMethod) {
            ASSERT_NE(media, nullptr);
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent[0], k.mediaMethod);
        } else {
            EXPECT_EQ(media, nullptr);
            EXPECT_TRUE(sent.empty());
        }
        // The class-list getters report a wrong action on stderr, not in the sink. Action 1 prints
        // only the restitution line, action 2 only the backup line, and every other action prints
        // both, backup first.
        testing::internal::CaptureStderr();
        std::unique_ptr<ZEL::IQueueArchiveClassList> archive(q->getQueueArchiveClassList());
        std::unique_ptr<ZEL::IQueueRestitutionClassList> restitution(q->getQueueRestitutionClassList());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(archive != nullptr, k.action == 1);
        EXPECT_EQ(restitution != nullptr, k.action == 2);
        std::string expected = std::string(k.action == 1 ? "" : "Current queue is not a backup queue\n") +
                               (k.action == 2 ? "" : "Current queue is not a restitution queue\n");
        EXPECT_EQ(err, expected);
    }
}

// The first seven statuses are 8, 128, 1, 4, 16, 2 and 32. Statuses 1, 4, 8 and 16 count as
// active, while 2, 32 and 128 do not.
TEST(Queue, ActiveStatusesAndAnUnsetProgression)
{
    Connected c;
    const ZEL_bool_t active[] = {ZEL_TRUE, ZEL_FALSE, ZEL_TRUE, ZEL_TRUE, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(c.queue(i)->isActive(), active[i]) << i;
    auto unset = c.queue(1);  // no progression from the server
    // The row's progression of -2147483647 reads as 0 percent, not as a negative figure.
    EXPECT_EQ(unset->computePercent(), 0);
    EXPECT_DOUBLE_EQ(unset->getProgression(), 0.0);
    // 250 gives 2 and 10000 gives 100, by the same truncating division by 100.
    EXPECT_EQ(c.queue(7)->computePercent(), 2);
    EXPECT_EQ(c.queue(8)->computePercent(), 100);
    EXPECT_STREQ(c.queue(8)->getHost(), "");  // a nil cell reads as the empty text
}

// Index 4 is queue 48 with action 7. The media list is keyed by the queue's node, and the medium
// reports the queue's Q_MD_STATUS of 3.
TEST(Queue, TheJobActionsMediaReportTheQueuesRequest)
{
    Connected c;
    auto q = c.queue(4);
    std::unique_ptr<ZEL::IMediaList> media(q->getMediaList());
    ASSERT_EQ(media->getCount(), 1u);
    std::unique_ptr<ZEL::IMedia> medium(media->getMedia(uint64_t{0}));
    EXPECT_EQ(static_cast<int32_t>(medium->getMediaRequestStatus()), 3);
    std::string request = c.server.requests("get_jobs_action_media_list").back();
    EXPECT_TRUE(holds(request, R"(["kValue", "xsd:string", "48"])")) << request;
}

TEST(Queue, RefreshChangesExactlyItsEightFigures)
{
    Connected c;
    // Value-initializing leaves every text null and every number zero. JA_ACTION 1 is needed,
    // because only an action that carries figures and progress lets getVolume and computePercent
    // answer.
    CAMStr_Queue r{};
    r.Q_NODE = 44;
    r.JA_ACTION = 1;
    // These four values differ from the server's row (for example, the expected volume is 1
    // against 8192), so they show which fields refresh leaves untouched.
    r.Q_VOLUME_EXPECTED = 1;
    r.Q_NB_DIR = 9;
    r.Q_ARCHIVE_MODE = 7;
    r.col_Q_SPEED_DISPLAY = 5;
    ZEL::Queue q(c.t.session, &r);
    // refresh asks for queue 44 by its node, and only the eight requested columns replace the
    // record's values.
    q.refresh();
    std::string request = c.server.requests("get_queue_info").back();
    EXPECT_TRUE(holds(request, R"(["node", "xsd:long", "44"])")) << request;
    EXPECT_TRUE(holds(request, columns({"H_STAMPS", "Q_STAMPS", "Q_MD_STATUS", "Q_STATUS", "Q_VOLUME_DISPLAY",
                                        "Q_NB_FILE_DISPLAY", "_Q_PROGRESSION", "J_NODE"})))
        << request;
    EXPECT_EQ(q.getJobNode(), 42);
    EXPECT_EQ(q.getStatus(), 8);
    EXPECT_EQ(q.getVolume(), 4096);
    EXPECT_EQ(q.getNbFiles(), 3);
    EXPECT_EQ(q.computePercent(), 49);
    EXPECT_EQ(static_cast<int32_t>(q.getMediaRequestStatus()), 2);
    // The others stay the record's.
    EXPECT_EQ(q.getExpectedVolume(), 1);
    EXPECT_EQ(q.getNbDirs(), 9);
    EXPECT_EQ(q.getArchiveMode(), 7);
    EXPECT_EQ(q.getSpeed(), 5);
    EXPECT_EQ(q.getHost(), nullptr);
}

TEST(Queue, ARefusedRefreshChangesNothing)
{
    // Code 17 on get_queue_info makes refresh throw ZEL_CAM_RC_ERR_SERVER. The figures the list
    // gave must survive the failure unchanged.
    Connected c(R"({"method": "get_queue_info", "code": 17})");
    auto q = c.queue(0);
    EXPECT_EQ(thrown<CamRetCode>([&] { q->refresh(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Queue::refresh(): Can't get queue info"));
    EXPECT_EQ(q->getVolume(), 4096);
    EXPECT_EQ(q->getStatus(), 8);
    EXPECT_EQ(q->computePercent(), 49);
}

TEST(QueueArchiveClass, ClassesAndTheirDetails)
{
    Connected c;
    auto q = c.queue(0);
    // The archive class list is looked up with Q_NODE as the key name and the queue's node, 44, as
    // the key value.
    std::unique_ptr<ZEL::IQueueArchiveClassList> classes(q->getQueueArchiveClassList());
    std::string request = c.server.requests("get_queue_archive_class_list").back();
    EXPECT_TRUE(holds(request, R"(["kName", "xsd:string", "Q_NODE"])")) << request;
    EXPECT_TRUE(holds(request, R"(["kValue", "xsd:string", "44"])")) << request;
    EXPECT_TRUE(holds(request, columns({"I_SRC_FULL_PATH", "Q_NODE", "I_NET_FULL_PATH", "QAC_PNODE", "O_NAME",
                                        "QAC_STAMPS", "O_TYPE", "P_NODE", "QAC_NODE", "O_FULL_NAME_DEST",
                                        "Q_OS_TYPE_FIRST"})))
        << request;
    ASSERT_EQ(classes->getCount(), 1u);
    std::unique_ptr<ZEL::IQueueArchiveClass> k(classes->getQueue(0));
    EXPECT_STREQ(k->getSourcePath(), "/src");
    // The null I_NET_FULL_PATH of a server row reads as the empty text.
    EXPECT_STREQ(k->getNetPath(), "");
    EXPECT_EQ(k->getQueueNode(), 44);
    EXPECT_EQ(k->getParentNode(), 69);
    EXPECT_STREQ(k->getObjectName(), "tree");
    EXPECT_EQ(k->getObjectType(), 2);
    EXPECT_EQ(k->getPNode(), 5);
    EXPECT_EQ(k->getQueueArchiveClassNode(), 70);
    EXPECT_STREQ(k->getDestinationName(), "/dest");
    EXPECT_EQ(k->getFirstOsType(), 1);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete classes->getQueue(1); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error QueueArchiveClassList::getQueue(): Value out of range"));
    classes.reset();  // the copy outlives its list

    // The class was copied out of its list, so it can still fetch its details after the list is
    // gone. The detail request is keyed by QAC_NODE 70.
    std::unique_ptr<ZEL::IQueueArchiveDetailList> details(k->getDetailList());
    request = c.server.requests("get_queue_archive_detail_list").back();
    EXPECT_TRUE(holds(request, R"(["kName", "xsd:string", "QAC_NODE"])")) << request;
    EXPECT_TRUE(holds(request, R"(["kValue", "xsd:string", "70"])")) << request;
    EXPECT_TRUE(holds(request, columns({"QAD_NODE", "QAC_NODE", "I_OS_SIZE", "I_OS_MTIME", "Q_OS_TYPE", "J_NODE",
                                        "QAD_RELATIVE_DEST_PATH", "J_OS_TYPE", "I_SRC_FULL_PATH", "O_TYPE"})))
        << request;
    ASSERT_EQ(details->getCount(), 2u);
    std::unique_ptr<ZEL::IQueueArchiveDetail> d(details->getArchiveDetail(0));
    EXPECT_STREQ(d->getSourcePath(), "/src/a");
    EXPECT_STREQ(d->getRelativeDestPath(), "a");
    EXPECT_EQ(d->getQueueArchiveDetailNode(), 700);
    EXPECT_EQ(d->getQueueArchiveClassNode(), 70);
    EXPECT_EQ(d->getSize(), 5);
    EXPECT_EQ(d->getModificationTime(), 1700000001);
    EXPECT_EQ(d->getOsType(), 1);
    EXPECT_EQ(d->getJobNode(), 42);
    EXPECT_EQ(d->getJobOsType(), 1);
    EXPECT_EQ(d->getObjectType(), 1);
    // The second detail's null source and destination paths read as empty texts.
    std::unique_ptr<ZEL::IQueueArchiveDetail> bare(details->getArchiveDetail(1));
    EXPECT_STREQ(bare->getSourcePath(), "");
    EXPECT_STREQ(bare->getRelativeDestPath(), "");
    EXPECT_EQ(thrown<CamRetCode>([&] { delete details->getArchiveDetail(2); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error QueueArchiveDetailList::getArchiveDetail(): Value out of range"));
}

TEST(QueueRestitutionClass, TheRestoreQueuesClasses)
{
    Connected c;
    // Index 1 is queue 45, the only queue with action 2, so it is the only one allowed a
    // restitution class list.
    auto q = c.queue(1);
    std::unique_ptr<ZEL::IQueueRestitutionClassList> classes(q->getQueueRestitutionClassList());
    std::string request = c.server.requests("get_queue_restitution_class_list").back();
    EXPECT_TRUE(holds(request, R"(["kName", "xsd:string", "Q_NODE"])")) << request;
    EXPECT_TRUE(holds(request, columns({"I_SRC_FULL_PATH", "Q_NODE", "I_NET_FULL_PATH", "QRC_PNODE",
                                        "IS_FULL_NAME", "QRC_NODE", "S_NODE", "QRC_TIME_INODE", "O_NODE",
                                        "O_FULL_NAME_SRC", "QRC_PR_TYPE"})))
        << request;
    ASSERT_EQ(classes->getCount(), 1u);
    std::unique_ptr<ZEL::IQueueRestitutionClass> k(classes->getQueue(0));
    EXPECT_STREQ(k->getSourcePath(), "");
    EXPECT_STREQ(k->getSourceName(), "/x");
    EXPECT_EQ(k->getQueueRestitutionClassNode(), 80);
    EXPECT_EQ(k->isFullName(), 1);
    EXPECT_EQ(k->getPartialRetrievalType(), 2);
    EXPECT_EQ(k->getSNode(), 60);
    EXPECT_EQ(k->getObjectNode(), 9);
    EXPECT_EQ(k->getQueueNode(), 45);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete classes->getQueue(1); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error QueueRestitutionClassList::getQueue(): Value out of range"));
}

TEST(Queue, RefusedClassListsAndDetails)
{
    // A row with "skip": 1 lets the first matching request through and refuses later ones. This is
    // how the archive class list and the queue list built by Connected still succeed once before
    // being refused. Rows without skip refuse the first call.
    Connected c(R"({"method": "get_queue_archive_class_list", "code": 17, "skip": 1},
                   {"method": "get_queue_restitution_class_list", "code": 17},
                   {"method": "get_queue_archive_detail_list", "code": 17},
                   {"method": "get_queue_list", "code": 17, "skip": 1})");
    auto backup = c.queue(0);
    std::unique_ptr<ZEL::IQueueArchiveClassList> classes(backup->getQueueArchiveClassList());
    // This class comes from the first, successful archive list, so its detail list can still be
    // asked for later.
    std::unique_ptr<ZEL::IQueueArchiveClass> k(classes->getQueue(0));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete backup->getQueueArchiveClassList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Queue::getQueueArchiveClassList(): Can't get queue archive class list"));
    // The queue from c.queue(1) is a temporary and is deleted at the end of this full expression.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete c.queue(1)->getQueueRestitutionClassList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Queue::getQueueRestitutionClassList(): Can't get queue restitution class list"));
    // A refused detail list: 5 whatever the server said.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete k->getDetailList(); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error QueueArchiveClass::getDetailList(): Can't get queue archive class detail list"));
    // The job's second queue-list request is the one refused. The first was used by Connected.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete c.job->getQueueList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Job::getQueueList(): Can't get queue list"));
}

// Texts a record lacks stay null, in the element and in its copies.
TEST(QueueClasses, NullTextsOfARecordStayNull)
{
    // Each element is built straight from a value-initialized record with no session, unlike
    // server rows, whose nil cells read as empty text. The copies keep the nulls instead of
    // turning them into empty texts.
    CAMStr_Queue queue{};
    ZEL::Queue q(nullptr, &queue);
    ZEL::Queue qCopy(&q);
    EXPECT_EQ(qCopy.getHost(), nullptr);
    CAMStr_QueueArchiveClass archive{};
    ZEL::QueueArchiveClass a(nullptr, &archive);
    ZEL::QueueArchiveClass aCopy(&a);
    EXPECT_EQ(aCopy.getSourcePath(), nullptr);
    EXPECT_EQ(aCopy.getNetPath(), nullptr);
    EXPECT_EQ(aCopy.getObjectName(), nullptr);
    EXPECT_EQ(aCopy.getDestinationName(), nullptr);
    CAMStr_QueueArchiveDetail detail{};
    ZEL::QueueArchiveDetail d(nullptr, &detail);
    ZEL::QueueArchiveDetail dCopy(&d);
    EXPECT_EQ(dCopy.getSourcePath(), nullptr);
    EXPECT_EQ(dCopy.getRelativeDestPath(), nullptr);
    CAMStr_QueueRestitutionClass restitution{};
    ZEL::QueueRestitutionClass r(nullptr, &restitution);
    ZEL::QueueRestitutionClass rCopy(&r);
    EXPECT_EQ(rCopy.getSourcePath(), nullptr);
    EXPECT_EQ(rCopy.getNetPath(), nullptr);
    EXPECT_EQ(rCopy.getSourceName(), nullptr);
}

} // namespace queues_test
