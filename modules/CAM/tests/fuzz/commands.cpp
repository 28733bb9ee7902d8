// Fuzz target: the command layer over a hostile reply. The low four bits
// of the first byte pick what runs (a monitor fill of an empty or a full
// list, the object-on-capacity worker with a callback, a list of one of a
// few record types through the table look-up and the list reader, a request
// carrying a record, a column list and criteria, or one of the test-only
// command rows with nominal arguments: a collecting callback, every output
// given); the rest is the reply. With the top bit of the first byte set,
// the next two bytes pick any row of camcli's table (the library's command
// tables and the test-only rows), run with camcli's nominal arguments, and
// the reply follows them. The reply is what the
// session takes from the caller in place of the network (the request is
// serialised, then dropped). Every block is swept afterwards.
#include <cstdint>
#include <cstring>

#include "../cam_arena.h"
#include "cam_frame.h"
#include "cam_struct.h"

size_t camcli_row_count();
void camcli_run_nominal(CAMModuleContext* c, size_t index);

namespace {

struct Reply {
    const uint8_t* data;
    size_t size;
};

const char* source(void* data, size_t* length)
{
    auto* r = static_cast<Reply*>(data);
    *length = r->size;
    return reinterpret_cast<const char*>(r->data);
}

int32_t quiet(void*, const char*, int32_t, CamLogSeverity, const char*) { return 0; }

CamRetCode collect(CAMModuleContext*, uint32_t row, void* record, void* user)
{
    (void)record;
    *static_cast<uint32_t*>(user) += 1;
    return row < 200 ? ZEL_CAM_RC_OK : (CamRetCode)7;
}

void monitor(CAMModuleContext* c, bool full)
{
    CamMonitorInfoList* list = nullptr;
    if (CAMCreateMonitorInfoList(c, &list, 0, 0) != 0)
        return;
    for (int32_t t = 0; full && t < CAM_MONITOR_INFO_TYPES; ++t) {
        VelnorCAMMonitorInfo* item = nullptr;
        if (CAMCreateMonitorInfo(c, &item, t) == 0)
            CAMAddMonitorInfoList(c, list, item);
    }
    CAMGetMonitorInfoList(c, list);
    CAMReleaseMonitorInfoList(c, &list);
}

void list_of(CAMModuleContext* c, const char* type, const char* table)
{
    const CamRecordDesc* d = cam_record_find(type);
    CAMStrReaderCb read = cam_record_reader_find(type);
    if (d == nullptr || read == nullptr || cam_frame_prologue(c) != 0)
        return;
    if (CAMExecCommand(c, "list") != 0)
        return;
    static uint64_t buffer[128];
    memcpy(buffer, d->zero, d->size);
    char* found = nullptr;
    if (cam_find_result_table(c, table, &found) != 0)
        return;
    uint32_t rows = 0;
    static const uint32_t fields[] = {0, 2, 1, CAM_FIELD_LIST_END};
    c->fieldList = fields;
    cam_read_list(c, buffer, read, found, collect, &rows);
    c->fieldList = nullptr;
    cam_mem_free(c->session, found);
}

void request(CAMModuleContext* c)
{
    CAMStr_JobSearchCriteria record = CAMZero_JobSearchCriteria;
    record.sup_J_UPDATE_STAMPS = 5;
    static const uint32_t bounds[] = {4, 5, 0, CAM_FIELD_LIST_END};
    CAMStrSearchCriteria a{"A_TYPE", "2"}, g{">_J_STAMPS", "7"};
    CAMStrSearchCriteria* criteria[] = {&a, &g, nullptr};
    if (cam_frame_prologue(c) != 0)
        return;
    if (cam_add_Str_JobSearchCriteria(c, bounds, &record) != 0 ||
        cam_add_Str_Archive_attribute_list(c, nullptr) != 0 ||
        cam_add_search_criteria(c, criteria, 0xffffffffu) != 0) {
        cam_frame_abandon(c, ZEL_CAM_RC_ERR_PARAM);
        return;
    }
    CAMExecCommand(c, "search_jobs");
    CamLineCell* cells = nullptr;
    uint32_t count = 0;
    if (cam_read_value_line(c, &cells, &count, "RESULT") == 0)
        for (uint32_t i = 0; i < count; ++i) {
            const char* text = nullptr;
            int64_t n = 0;
            cam_cell_text(c->session, &cells[i], &text);
            cam_cell_number(&cells[i], &n);
        }
}

} // namespace

