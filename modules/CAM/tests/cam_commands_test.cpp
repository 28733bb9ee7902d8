// The command layer's shared pieces: the field-list functions, the
// commands that are not supported, the monitor information (locally and
// against the fake SOAP server), the reply-table look-up, the list reader,
// the search criteria, the object-on-capacity worker and the frame's
// handling of a command that stops before sending.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cam_frame.h"
#include "cam_records_fixture.h"

using namespace camtest;

namespace {

const uint32_t E = CAM_FIELD_LIST_END;

std::string reply_step(const std::string& reply, const std::string& expect = "")
{
    return std::string(R"({"method":"get_monitor_info",)") + (expect.empty() ? "" : "\"expect\":" + expect + ",") +
           "\"reply\":" + reply + "}";
}

// A "MonitorInfo" table of the given columns (names), types and rows.
std::string monitor_reply(const std::string& columns, const std::string& types, const std::string& row)
{
    return R"({"tables":[{"name":"MonitorInfo","columns":)" + columns + R"(,"types":)" + types +
           R"(,"rows":)" + row + "}]}";
}

size_t persistent(CAMModuleContext* c) { return table_count(c->session->persistent); }

} // namespace

TEST(CamCommands, FieldListFunctions)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> before;
        std::function<int32_t(uint32_t*)> call;
        int32_t result;
        std::vector<uint32_t> after;
    };
    const char* const names[] = {"URI", "TimeT", "Size", nullptr};
    const std::vector<Case> cases = {
        {"append within capacity", {0, 1, E, 9}, [](uint32_t* l) { return CAMAddParam(2, l, 4); }, 1, {0, 1, 2, E}},
        {"end mark in the last entry", {0, 1, 2, E}, [](uint32_t* l) { return CAMAddParam(3, l, 4); }, 0, {0, 1, 2, E}},
        {"no end mark within capacity", {0, 1, E, 9}, [](uint32_t* l) { return CAMAddParam(3, l, 2); }, 0, {0, 1, E, 9}},
        {"capacity 0", {E, 9, 9, 9}, [](uint32_t* l) { return CAMAddParam(3, l, 0); }, 0, {E, 9, 9, 9}},
        {"named", {E, 9, 9, 9}, [&](uint32_t* l) { return CAMAddParamNamed("Size", names, l, 4); }, 1, {2, E, 9, 9}},
        {"named, null name", {E, 9, 9, 9}, [&](uint32_t* l) { return CAMAddParamNamed(nullptr, names, l, 4); }, -1, {E, 9, 9, 9}},
        {"named, unknown", {E, 9, 9, 9}, [&](uint32_t* l) { return CAMAddParamNamed("size", names, l, 4); }, 0, {E, 9, 9, 9}},
        {"named, past the capacity", {E, 9, 9, 9}, [&](uint32_t* l) { return CAMAddParamNamed("Size", names, l, 2); }, 0, {E, 9, 9, 9}},
        {"named, capacity 0", {E, 9, 9, 9}, [&](uint32_t* l) { return CAMAddParamNamed("URI", names, l, 0); }, 0, {E, 9, 9, 9}},
        {"named over the exported table", {E, 9, 9, 9}, [](uint32_t* l) { return CAMAddParamNamed("APP_NODE", CAMNumtoName_Queue, l, 100); }, 1, {66, E, 9, 9}},
        {"has", {0, 2, E, 5}, [](uint32_t* l) { return CAMHasParam(2, l, 4); }, 1, {0, 2, E, 5}},
        {"has, after the end mark", {0, 2, E, 5}, [](uint32_t* l) { return CAMHasParam(5, l, 4); }, 0, {0, 2, E, 5}},
        {"has, beyond the capacity", {0, 2, E, 5}, [](uint32_t* l) { return CAMHasParam(2, l, 1); }, 0, {0, 2, E, 5}},
        {"has, the end mark", {0, 2, E, 5}, [](uint32_t* l) { return CAMHasParam(E, l, 4); }, 1, {0, 2, E, 5}},
        {"has, capacity 0", {0, 2, E, 5}, [](uint32_t* l) { return CAMHasParam(0, l, 0); }, 0, {0, 2, E, 5}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint32_t> list = k.before;
        EXPECT_EQ(k.call(list.data()), k.result);
        EXPECT_EQ(list, k.after);
    }
}

TEST(CamCommands, NotSupported)
{
    using Stub = CamRetCode (*)(CAMModuleContext*, ...);
    const Stub stubs[] = {CAMAddCriterionObjectArchive, CAMAddCriterionObjectJob, CAMAddCriterionObjectObject,
                          CAMCreateJobsDetail, CAMGetBestArchiveSmlAgentOld, CAMGetCapacityInfo,
                          CAMGetEncryptionList, CAMGetObjectOnJobArchive, CAMOpenUserArchive};
    CAMModuleContext* c = nullptr;
    ASSERT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 1, 0, 0, 0, "a", "b", "c", "127.0.0.1", 1, "d"), 0);
    c->session->lastRetCode = 7;
    for (Stub f : stubs) {
        EXPECT_EQ(f(nullptr), 10);
        EXPECT_EQ(f(c, 1, "x", nullptr), 10);
    }
    EXPECT_EQ(c->session->lastRetCode, 7);
    CamCloseModule(&c);
}

