// The record readers against the fake SOAP server: every type read back
// from reply tables that the fake builds from the catalogue file on its
// own (tools/fakesoap/records.py), table names, columns, requested field
// lists, conversions, special names, records and contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cam_arena.h"
#include "cam_records_fixture.h"

using namespace camtest;

namespace {

// Count, clear the cache, rows 0 to 2 compared with the generated rows,
// clear the flag.
void read_three(Wire& w, const CamRecordReader& rd, bool nullStrings, const char* table = nullptr)
{
    const CamRecordDesc* d = rd.desc;
    uint32_t count = 0;
    ASSERT_EQ(rd.read(w.c, &count, nullptr, table), 0) << w.log.all();
    EXPECT_EQ(count, 3u);
    w.clear_cache();
    Rec r(d);
    // The look-up cache entry each row after the first leaves: the
    // table's, also when a row's callback made another look-up in between
    // (the cache emptied before row 1, another key looked up before row 2).
    auto entry = [&] {
        std::string found;
        const uint32_t names = table != nullptr ? 1 : d->tableCount;
        for (uint32_t i = 0; i < names; ++i) {
            const char* name = table != nullptr ? table : d->tables[i];
            int32_t second = 0;
            const int32_t first = cam_lookup_cache_probe(w.s(), name, CAM_TYPE_STRING, &second);
            if (first >= 0)
                found = std::string(name) + " " + std::to_string(first) + " " + std::to_string(second);
        }
        return found;
    };
    std::string first;
    for (uint32_t row = 0; row < 3; ++row) {
        uint32_t at = row;
        if (row == 1)
            cam_clear_lookup_cache(w.s());
        if (row == 2)
            cam_lookup_record(w.s(), "O_NAME", CAM_TYPE_STRING, CAM_LOOKUP_COLUMN, 0, -1);
        ASSERT_EQ(rd.read(w.c, &at, r.p(), table), 0) << "row " << row << " " << w.log.all();
        EXPECT_EQ(differences(d, r, row, nullStrings), "") << "row " << row;
        EXPECT_EQ(w.c->columnCacheValid, 1);
        if (row == 0)
            continue; // the first row's column look-ups come last
        if (row == 1)
            first = entry();
        EXPECT_NE(first, "");
        EXPECT_EQ(entry(), first) << "row " << row;
    }
    w.c->columnCacheValid = 0;
}

} // namespace

// Every type: three rows (the third unset), TAB and item form, in order
// and shuffled, capacity flags 0 and 1.
TEST(CamRecordsWire, EveryTypeRoundTrip)
{
    struct Variant { const char* extra; uint32_t flags; };
    const std::vector<Variant> variants = {
        {R"("form":"tab")", 0}, {R"("form":"item")", 0}, {R"("form":"tab","shuffle":11)", 0},
        {R"("form":"item","shuffle":5)", 0}, {R"("form":"tab","shuffle":3)", 1}, {R"("form":"item")", 1}};
    std::vector<std::string> steps;
    for (auto& v : variants)
        for (uint32_t i = 0; i < cam_record_reader_count; ++i)
            steps.push_back(step(rec(cam_record_readers[i].desc->name, v.extra)));
    Wire w(steps);
    for (auto& v : variants) {
        CamSetCapacities(w.c, v.flags);
        for (uint32_t i = 0; i < cam_record_reader_count; ++i) {
            SCOPED_TRACE(std::string(cam_record_readers[i].desc->name) + " " + v.extra);
            w.next();
            read_three(w, cam_record_readers[i], v.flags == 1);
        }
    }
    w.done();
    EXPECT_EQ(w.fake.summary("requests"), (int)steps.size() + 1);
}

