// The record catalogue against a sample transcribed by hand from the type
// descriptions (not from the catalogue file or its tool): types, field
// counts, columns, kinds, member names and the reply table names tried.
// The record header is compiled here after libxml2's and libcurl's headers.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cam_records_internal.h"
#include "zel/cam/cam_records.h"

namespace {

// One field copied by hand. Its offset comes from the compiled CAMStr_ struct and must equal the
// descriptor's offsets entry.
struct SampleField {
    uint32_t id;
    const char* column;
    CamRecordKind kind;
    size_t offset;  // offsetof the member under its C name
};

// One type copied by hand. n and size cover the whole record, but fields lists only some ids to
// spot-check.
struct SampleType {
    const char* name;
    uint32_t n;
    size_t size;
    std::vector<std::string> tables;  // empty: not part of the sample
    std::vector<SampleField> fields;
};

// offsetof is taken under the member's C name, so a renamed member stops compilation. KIND is
// pasted onto CAM_KIND_.
#define F(T, ID, MEMBER, COLUMN, KIND) \
    SampleField{ID, COLUMN, CAM_KIND_##KIND, offsetof(CAMStr_##T, MEMBER)}

const std::vector<SampleType>& sample()
{
    // Built once, on first call. tables gives the reply table names in the order the descriptor
    // tries them; a type's names may differ from the type's own name.
    static const std::vector<SampleType> s = {
        {"AER", 3, sizeof(CAMStr_AER), {"AER", "aer"},
         {F(AER, 0, URI, "URI", STRING), F(AER, 1, TimeT, "TimeT", INT64),
          F(AER, 2, Size, "Size", INT64)}},
        {"Queue", 67, sizeof(CAMStr_Queue), {"Queue", "queue"},
         {F(Queue, 0, SMC_NODE, "SMC_NODE", INT64),
          F(Queue, 1, H_AGT_VRS_UNIX, "H_AGT_VRS_UNIX", STRING),
          F(Queue, 10, H_TYPE_WINDOWS, "H_TYPE_WINDOWS", BOOL32),
          F(Queue, 18, CG_NODE, "CG_NODE", INT32),
          F(Queue, 35, H_NODE_ORIGIN, "H_NODE_ORIGIN", INT64),
          F(Queue, 54, col_Q_PROGRESS_PERCENT, "_Q_PROGRESS_PERCENT", STRING),
          F(Queue, 60, col_Q_PROGRESSION, "_Q_PROGRESSION", INT32),
          F(Queue, 66, APP_NODE, "APP_NODE", INT64)}},
        {"Media", 65, sizeof(CAMStr_Media), {"MEDIA", "media", "Media"},
         {F(Media, 0, MD_NODE, "MD_NODE", INT64), F(Media, 35, col_MEDIA_LOCKED, "_MEDIA_LOCKED", BOOL32),
          F(Media, 64, OBJECT_LPOS, "OBJECT_LPOS", INT64)}},
        {"KVB_SESSION", 17, sizeof(CAMStr_KVB_SESSION), {"KVB_SESSION", "kvb_session"},
         {F(KVB_SESSION, 0, UNDERSCORE, "UNDERSCORE", INT32),
          F(KVB_SESSION, 5, Pid, "Pid", INT64)}},
        {"JobSearchCriteria", 6, sizeof(CAMStr_JobSearchCriteria),
         {"JobSearchCriteria", "jobsearchcriteria", "job_search_criteria"},
         {F(JobSearchCriteria, 4, sup_J_UPDATE_STAMPS, "sup_J_UPDATE_STAMPS", INT64),
          F(JobSearchCriteria, 5, inf_J_UPDATE_STAMPS, "inf_J_UPDATE_STAMPS", INT64)}},
        {"ZelAgent", 6, sizeof(CAMStr_ZelAgent),
         {"Get_VRS_Agent_List", "get_vrs_agent_list", "get__v_r_s__agent__list"},
         {F(ZelAgent, 0, SER_ID, "SER_ID", INT64)}},
        {"DeduplicationDomain", 5, sizeof(CAMStr_DeduplicationDomain),
         {"DeduplicationDomain", "deduplicationdomain", "deduplication_domain", "dedup_domain"},
         {F(DeduplicationDomain, 1, DD_DIGEST_TYPE, "DD_DIGEST_TYPE", INT32)}},
        {"EmailSmtpInfo", 5, sizeof(CAMStr_EmailSmtpInfo), {"smtp"},
         {F(EmailSmtpInfo, 4, PARAM_NAME, "PARAM_NAME", STRING)}},
        {"FcsPlistInfo", 6, sizeof(CAMStr_FcsPlistInfo), {"none"},
         {F(FcsPlistInfo, 2, ARCHIVENODE, "ARCHIVENODE", INT64)}},
        {"Host", 47, sizeof(CAMStr_Host), {"Host", "host"},
         {F(Host, 29, col_permission_open, "_permission_open", INT32),
          F(Host, 46, H_API_ACCESS_ZONE, "H_API_ACCESS_ZONE", STRING)}},
        {"DBInfo_General", 37, sizeof(CAMStr_DBInfo_General), {"DBInfo_General", "dbinfo_general"},
         {F(DBInfo_General, 35, DB_VERSION___D, "DB_VERSION___D", STRING)}},
        {"InfoDriveActivityHistory", 10, sizeof(CAMStr_InfoDriveActivityHistory),
         {"InfoDriveActivityHistory", "infodriveactivityhistory", "info_drive_activity_history"},
         {F(InfoDriveActivityHistory, 0, ACTION_LOG, "ACTION_LOG", STRING),
          F(InfoDriveActivityHistory, 3, SUMMARY, "SUMMARY", STRING)}},
        {"BQNDrivePropertiesEdit", 1, sizeof(CAMStr_BQNDrivePropertiesEdit),
         {"BQNDrivePropertiesEdit", "bqndrivepropertiesedit"},
         {F(BQNDrivePropertiesEdit, 0, ALIAS, "ALIAS", STRING)}},
        {"ArchiveOrganisation", 5, sizeof(CAMStr_ArchiveOrganisation), {"archive_org", "ArchiveOrg"},
         {F(ArchiveOrganisation, 0, AO_NODE, "AO_NODE", INT64)}},
        {"ObjectOnJobRetention", 9, sizeof(CAMStr_ObjectOnJobRetention),
         {"ObjectLst", "objectlst", "object_lst"},
         {F(ObjectOnJobRetention, 2, R_NODE, "R_NODE", INT32)}},
        {"Task", 37, sizeof(CAMStr_Task), {"Template", "template"},
         {F(Task, 25, TF_NODE, "TF_NODE", INT32)}},
        {"db_list", 6, sizeof(CAMStr_db_list), {"db_list"},
         {F(db_list, 4, isDefaultDb, "isDefaultDb", BOOL32)}},
    };
    return s;
}

// An INT64 member is read as 8 bytes. Every other kind is read as 4 bytes, widened with its sign.
// memcpy reads it whatever the alignment of the computed address.
int64_t member_int(const void* rec, size_t off, CamRecordKind kind)
{
    const char* p = static_cast<const char*>(rec) + off;
    if (kind == CAM_KIND_INT64) {
        int64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Each sample type is found by name and compared in count, size, table names in order, and the end
// marker at allFields[n]. Each listed field is then checked by id, column, kind and offset.
TEST(CamRecords, SampleMatchesTheBuiltTables)
{
    for (const SampleType& t : sample()) {
        SCOPED_TRACE(t.name);
        const CamRecordDesc* d = cam_record_find(t.name);
        // This ASSERT ends the test at the first type not found, since every later line
        // dereferences d.
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, t.name);
        EXPECT_EQ(d->n, t.n);
        EXPECT_EQ(d->size, t.size);
        // The name array becomes a vector of strings, so order and count are compared in one step.
        std::vector<std::string> tables(d->tables, d->tables + d->tableCount);
        EXPECT_EQ(tables, t.tables);
        EXPECT_EQ(d->allFields[d->n], CAM_FIELD_LIST_END);
        for (const SampleField& f : t.fields) {
            SCOPED_TRACE(f.column);
            EXPECT_EQ(d->allFields[f.id], f.id);
            EXPECT_STREQ(d->columns[f.id], f.column);
            EXPECT_EQ(d->kinds[f.id], f.kind);
            EXPECT_EQ(d->offsets[f.id], f.offset);
        }
    }
}

// The descriptor must point at the very exported arrays and zero record, by address and not by
// content. A zero record then holds one unset value per kind: 64-bit, boolean -127, 32-bit, and a
// null string.
TEST(CamRecords, ExportedTablesAreTheDescriptorsTables)
{
    const CamRecordDesc* d = cam_record_find("Queue");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->columns, CAMNumtoName_Queue);
    EXPECT_EQ(d->allFields, CAMAllQueueField);
    EXPECT_EQ(d->zero, &CAMZero_Queue);
    EXPECT_EQ(CAMZero_Queue.SMC_NODE, (int64_t)0x8000000000000001ULL);
    EXPECT_EQ(CAMZero_Queue.H_TYPE_WINDOWS, -127);
    EXPECT_EQ(CAMZero_Queue.CG_NODE, (int32_t)0x80000001U);
    EXPECT_EQ(CAMZero_Queue.H_CMT, nullptr);
}

// Every descriptor: ids in order with the end marker, members in id order
// within the record, each zero member at its kind's unset value.
TEST(CamRecords, EveryDescriptorIsConsistent)
{
    // These counts cover the whole catalogue: 141 descriptors here and 1512 fields at the end.
    // Adding or removing any type or field changes them.
    EXPECT_EQ(cam_record_desc_count, 141u);
    EXPECT_EQ(cam_record_find("Nothing"), nullptr);
    EXPECT_EQ(cam_record_find(nullptr), nullptr);
    uint32_t fields = 0;
    for (uint32_t i = 0; i < cam_record_desc_count; i++) {
        const CamRecordDesc* d = cam_record_descs[i];
        SCOPED_TRACE(d->name);
        // Find must return each descriptor for its own name, so two descriptors sharing a name
        // cannot both pass.
        EXPECT_EQ(cam_record_find(d->name), d);
        // These ASSERTs end the test at the first descriptor with no fields, more than 100, or no
        // table name.
        ASSERT_GE(d->n, 1u);
        ASSERT_LE(d->n, 100u);
        ASSERT_GE(d->tableCount, 1u);
        fields += d->n;
        size_t end = 0;
        for (uint32_t id = 0; id < d->n; id++) {
            EXPECT_EQ(d->allFields[id], (int32_t)id);
            // A member is 4 bytes for INT32 and BOOL32 and 8 otherwise. Each offset must be a
            // multiple of its width and not before the previous member's end. For AER: URI spans 0
            // to 8, TimeT 8 to 16, Size 16 to 24.
            size_t width = d->kinds[id] == CAM_KIND_INT32 || d->kinds[id] == CAM_KIND_BOOL32 ? 4 : 8;
            EXPECT_EQ(d->offsets[id] % width, 0u);
            EXPECT_GE(d->offsets[id], end);
            end = d->offsets[id] + width;
            switch (d->kinds[id]) {
            case CAM_KIND_STRING: {
                const char* s;
                // The string member is read from the zero record by memcpy at its offset.
                std::memcpy(&s, static_cast<const char*>(d->zero) + d->offsets[id], sizeof s);
                EXPECT_EQ(s, nullptr);
                break;
            }
            case CAM_KIND_INT64:
                EXPECT_EQ(member_int(d->zero, d->offsets[id], CAM_KIND_INT64), CAM_UNSET_LONG);
                break;
            case CAM_KIND_INT32:
                EXPECT_EQ(member_int(d->zero, d->offsets[id], CAM_KIND_INT32), CAM_UNSET_INT);
                break;
            case CAM_KIND_BOOL32:
                EXPECT_EQ(member_int(d->zero, d->offsets[id], CAM_KIND_BOOL32), -127);
                break;
            // A kind outside the four fails the test and is printed as a number.
            default:
                ADD_FAILURE() << "kind " << int(d->kinds[id]);
            }
        }
        EXPECT_EQ(d->allFields[d->n], CAM_FIELD_LIST_END);
        // The last member must end within the record's size; padding after it is allowed.
        EXPECT_LE(end, d->size);
    }
    EXPECT_EQ(fields, 1512u);
}

}  // namespace