// The test-only command rows, defined here on the frame builder.
#define CAM_CMD_LINKAGE [[maybe_unused]] static
#include "cam_interface.h"
namespace {
#include "../cam_interface_frame.def"

// A row with nominal arguments, by index.
void row(CAMModuleContext* c, int which, uint32_t* rows)
{
    static const uint32_t fields[] = {2, 3, 5, CAM_FIELD_LIST_END};
    static const uint32_t pairFields[] = {0, 2, CAM_FIELD_LIST_END};
    CAMStr_Archive archive = CAMZero_Archive;
    archive.A_NODE = 3;
    CAMStr_Queue queue = CAMZero_Queue;
    CAMStr_CriterionArchive pair[2] = {CAMZero_CriterionArchive, CAMZero_CriterionArchive};
    CAMStrSearchCriteria crit = {"A_TYPE", "2"};
    CAMStrSearchCriteria* critList[] = {&crit, nullptr};
    int64_t i64 = 0;
    int32_t i32 = 0;
    char* text = nullptr;
    switch (which) {
    case 0: CAMTestOutLong(c, 1, &i64); CAMTestOutInt(c, &i32); break;
    case 1: CAMTestOutText(c, &text); CAMTestOutBool(c, &i32); break;
    case 2: CAMTestCreate(c, &archive, fields, &i64); break;
    case 3: CAMTestInfo(c, 9, &archive); break;
    case 4: CAMTestList(c, fields, collect, rows, critList); break;
    case 5: CAMTestListDirect(c, collect, rows); CAMTestListFields(c, fields, collect, rows); break;
    case 6: CAMTestQueue(c, &queue, nullptr, critList, collect, rows); break;
    default: CAMTestRecordTable(c, pairFields, pair, 2); CAMTestHour(c, 5); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool initialised = (CamGlobalInit(), true);
    (void)initialised;
    CAMModuleContext* c = nullptr;
    if (CamInitModule_s(camtest::Arena::m, camtest::Arena::r, camtest::Arena::f, &c, nullptr, 1, 0, 0, 0,
                        "u", "d", "p", "127.0.0.1", 1, "db") != 0) {
        camtest::Arena::sweep();
        return 0;
    }
    const bool anyRow = (data[0] & 0x80) != 0 && size >= 3;
    Reply reply = anyRow ? Reply{data + 3, size - 3} : Reply{data + 1, size - 1};
    c->session->replySource = source;
    c->session->replySourceData = &reply;
    c->session->logCb = quiet;
    c->session->logLevel = 100;
    c->session->capacities = (data[0] >> 4) & 3u;  // not 4: caller-owned blocks are the caller's
    c->connected = 1;
    c->SES_ID = 4242;
    uint32_t rows = 0;
    if (anyRow)
        camcli_run_nominal(c, (size_t)data[1] | (size_t)data[2] << 8);
    else switch (data[0] & 0x0f) {
    case 0: monitor(c, false); break;
    case 1: monitor(c, true); break;
    case 2: cam_get_object_on_capacity(c, 4, 5, "CAPACITY_ARCHIVE", collect, CAMAllObjectOnCapacityField, &rows); break;
    case 3: list_of(c, "Archive", "Archive"); break;
    case 4: list_of(c, "User", "User|User_info"); break;
    case 5: list_of(c, "Queue", "Queue"); break;
    case 6: list_of(c, "JobSearchCriteria", "JobSearchCriteria"); break;
    case 7: request(c); break;
    default: row(c, (data[0] & 0x0f) - 8, &rows); break;
    }
    CamCloseModule(&c);
    camtest::Arena::sweep();
    return 0;
}