// Without a table name each of a type's names is found, in order; a given
// name is the only one tried; a table under no name of the type is not
// found; a name that holds no table counts as absent.
TEST(CamRecordsWire, TableNames)
{
    std::vector<std::string> steps;
    struct Probe { const CamRecordReader* rd; std::string name; };
    std::vector<Probe> probes;
    for (uint32_t i = 0; i < cam_record_reader_count; ++i) {
        const CamRecordDesc* d = cam_record_readers[i].desc;
        for (uint32_t k = 0; k < d->tableCount; ++k) {
            probes.push_back({&cam_record_readers[i], d->tables[k]});
            steps.push_back(step(rec(d->name, std::string(R"("rows":1,"name":")") + d->tables[k] + "\"")));
        }
    }
    // The issue's own examples, by name.
    const std::vector<std::pair<const char*, const char*>> named = {
        {"ArchiveOrganisation", "ArchiveOrg"}, {"TaskLock", "taskl"}, {"LdapBrowse", "RESULT"},
        {"DeduplicationDomain", "dedup_domain"}, {"ObjectOnJobRetention", "ObjectLst"},
        {"AER", "aer"}, {"JobSearchCriteria", "job_search_criteria"},
        {"ZelAgent", "get__v_r_s__agent__list"}, {"EmailSmtpInfo", "smtp"}, {"FcsPlistInfo", "none"}};
    for (auto& n : named)
        steps.push_back(step(rec(n.first, std::string(R"("rows":1,"name":")") + n.second + "\"")));
    // "AER" given while the reply holds "aer"; a table under "Aer"; a scalar "AER".
    steps.push_back(step(rec("AER", R"("rows":1,"name":"aer")")));
    steps.push_back(step(rec("AER", R"("rows":1,"name":"Aer")")));
    steps.push_back(step(rec("AER", R"("rows":1,"name":"aer")"), R"([["AER","xsd:int","5"]])"));

    Wire w(steps);
    auto read_row0 = [&](const CamRecordReader& rd, const char* table) {
        uint32_t count = 0;
        CamRetCode rc = rd.read(w.c, &count, nullptr, table);
        if (rc != 0)
            return rc;
        EXPECT_EQ(count, 1u);
        w.clear_cache();
        Rec r(rd.desc);
        uint32_t row = 0;
        rc = rd.read(w.c, &row, r.p(), table);
        EXPECT_EQ(differences(rd.desc, r, 0, false), "");
        w.c->columnCacheValid = 0;
        return rc;
    };
    for (auto& p : probes) {
        SCOPED_TRACE(std::string(p.rd->desc->name) + " under " + p.name);
        w.next();
        EXPECT_EQ(read_row0(*p.rd, nullptr), 0);
        EXPECT_EQ(read_row0(*p.rd, p.name.c_str()), 0);
    }
    for (auto& n : named) {
        SCOPED_TRACE(std::string(n.first) + " under " + n.second);
        w.next();
        EXPECT_EQ(read_row0(reader(n.first), nullptr), 0);
    }
    w.next();
    EXPECT_EQ(read_row0(reader("AER"), "AER"), 5);
    EXPECT_EQ(w.s()->lastRetCode, 5);
    EXPECT_EQ(read_row0(reader("AER"), nullptr), 0);
    w.next();
    EXPECT_EQ(read_row0(reader("AER"), nullptr), 5);
    w.next();
    // The scalar "AER" is passed over, "aer" is read.
    EXPECT_EQ(read_row0(reader("AER"), nullptr), 0);
    EXPECT_EQ(read_row0(reader("AER"), "AER"), 5);
    w.done();
}

