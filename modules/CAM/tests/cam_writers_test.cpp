// The request writers against the fake SOAP server: every type's column
// list and member names checked by the fake against the catalogue file it
// reads on its own; every type's record sent, echoed back by the fake as a
// reply table and read back equal by the type's reader; the field-id lists,
// renamed columns, refusals, SES_ID once per request, failing allocations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cam_records_fixture.h"
#include "cam_struct.h"

using namespace camtest;

namespace {

// A record of the fake's generated values of a row (0 or 1), strings kept
// in the object.
struct Filled {
    Rec rec;
    std::vector<std::string> texts;
    // Starts from the type's unset image, then overwrites each member by its kind. String members
    // point into texts, which is sized to d->n up front and never resized, so those pointers stay
    // valid as long as the object lives.
    Filled(const CamRecordDesc* d, uint32_t row) : rec(d), texts(d->n)
    {
        memcpy(rec.p(), d->zero, d->size);
        for (uint32_t id = 0; id < d->n; ++id) {
            char* at = rec.at(d, id);
            switch (d->kinds[id]) {
            case CAM_KIND_STRING: {
                texts[id] = expected_string(d->columns[id], row);
                const char* p = texts[id].c_str();
                // Copies the pointer value itself into the member slot, with no alignment
                // assumption about where the slot sits inside the record.
                memcpy(at, &p, sizeof p);
                break;
            }
            case CAM_KIND_INT64: {
                int64_t v = expected_number(CAM_KIND_INT64, id, row);
                memcpy(at, &v, 8);
                break;
            }
            default: {
                // Every kind other than string and int64 is stored as 4 bytes, so the expected
                // number is narrowed to int32 before the copy.
                int32_t v = (int32_t)expected_number(d->kinds[id], id, row);
                memcpy(at, &v, 4);
            }
            }
        }
    }
};

// Reads row 0 of the table "ECHO" into a record of the type.
std::string read_echo(Wire& w, const CamRecordDesc* d, bool unset, uint32_t row)
{
    // The reader is looked up by the type's name, so this also checks that every descriptor has a
    // matching reader.
    CAMStrReaderCb read = cam_record_reader_find(d->name);
    w.clear_cache();
    Rec r(d);
    uint32_t at = 0;
    // at is the table row cursor, starting at 0; a nonzero code is turned into a message that
    // carries the module log.
    CamRetCode rc = read(w.c, &at, r.p(), "ECHO");
    // The column cache is dropped after the read, so the next type's ECHO table cannot reuse this
    // table's column positions.
    w.c->columnCacheValid = 0;
    if (rc != 0)
        return "read " + std::to_string(rc) + " " + w.log.all();
    // Returns "" when every member matches. The unset record is compared as row 2, and filled
    // records are compared as their own row.
    return differences(d, r, unset ? 2 : row, false);
}

// The log is cleared first, so a failure message shows only this command's lines. Each call
// consumes the next scripted step of the fake.
CamRetCode exec(Wire& w)
{
    w.log.lines.clear();
    return CAMExecCommand(w.c, "w");
}

// Builds a step whose reply sends the request back as the table ECHO, typed as the given record
// type.
std::string echo_step(const char* type)
{
    return std::string(R"({"method":"w","reply":{"echo":"ECHO","type":")") + type + "\"}}";
}

} // namespace