// The local monitor functions: kinds, items, lists and their growth,
// release, refusals.
TEST(CamCommands, MonitorLocal)
{
    Wire w({});
    int32_t kind = -1;
    EXPECT_EQ(CAMGetMonitorInfoType(73, &kind), 0);
    EXPECT_EQ(kind, 0);
    const std::vector<std::pair<int32_t, int32_t>> kinds = {{0, 1}, {2, 0}, {3, 3}, {7, 3}, {13, 0}, {22, 0},
                                                            {23, 1}, {36, 1}, {37, 0}, {38, 1}, {72, 1}};
    for (auto& k : kinds) {
        EXPECT_EQ(CAMGetMonitorInfoType(k.first, &kind), 0);
        EXPECT_EQ(kind, k.second) << k.first;
    }
    EXPECT_EQ(CAMGetMonitorInfoType(74, &kind), 13);
    EXPECT_EQ(CAMGetMonitorInfoType(-1, &kind), 13);
    EXPECT_EQ(CAMGetMonitorInfoType(1, nullptr), 13);

    VelnorCAMMonitorInfo* item = nullptr;
    EXPECT_EQ(CAMCreateMonitorInfo(w.c, &item, 3), 0);
    EXPECT_EQ(item->infoType, 3);
    EXPECT_EQ(item->kind, 3);
    EXPECT_EQ(item->value.i32, CAM_UNSET_INT);
    for (int32_t bad : {74, -1})
        EXPECT_EQ(CAMCreateMonitorInfo(w.c, &item, bad), 13);
    EXPECT_EQ(CAMCreateMonitorInfo(w.c, nullptr, 1), 13);
    std::string err = stderr_of([&] { EXPECT_EQ(CAMCreateMonitorInfo(nullptr, &item, 1), 58); });
    EXPECT_NE(err.find("Bad CAM Context"), std::string::npos);

    CamMonitorInfoList* list = nullptr;
    EXPECT_EQ(CAMCreateMonitorInfoList(w.c, &list, 0, 0), 0);
    EXPECT_EQ(list->capacity, 10u);
    EXPECT_EQ(list->step, 10u);
    EXPECT_EQ(list->count, 0u);
    // An empty list's item array goes with it.
    size_t before = persistent(w.c);
    EXPECT_EQ(CAMReleaseMonitorInfoList(w.c, &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(persistent(w.c), before - 2);
    EXPECT_EQ(CAMReleaseMonitorInfoList(w.c, &list), 0);
    EXPECT_EQ(CAMReleaseMonitorInfoList(w.c, nullptr), 13);

    EXPECT_EQ(CAMCreateMonitorInfoList(w.c, &list, 2, 3), 0);
    for (int32_t t = 0; t < 5; ++t) {
        ASSERT_EQ(CAMCreateMonitorInfo(w.c, &item, t), 0);
        EXPECT_EQ(CAMAddMonitorInfoList(w.c, list, item), 0);
    }
    EXPECT_EQ(list->count, 5u);
    EXPECT_EQ(list->capacity, 5u);
    EXPECT_EQ(list->items[4]->infoType, 4);
    EXPECT_EQ(CAMAddMonitorInfoList(w.c, list, nullptr), 13);
    EXPECT_EQ(CAMAddMonitorInfoList(w.c, nullptr, item), 13);
    EXPECT_EQ(CAMCreateMonitorInfoList(w.c, nullptr, 1, 1), 13);
    EXPECT_EQ(CAMReleaseMonitorInfoList(w.c, &list), 0);
    EXPECT_EQ(persistent(w.c), before - 2);
    w.done();
}

// A failing allocation keeps the list as it was, and nothing is left once
// the lists are released and the module closed.
TEST(CamCommands, MonitorFailingAllocations)
{
    FailingAlloc::reset(0);
    {
        Wire w({}, FailingAlloc::m, FailingAlloc::r, FailingAlloc::f);
        CamMonitorInfoList* list = nullptr;
        VelnorCAMMonitorInfo* a = nullptr;
        VelnorCAMMonitorInfo* b = nullptr;
        ASSERT_EQ(CAMCreateMonitorInfoList(w.c, &list, 1, 1), 0);
        ASSERT_EQ(CAMCreateMonitorInfo(w.c, &a, 1), 0);
        ASSERT_EQ(CAMCreateMonitorInfo(w.c, &b, 2), 0);
        ASSERT_EQ(CAMAddMonitorInfoList(w.c, list, a), 0);
        FailingAlloc::failAt = FailingAlloc::calls + 1;
        EXPECT_EQ(CAMAddMonitorInfoList(w.c, list, b), 2);
        EXPECT_EQ(list->count, 1u);
        EXPECT_EQ(list->capacity, 1u);
        EXPECT_EQ(list->items[0], a);
        for (long n = 1; n <= 3; ++n) {
            CamMonitorInfoList* other = nullptr;
            VelnorCAMMonitorInfo* item = nullptr;
            FailingAlloc::failAt = FailingAlloc::calls + n;
            CamRetCode r1 = CAMCreateMonitorInfoList(w.c, &other, 4, 4);
            CamRetCode r2 = CAMCreateMonitorInfo(w.c, &item, 5);
            EXPECT_TRUE(r1 == 2 || r2 == 2);
            EXPECT_EQ(w.s()->lastRetCode, 2);
            FailingAlloc::failAt = 0;
            CAMReleaseMonitorInfoList(w.c, &other);
            if (r2 == 0)
                cam_mem_free(w.s(), item);
        }
        FailingAlloc::failAt = 0;
        EXPECT_EQ(CAMAddMonitorInfoList(w.c, list, b), 0);
        EXPECT_EQ(CAMReleaseMonitorInfoList(w.c, &list), 0);
    }
    EXPECT_EQ(FailingAlloc::live, 0);
}

// Filling lists from the server: an empty list gets one item per column;
// a filled list only its own values; the failures of each step.
TEST(CamCommands, MonitorFromTheServer)
{
    const std::string cols = R"(["2","3","0","37","38"])";
    const std::string types = R"(["xsd:string","xsd:int","xsd:long","xsd:int","xsd:string"])";
    const std::string row = R"(["text & more","-12","4294967298","99",null])";
    Wire w({reply_step(monitor_reply(cols, types, "[" + row + "]"),
                       R"([["monitorInfoList","array","xsd:int[0]",[]]])"),
            // Only a type's own decimal text names it: "03", "+2", " 3" and
            // "2 " name nothing and are skipped.
            reply_step(monitor_reply(R"(["3","9","2","03","+2"," 3","2 "])",
                                     R"(["xsd:string","xsd:int","xsd:boolean","xsd:int","xsd:int","xsd:int","xsd:int"])",
                                     R"([["77",5,1,1003,1002,2003,2002]])"),
                       R"([["monitorInfoList","array","xsd:int[2]",[["xsd:int","2"],["xsd:int","3"]]]])"),
            reply_step(monitor_reply(R"(["1","80","4"])", R"(["xsd:int","xsd:int","xsd:int"])", "[[1,2,3]]")),
            reply_step(R"({"out":[["MonitorInfo","xsd:int","5"]]})"),
            reply_step(R"({"out":[]})"),
            reply_step(R"("html")")});
    CamMonitorInfoList* list = nullptr;
    ASSERT_EQ(CAMCreateMonitorInfoList(w.c, &list, 2, 2), 0);
    ASSERT_EQ(CAMGetMonitorInfoList(w.c, list), 0) << w.log.all() << ::testing::PrintToString(w.fake.errorLines());
    ASSERT_EQ(list->count, 5u);
    const int32_t wantTypes[] = {2, 3, 0, 37, 38};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(list->items[i]->infoType, wantTypes[i]);
    EXPECT_STREQ(list->items[0]->value.text, "text & more");
    EXPECT_EQ(list->items[1]->value.i32, -12);
    EXPECT_EQ(list->items[2]->value.i32, 2);        // kind 1: the low 32 bits
    EXPECT_STREQ(list->items[3]->value.text, "99"); // kind 0 of an int column: its decimal text
    EXPECT_EQ(list->items[4]->value.i32, 0);        // a null cell
    // The items outlive the next command.
    CamMonitorInfoList* two = nullptr;
    ASSERT_EQ(CAMCreateMonitorInfoList(w.c, &two, 0, 0), 0);
    VelnorCAMMonitorInfo* item = nullptr;
    for (int32_t t : {2, 3}) {
        ASSERT_EQ(CAMCreateMonitorInfo(w.c, &item, t), 0);
        ASSERT_EQ(CAMAddMonitorInfoList(w.c, two, item), 0);
    }
    ASSERT_EQ(CAMGetMonitorInfoList(w.c, two), 0) << w.log.all();
    EXPECT_STREQ(list->items[0]->value.text, "text & more");
    EXPECT_EQ(two->count, 2u);
    EXPECT_STREQ(two->items[0]->value.text, "1");  // a boolean cell as text
    EXPECT_EQ(two->items[1]->value.i32, 77);
    // A column naming no type on an empty list: 13, the items so far kept.
    CamMonitorInfoList* three = nullptr;
    ASSERT_EQ(CAMCreateMonitorInfoList(w.c, &three, 0, 0), 0);
    EXPECT_EQ(CAMGetMonitorInfoList(w.c, three), 13);
    EXPECT_TRUE(w.log.has("Error CAMCreateMonitorInfo, rCode 13")) << w.log.all();
    EXPECT_EQ(three->count, 1u);
    EXPECT_EQ(three->items[0]->value.i32, 1);
    // "MonitorInfo" a scalar, then absent; the request failing.
    w.log.lines.clear();
    EXPECT_EQ(CAMGetMonitorInfoList(w.c, three), 36);
    EXPECT_TRUE(w.log.has("reply parameter 'MonitorInfo' is not a table")) << w.log.all();
    EXPECT_TRUE(w.log.has("Error cam_get_out_param, rCode 36"));
    w.log.lines.clear();
    EXPECT_EQ(CAMGetMonitorInfoList(w.c, three), 5);
    EXPECT_TRUE(w.log.has("Error cam_get_out_param, rCode 5")) << w.log.all();
    w.log.lines.clear();
    EXPECT_NE(CAMGetMonitorInfoList(w.c, three), 0);
    EXPECT_TRUE(w.log.has("Error exec command, rCode 19")) << w.log.all();
    // Refusals: a null list, a bad context.
    EXPECT_EQ(CAMGetMonitorInfoList(w.c, nullptr), 13);
    std::string err = stderr_of([&] { EXPECT_EQ(CAMGetMonitorInfoList(nullptr, three), 58); });
    EXPECT_NE(err.find("Bad CAM Context"), std::string::npos);
    for (CamMonitorInfoList** l : {&list, &two, &three})
        EXPECT_EQ(CAMReleaseMonitorInfoList(w.c, l), 0);
    w.fake.stop();
}

// The reply table under its spellings; the list reader's calling order,
// its stops and a callback that runs a command.
TEST(CamCommands, ResultTablesAndLists)
{
    Wire w({step(rec("AER", R"("name":"archive_policy")")),
            step(rec("AER", R"("name":"user_info")")),
            step(rec("AER", R"("name":"aer")") + "," + rec("AER", R"("name":"EMPTY","rows":0)"),
                 R"([["SCALAR","xsd:int","1"]])"),
            step(rec("AER", R"("rows":2)"))});
    char* found = nullptr;
    w.next();
    EXPECT_EQ(cam_find_result_table(w.c, "ArchivePolicy", &found), 0);
    EXPECT_STREQ(found, "archive_policy");
    cam_mem_free(w.s(), found);
    EXPECT_EQ(cam_find_result_table(w.c, "archivePolicy", &found), 5);  // no snake form
    EXPECT_EQ(cam_find_result_table(w.c, "", &found), 13);
    EXPECT_EQ(cam_find_result_table(w.c, nullptr, &found), 13);
    w.next();
    EXPECT_EQ(cam_find_result_table(w.c, "User|user_info", &found), 0);
    EXPECT_STREQ(found, "user_info");
    cam_mem_free(w.s(), found);
    EXPECT_EQ(cam_find_result_table(w.c, "User|User_info", &found), 5);
    EXPECT_EQ(w.s()->lastRetCode, 5);
    w.next();
    EXPECT_EQ(cam_find_result_table(w.c, "AER", &found), 0);
    EXPECT_STREQ(found, "aer");
    cam_mem_free(w.s(), found);
    EXPECT_EQ(cam_find_result_table(w.c, "SCALAR", &found), 36);

    // The list reader over "aer" (3 rows) and "EMPTY".
    struct Seen {
        std::vector<uint32_t> rows;
        std::vector<std::string> uris;
        CamRetCode stopAt2 = ZEL_CAM_RC_OK;
        bool runCommand = false;
    };
    CamListRowCb cb = [](CAMModuleContext* c, uint32_t row, void* record, void* user) -> CamRetCode {
        auto* seen = static_cast<Seen*>(user);
        seen->rows.push_back(row);
        auto* r = static_cast<CAMStr_AER*>(record);
        seen->uris.push_back(r->URI ? r->URI : "(null)");
        if (seen->runCommand) {
            cam_frame_prologue(c);
            CAMExecCommand(c, "rd");
        }
        return row == 2 ? seen->stopAt2 : ZEL_CAM_RC_OK;
    };
    CAMStr_AER buffer = CAMZero_AER;
    Seen all;
    EXPECT_EQ(cam_read_list(w.c, &buffer, cam_get_Str_AER, "aer", cb, &all), 0);
    EXPECT_EQ(all.rows, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(all.uris[1], expected_string("URI", 1));
    EXPECT_EQ(all.uris[2], "");
    EXPECT_EQ(w.c->columnCacheValid, 0);
    Seen stop;
    stop.stopAt2 = (CamRetCode)7;
    EXPECT_EQ(cam_read_list(w.c, &buffer, cam_get_Str_AER, "aer", cb, &stop), 7);
    EXPECT_EQ(stop.rows.size(), 3u);
    Seen none;
    EXPECT_EQ(cam_read_list(w.c, &buffer, cam_get_Str_AER, "EMPTY", cb, &none), 0);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(cam_read_list(w.c, &buffer, cam_get_Str_AER, "aer", nullptr, &none), 0);
    EXPECT_EQ(cam_read_list(w.c, nullptr, cam_get_Str_AER, "aer", cb, &none), 13);
    EXPECT_EQ(cam_read_list(w.c, &buffer, nullptr, "aer", cb, &none), 13);
    EXPECT_EQ(cam_read_list(w.c, &buffer, cam_get_Str_AER, "nope", cb, &none), 5);
    // A callback that runs a command frees the reply under the list.
    Seen runs;
    runs.runCommand = true;
    w.log.lines.clear();
    EXPECT_EQ(cam_read_list(w.c, &buffer, cam_get_Str_AER, nullptr, cb, &runs), 13);
    EXPECT_EQ(runs.rows, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(w.log.has("the reply was released during the row callback")) << w.log.all();
    w.done();
}

// Search criteria: the columns sent, the names refused, the 256 bound; a
// refusal ends the command with nothing of it sent.
TEST(CamCommands, SearchCriteria)
{
    Wire w({R"({"method":"w","expect":[["table",["A_TYPE",">_J_STAMPS"],1,[["A_TYPE",["2"]],["G_J_STAMPS",["7"]]]]]})",
            R"({"method":"w","expect":[["searchCriteriaList","nil"]]})",
            R"({"method":"w","expect":[["table",[],0,[]]]})",
            R"({"method":"w","expect":[["ok","xsd:int","1"]]})"});
    CAMStrSearchCriteria a{"A_TYPE", "2"}, g{">_J_STAMPS", "7"};
    CAMStrSearchCriteria* two[] = {&a, &g, nullptr};
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    EXPECT_EQ(cam_add_search_criteria(w.c, two, 0xffffffffu), 0) << w.log.all();
    EXPECT_EQ(CAMExecCommand(w.c, "w"), 0);
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    EXPECT_EQ(cam_add_search_criteria(w.c, nullptr, 0xffffffffu), 0);
    EXPECT_EQ(CAMExecCommand(w.c, "w"), 0);
    CAMStrSearchCriteria* empty[] = {nullptr};
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    EXPECT_EQ(cam_add_search_criteria(w.c, empty, 0xffffffffu), 0);
    EXPECT_EQ(CAMExecCommand(w.c, "w"), 0);
    EXPECT_EQ(cam_add_search_criteria(nullptr, two, 2), 58);

    CAMStrSearchCriteria nullName{nullptr, "1"}, colon{"a:b", "1"}, forged{"x><SES_ID>1</SES_ID", "1"},
        digit{"1A", "1"}, blank{"a b", "1"};
    for (CAMStrSearchCriteria* bad : {&nullName, &colon, &forged, &digit, &blank}) {
        CAMStrSearchCriteria* list[] = {&a, bad, nullptr};
        w.log.lines.clear();
        ASSERT_EQ(cam_frame_prologue(w.c), 0);
        EXPECT_EQ(cam_add_search_criteria(w.c, list, 0xffffffffu), 13);
        std::string want = std::string("invalid search criterion name '") +
                           (bad->name ? bad->name : "(null)") + "'";
        EXPECT_TRUE(w.log.has(want)) << w.log.all();
        cam_frame_abandon(w.c, ZEL_CAM_RC_ERR_PARAM);
    }
    std::vector<CAMStrSearchCriteria> many(300, a);
    std::vector<CAMStrSearchCriteria*> ptrs;
    for (auto& m : many)
        ptrs.push_back(&m);
    ptrs.push_back(nullptr);
    ptrs[256] = nullptr;  // exactly 256: accepted
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    EXPECT_EQ(cam_add_search_criteria(w.c, ptrs.data(), 0xffffffffu), 0);
    cam_frame_abandon(w.c, ZEL_CAM_RC_OK);
    ptrs[256] = &many[256];
    ptrs[257] = nullptr;
    w.log.lines.clear();
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    EXPECT_EQ(cam_add_search_criteria(w.c, ptrs.data(), 0xffffffffu), 13);
    EXPECT_TRUE(w.log.has("257 search criteria, at most 256 can be sent")) << w.log.all();
    cam_frame_abandon(w.c, ZEL_CAM_RC_ERR_PARAM);
    // Nothing of the refused commands went out: the next request holds its
    // own parameter and one SES_ID.
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    ASSERT_EQ(cam_add_int_parameter(w.s(), 1, "ok"), 0);
    EXPECT_EQ(CAMExecCommand(w.c, "w"), 0);
    w.done();
}

// The object-on-capacity worker: refusals after the prologue leave nothing
// pending; the table read only with a callback and a field list.
TEST(CamCommands, ObjectOnCapacity)
{
    const std::string sent = R"([["capacity","xsd:int","4"],["object","xsd:long","5000000000"],["type","xsd:string","CAPACITY_ARCHIVE"]])";
    Wire w({std::string(R"({"method":"get_object_on_capacity","expect":)") + sent + R"(,"reply":{"tables":[{"records":"ObjectOnCapacity","name":"OBJECT_CAPACITY","rows":2}]}})",
            std::string(R"({"method":"get_object_on_capacity","expect":)") + sent + R"(,"reply":{"tables":[{"records":"ObjectOnCapacity","name":"object_capacity","rows":2}]}})",
            std::string(R"({"method":"get_object_on_capacity","expect":)") + sent + R"(,"reply":{"out":[]}})",
            std::string(R"({"method":"get_object_on_capacity","expect":)") + sent + R"(,"reply":{"out":[]}})"});
    struct Rows {
        uint32_t n = 0;
        int64_t first = 0;
    } rows;
    CamListRowCb cb = [](CAMModuleContext*, uint32_t row, void* record, void* user) -> CamRetCode {
        auto* r = static_cast<Rows*>(user);
        if (row == 0)
            r->first = static_cast<CAMStr_ObjectOnCapacity*>(record)->CY_NODE;
        ++r->n;
        return ZEL_CAM_RC_OK;
    };
    const uint32_t fields[] = {0, CAM_FIELD_LIST_END};
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 0, 5000000000LL, "CAPACITY_ARCHIVE", cb, fields, &rows), 13);
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 4, 0, "CAPACITY_ARCHIVE", cb, fields, &rows), 13);
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 4, 5000000000LL, nullptr, cb, fields, &rows), 13);
    EXPECT_EQ(w.c->sesIdAdded, 0);
    // A refusal leaves the last code as the command found it.
    cam_set_last(w.c->session, ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 4, 0, "CAPACITY_ARCHIVE", cb, fields, &rows), 13);
    uint32_t server = 0;
    EXPECT_EQ(CamGetLastError(w.c, &server), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 4, 5000000000LL, "CAPACITY_ARCHIVE", cb, fields, &rows), 0) << w.log.all();
    EXPECT_EQ(rows.n, 2u);
    EXPECT_EQ(rows.first, expected_number(CAM_KIND_INT64, 1, 0));
    rows = Rows();
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 4, 5000000000LL, "CAPACITY_ARCHIVE", nullptr, fields, &rows), 0);
    EXPECT_EQ(rows.n, 0u);
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 4, 5000000000LL, "CAPACITY_ARCHIVE", cb, nullptr, &rows), 0);
    EXPECT_EQ(cam_get_object_on_capacity(w.c, 4, 5000000000LL, "CAPACITY_ARCHIVE", cb, fields, &rows), 5);
    w.done();
}