// More columns than N: the level-20 line in both modes, every member still
// read by name wherever its column stands; an absent column leaves its
// member unset; rows at or beyond the row count and a table without rows.
TEST(CamRecordsWire, ColumnsAndRows)
{
    Wire w({step(rec("Host", R"("extra":3,"shuffle":9)")),
            step(rec("AER", R"("drop":["Size"])")),
            step(rec("AER", R"("rows":0)")),
            step(rec("AER", R"("rows":2,"form":"item")"))});
    const CamRecordReader& host = reader("Host");
    const char* line = "Host: 50 columns received, only the 47 first can be treated\n";
    w.next();
    uint32_t count = 0;
    ASSERT_EQ(host.read(w.c, &count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(w.log.has(line)) << w.log.all();
    w.log.lines.clear();
    w.clear_cache();
    Rec r(host.desc);
    for (uint32_t row = 0; row < 3; ++row) {
        uint32_t at = row;
        ASSERT_EQ(host.read(w.c, &at, r.p(), nullptr), 0);
        EXPECT_EQ(differences(host.desc, r, row, false), "");
    }
    EXPECT_TRUE(w.log.has(line));
    // Not written at level 20 itself (a line goes out below the session's level).
    CamSetLogLevel(w.c, 20);
    w.log.lines.clear();
    host.read(w.c, &count, nullptr, nullptr);
    EXPECT_FALSE(w.log.has(line));
    CamSetLogLevel(w.c, 21);
    host.read(w.c, &count, nullptr, nullptr);
    EXPECT_TRUE(w.log.has(line));
    CamSetLogLevel(w.c, 100);
    w.c->columnCacheValid = 0;

    // The last column absent: its member unset, the read 0, the last code 5.
    const CamRecordReader& aer = reader("AER");
    w.next();
    w.clear_cache();
    Rec a(aer.desc);
    uint32_t row = 1;
    EXPECT_EQ(aer.read(w.c, &row, a.p(), nullptr), 0);
    EXPECT_EQ(differences(aer.desc, a, 1, false, {"Size"}), "");
    EXPECT_EQ(w.s()->lastRetCode, 5);
    w.c->columnCacheValid = 0;

    // A table without rows: count 0; row 0 gives 0 and an all-unset record.
    w.next();
    ASSERT_EQ(aer.read(w.c, &count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 0u);
    w.clear_cache();
    row = 0;
    EXPECT_EQ(aer.read(w.c, &row, a.p(), nullptr), 0);
    EXPECT_TRUE(all_unset(aer.desc, a));
    w.c->columnCacheValid = 0;

    // Rows beyond the count, after rows read and from a fresh cache.
    w.next();
    for (bool fresh : {false, true}) {
        w.clear_cache();
        if (!fresh) {
            row = 1;
            ASSERT_EQ(aer.read(w.c, &row, a.p(), nullptr), 0);
            EXPECT_EQ(differences(aer.desc, a, 1, false), "");
        }
        for (uint32_t beyond : {2u, 3u, 0xffffffffu}) {
            row = beyond;
            EXPECT_EQ(aer.read(w.c, &row, a.p(), nullptr), 0) << beyond;
            EXPECT_TRUE(all_unset(aer.desc, a)) << beyond;
        }
    }
    w.c->columnCacheValid = 0;
    w.done();
}

// Requested field lists: the list's ids in the cache's positions, the end
// markers, refused ids, a table of no columns.
TEST(CamRecordsWire, FieldLists)
{
    Wire w({step(rec("AER") + "," +
                 R"({"name":"EMPTY","columns":[],"rows":[]})")});
    const CamRecordReader& aer = reader("AER");
    const CamRecordDesc* d = aer.desc;
    w.next();
    Rec r(d);
    struct Case {
        std::vector<uint32_t> list;
        int rc;
        std::set<std::string> absent; // members left unset
        int32_t valid;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2}, 0, {}, 1},
        {{2, 0, CAM_FIELD_LIST_END}, 0, {"TimeT"}, 1},
        {{1, CAM_FIELD_LIST_END, 0}, 0, {"URI", "Size"}, 1},
        {{CAM_FIELD_LIST_END, 0, 1}, 0, {"URI", "TimeT", "Size"}, 1},
        {{0, 3, 1}, 0, {"TimeT", "Size"}, 1},         // N ends the list
        {{0, 4, 1}, 13, {"TimeT", "Size"}, 0},        // N+1
        {{1, 0xffffffffu, 0}, 13, {"URI", "Size"}, 0},
        {{0x100001, 0, 1}, 13, {"URI", "TimeT", "Size"}, 0},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.list));
        w.clear_cache();
        w.log.lines.clear();
        w.s()->lastRetCode = 0;
        w.c->fieldList = k.list.data();
        uint32_t row = 0;
        EXPECT_EQ((int)aer.read(w.c, &row, r.p(), nullptr), k.rc);
        EXPECT_EQ(differences(d, r, 0, false, k.absent), "");
        EXPECT_EQ(w.c->columnCacheValid, k.valid);
        if (k.rc == 13) {
            int32_t bad = (int32_t)(k.list[1] == 4 || k.list[1] == 0xffffffffu ? k.list[1] : k.list[0]);
            EXPECT_TRUE(w.log.has("Invalid Member of Str_AER " + std::to_string(bad))) << w.log.all();
            EXPECT_EQ(w.s()->lastRetCode, 13);
        }
        // The cached positions serve the next row.
        if (k.rc == 0) {
            row = 1;
            EXPECT_EQ(aer.read(w.c, &row, r.p(), nullptr), 0);
            EXPECT_EQ(differences(d, r, 1, false, k.absent), "");
        }
    }
    // A table of no columns: 0, all unset, the flag set.
    w.clear_cache();
    uint32_t list[] = {0, 1, 2, CAM_FIELD_LIST_END};
    w.c->fieldList = list;
    uint32_t row = 0;
    EXPECT_EQ(aer.read(w.c, &row, r.p(), "EMPTY"), 0);
    EXPECT_TRUE(all_unset(d, r));
    EXPECT_EQ(w.c->columnCacheValid, 1);
    w.c->fieldList = nullptr;
    w.c->columnCacheValid = 0;
    w.done();
}

