// Runs the record readers over whatever the last reply of a session holds,
// on a connected context made around the session: every type in count
// mode under its own names, and a sample of types in row mode for every
// row (and the row beyond), under every out parameter's name, with and
// without a requested field list. For hostile-reply tests and fuzz
// targets: the results are not checked, only that nothing breaks.
#ifndef ZEL_CAM_READ_RECORDS_H
#define ZEL_CAM_READ_RECORDS_H

#include <cstring>
#include <vector>

#include "cam_internal.h"
#include "cam_readers.h"

namespace camtest {

inline void read_every_record(CamSession* s)
{
    static const char* const kSample[] = {
        "AER", "Queue", "Media", "KVB_SESSION", "JobSearchCriteria", "ZelAgent",
        "DeduplicationDomain", "EmailSmtpInfo", "FcsPlistInfo", "Host", "DBInfo_General",
        "InfoDriveActivityHistory"};
    std::vector<CamColumnCacheEntry> cache(CAM_COLUMN_CACHE_SIZE);
    CAMModuleContext c;
    memset(&c, 0, sizeof c);
    c.session = s;
    c.magic = CAM_CONTEXT_MAGIC;
    c.connected = 1;
    c.columnCache = cache.data();
    for (uint32_t i = 0; i < cam_record_reader_count; ++i) {
        uint32_t count = 0;
        cam_record_readers[i].read(&c, &count, nullptr, nullptr);
    }
    std::vector<const char*> names = {nullptr};
    for (int32_t i = 0; i < cam_get_nb_out_param(s); ++i)
        if (s->outParams[i].name != nullptr)
            names.push_back(s->outParams[i].name);
    static const uint32_t kFields[] = {3, 0, 1, 2, 66, 64, CAM_FIELD_LIST_END};
    uint32_t largest = 0;
    for (uint32_t i = 0; i < cam_record_reader_count; ++i)
        if (cam_record_readers[i].desc->size > largest)
            largest = cam_record_readers[i].desc->size;
    std::vector<uint64_t> record(largest / 8 + 1);
    for (const char* type : kSample) {
        CAMStrReaderCb read = cam_record_reader_find(type);
        for (const char* name : names) {
            for (const uint32_t* fields : {(const uint32_t*)nullptr, kFields}) {
                uint32_t count = 0;
                if (read(&c, &count, nullptr, name) != 0)
                    continue;
                memset(c.columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
                c.fieldList = fields;
                for (uint32_t row = 0; row <= count && row < 64; ++row) {
                    uint32_t at = row;
                    read(&c, &at, record.data(), name);
                }
                uint32_t far = 0xffffffffu;
                read(&c, &far, record.data(), name);
                c.fieldList = nullptr;
                c.columnCacheValid = 0;
            }
        }
    }
}

} // namespace camtest

#endif
