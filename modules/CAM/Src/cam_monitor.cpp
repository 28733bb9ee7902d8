// Monitor information: items and growable lists of them in the session's
// managed memory, and the one request that fills them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cam_frame.h"

namespace {

// The value kind of each info type.
const int32_t kKinds[CAM_MONITOR_INFO_TYPES] = {
    1, 1, 0, 3, 1, 1, 0, 3, 1, 1,  // 0-9
    0, 3, 1, 0, 1, 1, 1, 0, 1, 1,  // 10-19
    0, 1, 0, 1, 1, 1, 1, 1, 1, 1,  // 20-29
    1, 1, 1, 1, 1, 1, 1, 0, 1, 0,  // 30-39
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0,  // 40-49
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0,  // 50-59
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0,  // 60-69
    1, 0, 1, 0};                   // 70-73

// Fallback for both the starting capacity and the growth step of a list when the caller passes 0,
// or when a list holds a step of 0.
const uint32_t kDefaultSize = 10;

bool valid_type(int32_t t) { return t >= 0 && t < CAM_MONITOR_INFO_TYPES; }

// The info type a reply column names: its name must be the type's own
// decimal text ("%d": no sign, blank or leading zero of its own).
bool named_type(const char* name, int32_t* type)
{
    // "%d" writes an optional '-' then digits, the first not 0 unless it
    // is the only one; "-0" is not among its texts.
    const char* p = name + (name[0] == '-');
    // Rejects an empty name or a first character that is not a digit, and a 0 followed by more
    // characters or after a '-'. So "0" passes, while "007" and "-0" fail, because neither is a
    // text "%d" writes.
    if (*p < '0' || *p > '9' || (p[0] == '0' && (p[1] != '\0' || p != name)))
        return false;
    int64_t v = 0;
    for (; *p != '\0'; ++p) {
        // The bound is checked before each multiply, so v is at most 2147483648 going in, and v *
        // 10 + 9 stays well inside 64 bits. A longer run of digits fails as soon as it passes the
        // bound.
        if (*p < '0' || *p > '9' || v > (int64_t)INT32_MAX + 1)
            return false;
        v = v * 10 + (*p - '0');
    }
    if (name[0] == '-')
        v = -v;
    // The one value that only fits when negative is 2147483648. With a '-', "-2147483648" gives
    // INT32_MIN and is accepted; without one, "2147483648" fails here.
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    *type = (int32_t)v;
    return true;
}

// A fresh item has no value yet: a null text for kind 0, the 64-bit unset marker for kinds 2 and
// 4, and the 32-bit unset marker for every other kind.
void set_unset(VelnorCAMMonitorInfo* item)
{
    if (item->kind == 0)
        item->value.text = nullptr;
    else if (item->kind == 2 || item->kind == 4)
        item->value.i64 = CAM_UNSET_LONG;
    else
        item->value.i32 = CAM_UNSET_INT;
}

// Sets an item's value from a reply cell: kind 0 a managed copy of its
// text, the integer kinds its number (32 bits, widened with its sign for
// kinds 2 and 4).
CamRetCode apply(CamSession* s, VelnorCAMMonitorInfo* item, const CamLineCell* cell)
{
    if (item->kind == 0) {
        const char* text = nullptr;
        CamRetCode rc = cam_cell_text(s, cell, &text);
        if (rc != ZEL_CAM_RC_OK)
            return rc;
        char* copy = cam_mem_strdup(s, text);
        if (copy == nullptr)
            return ZEL_CAM_RC_ERR_MEM;
        // The old text is freed only once its copy exists, so a failed copy leaves the item as it
        // was. A null old text is fine, because cam_mem_free ignores a null block.
        cam_mem_free(s, item->value.text);
        item->value.text = copy;
        return ZEL_CAM_RC_OK;
    }
    int64_t v = 0;
    CamRetCode rc = cam_cell_number(cell, &v);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // Keeps the low 32 bits as a signed value. For example, 4294967297 becomes 1, and 4294967295
    // becomes -1, which kinds 2 and 4 then widen to a 64-bit -1.
    int32_t low = (int32_t)(uint32_t)(uint64_t)v;
    switch (item->kind) {
    case 1: case 3: case 5: case 6: item->value.i32 = low; break;
    case 2: case 4: item->value.i64 = low; break;
    // A kind outside these lists leaves the value untouched and still reports success.
    default: break;
    }
    return ZEL_CAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMGetMonitorInfoType(int32_t infoType, int32_t* kind)
{
    if (kind == nullptr || !valid_type(infoType))
        return ZEL_CAM_RC_ERR_PARAM;
    *kind = kKinds[infoType];
    return ZEL_CAM_RC_OK;
}

// The item is persistent managed memory, so it outlives cam_mem_release_request. It is freed by
// CAMReleaseMonitorInfoList or by cam_mem_release_all.
extern "C" ZEL_EXPORT CamRetCode CAMCreateMonitorInfo(CAMModuleContext* c, VelnorCAMMonitorInfo** item,
                                                      int32_t infoType)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (item == nullptr || !valid_type(infoType))
        return ZEL_CAM_RC_ERR_PARAM;
    auto* it = static_cast<VelnorCAMMonitorInfo*>(cam_mem_alloc(c->session, sizeof(VelnorCAMMonitorInfo)));
    if (it == nullptr)
        return cam_set_last(c->session, ZEL_CAM_RC_ERR_MEM);
    it->infoType = infoType;
    it->kind = kKinds[infoType];
    set_unset(it);
    *item = it;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMCreateMonitorInfoList(CAMModuleContext* c, CamMonitorInfoList** list,
                                                          uint32_t capacity, uint32_t step)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (list == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    CamSession* s = c->session;
    capacity = capacity ? capacity : kDefaultSize;
    step = step ? step : kDefaultSize;
    auto* l = static_cast<CamMonitorInfoList*>(cam_mem_alloc(s, sizeof(CamMonitorInfoList)));
    if (l == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    // The item array is persistent managed memory too. If it cannot be had, the list header just
    // allocated is freed again, so a failure leaves nothing behind.
    l->items = static_cast<VelnorCAMMonitorInfo**>(
        cam_mem_alloc(s, (uint64_t)capacity * sizeof(VelnorCAMMonitorInfo*)));
    if (l->items == nullptr) {
        cam_mem_free(s, l);
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    l->capacity = capacity;
    l->step = step;
    l->count = 0;
    *list = l;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMAddMonitorInfoList(CAMModuleContext* c, CamMonitorInfoList* list,
                                                       VelnorCAMMonitorInfo* item)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (list == nullptr || item == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    // Grows by the list's step. With capacity 10 and step 10, the 11th item resizes the array to
    // 20 entries. A list whose array is null gets a fresh one instead.
    if (list->count >= list->capacity || list->items == nullptr) {
        uint64_t grown = (uint64_t)list->capacity + (list->step ? list->step : kDefaultSize);
        // Capacity is 32 bits, so a growth past UINT32_MAX is refused and the list is left
        // unchanged.
        if (grown > UINT32_MAX)
            return ZEL_CAM_RC_ERR_MEM;
        void* items = list->items != nullptr
                          ? cam_mem_realloc(c->session, list->items, grown * sizeof(VelnorCAMMonitorInfo*))
                          : cam_mem_alloc(c->session, grown * sizeof(VelnorCAMMonitorInfo*));
        // A failed resize leaves the old array and capacity in place, because the table record is
        // only updated after the resize succeeds.
        if (items == nullptr)
            return ZEL_CAM_RC_ERR_MEM;
        list->items = static_cast<VelnorCAMMonitorInfo**>(items);
        list->capacity = (uint32_t)grown;
    }
    list->items[list->count++] = item;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMReleaseMonitorInfoList(CAMModuleContext* c, CamMonitorInfoList** list)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (list == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    CamMonitorInfoList* l = *list;
    if (l == nullptr)
        return ZEL_CAM_RC_OK;
    CamSession* s = c->session;
    // Each item is owned by the list it is in: its text, for kind 0, and the item itself are freed
    // here. Null entries are skipped.
    for (uint32_t i = 0; l->items != nullptr && i < l->count; ++i) {
        VelnorCAMMonitorInfo* item = l->items[i];
        if (item == nullptr)
            continue;
        if (item->kind == 0)
            cam_mem_free(s, item->value.text);
        cam_mem_free(s, item);
    }
    // The item array goes whether or not the list holds items.
    cam_mem_free(s, l->items);
    cam_mem_free(s, l);
    *list = nullptr;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMGetMonitorInfoList(CAMModuleContext* c, CamMonitorInfoList* list)
{
    // The last return code is read before the prologue can change it, so that a refused call can
    // restore it.
    const int32_t last = cam_frame_last(c);
    CamRetCode rc = cam_frame_prologue(c);
    if (rc != ZEL_CAM_RC_OK)
        return cam_frame_abandon(c, rc);
    if (list == nullptr)
        return cam_frame_refuse(c, last);
    CamSession* s = c->session;
    // With a non-empty list, only the types of its items are asked for. A null entry asks for -1.
    // With an empty list, the reply's columns build the list instead.
    const uint32_t asked = list->items != nullptr ? list->count : 0;
    int32_t* types = nullptr;
    if (asked > 0) {
        types = static_cast<int32_t*>(cam_mem_alloc(s, (uint64_t)asked * sizeof(int32_t)));
        if (types == nullptr)
            return cam_frame_abandon(c, cam_set_last(s, ZEL_CAM_RC_ERR_MEM));
        for (uint32_t i = 0; i < asked; ++i)
            types[i] = list->items[i] != nullptr ? list->items[i]->infoType : -1;
    }
    // The type array goes out as the request parameter "monitorInfoList". With no items it goes
    // out as a null array of length 0.
    rc = cam_add_int_array_parameter(s, types, (int32_t)asked, "monitorInfoList");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Error cam_add_int_array_parameter, rCode %d", rc);
        cam_mem_free(s, types);
        return cam_frame_abandon(c, rc);
    }
    rc = CAMExecCommand(c, "get_monitor_info");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Error exec command, rCode %d", rc);
        cam_mem_free(s, types);
        return rc;
    }
    CamLineCell* cells = nullptr;
    uint32_t count = 0;
    rc = cam_read_value_line(c, &cells, &count, "MonitorInfo");
    if (rc != ZEL_CAM_RC_OK) {
        cam_mem_free(s, types);
        CAM_LOG(s, 2, CAM_LOG_ERROR, "Error cam_get_out_param, rCode %d", rc);
        return rc;
    }
    CamRetCode result = ZEL_CAM_RC_OK;
    for (uint32_t col = 0; col < count; ++col) {
        const char* name = cells[col].name ? cells[col].name : "";
        VelnorCAMMonitorInfo* item = nullptr;
        // A column is applied to the first listed item whose type its name spells exactly, as
        // named_type decides. Columns that name no listed type are skipped.
        if (asked > 0) {
            int32_t type = 0;
            const bool typed = named_type(name, &type);
            for (uint32_t i = 0; typed && i < asked && item == nullptr; ++i) {
                VelnorCAMMonitorInfo* candidate = list->items[i];
                if (candidate != nullptr && candidate->infoType == type)
                    item = candidate;
            }
            if (item == nullptr)
                continue;  // a value the list did not ask for
        } else {
            // With an empty list, each column becomes a new item of the type CamOsAtoi reads from
            // its name. A name outside the valid types makes CAMCreateMonitorInfo fail, and the
            // call ends there.
            rc = CAMCreateMonitorInfo(c, &item, CamOsAtoi(name));
            if (rc != ZEL_CAM_RC_OK) {
                CAM_LOG(s, 2, CAM_LOG_ERROR, "Error CAMCreateMonitorInfo, rCode %d", rc);
                return rc;
            }
            rc = CAMAddMonitorInfoList(c, list, item);
            if (rc != ZEL_CAM_RC_OK) {
                CAM_LOG(s, 2, CAM_LOG_ERROR, "Error CAMAddMonitorInfoList, rCode %d", rc);
                // The item was not added, so it is freed here; otherwise no list would free it.
                cam_mem_free(s, item);
                return rc;
            }
        }
        // A failed column keeps its item's previous value. Only the first failure is returned,
        // after every column has been tried.
        rc = apply(s, item, &cells[col]);
        if (rc != ZEL_CAM_RC_OK && result == ZEL_CAM_RC_OK)
            result = rc;  // the value stays; the other columns are applied
    }
    cam_mem_free(s, types);
    return result;
}