// Conversions: a float column into an int32 member fails (and the next
// read looks the columns up again); a long cell keeps its low 32 bits;
// "true" in a boolean member gives 0; a long into a string, its decimals.
TEST(CamRecordsWire, Conversions)
{
    Wire w({step(rec("BQNHost", R"("retype":{"TYPE":"xsd:float"})")),
            step(rec("BQNHost", R"("retype":{"TYPE":"xsd:long","MATCH_WITH_ZEL":"xsd:string","HOST_NAME":"xsd:long"},)"
                                R"("cells":{"TYPE":["4294967298","-4294967295"],"MATCH_WITH_ZEL":["true","1"],)"
                                R"("HOST_NAME":["12345678901","-5"]})"))});
    const CamRecordReader& bh = reader("BQNHost");
    const CamRecordDesc* d = bh.desc;
    Rec r(d);
    w.next();
    w.clear_cache();
    uint32_t row = 0;
    EXPECT_EQ(bh.read(w.c, &row, r.p(), nullptr), 30);
    EXPECT_TRUE(w.log.has("impossible to convert received type 2 to TYPE rCode:38\n")) << w.log.all();
    EXPECT_EQ(w.s()->lastRetCode, 30);
    EXPECT_EQ(w.c->columnCacheValid, 0);
    // Members before the failing one keep their values, the rest unset.
    EXPECT_STREQ(r.str(d, 0), expected_string("HOST_NAME", 0).c_str());
    EXPECT_EQ(r.i32(d, 2), CAM_UNSET_BOOL);
    // The next read looks the columns up again: a spoiled cache is not used.
    CamColumnCacheEntry spoiled{};
    spoiled.type = CAM_TYPE_INT;
    for (uint32_t i = 0; i < CAM_COLUMN_CACHE_SIZE; ++i)
        w.c->columnCache[i] = spoiled;
    row = 1;
    EXPECT_EQ(bh.read(w.c, &row, r.p(), nullptr), 30);
    w.c->columnCacheValid = 0;

    w.next();
    w.clear_cache();
    const int32_t want_type[] = {2, 1};
    const int32_t want_match[] = {0, 1};
    const char* want_host[] = {"12345678901", "-5"};
    for (row = 0; row < 2; ++row) {
        uint32_t at = row;
        ASSERT_EQ(bh.read(w.c, &at, r.p(), nullptr), 0) << w.log.all();
        EXPECT_EQ(r.i32(d, 1), want_type[row]);
        EXPECT_EQ(r.i32(d, 2), want_match[row]);
        EXPECT_STREQ(r.str(d, 0), want_host[row]);
        EXPECT_EQ(r.i32(d, 3), expected_number(CAM_KIND_INT32, 3, row));
    }
    w.c->columnCacheValid = 0;
    w.done();
}

// Under capacity bit 4 every text a record receives is the caller's block:
// a text that a conversion made (a number read into a text member) is that
// block itself, not one copied from it and left behind. Once the module is
// closed, only the caller's texts are left.
TEST(CamRecordsWire, ConvertedTextsAreTheCallersOnlyBlocks)
{
    for (uint32_t flags : {4u, 6u}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        Arena::sweep();
        std::vector<void*> mine;
        {
            Wire w({step(rec("BQNHost", R"("retype":{"HOST_NAME":"xsd:long"},)"
                                        R"("cells":{"HOST_NAME":["12345678901","-5"]})"))},
                   Arena::m, Arena::r, Arena::f);
            w.s()->capacities = flags;
            const CamRecordReader& bh = reader("BQNHost");
            const CamRecordDesc* d = bh.desc;
            w.next();
            w.clear_cache();
            const char* want[] = {"12345678901", "-5"};
            for (uint32_t row = 0; row < 2; ++row) {
                Rec r(d);
                uint32_t at = row;
                ASSERT_EQ(bh.read(w.c, &at, r.p(), nullptr), 0) << w.log.all();
                ASSERT_STREQ(r.str(d, 0), want[row]);
                mine.push_back(const_cast<char*>(r.str(d, 0)));
                // The other texts of the row are the caller's too.
                for (uint32_t id = 1; id < d->n; ++id)
                    if (d->kinds[id] == CAM_KIND_STRING && r.str(d, id) != nullptr)
                        mine.push_back(const_cast<char*>(r.str(d, id)));
            }
            w.c->columnCacheValid = 0;
            w.done();
        }
        std::set<void*> left(Arena::live().begin(), Arena::live().end());
        EXPECT_EQ(left, std::set<void*>(mine.begin(), mine.end())) << "blocks nobody received";
        for (void* p : mine)
            Arena::f(p);
        EXPECT_EQ(Arena::sweep(), 0u);
    }
}