// Every type: its column list (137 types) and its member names, checked by
// the fake; a record of distinct values (two rows' worth) and the unset
// record, echoed and read back.
TEST(CamWriters, EveryType)
{
    // The script must follow the order of the calls below exactly, because each exec consumes one
    // step. Per type that is an optional column-list check, a names check, then three echoes: row
    // 0, row 1 and the unset record.
    std::vector<std::string> steps;
    for (uint32_t i = 0; i < cam_record_desc_count; ++i) {
        const CamRecordDesc* d = cam_record_descs[i];
        if (d->columnList)
            steps.push_back(std::string(R"({"method":"w","expect_columns":")") + d->name + "\"}");
        steps.push_back(std::string(R"({"method":"w","expect_names":")") + d->name + "\"}");
        for (int k = 0; k < 3; ++k)
            steps.push_back(echo_step(d->name));
    }
    Wire w(steps);
    // Counts the types that have a column list; the total is checked against 137 at the end.
    uint32_t lists = 0;
    for (uint32_t i = 0; i < cam_record_desc_count; ++i) {
        const CamRecordDesc* d = cam_record_descs[i];
        SCOPED_TRACE(d->name);
        if (d->columnList) {
            ++lists;
            // With a null field list, the fake expects the type's full column list as it reads it
            // from the catalogue.
            ASSERT_EQ(cam_struct_add_column_list(d, w.c, nullptr), 0) << w.log.all();
            ASSERT_EQ(exec(w), 0);
        }
        // A null record writes only the member names, which the expect_names step checks.
        ASSERT_EQ(cam_struct_add_record(d, w.c, nullptr, nullptr), 0) << w.log.all();
        ASSERT_EQ(exec(w), 0);
        for (uint32_t row : {0u, 1u}) {
            Filled f(d, row);
            ASSERT_EQ(cam_struct_add_record(d, w.c, nullptr, f.rec.p()), 0) << w.log.all();
            ASSERT_EQ(exec(w), 0) << w.log.all() << ::testing::PrintToString(w.fake.errorLines());
            EXPECT_EQ(read_echo(w, d, false, row), "") << "row " << row;
        }
        // The type's zero image is sent as the unset record and must read back as row 2's
        // expectations.
        ASSERT_EQ(cam_struct_add_record(d, w.c, nullptr, d->zero), 0);
        ASSERT_EQ(exec(w), 0);
        EXPECT_EQ(read_echo(w, d, true, 0), "") << "unset record";
    }
    EXPECT_EQ(lists, 137u);
    // Called after the last step, once every scripted command has run.
    w.done();
}

// The per-type writers are the generic ones over their type's descriptor.
TEST(CamWriters, PerTypeWritersAndTheirParameters)
{
    Wire w({R"({"method":"w","expect":["AERLstAttribute","DomainLstAttribute"]})",
            R"({"method":"w","expect":[["AER","array","xsd:string[2]",[["xsd:string","URI"],["xsd:string","Size"]]]]})",
            R"({"method":"w","expect_names":"Archive"})"});
    // Two column-list writers go into one request, and a single exec checks both parameter names
    // in order.
    EXPECT_EQ(cam_add_Str_AER_attribute_list(w.c, nullptr), 0);
    EXPECT_EQ(cam_add_Str_Domain_attribute_list(w.c, nullptr), 0);
    EXPECT_EQ(exec(w), 0);
    // AER ids 0 and 2 give the names URI and Size, as the second step expects.
    const uint32_t two[] = {0, 2, CAM_FIELD_LIST_END};
    EXPECT_EQ(cam_add_Str_AER(w.c, two, nullptr), 0);
    EXPECT_EQ(exec(w), 0);
    // 27 is the largest count Archive accepts; a count of 28 is refused below.
    EXPECT_EQ(cam_add_Str_Archive_n(w.c, CAMAllArchiveField, 27, nullptr), 0);
    EXPECT_EQ(exec(w), 0);
    w.done();
}

