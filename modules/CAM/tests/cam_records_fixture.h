// Fixture of the record tests against the fake SOAP server: a client
// connected to a fake that plays given steps, the fake's generated values
// of record tables (tools/fakesoap/records.py), records held in aligned
// storage and compared member by member.
#ifndef ZEL_CAM_RECORDS_FIXTURE_H
#define ZEL_CAM_RECORDS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cam_readers.h"
#include "cam_test_util.h"
#include "fakesoap.h"

namespace camtest {

inline const char* kConnect =
    R"({"method":"connect","reply":{"out":[["SES_ID","xsd:long","987654321012"],["PRODUCT_VERSION","xsd:string","7.2"],)"
    R"(["SERVER","xsd:string","arch1"],["SERVER_ID","xsd:string","id-1"],["TIMEFORNOW","xsd:long","1700000000"],)"
    R"(["CAPMASK","xsd:long","15"],["KEEPALIVE","xsd:long","60"],["DBType","xsd:int","3"]]}})";

// One step: the method "rd" answered with these tables (JSON objects) and
// out parameters.
inline std::string step(const std::string& tables, const std::string& out = "[]")
{
    return R"({"method":"rd","reply":{"out":)" + out + R"(,"tables":[)" + tables + "]}}";
}

// A record table of the fake: {"records": type, extra...}.
inline std::string rec(const std::string& type, const std::string& extra = "")
{
    return R"({"records":")" + type + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

// A client connected to a fake that plays the steps after the connect.
struct Wire {
    FakeSoap fake;
    CAMModuleContext* c = nullptr;
    LogSink log;

    // The memory trio, when given, serves the session from the start.
    explicit Wire(const std::vector<std::string>& steps, CamMallocCb m = nullptr,
                  CamReallocCb r = nullptr, CamFreeCb f = nullptr)
    {
        std::vector<std::string> all = {kConnect};
        all.insert(all.end(), steps.begin(), steps.end());
        fake.start(all);
        EXPECT_EQ(CamInitModule_s(m, r, f, &c, nullptr, 1, 0, 0, 0, "alice", "corp",
                                  "s3cret", "127.0.0.1", fake.port(), "catalog"),
                  0);
        CamSetLogCb(c, LogSink::cb, &log);
        CamSetLogLevel(c, 100);
        EXPECT_EQ(CAM_Connect(c, 0, "app", "1.0", nullptr), 0);
    }
    ~Wire()
    {
        CAM_Disconnect(c);
        CamCloseModule(&c);
    }
    CamSession* s() const { return c->session; }
    // The next command: its reply becomes the tables read.
    void next()
    {
        cam_clear_lookup_cache(s());
        cam_mem_release_request(s());
        log.lines.clear();
        ASSERT_EQ(CAMExecCommand(c, "rd"), 0) << log.all();
    }
    void clear_cache()
    {
        memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
        c->columnCacheValid = 0;
    }
    // The fake saw every request it expected.
    void done()
    {
        fake.stop();
        EXPECT_EQ(fake.errorLines(), std::vector<std::string>{});
    }
};

inline const CamRecordReader& reader(const char* name)
{
    for (uint32_t i = 0; i < cam_record_reader_count; ++i)
        if (strcmp(cam_record_readers[i].desc->name, name) == 0)
            return cam_record_readers[i];
    throw std::runtime_error(std::string("no type ") + name);
}

// A record's storage, aligned for every member.
struct Rec {
    std::vector<uint64_t> words;
    explicit Rec(const CamRecordDesc* d) : words(d->size / 8 + 1) {}
    void* p() { return words.data(); }
    char* at(const CamRecordDesc* d, uint32_t id) { return reinterpret_cast<char*>(words.data()) + d->offsets[id]; }
    int32_t i32(const CamRecordDesc* d, uint32_t id)
    {
        int32_t v;
        memcpy(&v, at(d, id), 4);
        return v;
    }
    int64_t i64(const CamRecordDesc* d, uint32_t id)
    {
        int64_t v;
        memcpy(&v, at(d, id), 8);
        return v;
    }
    const char* str(const CamRecordDesc* d, uint32_t id)
    {
        const char* v;
        memcpy(&v, at(d, id), sizeof v);
        return v;
    }
    uint32_t id(const CamRecordDesc* d, const char* column)
    {
        for (uint32_t i = 0; i < d->n; ++i)
            if (strcmp(d->columns[i], column) == 0)
                return i;
        throw std::runtime_error(std::string("no column ") + column);
    }
};

// The fake's generated value of a cell (rows 0 and 1), as records.py makes
// it from the catalogue: distinct per row and column.
inline std::string expected_string(const char* column, uint32_t row)
{
    return std::string(column) + "&<\"'\xC3\xA9\xC3\x9F\xCE\xA9 " + std::to_string(row);
}
inline int64_t expected_number(uint8_t kind, uint32_t id, uint32_t row)
{
    switch (kind) {
    case CAM_KIND_INT32: return row == 0 ? 2147483647 - (int64_t)id : -2147483646 + (int64_t)id;
    case CAM_KIND_INT64: return row == 0 ? 5000000000LL + 1000003LL * id : -(1LL << 40) - 7LL * id;
    default: return (id + row) % 2;
    }
}

// Differences between a record and the generated row (rows 0 and 1), or
// the unset row (any other row: numbers unset, strings empty, or null
// when nullStrings); columns in absent are expected unset and null.
inline std::string differences(const CamRecordDesc* d, Rec& r, uint32_t row, bool nullStrings,
                        const std::set<std::string>& absent = {})
{
    std::string out;
    for (uint32_t id = 0; id < d->n; ++id) {
        bool gone = absent.count(d->columns[id]) != 0;
        bool unset = gone || row > 1;
        std::string what = std::string(d->columns[id]) + ": ";
        switch (d->kinds[id]) {
        case CAM_KIND_STRING: {
            const char* v = r.str(d, id);
            if (gone || (unset && nullStrings)) {
                if (v != nullptr)
                    out += what + "not null; ";
            } else if (v == nullptr) {
                out += what + "null; ";
            } else if (v != (unset ? std::string() : expected_string(d->columns[id], row))) {
                out += what + "'" + v + "'; ";
            }
            break;
        }
        case CAM_KIND_INT64: {
            int64_t want = unset ? CAM_UNSET_LONG : expected_number(CAM_KIND_INT64, id, row);
            if (r.i64(d, id) != want)
                out += what + std::to_string(r.i64(d, id)) + "; ";
            break;
        }
        default: {
            int64_t want = unset ? (d->kinds[id] == CAM_KIND_INT32 ? CAM_UNSET_INT : CAM_UNSET_BOOL)
                                 : expected_number(d->kinds[id], id, row);
            if (r.i32(d, id) != want)
                out += what + std::to_string(r.i32(d, id)) + "; ";
        }
        }
    }
    return out;
}

inline bool all_unset(const CamRecordDesc* d, Rec& r) { return memcmp(r.p(), d->zero, d->size) == 0; }

} // namespace camtest

#endif
