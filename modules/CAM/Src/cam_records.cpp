// The record catalogue: the exported tables of every record type and the
// descriptors of the generic reader, all expanded from cam_records.def.
#include <cstddef>
#include <cstring>

#include "cam_records_internal.h"

// Unset member values by kind.
#define CAM_KIND_UNSET_STRING nullptr
// Each kind named in cam_records.def needs a CAM_KIND_UNSET_ macro here, since CAMZero_X pastes
// the field's KIND onto this prefix.
#define CAM_KIND_UNSET_INT64 CAM_UNSET_LONG
#define CAM_KIND_UNSET_INT32 CAM_UNSET_INT
#define CAM_KIND_UNSET_BOOL32 CAM_UNSET_BOOL

// CAMAllXField: the ids in order, then the end marker.
#define CAM_RECORD(X, N, TABLES, ATTRS) const uint32_t CAMAll##X##Field[(N) + 1] = {
// The reader stops a field list at the id N or at the end marker, so this list of N ids always
// ends.
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND) ID,
#define CAM_RECORD_END(X) CAM_FIELD_LIST_END};
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

// CAMNumtoName_X: the column names by id, then a null entry.
#define CAM_RECORD(X, N, TABLES, ATTRS) const char* const CAMNumtoName_##X[(N) + 1] = {
// The reader indexes this array by id, so each field must appear at the position equal to its ID.
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND) COLUMN,
#define CAM_RECORD_END(X) nullptr};
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

// CAMZero_X: every member unset.
#define CAM_RECORD(X, N, TABLES, ATTRS) const CAMStr_##X CAMZero_##X = {
// The initialiser is positional, so the def must list the fields in the order of CAMStr_X's
// members.
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND) CAM_KIND_UNSET_##KIND,
#define CAM_RECORD_END(X) };
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

namespace {

// Turns a parenthesised TABLES into a brace list: ("a", "b") becomes {"a", "b"}.
#define CAM_TABLE_LIST(...) {__VA_ARGS__}

// Per type: its table names, kinds and member offsets.
#define CAM_RECORD(X, N, TABLES, ATTRS)                                       \
    const char* const tables_##X[] = CAM_TABLE_LIST TABLES;                   \
    static_assert((N) >= 1 && (N) <= 100, "field count within the cache");
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

// resolve_column reads a member's kind by id and maps it, through wanted_type, to the conversion
// target.
#define CAM_RECORD(X, N, TABLES, ATTRS) const uint8_t kinds_##X[(N)] = {
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND) CAM_KIND_##KIND,
#define CAM_RECORD_END(X) };
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

// read_field writes each cell at record plus this offset; an offset too large for 16 bits is
// rejected by the braced initialiser.
#define CAM_RECORD(X, N, TABLES, ATTRS) const uint16_t offsets_##X[(N)] = {
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND) offsetof(CAMStr_##X, MEMBER),
#define CAM_RECORD_END(X) };
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

}  // namespace

extern "C" {

// The zero record and its size let the reader reset a record with one memcpy before each row.
#define CAM_RECORD(X, N, TABLES, ATTRS)                                       \
    const CamRecordDesc cam_record_desc_##X = {                               \
        #X, (N), sizeof(tables_##X) / sizeof(tables_##X[0]), tables_##X,      \
        kinds_##X, offsets_##X, CAMNumtoName_##X, CAMAll##X##Field,           \
        &CAMZero_##X, sizeof(CAMStr_##X), CAM_RECORD_COLUMN_LIST(ATTRS)};
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

// Catalogue order, the same as cam_record_readers.
const CamRecordDesc* const cam_record_descs[] = {
#define CAM_RECORD(X, N, TABLES, ATTRS) &cam_record_desc_##X,
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END
};

const uint32_t cam_record_desc_count = sizeof(cam_record_descs) / sizeof(cam_record_descs[0]);

// Linear search on the type name as written in the def; null for a null or unknown name.
const CamRecordDesc* cam_record_find(const char* name)
{
    if (name == nullptr) return nullptr;
    for (uint32_t i = 0; i < cam_record_desc_count; i++)
        if (std::strcmp(cam_record_descs[i]->name, name) == 0) return cam_record_descs[i];
    return nullptr;
}

}  // extern "C"