// Field-id lists, refusals and renamed columns: each case one writer call,
// then the request as the fake decodes it (SES_ID left out).
TEST(CamWriters, ListsRefusalsAndNames)
{
    const CamRecordDesc* aer = cam_record_find("AER");
    const CamRecordDesc* archive = cam_record_find("Archive");
    const CamRecordDesc* jsc = cam_record_find("JobSearchCriteria");
    const CamRecordDesc* kvb = cam_record_find("KVB_SESSION");
    const CamRecordDesc* bqnhost = cam_record_find("BQNHost");
    const uint32_t E = CAM_FIELD_LIST_END, NUL = CAM_FIELD_NULL_COLUMN;
    // The URI holds XML-special characters. The "record id twice" case expects them to arrive
    // unchanged.
    CAMStr_AER a = CAMZero_AER;
    a.URI = const_cast<char*>("u&<\"x");
    a.TimeT = 7;
    CAMStr_JobSearchCriteria j = CAMZero_JobSearchCriteria;
    j.sup_J_UPDATE_STAMPS = 100;
    j.inf_J_UPDATE_STAMPS = 50;
    CAMStr_KVB_SESSION k = CAMZero_KVB_SESSION;
    // This member is sent under the column name "_".
    k.UNDERSCORE = 12;
    CAMStr_BQNHost h = CAMZero_BQNHost;
    h.TYPE = 3;
    // A boolean of 5 and an unset value are both expected on the wire as "\n".
    h.MATCH_WITH_ZEL = 5;
    h.ADMIN_DISABLE_DM = CAM_UNSET_INT;
    // AER has 3 members, so 3 acts as N. In a column list, an id of N ends the list, as END does:
    // {0,3,1} gives only URI. A list also stops after N entries: {0,1,2,0,1} gives three names.
    // The id 0xffffffff is logged as -1.
    std::vector<uint32_t> l_end = {E}, l_n = {3}, l_three = {0, 1, 2}, l_more = {0, 1, 2, 0, 1},
                          l_mid = {0, 3, 1}, l_null = {NUL, 2, E}, l_twice = {1, 1, E},
                          l_bad = {0, 7, E}, l_neg = {0xffffffffu, E}, l_null0 = {NUL, 0, E},
                          l_nul = {NUL, E}, l_uri2 = {0, 0, E}, l_45 = {4, 5, E}, l_0 = {0, E},
                          l_h = {1, 2, 3, E};
    // Each case is one writer call. The expected request is the JSON array of parameters the fake
    // decodes; a refusal expects "[]".
    struct Case {
        const char* what;
        std::function<CamRetCode(CAMModuleContext*)> call;
        int rc;
        const char* expect;  // the request's parameters, JSON
        const char* line;    // a log line, or ""
    };
    const std::string AL = R"(["AERLstAttribute","array",)";
    // Record writers send a table whose second element lists the column names. JobSearchCriteria
    // ids 4 and 5 go out as ">_J_UPDATE_STAMPS" and "<_J_UPDATE_STAMPS", with elements G_ and L_.
    // The null column becomes NullParam, and its cell is "nil".
    const std::vector<Case> cases = {
        {"column list [END]", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_end.data()); }, 0,
         R"([["AERLstAttribute","array","xsd:string[0]",[]]])", ""},
        {"column list [N]", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_n.data()); }, 0,
         R"([["AERLstAttribute","array","xsd:string[0]",[]]])", ""},
        {"column list of N ids, no end", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_three.data()); }, 0,
         R"([["AERLstAttribute","array","xsd:string[3]",[["xsd:string","URI"],["xsd:string","TimeT"],["xsd:string","Size"]]]])", ""},
        {"column list longer than N", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_more.data()); }, 0,
         R"([["AERLstAttribute","array","xsd:string[3]",[["xsd:string","URI"],["xsd:string","TimeT"],["xsd:string","Size"]]]])", ""},
        {"column list N in the middle", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_mid.data()); }, 0,
         R"([["AERLstAttribute","array","xsd:string[1]",[["xsd:string","URI"]]]])", ""},
        {"column list null column", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_null.data()); }, 0,
         R"([["AERLstAttribute","array","xsd:string[2]",[["xsd:string","NullParam"],["xsd:string","Size"]]]])", ""},
        {"column list repeated id", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_twice.data()); }, 0,
         R"([["AERLstAttribute","array","xsd:string[2]",[["xsd:string","TimeT"],["xsd:string","TimeT"]]]])", ""},
        {"column list bad id", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_bad.data()); }, 13,
         "[]", "Invalid Member of Str_AER 7"},
        {"column list negative id", [&](CAMModuleContext* c) { return cam_struct_add_column_list(aer, c, l_neg.data()); }, 13,
         "[]", "Invalid Member of Str_AER -1"},
        {"column list stored names", [&](CAMModuleContext* c) { return cam_struct_add_column_list(jsc, c, l_45.data()); }, 0,
         R"([["JobSearchCriteriaLstAttribute","array","xsd:string[2]",[["xsd:string","sup_J_UPDATE_STAMPS"],["xsd:string","inf_J_UPDATE_STAMPS"]]]])", ""},
        {"names [NULL, 0]", [&](CAMModuleContext* c) { return cam_struct_add_record(aer, c, l_null0.data(), nullptr); }, 0,
         R"([["AER","array","xsd:string[2]",[["xsd:string","NullParam"],["xsd:string","URI"]]]])", ""},
        {"names [END]", [&](CAMModuleContext* c) { return cam_struct_add_record(aer, c, l_end.data(), nullptr); }, 0,
         R"([["AER","array","xsd:string[0]",[]]])", ""},
        {"names stored", [&](CAMModuleContext* c) { return cam_struct_add_record(jsc, c, l_45.data(), nullptr); }, 0,
         R"([["JobSearchCriteria","array","xsd:string[2]",[["xsd:string","sup_J_UPDATE_STAMPS"],["xsd:string","inf_J_UPDATE_STAMPS"]]]])", ""},
        {"names bad id", [&](CAMModuleContext* c) { return cam_struct_add_record_n(aer, c, l_bad.data(), 2, nullptr); }, 13,
         "[]", "Invalid Member of Str_AER 7"},
        {"record count N+1", [&](CAMModuleContext* c) { return cam_struct_add_record_n(aer, c, l_more.data(), 4, &a); }, 13,
         "[]", "Invalid number of AER field. It must be >=0 and <=3"},
        {"Archive count 28", [&](CAMModuleContext* c) { return cam_struct_add_record_n(archive, c, CAMAllArchiveField, 28, nullptr); }, 13,
         "[]", "Invalid number of Archive field. It must be >=0 and <=27"},
        {"record null list", [&](CAMModuleContext* c) { return cam_struct_add_record_n(aer, c, nullptr, 2, &a); }, 0,
         "[]", ""},
        {"record [NULL]", [&](CAMModuleContext* c) { return cam_struct_add_record(aer, c, l_nul.data(), &a); }, 0,
         R"([["table",["NullParam"],1,[["NullParam","nil"]]]])", ""},
        {"record [N]", [&](CAMModuleContext* c) { return cam_struct_add_record_n(aer, c, l_n.data(), 1, &a); }, 13,
         "[]", "Invalid Member of Str_AER 3"},
        {"record id twice", [&](CAMModuleContext* c) { return cam_struct_add_record(aer, c, l_uri2.data(), &a); }, 0,
         R"([["table",["URI","URI"],1,[["URI",["u&<\"x"]],["URI",["u&<\"x"]]]]])", ""},
        {"record count 0", [&](CAMModuleContext* c) { return cam_struct_add_record(aer, c, l_end.data(), &a); }, 0,
         R"([["table",[],0,[]]])", ""},
        {"record renamed bounds", [&](CAMModuleContext* c) { return cam_struct_add_record(jsc, c, l_45.data(), &j); }, 0,
         R"([["table",[">_J_UPDATE_STAMPS","<_J_UPDATE_STAMPS"],1,[["G_J_UPDATE_STAMPS",["100"]],["L_J_UPDATE_STAMPS",["50"]]]]])", ""},
        {"record UNDERSCORE", [&](CAMModuleContext* c) { return cam_struct_add_record(kvb, c, l_0.data(), &k); }, 0,
         R"([["table",["_"],1,[["_",["12"]]]]])", ""},
        {"record unset and odd booleans", [&](CAMModuleContext* c) { return cam_struct_add_record(bqnhost, c, l_h.data(), &h); }, 0,
         R"([["table",["TYPE","MATCH_WITH_ZEL","ADMIN_DISABLE_DM"],1,[["TYPE",["3"]],["MATCH_WITH_ZEL",["\n"]],["ADMIN_DISABLE_DM",["\n"]]]]])", ""},
    };
    // One expect step per case. Every case, refused or not, is followed by an exec.
    std::vector<std::string> steps;
    for (auto& k : cases)
        steps.push_back(std::string(R"({"method":"w","expect":)") + k.expect + "}");
    Wire w(steps);
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        w.log.lines.clear();
        // lastRetCode is reset so the check below sees only what this call stored.
        w.s()->lastRetCode = 0;
        EXPECT_EQ((int)k.call(w.c), k.rc) << w.log.all();
        // Only the cases that log a message also check that the returned code was stored as the
        // last code.
        if (*k.line != '\0') {
            EXPECT_TRUE(w.log.has(k.line)) << w.log.all();
            EXPECT_EQ(w.s()->lastRetCode, k.rc);
        }
        EXPECT_EQ(exec(w), 0) << ::testing::PrintToString(w.fake.errorLines());
    }
    w.done();
}