// "UNDERSCORE" found under "_"; "sup_" and "inf_" columns under ">" and
// "<" names, the name table unchanged; "_permission_open" as written.
TEST(CamRecordsWire, SpecialNames)
{
    const std::vector<const char*> underscore = {"MediaInstance", "KVB_SESSION", "QuorCatalog",
                                                 "QuorEnvironment"};
    std::vector<std::string> steps;
    for (auto* t : underscore)
        steps.push_back(step(rec(t, R"("underscore":true,"shuffle":2)")));
    steps.push_back(step(rec("JobSearchCriteria")));
    steps.push_back(step(rec("JobSearchCriteria",
                             R"("rename":{"sup_J_UPDATE_STAMPS":"sup_J_UPDATE_STAMPS","inf_J_UPDATE_STAMPS":"inf_J_UPDATE_STAMPS"})")));
    steps.push_back(step(rec("Host", R"("rows":2)")));
    Wire w(steps);
    for (auto* t : underscore) {
        SCOPED_TRACE(t);
        w.next();
        read_three(w, reader(t), false);
    }
    const CamRecordReader& jsc = reader("JobSearchCriteria");
    w.next();
    read_three(w, jsc, false);
    EXPECT_STREQ(CAMNumtoName_JobSearchCriteria[4], "sup_J_UPDATE_STAMPS");
    EXPECT_STREQ(CAMNumtoName_JobSearchCriteria[5], "inf_J_UPDATE_STAMPS");
    // Columns under the catalogue's own names are not found.
    w.next();
    w.clear_cache();
    Rec r(jsc.desc);
    uint32_t row = 0;
    EXPECT_EQ(jsc.read(w.c, &row, r.p(), nullptr), 0);
    EXPECT_EQ(differences(jsc.desc, r, 0, false, {"sup_J_UPDATE_STAMPS", "inf_J_UPDATE_STAMPS"}), "");
    w.c->columnCacheValid = 0;
    const CamRecordReader& host = reader("Host");
    w.next();
    w.clear_cache();
    Rec h(host.desc);
    ASSERT_EQ(host.read(w.c, &row, h.p(), nullptr), 0);
    uint32_t po = h.id(host.desc, "_permission_open");
    EXPECT_EQ(po, 29u);
    EXPECT_EQ(h.i32(host.desc, po), expected_number(CAM_KIND_INT32, 29, 0));
    EXPECT_EQ(((CAMStr_Host*)h.p())->col_permission_open, expected_number(CAM_KIND_INT32, 29, 0));
    w.c->columnCacheValid = 0;
    w.done();
}