// The one-hour request: the time-out put back whatever the result, and the
// last code the command's own (a failure is not reported as success).
TEST(CamCommands, OneHourRequest)
{
    Wire w({R"({"method":"calc","reply":{"retcode":1}})", R"({"method":"calc","reply":"html"})"});
    ASSERT_EQ(CamSetTimeOut(w.c, 77), 0);
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    EXPECT_EQ(cam_frame_exec_long(w.c, "calc"), 0);
    EXPECT_EQ(w.s()->timeout, 77u);
    EXPECT_EQ(w.s()->lastRetCode, 0);
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    CamRetCode rc = cam_frame_exec_long(w.c, "calc");
    EXPECT_EQ(rc, 19);
    EXPECT_EQ(w.s()->timeout, 77u);
    uint32_t server = 0;
    EXPECT_EQ(CamGetLastError(w.c, &server), 19);
    w.fake.stop();
}

// A creation refused early (a null record) keeps the previous command's
// results: a text read from the previous reply stays readable (ASan checks
// the read); a refusal after the release frees them, and the next request
// is the next command's alone.
TEST(CamCommands, EarlyRefusalKeepsResults)
{
    Wire w({R"({"method":"create_sml_application","reply":{"out":[["SA_NODE","xsd:long","5"],["SA_UUID","xsd:string","uuid-kept"]]}})",
            R"({"method":"create_capacity","expect":[["table",["CY_VALUE"],1,[["CY_VALUE",["v"]]]]],"reply":{"out":[["CY_NODE","xsd:long","1099511627783"]]}})"});
    CAMStr_SmlApplication app = CAMZero_SmlApplication;
    char name[] = "app";
    app.SA_NAME = name;
    ASSERT_EQ(CAMCreateSmlApplication(w.c, nullptr, &app), 0) << w.log.all();
    ASSERT_NE(app.SA_UUID, nullptr);
    EXPECT_EQ(app.SA_NODE, 5);
    for (auto refuse : std::vector<std::function<CamRetCode()>>{
             [&] { return CAMCreateCapacity(w.c, nullptr, nullptr); },
             [&] { return CAMCreateSmlMetadata(w.c, nullptr, nullptr); },
             [&] { return CAMCreateArchivePolicy_OLD(w.c, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }}) {
        w.log.lines.clear();
        EXPECT_EQ(refuse(), 13);
        EXPECT_TRUE(w.log.has("Input OStr parameter is NULL\n")) << w.log.all();
        EXPECT_STREQ(app.SA_UUID, "uuid-kept");
    }
    EXPECT_NE(w.s()->outParams, nullptr);
    // Refused after the release: the previous results are gone.
    EXPECT_EQ(CAMCreateArchiveOrganisation(w.c, nullptr, nullptr), 13);
    EXPECT_EQ(w.s()->outParams, nullptr);
    const uint32_t fields[] = {2, E};
    CAMStr_Capacity cap = CAMZero_Capacity;
    char value[] = "v";
    cap.CY_VALUE = value;
    ASSERT_EQ(CAMCreateCapacity(w.c, fields, &cap), 0) << w.log.all() << ::testing::PrintToString(w.fake.errorLines());
    EXPECT_EQ(cap.CY_NODE, 1099511627783);
    w.fake.stop();
    EXPECT_TRUE(w.fake.errorLines().empty()) << ::testing::PrintToString(w.fake.errorLines());
}

namespace {

CamRetCode count_db_row(CAMModuleContext* c, uint32_t, void* record, void* data)
{
    EXPECT_EQ(c->connected, 1); // set while the rows are read
    auto* db = static_cast<CAMStr_db_list*>(record);
    *static_cast<int*>(data) += db->isDefaultDb == 1 ? 1 : 0;
    return ZEL_CAM_RC_OK;
}

} // namespace

// The server list on a context that never connected, asked again and
// again: each call releases what the one before left, so the session's
// managed and per-request tables do not grow.
TEST(CamCommands, ServersInfoKeepsNothingFromCallToCall)
{
    const int calls = 1000;
    const std::string step =
        R"({"method":"get_servers_info","expect":[["Mode","xsd:string","Windev"],["BOOL","xsd:boolean","0"]],)"
        R"("reply":{"out":[["db_default","xsd:string","main"]],"tables":[{"name":"db_list",)"
        R"("columns":["Nom","DbName"],"rows":[["a","main"],["b","other"],["c","main"]]}]}})";
    FakeSoap fake;
    fake.start(std::vector<std::string>(calls, step));
    CAMModuleContext* c = nullptr;
    ASSERT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 1, 0, 0, 0, "alice", "corp",
                              "s3cret", "127.0.0.1", fake.port(), "catalog"),
              0);
    size_t managed = 0, request = 0;
    for (int i = 0; i < calls; ++i) {
        char* name = nullptr;
        int defaults = 0;
        ASSERT_EQ(CAMGetServersInfo(c, 0, count_db_row, &defaults, &name), 0) << i;
        ASSERT_STREQ(name, "main");
        ASSERT_EQ(defaults, 2);
        ASSERT_EQ(c->connected, 0);
        if (i == 0) {
            managed = table_count(c->session->persistent);
            request = table_count(c->session->perRequest);
        }
    }
    EXPECT_LE(table_count(c->session->persistent), managed);
    EXPECT_LE(table_count(c->session->perRequest), request);
    // Not connected: the next command is refused.
    EXPECT_EQ(CAMGetKvbServer(c, nullptr, nullptr, nullptr), ZEL_CAM_RC_ERR_NOT_CONNECTED);
    CamCloseModule(&c);
    EXPECT_TRUE(fake.errorLines().empty()) << ::testing::PrintToString(fake.errorLines());
}