// Contexts, the previous reply, and SES_ID once per request.
TEST(CamWriters, ContextsAndSessionId)
{
    const CamRecordDesc* aer = cam_record_find("AER");
    const CamRecordDesc* dom = cam_record_find("Domain");
    // The first step replies with an out parameter x=1, so a previous reply is held in outParams
    // when the writers start.
    Wire w({R"({"method":"w","reply":{"out":[["x","xsd:int","1"]]}})",
            R"({"method":"w","expect":["AERLstAttribute","AER"]})",
            R"({"method":"w","expect":["DomainLstAttribute"]})",
            R"({"method":"w","expect":[]})"});
    ASSERT_EQ(exec(w), 0);
    ASSERT_NE(w.s()->outParams, nullptr);
    // A null list, and a count above N: nothing added, released or logged.
    EXPECT_EQ(cam_struct_add_record_n(aer, w.c, nullptr, 3, nullptr), 0);
    // A count of 4 exceeds AER's 3 members and is refused with 13. Neither call sets sesIdAdded or
    // releases the held reply, so x still reads 1.
    EXPECT_EQ(cam_struct_add_record_n(aer, w.c, CAMAllAERField, 4, nullptr), 13);
    EXPECT_EQ(w.c->sesIdAdded, 0);
    EXPECT_NE(w.s()->outParams, nullptr);
    EXPECT_EQ(cam_get_out_param_int(w.s(), "x"), 1);
    // Bad contexts: 1 (not 58), the last code unchanged.
    w.s()->lastRetCode = 9;
    // Copies of the live context, one with a wrong magic and one with no session.
    CAMModuleContext badMagic = *w.c;
    badMagic.magic = 2;
    CAMModuleContext noSession = *w.c;
    noSession.session = nullptr;
    // For a null context, a bad magic and a missing session, all three writers return
    // ZEL_CAM_RC_ERR_PERM and write "Bad CAM Context" to stderr.
    for (CAMModuleContext* bad : {(CAMModuleContext*)nullptr, &badMagic, &noSession}) {
        std::vector<CamRetCode> rcs;
        std::string err = stderr_of([&] {
            rcs.push_back(cam_struct_add_column_list(aer, bad, nullptr));
            rcs.push_back(cam_struct_add_record(aer, bad, nullptr, nullptr));
            rcs.push_back(cam_struct_add_record_n(aer, bad, CAMAllAERField, 3, &CAMZero_AER));
        });
        EXPECT_EQ(rcs, std::vector<CamRetCode>(3, ZEL_CAM_RC_ERR_PERM));
        EXPECT_NE(err.find("Bad CAM Context"), std::string::npos) << err;
    }
    EXPECT_EQ(w.s()->lastRetCode, 9);
    // Disconnected: 43, logged.
    w.c->connected = 0;
    EXPECT_EQ(cam_struct_add_column_list(aer, w.c, nullptr), 43);
    EXPECT_EQ(w.s()->lastRetCode, 43);
    EXPECT_EQ(cam_struct_add_record(aer, w.c, nullptr, &CAMZero_AER), 43);
    EXPECT_TRUE(w.log.has("The session is disconnected"));
    w.c->connected = 1;
    // Two writers in one request: SES_ID once, ahead of both (the fake
    // refuses a second one); the previous reply released by the first.
    EXPECT_EQ(cam_struct_add_column_list(aer, w.c, nullptr), 0);
    // The first writer of the request released the previous reply and marked SES_ID as added.
    EXPECT_EQ(w.s()->outParams, nullptr);
    EXPECT_EQ(w.c->sesIdAdded, 1);
    // The second writer sees sesIdAdded already set and adds no SES_ID. The step expects only the
    // two lists.
    EXPECT_EQ(cam_struct_add_record(aer, w.c, nullptr, nullptr), 0);
    EXPECT_EQ(exec(w), 0);
    // Running the command clears the flag, so the next request gets its own SES_ID.
    EXPECT_EQ(w.c->sesIdAdded, 0);
    // SES_ID added by the command first: the writer adds none.
    ASSERT_EQ(cam_add_long_parameter(w.s(), w.c->SES_ID, "SES_ID"), 0);
    // Setting the flag by hand, as a command does after adding SES_ID itself, keeps the writer
    // from adding a second one.
    w.c->sesIdAdded = 1;
    EXPECT_EQ(cam_struct_add_column_list(dom, w.c, nullptr), 0);
    EXPECT_EQ(exec(w), 0);
    // A refused list leaves SES_ID alone in the request.
    const uint32_t bad[] = {9, CAM_FIELD_LIST_END};
    EXPECT_EQ(cam_struct_add_column_list(dom, w.c, bad), 13);
    EXPECT_EQ(exec(w), 0);
    w.done();
}

