// Capacity and criterion queries: the rows of cam_interface_capacity.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_capacity.def"

namespace {

// The seven "value" ints of a capacity kind, in order: the unset int, then
// 1 for a kind that is "A"; "U" or "G"; "J" or "Q"; "H"; "CG" or ""; "T"
// (whole strings), the unset int otherwise. Only a failure to add the first
// ends the command, unless every failure does (everyFailure).
struct KindValues {
    const char* kind;
    bool everyFailure;
    static constexpr bool stops = true;
    CamRetCode add(CAMModuleContext* c) const
    {
        static const char* const selected[6][2] = {{"A", nullptr}, {"U", "G"}, {"J", "Q"},
                                                   {"H", nullptr}, {"CG", ""}, {"T", nullptr}};
        CamRetCode rc = cam_add_int_parameter(c->session, CAM_UNSET_INT, "value");
        if (rc != ZEL_CAM_RC_OK)
            return rc;
        for (const auto& codes : selected) {
            bool on = false;
            for (const char* code : codes)
                on = on || (code != nullptr && strcmp(kind, code) == 0);
            rc = cam_add_int_parameter(c->session, on ? 1 : CAM_UNSET_INT, "value");
            if (rc != ZEL_CAM_RC_OK && everyFailure)
                return rc;
        }
        return ZEL_CAM_RC_OK;
    }
};

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMGetCapacityList(CAMModuleContext* context, const char* kind,
                                                    CamListRowCb callback, const uint32_t* fields,
                                                    void* userData)
{
    (void)fields; // no column list is sent
    cam::frame::Frame f(context);
    if (!f.begun() || f.refused({NUL(kind)}))
        return f.rc();
    if (!f.send(KindValues{kind, false}) || !f.exec(METHOD("get_capacity_list")))
        return f.rc();
    return f.finish(R_LIST(Capacity, "Capacity", LOOKUP, callback, userData));
}

// A null array with a count above 0 is refused; with a count of 0 it goes
// out as an empty array.
extern "C" ZEL_EXPORT CamRetCode CAMGetCapacityListValueList(
    CAMModuleContext* context, const char* kind, char** orderList, uint32_t orderCount,
    char** keyNames, uint32_t keyNameCount, char** keyValues, uint32_t keyValueCount,
    CamListRowCb callback, const uint32_t* fields, void* userData)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused({NUL(kind), NUL(orderList) && orderCount > 0, NUL(keyNames) && keyNameCount > 0,
                   NUL(keyValues) && keyValueCount > 0}))
        return f.rc();
    if (!f.send(KindValues{kind, true}, CHECKED(P_STRS("orderList", orderList, orderCount)),
                CHECKED(P_STRS("keyNameList", keyNames, keyNameCount)),
                CHECKED(P_STRS("keyValue", keyValues, keyValueCount)),
                ONLY_WHEN(fields != nullptr, P_COLLIST(CAPACITY_VALUE, fields))) ||
        !f.exec(METHOD("get_capacity_list_value_list")))
        return f.rc();
    return f.finish(R_LIST(CAPACITY_VALUE, "CAPACITY_VALUE", LOOKUP, callback, userData));
}

// "CAPACITY" is handed out only as a text (or null): a value of another
// type leaves the output null with 36, never a number taken for a text.
extern "C" ZEL_EXPORT CamRetCode CAMGetCapacityValue(CAMModuleContext* context, int64_t cyNode,
                                                     int64_t aNode, const char* refOrder,
                                                     const char* kName, const char* kValue,
                                                     char** value)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (!f.send(P_LONG("cyNode", cyNode), P_LONG("aNode", aNode), P_STR("refOrder", refOrder),
                P_STR("kName", kName), P_STR("kValue", kValue)) ||
        !f.exec(METHOD("get_capacity_value")))
        return f.rc();
    if (value == nullptr)
        return ZEL_CAM_RC_OK;
    CamSession* s = context->session;
    int32_t at = 0;
    const CamOutParam* p = cam_find_out_param(s, "CAPACITY", &at);
    if (p == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND);
    if (p->type != CAM_TYPE_STRING && p->type != CAM_TYPE_NULL) {
        *value = nullptr;
        return ZEL_CAM_RC_ERR_PARAM_TYPE;
    }
    void* text = nullptr;
    CamParamType type = CAM_TYPE_NULL;
    CamRetCode rc = cam_get_out_paramType(s, "CAPACITY", &text, &type);
    if (rc == ZEL_CAM_RC_OK)
        *value = static_cast<char*>(text);
    return rc;
}

// One criterion of the name and value (none for a null name), then the
// criterion list: one request, one SES_ID.
extern "C" ZEL_EXPORT CamRetCode CAMGetCriterionList(CAMModuleContext* context, const char* name,
                                                     const char* value, int32_t subTree,
                                                     CamListRowCb callback,
                                                     const uint32_t* fields, void* userData,
                                                     CamListRowCb comboCallback,
                                                     void* comboUserData, int32_t application)
{
    CAMStrSearchCriteria one{name, value};
    CAMStrSearchCriteria* criteria[2] = {&one, nullptr};
    return CAMGetCriterionListV2(context, name != nullptr ? criteria : nullptr, subTree, callback,
                                 fields, userData, comboCallback, comboUserData, application);
}