// Records and contexts: earlier strings dropped, copies under the capacity
// flags, bad and disconnected contexts, a null row pointer; the drive
// activity history read from both of its tables after the out parameters
// of the same names.
TEST(CamRecordsWire, RecordsAndContexts)
{
    Wire w({step(rec("AER", R"("drop":["URI"])")),
            step(rec("AER")),
            step(rec("AER")),
            step(rec("AER")),
            step(rec("InfoDriveActivityHistory", R"("name":"ACTION_LOG","rows":2)") + "," +
                     rec("InfoDriveActivityHistory", R"("name":"SUMMARY","rows":2,"shuffle":1)"),
                 R"([["LAST_ACTION_ID","xsd:long","77"],["STATUS","xsd:int","3"]])")});
    const CamRecordReader& aer = reader("AER");
    const CamRecordDesc* d = aer.desc;
    Rec r(d);
    // A record holding a string: null where the column is absent.
    w.next();
    w.clear_cache();
    char held[] = "held";
    char* hp = held;
    memcpy(r.at(d, 0), &hp, sizeof hp);
    uint32_t row = 0;
    EXPECT_EQ(aer.read(w.c, &row, r.p(), nullptr), 0);
    EXPECT_EQ(r.str(d, 0), nullptr);
    EXPECT_EQ(differences(d, r, 0, false, {"URI"}), "");
    w.c->columnCacheValid = 0;

    // Capacity flags 2 and 2|4 (set after the reply was parsed): copies; the
    // latter outlive the next command and are the caller's to free.
    char* owned = nullptr;
    for (uint32_t flags : {2u, 6u}) {
        w.next();
        CamSetCapacities(w.c, flags);
        w.clear_cache();
        void* table = nullptr;
        ASSERT_EQ(cam_get_out_param(w.s(), "AER", &table), 0);
        CamParamType type;
        uint32_t n = 0;
        void** cells = cam_get_column_name(w.s(), (CamArray*)table, "URI", &type, &n);
        ASSERT_NE(cells, nullptr);
        row = 0;
        ASSERT_EQ(aer.read(w.c, &row, r.p(), nullptr), 0);
        EXPECT_EQ(differences(d, r, 0, false), "");
        EXPECT_NE((const void*)r.str(d, 0), cells[0]);
        if (flags == 6)
            owned = const_cast<char*>(r.str(d, 0));
        w.c->columnCacheValid = 0;
        CamSetCapacities(w.c, 0);
    }
    CamSetCapacities(w.c, 0);
    w.next();
    EXPECT_EQ(std::string(owned), expected_string("URI", 0));
    camMemFreeFromClient(w.s(), owned);

    // Bad contexts: 58 and the default line, the last code unchanged;
    // disconnected: 43; a null row pointer: 13.
    w.s()->lastRetCode = 7;
    CAMModuleContext badMagic = *w.c;
    badMagic.magic = 1;
    CAMModuleContext noSession = *w.c;
    noSession.session = nullptr;
    for (CAMModuleContext* bad : {(CAMModuleContext*)nullptr, &badMagic, &noSession}) {
        CamRetCode rc = ZEL_CAM_RC_OK;
        std::string err = stderr_of([&] { rc = aer.read(bad, &row, r.p(), nullptr); });
        EXPECT_EQ(rc, 58);
        EXPECT_NE(err.find("Bad CAM Context"), std::string::npos) << err;
    }
    EXPECT_EQ(w.s()->lastRetCode, 7);
    w.c->connected = 0;
    EXPECT_EQ(aer.read(w.c, &row, r.p(), nullptr), 43);
    EXPECT_TRUE(w.log.has("The session is disconnected"));
    EXPECT_EQ(w.s()->lastRetCode, 43);
    w.c->connected = 1;
    EXPECT_EQ(aer.read(w.c, nullptr, r.p(), nullptr), 13);
    EXPECT_EQ(aer.read(w.c, nullptr, nullptr, nullptr), 13);

    // The drive activity history: out parameters named like the tables'
    // columns read first, then both tables.
    const CamRecordReader& hist = reader("InfoDriveActivityHistory");
    const CamRecordDesc* hd = hist.desc;
    w.next();
    EXPECT_EQ(cam_get_out_param_long(w.s(), "LAST_ACTION_ID"), 77);
    EXPECT_EQ(cam_get_out_param_int(w.s(), "STATUS"), 3);
    for (const char* table : {"ACTION_LOG", "SUMMARY"}) {
        SCOPED_TRACE(table);
        w.clear_cache();
        Rec hr(hd);
        for (row = 0; row < 2; ++row) {
            uint32_t at = row;
            ASSERT_EQ(hist.read(w.c, &at, hr.p(), table), 0);
            EXPECT_EQ(differences(hd, hr, row, false), "");
            EXPECT_STREQ(hr.str(hd, 0), expected_string("ACTION_LOG", row).c_str());
            EXPECT_STREQ(hr.str(hd, 3), expected_string("SUMMARY", row).c_str());
        }
        w.c->columnCacheValid = 0;
        EXPECT_EQ(cam_get_out_param_long(w.s(), "LAST_ACTION_ID"), 77);
    }
    w.done();
}