namespace {

// A port of 127.0.0.1 held bound and never listened on: a connection to
// it is refused for as long as the object lives.
struct ClosedPort {
    int fd = -1;
    int port = 0;
    ClosedPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
    }
    ~ClosedPort()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

} // namespace

// The restore agent asked of an address where nothing listens: the
// transport's 4 (server unreachable), logged, whatever the server answered
// the call before (a bad key, another error, an agent) — no server code of
// an earlier reply is taken for this one. One session, aimed in turn at the
// fake and at the closed port.
TEST(CamCommands, RestoreAgentWithNothingListening)
{
    const std::string method = R"({"method":"get_best_restore_sml_agent","reply":)";
    const struct {
        const char* name;
        std::string before; // the fake's reply to the call before; empty: none
        CamRetCode beforeResult;
    } cases[] = {
        {"first call after the connect", "", ZEL_CAM_RC_OK},
        {"after a bad key", method + R"({"retcode":368,"faultstring":"bad key"}})", ZEL_CAM_RC_ERR_BAD_SML_KEY},
        {"after another server error", method + R"({"retcode":5,"faultstring":"other"}})", ZEL_CAM_RC_ERR_SERVER},
        {"after an agent", method + R"({"tables":[{"name":"SML_AGENT","columns":["H_NAME"],"rows":[["a"]]}]}})",
         ZEL_CAM_RC_OK},
        {"after a bad key again", method + R"({"retcode":368,"faultstring":"bad key"}})",
         ZEL_CAM_RC_ERR_BAD_SML_KEY},
    };
    ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    std::vector<std::string> steps;
    for (const auto& t : cases)
        if (!t.before.empty())
            steps.push_back(t.before);
    Wire w(steps, nullptr, nullptr, nullptr, FakeSoap::strict());
    const std::string fakeUrl = w.c->url;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(cam_set_url(w.s(), fakeUrl.c_str()), ZEL_CAM_RC_OK);
        if (!t.before.empty()) {
            EXPECT_EQ(CAMGetBestRestoreSmlAgent(w.c, "OBJ-1", "hostA", nullptr), t.beforeResult) << w.log.all();
        }
        ASSERT_EQ(cam_set_url(w.s(), closed.url().c_str()), ZEL_CAM_RC_OK);
        w.log.lines.clear();
        EXPECT_EQ(CAMGetBestRestoreSmlAgent(w.c, "OBJ-1", "hostA", nullptr), ZEL_CAM_RC_ERR_COMM) << w.log.all();
        EXPECT_TRUE(w.log.has("get_best_restore_sml_agent returned error 4")) << w.log.all();
        EXPECT_EQ(CamGetLastError(w.c, nullptr), ZEL_CAM_RC_ERR_COMM);
        // The failed request is not left pending.
        EXPECT_EQ(w.s()->paramCounter, 0);
    }
    w.done();
    EXPECT_EQ(w.fake.methods().size(), steps.size() + 1);
}