// The memory trio failing at every call in turn through each writer: 2 and
// "Insufficient memory" from the name arrays and the renamed names, some
// other code or 0 elsewhere, and nothing left once the module is closed.
TEST(CamWriters, FailingAllocations)
{
    const CamRecordDesc* host = cam_record_find("Host");
    const CamRecordDesc* jsc = cam_record_find("JobSearchCriteria");
    CAMStr_JobSearchCriteria j = CAMZero_JobSearchCriteria;
    j.sup_J_UPDATE_STAMPS = 1;
    const uint32_t bounds[] = {4, 5, CAM_FIELD_LIST_END};
    struct Call {
        const char* what;
        std::function<CamRetCode(CAMModuleContext*)> call;
        // Only writers that allocate their own memory are expected to report code 2 with
        // "Insufficient memory".
        bool ownMemory;  // the writer allocates (name array, renamed names)
    };
    const std::vector<Call> calls = {
        {"column list", [&](CAMModuleContext* c) { return cam_struct_add_column_list(host, c, nullptr); }, true},
        {"names", [&](CAMModuleContext* c) { return cam_struct_add_record(host, c, nullptr, nullptr); }, true},
        {"renamed columns", [&](CAMModuleContext* c) { return cam_struct_add_record(jsc, c, bounds, &j); }, true},
        {"record", [&](CAMModuleContext* c) { return cam_struct_add_record(host, c, nullptr, &CAMZero_Host); }, false},
    };
    // Resets the allocator's counters before the Wire is built, so calls and live cover only this
    // test.
    FailingAlloc::reset(0);
    {
        // The Wire is scoped, so it is destroyed before live is checked below.
        Wire w({}, FailingAlloc::m, FailingAlloc::r, FailingAlloc::f);
        for (auto& k : calls) {
            SCOPED_TRACE(k.what);
            bool memory = false;
            // Fails the 1st, 2nd, 3rd and later allocations of the call in turn. The loop ends at
            // the first n the call never reaches.
            for (long n = 1; n < 10000; ++n) {
                // With calls at 40 and n at 3, for example, the third allocation of this call
                // (number 43) is the one that fails.
                long target = FailingAlloc::calls + n;
                FailingAlloc::failAt = target;
                w.log.lines.clear();
                CamRetCode rc = k.call(w.c);
                // Cleared before exec, so the command and its cleanup allocate normally.
                FailingAlloc::failAt = 0;
                if (rc == ZEL_CAM_RC_ERR_MEM && w.log.has("Insufficient memory"))
                    memory = true;
                // If the call made fewer than target allocations, the injected failure never
                // fired. The call then ran to the end and must have succeeded.
                bool reached = FailingAlloc::calls >= target;
                // Whatever the writer left goes out (or is dropped) with the command.
                CAMExecCommand(w.c, "w");
                if (!reached) {
                    EXPECT_EQ(rc, 0);
                    break;
                }
            }
            // Checks that the out-of-memory report appears exactly for the writers marked
            // ownMemory, and never for the plain record writer.
            EXPECT_EQ(memory, k.ownMemory);
        }
    }
    // After the Wire is destroyed, every allocation made through the trio must have been freed,
    // including those from failed attempts.
    EXPECT_EQ(FailingAlloc::live, 0);
}