// Commands whose reply carries no out parameter, or never comes: each one
// still releases what the one before left in per-request memory, so a
// context that keeps asking an unreachable server does not grow.
TEST(CamCommands, RequestMemoryReleasedAfterRepliesWithoutOutParameters)
{
    const int calls = 200;
    const std::string empty = R"({"method":"get_host_info_v2","reply":{}})";
    ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    Wire w(std::vector<std::string>(calls, empty), nullptr, nullptr, nullptr, FakeSoap::strict());
    const std::string fakeUrl = w.c->url;
    for (bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "replies without out parameters" : "no reply at all");
        ASSERT_EQ(cam_set_url(w.s(), (reachable ? fakeUrl : closed.url()).c_str()), ZEL_CAM_RC_OK);
        size_t request = 0;
        for (int i = 0; i < calls; ++i) {
            // The criteria go out as a table made in request memory.
            CAMStrSearchCriteria a{"H_NAME", "alpha"};
            CAMStrSearchCriteria* criteria[] = {&a, nullptr};
            CAMStr_Host host{};
            CamRetCode rc = CAMGetHostInfoV2(w.c, criteria, nullptr, &host);
            if (!reachable) {
                ASSERT_EQ(rc, ZEL_CAM_RC_ERR_COMM) << i;
            }
            if (i == 1)
                request = table_count(w.s()->perRequest);
        }
        EXPECT_LE(table_count(w.s()->perRequest), request);
    }
    ASSERT_EQ(cam_set_url(w.s(), fakeUrl.c_str()), ZEL_CAM_RC_OK);
    w.done();
}

// Under capacity bit 4 the texts of a row are the caller's blocks once the
// row reaches the caller. A row whose read fails part-way (a later cell that
// does not convert) never reaches anyone: the texts read before the failing
// cell are given back, for the list reader's rows, the policy containers
// read one by one and the container array of the older policy command.
TEST(CamCommands, FailedRowLeavesNoCallerTexts)
{
    auto method = [](const char* name, const std::string& tables) {
        return std::string(R"({"method":")") + name + R"(","reply":{"out":[],"tables":[)" + tables + "]}}";
    };
    // SM_MODE (an int) sent as a float: the row fails after SM_NAME and
    // SMC_NAME were read; TYPE likewise after HOST_NAME.
    const std::string smc = rec("SmcInfo", R"("rows":2,"retype":{"SM_MODE":"xsd:float"})");
    const struct {
        const char* name;
        std::string step;
        std::function<CamRetCode(CAMModuleContext*, int*)> run;
    } cases[] = {
        {"list reader", method("get_bqn_host_by_drive_as_admin",
                               rec("BQNHost", R"("name":"HOST_LIST","retype":{"TYPE":"xsd:float"})")),
         [](CAMModuleContext* c, int* calls) {
             return CAMGetHostListByDriveAsAdmin(
                 c, 5, "drive0", 1,
                 [](CAMModuleContext*, uint32_t, void*, void* u) -> CamRetCode {
                     ++*static_cast<int*>(u);
                     return ZEL_CAM_RC_OK;
                 },
                 calls);
         }},
        {"policy containers to a callback", method("get_archive_policy_info", smc),
         [](CAMModuleContext* c, int* calls) {
             static const uint32_t fields[] = {0, E};
             return CAMGetArchivePolicyInfoNew(
                 c, "AP_NAME", "p", fields, nullptr,
                 [](CAMModuleContext*, uint32_t, void*, void* u) -> CamRetCode {
                     ++*static_cast<int*>(u);
                     return ZEL_CAM_RC_OK;
                 },
                 calls);
         }},
        {"policy container array", method("get_archive_policy_info", rec("ArchivePolicy") + "," + smc),
         [](CAMModuleContext* c, int*) {
             CAMStr_SmcInfo* containers = nullptr;
             uint32_t* values = nullptr;
             uint32_t count = 0;
             CamRetCode rc = CAMGetArchivePolicyInfo(c, "AP_NAME", "p", nullptr, nullptr,
                                                     &containers, &values, &count);
             EXPECT_EQ(containers, nullptr);
             EXPECT_EQ(values, nullptr);
             return rc;
         }},
    };
    for (uint32_t flags : {4u, 6u}) {
        for (const auto& t : cases) {
            SCOPED_TRACE(std::string(t.name) + ", flags " + std::to_string(flags));
            Arena::sweep();
            int calls = 0;
            {
                Wire w({t.step}, Arena::m, Arena::r, Arena::f);
                w.s()->capacities = flags;
                EXPECT_EQ(t.run(w.c, &calls), ZEL_CAM_RC_ERR_GET_STR_TYPE_CONVERSION) << w.log.all();
                EXPECT_NE(w.log.all().find("impossible to convert received type 2 to "), std::string::npos)
                    << w.log.all();
                w.done();
            }
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(Arena::sweep(), 0u) << "blocks nobody received";
        }
    }
    // A row that reached the callback stays the caller's, whatever ends
    // the list after it (here the context left disconnected: 43).
    Arena::sweep();
    std::vector<void*> kept;
    {
        Wire w({method("get_bqn_host_by_drive_as_admin", rec("BQNHost", R"("name":"HOST_LIST")"))},
               Arena::m, Arena::r, Arena::f);
        w.s()->capacities = 6;
        EXPECT_EQ(CAMGetHostListByDriveAsAdmin(
                      w.c, 5, "drive0", 1,
                      [](CAMModuleContext* c, uint32_t, void* record, void* u) -> CamRetCode {
                          static_cast<std::vector<void*>*>(u)->push_back(
                              static_cast<CAMStr_BQNHost*>(record)->HOST_NAME);
                          c->connected = 0;
                          return ZEL_CAM_RC_OK;
                      },
                      &kept),
                  ZEL_CAM_RC_ERR_NOT_CONNECTED);
        w.c->connected = 1;
        w.done();
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_STREQ(static_cast<char*>(kept[0]), expected_string("HOST_NAME", 0).c_str());
    EXPECT_EQ(std::set<void*>(Arena::live().begin(), Arena::live().end()), std::set<void*>(kept.begin(), kept.end()));
    Arena::f(kept[0]);
    EXPECT_EQ(Arena::sweep(), 0u);
}

// CAMSetZeroParam: the first count entries become end marks; a count of 0
// or below, or a null list, writes nothing.
TEST(CamCommands, SetZeroParam)
{
    const struct {
        const char* what;
        int32_t count;
        std::vector<uint32_t> after;
    } cases[] = {
        {"three", 3, {E, E, E, 9}},
        {"one", 1, {E, 9, 9, 9}},
        {"none", 0, {9, 9, 9, 9}},
        {"negative", -1, {9, 9, 9, 9}},
        {"most negative", INT32_MIN, {9, 9, 9, 9}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint32_t> list(4, 9);
        CAMSetZeroParam(list.data(), k.count);
        EXPECT_EQ(list, k.after);
    }
    CAMSetZeroParam(nullptr, 5);
    CAMSetZeroParam(nullptr, 0);
}

// The helpers as the new commands use them, a table of the list helpers'
// edge cases: the spellings of a reply table, the snake form of a name
// with two alternatives, the criteria counted or cut, the field selection
// of the object listing gone after each read.
TEST(CamCommands, HelperTable)
{
    Wire w({step(rec("AER", R"("name":"queuearchiveclass")") + "," + rec("AER", R"("name":"queue_archive_class")")),
            step(rec("AER", R"("name":"interplay_profile")")),
            step(rec("AER", R"("name":"AvidProfile")") + "," + rec("AER", R"("name":"Avid_profile")")),
            step(rec("AER", R"("name":"a_r_c_h_i_v_e")")),
            step(rec("AER", R"("name":"User_info")")),
            R"({"method":"w","expect":[["table",["A","B","C"],1,[["A",["1"]],["B",["2"]],["C",["3"]]]]]})",
            R"({"method":"ls","reply":{"tables":[{"records":"Object","rows":2}]}})",
            R"({"method":"ls","reply":{}})",
            R"({"method":"ls","reply":{"out":[["Object","xsd:int","1"]]}})"});
    const struct {
        const char* name;
        const char* found; // null: 5
    } lookups[][3] = {
        {{"QueueArchiveClass", "queuearchiveclass"}, {"queueArchiveClass", "queuearchiveclass"}, {"QueueArchive_Class", nullptr}},
        {{"InterplayProfile|AvidProfile", "interplay_profile"}, {"InterplayProfile", "interplay_profile"}, {"interplayProfile", nullptr}},
        {{"InterplayProfile|AvidProfile", "AvidProfile"}, {"AvidProfile|InterplayProfile", "AvidProfile"}, {"Profile|avidprofile", nullptr}},
        {{"ARCHIVE", nullptr}, {"X|ARCHIVE", nullptr}, {"A_R_C_H_I_V_E", "a_r_c_h_i_v_e"}},
        {{"User|User_info", "User_info"}, {"User|user_info", nullptr}, {"User_info", "User_info"}},
    };
    for (const auto& reply : lookups) {
        w.next();
        for (const auto& k : reply) {
            SCOPED_TRACE(k.name);
            char* found = nullptr;
            CamRetCode rc = cam_find_result_table(w.c, k.name, &found);
            if (k.found == nullptr) {
                EXPECT_EQ(rc, 5);
                EXPECT_EQ(found, nullptr);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_STREQ(found, k.found);
            EXPECT_EQ(strchr(found, '|'), nullptr);
            cam_mem_free(w.s(), found);
        }
    }
    // 300 criteria with a count of 3: the first three.
    std::vector<CAMStrSearchCriteria> many(300, CAMStrSearchCriteria{"X", "0"});
    many[0] = {"A", "1"};
    many[1] = {"B", "2"};
    many[2] = {"C", "3"};
    std::vector<CAMStrSearchCriteria*> ptrs;
    for (auto& m : many)
        ptrs.push_back(&m);
    ptrs.push_back(nullptr);
    ASSERT_EQ(cam_frame_prologue(w.c), 0);
    EXPECT_EQ(cam_add_search_criteria(w.c, ptrs.data(), 3), 0);
    EXPECT_EQ(CAMExecCommand(w.c, "w"), 0);
    // The listing's field selection: set while the rows are read, null
    // after every end (rows read, no table, a table that is a scalar).
    struct Seen {
        const uint32_t* during = nullptr;
        CAMModuleContext* c = nullptr;
        int rows = 0;
    } seen;
    seen.c = w.c;
    const uint32_t fields[] = {0, 7, E};
    CamListRowCb cb = [](CAMModuleContext* c, uint32_t, void* record, void* user) -> CamRetCode {
        auto* s = static_cast<Seen*>(user);
        s->during = c->fieldList;
        ++s->rows;
        EXPECT_EQ(static_cast<CAMStr_Object*>(record)->A_NODE, CAM_UNSET_LONG); // not listed, not read
        return ZEL_CAM_RC_OK;
    };
    for (CamRetCode want : {ZEL_CAM_RC_OK, ZEL_CAM_RC_ERR_NOT_FOUND, ZEL_CAM_RC_ERR_PARAM_TYPE}) {
        EXPECT_EQ(CAM_GetArchiveObjectList(w.c, 9, fields, nullptr, CAM_UNSET_BOOL, cb, &seen), want) << w.log.all();
        EXPECT_EQ(w.c->fieldList, nullptr);
    }
    EXPECT_EQ(seen.rows, 2);
    EXPECT_EQ(seen.during, fields);
    w.done();
}

// The monitor list's release and the withdrawn entry point, as the
// directory commands leave them: a list of three items, one a text and two
// numbers, gives back six blocks (the text, three items, the item array and
// the list), never a number as a block; CAMOpenUserArchive answers 10.
TEST(CamCommands, ReleaseMonitorListAndOpenUserArchive)
{
    Wire w({});
    const size_t before = persistent(w.c);
    CamMonitorInfoList* list = nullptr;
    ASSERT_EQ(CAMCreateMonitorInfoList(w.c, &list, 3, 1), 0);
    for (int32_t type : {2, 0, 3}) {
        VelnorCAMMonitorInfo* item = nullptr;
        ASSERT_EQ(CAMCreateMonitorInfo(w.c, &item, type), 0);
        if (item->kind == 0) {
            item->value.text = static_cast<char*>(cam_mem_alloc(w.s(), 6));
            memcpy(item->value.text, "hello", 6);
        } else {
            item->value.i32 = 0x7fffffff; // a number, never a block
        }
        ASSERT_EQ(CAMAddMonitorInfoList(w.c, list, item), 0);
    }
    EXPECT_EQ(persistent(w.c), before + 6);
    EXPECT_EQ(CAMReleaseMonitorInfoList(w.c, &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(persistent(w.c), before);
    EXPECT_EQ(CAMOpenUserArchive(nullptr), 10);
    EXPECT_EQ(CAMOpenUserArchive(w.c, nullptr, 7), 10);
    w.done();
}

namespace {

// The first failing allocation, counted from the call's start, for which
// the call gives 2 with "Insufficient memory" on the default line: true
// when one was found within limit allocations.
bool fails_with_insufficient_memory(Wire& w, const std::function<CamRetCode()>& call, int limit = 400)
{
    for (int n = 1; n <= limit; ++n) {
        FailingAlloc::failAt = FailingAlloc::calls + n;
        CamRetCode rc = ZEL_CAM_RC_OK;
        std::string err = stderr_of([&] { rc = call(); });
        FailingAlloc::failAt = 0;
        if (rc == ZEL_CAM_RC_ERR_MEM && err.find("Insufficient memory") != std::string::npos) {
            uint32_t server = 0;
            EXPECT_EQ(CamGetLastError(w.c, &server), ZEL_CAM_RC_ERR_MEM);
            return true;
        }
    }
    return false;
}

} // namespace

// The node arrays of the log package and the cells of the stream metadata
// under a failing allocator: 2, "Insufficient memory", last code 2; the
// metadata table that cannot be made logged with its code.
TEST(CamCommands, LogPackageAndMetadataWithoutMemory)
{
    FailingAlloc::reset(0);
    {
        Wire w({}, FailingAlloc::m, FailingAlloc::r, FailingAlloc::f);
        CamServerLogItem items[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
        CamServerLogPkg package{};
        memcpy(package.attachKey, "QUEUE_ARCHIVE_", 14);
        package.items = items;
        package.count = 2;
        EXPECT_TRUE(fails_with_insufficient_memory(w, [&] {
            return CAMSetServerLogPkg(w.c, "h", 1, 2, 3, "o", "p", "f", "fn", 4, 5, "m", package);
        }));
        int64_t nodes[] = {1, 2};
        char a[] = "a", b[] = "b";
        char* values[] = {a, b};
        EXPECT_TRUE(fails_with_insufficient_memory(w, [&] {
            return CAMSetSmlMetadataOnStream(w.c, "S", 1, 0, 2, nodes, values);
        }));
        // The metadata table that cannot be made is logged with its code.
        bool logged = false;
        for (int n = 1; n <= 400 && !logged; ++n) {
            w.log.lines.clear();
            FailingAlloc::failAt = FailingAlloc::calls + n;
            CamRetCode rc = CAMSetSmlMetadataOnStream(w.c, "S", 1, 0, 2, nodes, values);
            FailingAlloc::failAt = 0;
            logged = rc == ZEL_CAM_RC_ERR_MEM && w.log.has("cam_create_array returned error 2");
        }
        EXPECT_TRUE(logged) << w.log.all();
        for (const std::string& m : w.fake.methods())
            EXPECT_TRUE(m == "connect" || m == "log_event_pkg" || m == "set_sml_metadata_on_stream") << m;
        w.fake.stop();
    }
    EXPECT_EQ(FailingAlloc::live, 0);
}
